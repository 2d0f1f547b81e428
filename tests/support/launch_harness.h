// The ranks of a parallel job on one node, started the way a launcher
// starts them, without the launcher: every rank is one copy of a command,
// all started at the same moment, each with the environment that launcher
// documents for its ranks. The tests of plixbind --rank use it, so that no
// launcher has to be installed or run (Linux).
#pragma once

#ifndef _WIN32

#include <string>
#include <utility>
#include <vector>

#include "run_program.h"

namespace plix_test {

enum class Launcher { kOpenMpi, kMpich, kSlurm, kPals, kFlux };

struct LauncherInfo {
  Launcher launcher;
  const char *id;         // for test names
  const char *name;       // as plixbind -v names what it finds
  const char *local_rank; // the variable that holds the local rank
};

// Every launcher of the harness, each once.
extern const std::vector<LauncherInfo> kHarnessLaunchers;

using Environment = std::vector<std::pair<std::string, std::string>>;

// What the launcher gives rank `rank` (0 <= rank < size) of the size ranks
// on this node:
//   Open MPI 4 mpirun: OMPI_COMM_WORLD_{RANK,SIZE,LOCAL_RANK,LOCAL_SIZE,
//     NODE_RANK}, OMPI_UNIVERSE_SIZE, PMIX_RANK, PMIX_NAMESPACE;
//   MPICH's Hydra: PMI_RANK, PMI_SIZE, PMI_FD, MPI_LOCALRANKID,
//     MPI_LOCALNRANKS (PMI_FD names a descriptor that no proxy serves);
//   Slurm's srun, on the second node of a two-node step whose first node
//     runs one task more: SLURM_PROCID, SLURM_LOCALID, SLURM_NODEID,
//     SLURM_NTASKS, SLURM_NNODES, SLURM_TASKS_PER_NODE,
//     SLURM_STEP_TASKS_PER_NODE, SLURM_CPU_BIND ("quiet,none", as
//     --cpu-bind=none gives);
//   PALS: PALS_LOCAL_RANKID, PALS_LOCAL_SIZE;
//   Flux, on a job of one node: FLUX_TASK_LOCAL_ID, FLUX_JOB_SIZE,
//     FLUX_JOB_NNODES.
Environment launcher_environment(Launcher launcher, int rank, int size);

// Every variable launcher_environment sets, for any launcher.
const std::vector<std::string> &harness_variables();

struct Launch {
  Launcher launcher = Launcher::kOpenMpi;
  int ranks = 1;
  // Each rank joins these cgroups before it starts, as the ranks of a batch
  // job start inside the job's.
  std::vector<std::string> cgroups;
  // Removed from every rank's environment, besides harness_variables(),
  // so that the test's own (a CI job's, started by a batch system) does not
  // leak into the ranks'.
  std::vector<std::string> unset_env;
  int timeout_seconds = 120;
};

// Starts launch.ranks copies of program with args at once and waits for
// all; the results come in rank order.
std::vector<ProgramResult> launch(const Launch &launch, const std::string &program,
                                  const std::vector<std::string> &args);

} // namespace plix_test

#endif // !_WIN32
