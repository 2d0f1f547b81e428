// plixbind --rank: the rank's share of the node from the launcher's
// variables, or one line and status 1 for what it cannot place.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "plixbind_runs.h"
#include "topology.h"
#include "tree_builder.h"

namespace {

// The tests start plixbind with a chosen set of environment variables and arguments and compare
// its status and both streams with a row of a table. A refusal must leave standard output empty,
// which shows that the command after -- did not run; a placed rank must let that command's usage
// text through. The refusals have fixed texts, while the accepted ranks are checked against sets
// read from the machine the test runs on, so those texts are built at run time.
struct RankCase {
  const char *what;
  // The launcher's variables for this run. An empty list stands for a start without a launcher.
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

// --rank refuses what it cannot place with one line and status 1, and then
// starts no command (the command here would print its usage text).
TEST(Plixbind, RankRefusals)
{
  // The -- ends plixbind's own options, so this --rank has no type after it. Rows that test a type
  // or a cpuset build their own argument list.
  const std::vector<std::string> rank_help = concat({"--rank", "--"}, help_command());
  // Rank 0 of 1 can be placed, so a row that uses this pair can only be refused for its type or
  // its cpuset, not for its environment.
  const std::pair<std::string, std::string> rank0 = {"PLIX_LOCAL_RANK", "0"},
                                            size1 = {"PLIX_LOCAL_SIZE", "1"};
  // The Slurm list 2(x3),1 stands for 2, 2, 2, 1 on nodes 0 to 3, so node 4 is one past its end.
  // Three Flux tasks over two nodes leave a remainder of 1. The row with an unknown type has no
  // launcher either, and the type's message must win. A word directly after --rank is taken as its
  // type, even 0x3; with -v between them, 0x1 is a cpuset, and its verbose line comes out before
  // the refusal.
  const RankCase cases[] = {
      {"no launcher",
       {},
       rank_help,
       1,
       "",
       "plixbind: --rank: no launcher's local rank and size in the environment (read "
       "PLIX_LOCAL_RANK+PLIX_LOCAL_SIZE, OMPI_COMM_WORLD_LOCAL_RANK+OMPI_COMM_WORLD_LOCAL_SIZE, "
       "MV2_COMM_WORLD_LOCAL_RANK+MV2_COMM_WORLD_LOCAL_SIZE, MPI_LOCALRANKID+MPI_LOCALNRANKS, "
       "PMI_LOCAL_RANK+PMI_LOCAL_SIZE, PMIX_LOCAL_RANK+PMIX_LOCAL_SIZE, "
       "SLURM_LOCALID+SLURM_TASKS_PER_NODE+SLURM_NODEID, SLURM_LOCALID+SLURM_NTASKS_PER_NODE, "
       "PALS_LOCAL_RANKID+PALS_LOCAL_SIZE, FLUX_TASK_LOCAL_ID+FLUX_JOB_SIZE+FLUX_JOB_NNODES)\n"},
      {"rank not below the size",
       {{"OMPI_COMM_WORLD_LOCAL_RANK", "2"}, {"OMPI_COMM_WORLD_LOCAL_SIZE", "2"}},
       rank_help,
       1,
       "",
       "plixbind: --rank: the local rank OMPI_COMM_WORLD_LOCAL_RANK=\"2\" is not below the local size 2 "
       "(OMPI_COMM_WORLD_LOCAL_SIZE=\"2\")\n"},
      {"size 0",
       {{"MPI_LOCALRANKID", "0"}, {"MPI_LOCALNRANKS", "0"}},
       rank_help,
       1,
       "",
       "plixbind: --rank: the local size is 0 (MPI_LOCALNRANKS=\"0\")\n"},
      {"negative rank",
       {{"PMI_LOCAL_RANK", "-1"}, {"PMI_LOCAL_SIZE", "2"}},
       rank_help,
       1,
       "",
       "plixbind: --rank: PMI_LOCAL_RANK=\"-1\" is not a decimal number of 0 or more\n"},
      {"Slurm list without the node's entry",
       {{"SLURM_LOCALID", "0"}, {"SLURM_TASKS_PER_NODE", "2(x3),1"}, {"SLURM_NODEID", "4"}},
       rank_help,
       1,
       "",
       "plixbind: --rank: SLURM_TASKS_PER_NODE=\"2(x3),1\" has no entry for SLURM_NODEID=\"4\"\n"},
      {"Flux tasks that do not divide evenly",
       {{"FLUX_TASK_LOCAL_ID", "0"}, {"FLUX_JOB_SIZE", "3"}, {"FLUX_JOB_NNODES", "2"}},
       rank_help,
       1,
       "",
       "plixbind: --rank: FLUX_JOB_SIZE=\"3\" over FLUX_JOB_NNODES=\"2\" do not divide evenly, so the local "
       "size is unknown; set PLIX_LOCAL_RANK and PLIX_LOCAL_SIZE\n"},
      {"unknown type, before the environment is read",
       {},
       concat({"--rank", "sockets", "--"}, help_command()),
       1,
       "",
       "plixbind: unknown type \"sockets\" for --rank (socket, node, core, proc, a cache level such as L3, "
       "or a device kind: gpu, network, storage, fabric, accelerator)\n"},
      {"a cpuset word after --rank is its type",
       {rank0, size1},
       concat({"--rank", "0x3", "--"}, help_command()),
       1,
       "",
       "plixbind: unknown type \"0x3\" for --rank (socket, node, core, proc, a cache level such as L3, or a "
       "device kind: gpu, network, storage, fabric, accelerator)\n"},
      {"a type the machine lacks",
       {rank0, size1},
       concat({"--rank", "L99", "--"}, help_command()),
       1,
       "",
       "plixbind: --rank L99: the topology has 0 L99 caches\n"},
      {"a cpuset and --rank",
       {rank0, size1},
       concat({"0x1", "--rank", "--"}, help_command()),
       1,
       "",
       "plixbind: --rank and a cpuset can not be given together\n" + usage_text},
      {"--rank then a cpuset after another option",
       {rank0, size1},
       concat({"--rank", "-v", "0x1", "--"}, help_command()),
       1,
       "",
       "Will bind on cpu set 00000001\nplixbind: --rank and a cpuset can not be given together\n" +
           usage_text},
  };
  for (const RankCase &c : cases) {
    SCOPED_TRACE(c.what);
    ProgramResult r = plixbind_in(c.env, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    // The whole stream is compared, so an extra warning, or the same lines in another order, fails
    // the row.
    EXPECT_EQ(r.err, c.err);
  }
}

// A rank that can be placed starts the command; -v tells the launcher, the
// rank, the size and the set, whether before or after --rank.
TEST(Plixbind, RankStartsTheCommand)
{
  // A single rank without a type has nobody to share with, so its share is the whole machine's
  // set.
  const std::string whole = set_text(machine_set());
  plix_topology_t topology;
  ASSERT_EQ(plix_topology_init(&topology), 0);
  ASSERT_EQ(plix_topology_load(topology), 0);
  // With a type, rank 0 gets the object of index 0 at that type's depth. The set is turned into
  // text here because the object belongs to the topology, which is destroyed next.
  const std::string first_proc =
      set_text(plix_get_obj_by_depth(topology, plix_get_type_depth(topology, PLIX_OBJ_PROC), 0)->cpuset);
  plix_topology_destroy(topology);
  // The size is 1 in each row, so the expected sets hold on a machine with any number of
  // processors. The -v line begins with the launcher that was recognised: the variable's name for
  // PLIX_LOCAL_RANK, else Slurm or PALS. The last row has neither -- nor a command, and that is
  // still a success without output.
  const RankCase cases[] = {
      {"one rank",
       {{"PLIX_LOCAL_RANK", "0"}, {"PLIX_LOCAL_SIZE", "1"}},
       concat({"--rank", "--"}, help_command()),
       0,
       usage_text,
       ""},
      {"-v before --rank",
       {{"PLIX_LOCAL_RANK", "0"}, {"PLIX_LOCAL_SIZE", "1"}},
       concat({"-v", "--rank", "--"}, help_command()),
       0,
       usage_text,
       "PLIX_LOCAL_RANK: local rank 0 of 1, cpu set " + whole + "\n"},
      {"-v after --rank, Slurm",
       {{"SLURM_LOCALID", "0"}, {"SLURM_NTASKS_PER_NODE", "1"}},
       concat({"--rank", "-v", "--"}, help_command()),
       0,
       usage_text,
       "Slurm: local rank 0 of 1, cpu set " + whole + "\n"},
      {"a type: its first object",
       {{"PALS_LOCAL_RANKID", "0"}, {"PALS_LOCAL_SIZE", "1"}},
       concat({"-v", "--rank", "proc", "--"}, help_command()),
       0,
       usage_text,
       "PALS: local rank 0 of 1 at proc, cpu set " + first_proc + "\n"},
      {"no command", {{"PLIX_LOCAL_RANK", "0"}, {"PLIX_LOCAL_SIZE", "1"}}, {"--rank"}, 0, "", ""},
  };
  for (const RankCase &c : cases) {
    SCOPED_TRACE(c.what);
    ProgramResult r = plixbind_in(c.env, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

} // namespace
