// The local rank and size found in launchers' environments: a table of
// environments, each with the whole result it must give.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "common/launcher-env.h"

namespace {

using Env = std::map<std::string, std::string>;

// Answers as getenv does: nullptr for a variable that is not set, and a pointer to an empty string
// for one set to "". The difference matters, because an empty value still completes its group and
// is then refused as a number, while a missing one leaves the group incomplete. The pointer
// belongs to the map and holds as long as the entry is not changed.
const char *lookup_in(const char *name, void *context)
{
  const Env &env = *static_cast<const Env *>(context);
  auto it = env.find(name);
  return it == env.end() ? nullptr : it->second.c_str();
}

// "launcher rank size", or "error: message".
std::string detected(const Env &env)
{
  launcher_env::Detection d;
  // The cast is there only because the context parameter is a plain void pointer; lookup_in turns
  // it back into a const Env and changes nothing. Since the lookup reads this map alone, launcher
  // variables in the environment of the test run do not reach the result through it.
  launcher_env::detect(lookup_in, const_cast<Env *>(&env), &d);
  // found decides which half of the result is read: error when it is false, local when it is true.
  if (!d.found)
    return std::string("error: ") + d.error;
  return std::string(d.local.launcher) + " " + std::to_string(d.local.rank) + " " +
         std::to_string(d.local.size);
}

// Groups stand here in the order in which they are tried, so a new group or a changed order
// changes this text too. Slurm appears twice: the list form needs three variables and comes before
// the plain per-node count. When some variables are set but no group is complete, the message goes
// on with their names, which the tests append to this constant.
const std::string kNone =
    "error: no launcher's local rank and size in the environment (read "
    "PLIX_LOCAL_RANK+PLIX_LOCAL_SIZE, OMPI_COMM_WORLD_LOCAL_RANK+OMPI_COMM_WORLD_LOCAL_SIZE, "
    "MV2_COMM_WORLD_LOCAL_RANK+MV2_COMM_WORLD_LOCAL_SIZE, MPI_LOCALRANKID+MPI_LOCALNRANKS, "
    "PMI_LOCAL_RANK+PMI_LOCAL_SIZE, PMIX_LOCAL_RANK+PMIX_LOCAL_SIZE, "
    "SLURM_LOCALID+SLURM_TASKS_PER_NODE+SLURM_NODEID, SLURM_LOCALID+SLURM_NTASKS_PER_NODE, "
    "PALS_LOCAL_RANKID+PALS_LOCAL_SIZE, FLUX_TASK_LOCAL_ID+FLUX_JOB_SIZE+FLUX_JOB_NNODES)";

// One environment and the exact text that detected() must give for it, either "launcher rank size"
// or the whole error message.
struct Case {
  const char *what;
  // Whatever is not named here counts as unset.
  Env env;
  std::string result;
};

TEST(LauncherEnv, RankAndSizeOfEachLauncher)
{
  // Being complete, not being valid, selects a group: PLIX_LOCAL_RANK without its size lets Open
  // MPI's 3 of 4 through, but the value "x" with a size is an error even though Open MPI's pair is
  // good. In the Slurm lists "2(x3),1" means 2 tasks on nodes 0 to 2 and 1 on node 3. With
  // "4(x2),8(x1000000),1" the 8 covers nodes 2 to 1000001, so node 999999 has 8 tasks and rank 6
  // fits. Flux gives no local size, so it is computed: 8 tasks over 2 nodes make 4.
  const Case cases[] = {
      {"override", {{"PLIX_LOCAL_RANK", "1"}, {"PLIX_LOCAL_SIZE", "4"}}, "PLIX_LOCAL_RANK 1 4"},
      {"Open MPI",
       {{"OMPI_COMM_WORLD_LOCAL_RANK", "0"}, {"OMPI_COMM_WORLD_LOCAL_SIZE", "2"}},
       "Open MPI 0 2"},
      {"MVAPICH2", {{"MV2_COMM_WORLD_LOCAL_RANK", "3"}, {"MV2_COMM_WORLD_LOCAL_SIZE", "8"}}, "MVAPICH2 3 8"},
      {"MPICH", {{"MPI_LOCALRANKID", "1"}, {"MPI_LOCALNRANKS", "2"}}, "MPICH 1 2"},
      {"PMI", {{"PMI_LOCAL_RANK", "5"}, {"PMI_LOCAL_SIZE", "6"}}, "PMI 5 6"},
      {"PMIx", {{"PMIX_LOCAL_RANK", "0"}, {"PMIX_LOCAL_SIZE", "1"}}, "PMIx 0 1"},
      {"PALS", {{"PALS_LOCAL_RANKID", "7"}, {"PALS_LOCAL_SIZE", "64"}}, "PALS 7 64"},
      {"largest size",
       {{"PLIX_LOCAL_RANK", "2147483646"}, {"PLIX_LOCAL_SIZE", "2147483647"}},
       "PLIX_LOCAL_RANK 2147483646 2147483647"},
      {"leading zeros", {{"PLIX_LOCAL_RANK", "007"}, {"PLIX_LOCAL_SIZE", "0010"}}, "PLIX_LOCAL_RANK 7 10"},

      // The first complete pair wins, whatever follows it.
      {"override before Open MPI",
       {{"PLIX_LOCAL_RANK", "0"},
        {"PLIX_LOCAL_SIZE", "1"},
        {"OMPI_COMM_WORLD_LOCAL_RANK", "3"},
        {"OMPI_COMM_WORLD_LOCAL_SIZE", "4"}},
       "PLIX_LOCAL_RANK 0 1"},
      {"half an override is passed over",
       {{"PLIX_LOCAL_RANK", "0"}, {"OMPI_COMM_WORLD_LOCAL_RANK", "3"}, {"OMPI_COMM_WORLD_LOCAL_SIZE", "4"}},
       "Open MPI 3 4"},
      {"MPICH before PMI and Slurm",
       {{"MPI_LOCALRANKID", "1"},
        {"MPI_LOCALNRANKS", "2"},
        {"PMI_LOCAL_RANK", "0"},
        {"PMI_LOCAL_SIZE", "9"},
        {"SLURM_LOCALID", "0"},
        {"SLURM_NTASKS_PER_NODE", "9"}},
       "MPICH 1 2"},
      {"Slurm before PALS and Flux",
       {{"SLURM_LOCALID", "1"},
        {"SLURM_NTASKS_PER_NODE", "2"},
        {"PALS_LOCAL_RANKID", "0"},
        {"PALS_LOCAL_SIZE", "9"},
        {"FLUX_TASK_LOCAL_ID", "0"},
        {"FLUX_JOB_SIZE", "9"},
        {"FLUX_JOB_NNODES", "1"}},
       "Slurm 1 2"},
      {"a broken first pair is not passed over",
       {{"PLIX_LOCAL_RANK", "x"},
        {"PLIX_LOCAL_SIZE", "4"},
        {"OMPI_COMM_WORLD_LOCAL_RANK", "3"},
        {"OMPI_COMM_WORLD_LOCAL_SIZE", "4"}},
       "error: PLIX_LOCAL_RANK=\"x\" is not a decimal number of 0 or more"},

      // Slurm: the compressed list read at the node's index.
      {"Slurm, one count",
       {{"SLURM_LOCALID", "2"}, {"SLURM_TASKS_PER_NODE", "4"}, {"SLURM_NODEID", "0"}},
       "Slurm 2 4"},
      {"Slurm, first repeat",
       {{"SLURM_LOCALID", "1"}, {"SLURM_TASKS_PER_NODE", "2(x3),1"}, {"SLURM_NODEID", "0"}},
       "Slurm 1 2"},
      {"Slurm, last node of a repeat",
       {{"SLURM_LOCALID", "1"}, {"SLURM_TASKS_PER_NODE", "2(x3),1"}, {"SLURM_NODEID", "2"}},
       "Slurm 1 2"},
      {"Slurm, after a repeat",
       {{"SLURM_LOCALID", "0"}, {"SLURM_TASKS_PER_NODE", "2(x3),1"}, {"SLURM_NODEID", "3"}},
       "Slurm 0 1"},
      {"Slurm, plain entries",
       {{"SLURM_LOCALID", "4"}, {"SLURM_TASKS_PER_NODE", "3,5,2(x2)"}, {"SLURM_NODEID", "1"}},
       "Slurm 4 5"},
      {"Slurm, several repeats",
       {{"SLURM_LOCALID", "6"}, {"SLURM_TASKS_PER_NODE", "4(x2),8(x1000000),1"}, {"SLURM_NODEID", "999999"}},
       "Slurm 6 8"},
      {"Slurm, the list before the per-node count",
       {{"SLURM_LOCALID", "2"},
        {"SLURM_TASKS_PER_NODE", "3"},
        {"SLURM_NODEID", "0"},
        {"SLURM_NTASKS_PER_NODE", "8"}},
       "Slurm 2 3"},
      {"Slurm, per-node count", {{"SLURM_LOCALID", "3"}, {"SLURM_NTASKS_PER_NODE", "4"}}, "Slurm 3 4"},
      {"Slurm, a list without the node id uses the per-node count",
       {{"SLURM_LOCALID", "3"}, {"SLURM_TASKS_PER_NODE", "2(x2)"}, {"SLURM_NTASKS_PER_NODE", "4"}},
       "Slurm 3 4"},

      // Flux: the local size only when the tasks divide evenly.
      {"Flux", {{"FLUX_TASK_LOCAL_ID", "3"}, {"FLUX_JOB_SIZE", "8"}, {"FLUX_JOB_NNODES", "2"}}, "Flux 3 4"},
      {"Flux, one node",
       {{"FLUX_TASK_LOCAL_ID", "0"}, {"FLUX_JOB_SIZE", "1"}, {"FLUX_JOB_NNODES", "1"}},
       "Flux 0 1"},
  };
  for (const Case &c : cases) {
    // Adds the case's name to a failure; as EXPECT_EQ does not stop the loop, one run shows every
    // case that fails.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(detected(c.env), c.result);
  }
}

// Errors come in three kinds: no complete group, a value that cannot be read, and values that read
// well but do not fit together, such as rank 4 of 4. The messages quote the variables with their
// values, so a change of wording has to be made here as well.
TEST(LauncherEnv, BrokenEnvironmentsNameTheVariables)
{
  // Too large for an int and also longer than the 64 characters that a message shows of a value,
  // so one case checks both the range and the cut.
  const std::string long_value(100, '7');
  // A Slurm list is checked to its end, so "2,x" fails for node 0 although that node's own entry
  // is good. "2(x3),1" covers nodes 0 to 3, which leaves node 4 without an entry. A count above
  // 2147483647 is an error, but a repeat may be of any size: in the huge repeats case the first
  // entry already covers node 2147483647, so the result is "Slurm 0 1", the one success in this
  // table. For Flux, 5 tasks over 2 nodes leave the size unknown, while 0 over 3 divides evenly
  // and fails as size 0.
  const Case cases[] = {
      {"nothing", {}, kNone},
      {"unrelated variables", {{"OMPI_COMM_WORLD_RANK", "0"}, {"PMI_RANK", "0"}, {"PMIX_RANK", "0"}}, kNone},
      {"half pairs are named",
       {{"PLIX_LOCAL_SIZE", "2"}, {"MPI_LOCALRANKID", "0"}},
       kNone + "; set without the rest of their group: PLIX_LOCAL_SIZE MPI_LOCALRANKID"},
      {"a Slurm allocation outside a job step",
       {{"SLURM_TASKS_PER_NODE", "2"}, {"SLURM_NODEID", "0"}},
       kNone + "; set without the rest of their group: SLURM_TASKS_PER_NODE SLURM_NODEID"},
      {"Slurm, a list without the node id",
       {{"SLURM_LOCALID", "0"}, {"SLURM_TASKS_PER_NODE", "2"}},
       kNone + "; set without the rest of their group: SLURM_LOCALID SLURM_TASKS_PER_NODE"},
      {"Flux without the node count",
       {{"FLUX_TASK_LOCAL_ID", "0"}, {"FLUX_JOB_SIZE", "4"}},
       kNone + "; set without the rest of their group: FLUX_TASK_LOCAL_ID FLUX_JOB_SIZE"},

      {"rank equal to the size",
       {{"OMPI_COMM_WORLD_LOCAL_RANK", "4"}, {"OMPI_COMM_WORLD_LOCAL_SIZE", "4"}},
       "error: the local rank OMPI_COMM_WORLD_LOCAL_RANK=\"4\" is not below the local size 4 "
       "(OMPI_COMM_WORLD_LOCAL_SIZE=\"4\")"},
      {"size 0",
       {{"MPI_LOCALRANKID", "0"}, {"MPI_LOCALNRANKS", "0"}},
       "error: the local size is 0 (MPI_LOCALNRANKS=\"0\")"},
      {"negative rank",
       {{"PMI_LOCAL_RANK", "-1"}, {"PMI_LOCAL_SIZE", "2"}},
       "error: PMI_LOCAL_RANK=\"-1\" is not a decimal number of 0 or more"},
      {"negative size",
       {{"PMIX_LOCAL_RANK", "0"}, {"PMIX_LOCAL_SIZE", "-2"}},
       "error: PMIX_LOCAL_SIZE=\"-2\" is not a decimal number of 0 or more"},
      {"a sign",
       {{"PALS_LOCAL_RANKID", "+1"}, {"PALS_LOCAL_SIZE", "2"}},
       "error: PALS_LOCAL_RANKID=\"+1\" is not a decimal number of 0 or more"},
      {"empty value",
       {{"PLIX_LOCAL_RANK", ""}, {"PLIX_LOCAL_SIZE", "2"}},
       "error: PLIX_LOCAL_RANK=\"\" is not a decimal number of 0 or more"},
      {"blanks",
       {{"PLIX_LOCAL_RANK", " 1"}, {"PLIX_LOCAL_SIZE", "2"}},
       "error: PLIX_LOCAL_RANK=\" 1\" is not a decimal number of 0 or more"},
      {"trailing garbage",
       {{"PLIX_LOCAL_RANK", "1"}, {"PLIX_LOCAL_SIZE", "2x"}},
       "error: PLIX_LOCAL_SIZE=\"2x\" is not a decimal number of 0 or more"},
      {"the rank is read first",
       {{"PLIX_LOCAL_RANK", "a"}, {"PLIX_LOCAL_SIZE", "b"}},
       "error: PLIX_LOCAL_RANK=\"a\" is not a decimal number of 0 or more"},
      {"past INT_MAX",
       {{"PLIX_LOCAL_RANK", "0"}, {"PLIX_LOCAL_SIZE", "2147483648"}},
       "error: PLIX_LOCAL_SIZE=\"2147483648\" is larger than 2147483647"},
      {"a huge number",
       {{"PLIX_LOCAL_RANK", "0"}, {"PLIX_LOCAL_SIZE", long_value}},
       "error: PLIX_LOCAL_SIZE=\"" + long_value.substr(0, 64) + "...\" is larger than 2147483647"},
      {"unprintable characters",
       {{"PLIX_LOCAL_RANK", "1\x01\x7f\xff"}, {"PLIX_LOCAL_SIZE", "2"}},
       "error: PLIX_LOCAL_RANK=\"1???\" is not a decimal number of 0 or more"},

      {"Slurm, node past the list",
       {{"SLURM_LOCALID", "0"}, {"SLURM_TASKS_PER_NODE", "2(x3),1"}, {"SLURM_NODEID", "4"}},
       "error: SLURM_TASKS_PER_NODE=\"2(x3),1\" has no entry for SLURM_NODEID=\"4\""},
      {"Slurm, rank not below the node's count",
       {{"SLURM_LOCALID", "1"}, {"SLURM_TASKS_PER_NODE", "2(x3),1"}, {"SLURM_NODEID", "3"}},
       "error: the local rank SLURM_LOCALID=\"1\" is not below the local size 1 "
       "(SLURM_TASKS_PER_NODE=\"2(x3),1\" at SLURM_NODEID=\"3\")"},
      {"Slurm, no task on the node",
       {{"SLURM_LOCALID", "0"}, {"SLURM_TASKS_PER_NODE", "0,2"}, {"SLURM_NODEID", "0"}},
       "error: the local size is 0 (SLURM_TASKS_PER_NODE=\"0,2\" at SLURM_NODEID=\"0\")"},
      {"Slurm, unclosed repeat",
       {{"SLURM_LOCALID", "0"}, {"SLURM_TASKS_PER_NODE", "2(x3"}, {"SLURM_NODEID", "0"}},
       "error: SLURM_TASKS_PER_NODE=\"2(x3\" is not a list of task counts such as 2(x3),1"},
      {"Slurm, repeat without x",
       {{"SLURM_LOCALID", "0"}, {"SLURM_TASKS_PER_NODE", "2(3)"}, {"SLURM_NODEID", "0"}},
       "error: SLURM_TASKS_PER_NODE=\"2(3)\" is not a list of task counts such as 2(x3),1"},
      {"Slurm, repeat of 0",
       {{"SLURM_LOCALID", "0"}, {"SLURM_TASKS_PER_NODE", "2(x0),1"}, {"SLURM_NODEID", "0"}},
       "error: SLURM_TASKS_PER_NODE=\"2(x0),1\" is not a list of task counts such as 2(x3),1"},
      {"Slurm, empty entry",
       {{"SLURM_LOCALID", "0"}, {"SLURM_TASKS_PER_NODE", "2,,1"}, {"SLURM_NODEID", "0"}},
       "error: SLURM_TASKS_PER_NODE=\"2,,1\" is not a list of task counts such as 2(x3),1"},
      {"Slurm, trailing comma",
       {{"SLURM_LOCALID", "0"}, {"SLURM_TASKS_PER_NODE", "2,"}, {"SLURM_NODEID", "0"}},
       "error: SLURM_TASKS_PER_NODE=\"2,\" is not a list of task counts such as 2(x3),1"},
      {"Slurm, garbage after the node's entry",
       {{"SLURM_LOCALID", "0"}, {"SLURM_TASKS_PER_NODE", "2,x"}, {"SLURM_NODEID", "0"}},
       "error: SLURM_TASKS_PER_NODE=\"2,x\" is not a list of task counts such as 2(x3),1"},
      {"Slurm, empty list",
       {{"SLURM_LOCALID", "0"}, {"SLURM_TASKS_PER_NODE", ""}, {"SLURM_NODEID", "0"}},
       "error: SLURM_TASKS_PER_NODE=\"\" is not a list of task counts such as 2(x3),1"},
      {"Slurm, huge count",
       {{"SLURM_LOCALID", "0"}, {"SLURM_TASKS_PER_NODE", "99999999999"}, {"SLURM_NODEID", "0"}},
       "error: SLURM_TASKS_PER_NODE=\"99999999999\" gives a task count larger than 2147483647"},
      {"Slurm, huge repeats",
       {{"SLURM_LOCALID", "0"},
        {"SLURM_TASKS_PER_NODE", "1(x99999999999999999999),2(x99999999999999999999)"},
        {"SLURM_NODEID", "2147483647"}},
       "Slurm 0 1"},
      {"Slurm, negative node id",
       {{"SLURM_LOCALID", "0"}, {"SLURM_TASKS_PER_NODE", "2"}, {"SLURM_NODEID", "-1"}},
       "error: SLURM_NODEID=\"-1\" is not a decimal number of 0 or more"},
      {"Slurm, broken rank",
       {{"SLURM_LOCALID", "one"}, {"SLURM_NTASKS_PER_NODE", "2"}},
       "error: SLURM_LOCALID=\"one\" is not a decimal number of 0 or more"},
      {"Slurm, broken per-node count",
       {{"SLURM_LOCALID", "0"}, {"SLURM_NTASKS_PER_NODE", "2(x2)"}},
       "error: SLURM_NTASKS_PER_NODE=\"2(x2)\" is not a decimal number of 0 or more"},

      {"Flux, uneven",
       {{"FLUX_TASK_LOCAL_ID", "0"}, {"FLUX_JOB_SIZE", "5"}, {"FLUX_JOB_NNODES", "2"}},
       "error: FLUX_JOB_SIZE=\"5\" over FLUX_JOB_NNODES=\"2\" do not divide evenly, so the local size is "
       "unknown; set PLIX_LOCAL_RANK and PLIX_LOCAL_SIZE"},
      {"Flux, no node",
       {{"FLUX_TASK_LOCAL_ID", "0"}, {"FLUX_JOB_SIZE", "4"}, {"FLUX_JOB_NNODES", "0"}},
       "error: FLUX_JOB_NNODES=\"0\" counts no node"},
      {"Flux, no task",
       {{"FLUX_TASK_LOCAL_ID", "0"}, {"FLUX_JOB_SIZE", "0"}, {"FLUX_JOB_NNODES", "3"}},
       "error: the local size is 0 (FLUX_JOB_SIZE=\"0\" over FLUX_JOB_NNODES=\"3\")"},
      {"Flux, rank past the local size",
       {{"FLUX_TASK_LOCAL_ID", "4"}, {"FLUX_JOB_SIZE", "8"}, {"FLUX_JOB_NNODES", "2"}},
       "error: the local rank FLUX_TASK_LOCAL_ID=\"4\" is not below the local size 4 "
       "(FLUX_JOB_SIZE=\"8\" over FLUX_JOB_NNODES=\"2\")"},
      {"Flux, broken size",
       {{"FLUX_TASK_LOCAL_ID", "0"}, {"FLUX_JOB_SIZE", "8.0"}, {"FLUX_JOB_NNODES", "2"}},
       "error: FLUX_JOB_SIZE=\"8.0\" is not a decimal number of 0 or more"},
  };
  // The whole message is compared, so a missing variable name or a wrongly cut value fails too.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(detected(c.env), c.result);
  }
}

// The list that callers use to clear an environment names exactly what is
// read, whichever launcher's variables are present.
TEST(LauncherEnv, VariablesListsWhatIsRead)
{
  // Built as std::string so that names compare by their characters and not by their addresses.
  const std::set<std::string> listed(launcher_env::kVariables,
                                     launcher_env::kVariables + launcher_env::kVariableCount);
  // A set keeps equal names once, so a name listed twice would make it smaller than the count.
  EXPECT_EQ(listed.size(), launcher_env::kVariableCount);
  // The empty string matches no variable, which gives an environment with nothing set. Each of the
  // others sets a single variable, and as every group needs at least two, none is ever complete
  // and the search has to go through all the groups.
  for (const char *present : {"", "PLIX_LOCAL_RANK", "SLURM_LOCALID", "FLUX_JOB_SIZE"}) {
    SCOPED_TRACE(present);
    // The lookup gets one context pointer, so the variable to report as set and the record of the
    // names asked for travel together.
    struct Reads {
      std::string present;
      std::set<std::string> names;
    } reads{present, {}};
    launcher_env::Detection d;
    // The lambda captures nothing, which lets it pass as a plain function pointer; its state comes
    // through the context. What detect stores in d does not matter here.
    launcher_env::detect(
        [](const char *name, void *context) -> const char * {
          Reads &r = *static_cast<Reads *>(context);
          // A name asked for more than once is recorded once, as SLURM_LOCALID may be, which
          // belongs to two groups.
          r.names.insert(name);
          // present is a std::string, so this compares text and not pointers.
          return r.present == name ? "0" : nullptr;
        },
        &reads, &d);
    // Equality checks both directions: a variable read but not listed fails, and so does one
    // listed but not read.
    EXPECT_EQ(reads.names, listed);
  }
}

// The longest messages fit their buffer whole: every group set in part,
// and values cut to 64 characters.
TEST(LauncherEnv, LongestMessagesFit)
{
  const std::string huge(100000, '7');
  Env env;
  // No group is complete: the pairs lack their size, both Slurm forms lack SLURM_LOCALID and Flux
  // lacks FLUX_TASK_LOCAL_ID. All twelve names must therefore appear in the message, while their
  // huge values do not.
  for (const char *name :
       {"PLIX_LOCAL_RANK", "OMPI_COMM_WORLD_LOCAL_RANK", "MV2_COMM_WORLD_LOCAL_RANK", "MPI_LOCALRANKID",
        "PMI_LOCAL_RANK", "PMIX_LOCAL_RANK", "SLURM_TASKS_PER_NODE", "SLURM_NODEID", "SLURM_NTASKS_PER_NODE",
        "PALS_LOCAL_RANKID", "FLUX_JOB_SIZE", "FLUX_JOB_NNODES"})
    env[name] = huge;
  // The names follow the order of the groups, not the map's alphabetical order, which would put
  // the Flux variables first.
  EXPECT_EQ(detected(env),
            kNone + "; set without the rest of their group: PLIX_LOCAL_RANK OMPI_COMM_WORLD_LOCAL_RANK "
                    "MV2_COMM_WORLD_LOCAL_RANK MPI_LOCALRANKID PMI_LOCAL_RANK PMIX_LOCAL_RANK "
                    "SLURM_TASKS_PER_NODE SLURM_NODEID SLURM_NTASKS_PER_NODE PALS_LOCAL_RANKID "
                    "FLUX_JOB_SIZE FLUX_JOB_NNODES");
  const std::string shown = huge.substr(0, 64) + "...";
  // A single entry whose repeat has 100000 digits. It covers node 0 with 1 task, so the list is
  // valid and the error is about rank 5.
  const std::string list = "1(x" + huge + ")";
  // Assigning a new map drops the variables set above; if they stayed, other groups would still be
  // set in part.
  env = {{"SLURM_LOCALID", "5"}, {"SLURM_TASKS_PER_NODE", list}, {"SLURM_NODEID", "0"}};
  // The cut counts characters of the whole value: "1(x" and 61 sevens are shown before the dots.
  EXPECT_EQ(detected(env), "error: the local rank SLURM_LOCALID=\"5\" is not below the local size 1 "
                           "(SLURM_TASKS_PER_NODE=\"" +
                               list.substr(0, 64) + "...\" at SLURM_NODEID=\"0\")");
  // The group is complete and the rank is read first, so the error names the rank and not the size
  // 2.
  env = {{"PLIX_LOCAL_RANK", huge}, {"PLIX_LOCAL_SIZE", "2"}};
  EXPECT_EQ(detected(env), "error: PLIX_LOCAL_RANK=\"" + shown + "\" is larger than 2147483647");
}

} // namespace
