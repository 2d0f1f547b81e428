// The local rank and size of a parallel job's process, read from the
// variables that launchers export to every process they start.
//
// The rank r and the size n are those of this node: the processes of the job
// that run on the same machine are numbered 0 to n-1. The first launcher
// whose variables are all present gives them, in this order:
//
//   PLIX_LOCAL_RANK, PLIX_LOCAL_SIZE (set by hand, to override a launcher)
//   OMPI_COMM_WORLD_LOCAL_RANK, OMPI_COMM_WORLD_LOCAL_SIZE (Open MPI)
//   MV2_COMM_WORLD_LOCAL_RANK, MV2_COMM_WORLD_LOCAL_SIZE (MVAPICH2)
//   MPI_LOCALRANKID, MPI_LOCALNRANKS (MPICH and its Hydra launcher)
//   PMI_LOCAL_RANK, PMI_LOCAL_SIZE (PMI launchers)
//   PMIX_LOCAL_RANK, PMIX_LOCAL_SIZE (PMIx launchers)
//   SLURM_LOCALID with the entry at SLURM_NODEID of SLURM_TASKS_PER_NODE
//     (compressed as in "2(x3),1"), or with SLURM_NTASKS_PER_NODE (Slurm)
//   PALS_LOCAL_RANKID, PALS_LOCAL_SIZE (PALS)
//   FLUX_TASK_LOCAL_ID with FLUX_JOB_SIZE / FLUX_JOB_NNODES, only when the
//     tasks divide evenly over the nodes (Flux)
//
// That launcher's values must then be valid; a broken value is an error
// rather than a reason to try the next launcher, so that a typo in an
// override is never hidden by a launcher's values.
//
// plixbind starts once per rank: this code uses the C library only, never
// the C++ runtime library, which would cost more to map than the rest of
// the start.
#pragma once

#include <cstddef>

namespace launcher_env {

// The value of the environment variable `name`, or nullptr when it is not
// set; `context` is the caller's.
using Lookup = const char *(*)(const char *name, void *context);

// Lookup through the process's own environment (context unused).
const char *process_environment(const char *name, void *context);

// Every variable that detect reads, each once.
constexpr size_t kVariableCount = 21;
extern const char *const kVariables[kVariableCount];

struct LocalRank {
  const char *launcher = ""; // "Open MPI", "Slurm", ... ("PLIX_LOCAL_RANK" for the override)
  int rank = 0;              // 0 <= rank < size
  int size = 0;              // 1 <= size <= INT_MAX
};

// Room for the longest message: every variable named once, and three values
// shown (see detect).
constexpr size_t kErrorSize = 2048;

struct Detection {
  bool found = false;
  LocalRank local;             // when found
  char error[kErrorSize] = {}; // when not: one line without its newline, naming the variables read
};

// Reads the variables through lookup into *result; never fails otherwise.
// Values are decimal digits only: signs, blanks, other characters and
// numbers past INT_MAX are refused, and a message shows at most the first 64
// characters of a value, with unprintable ones as '?'.
void detect(Lookup lookup, void *context, Detection *result);

} // namespace launcher_env
