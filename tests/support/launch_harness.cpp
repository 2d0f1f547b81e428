/*
 * Runs copies of one program side by side, each with the variables a chosen launcher would give
 * its rank. launch builds one start for each rank from launcher_environment, adds the names to
 * remove, and hands all the starts over in a single call. The names to remove are derived from
 * launcher_environment itself, through the table of launchers, so a variable added to a launcher
 * there is also cleared for the ranks of the others.
 */
#include "launch_harness.h"

#ifndef _WIN32

#include <algorithm>

namespace plix_test {

// harness_variables walks this table, so the variables of a launcher without an entry would not be
// removed from the ranks of the others.
const std::vector<LauncherInfo> kHarnessLaunchers = {
    {Launcher::kOpenMpi, "OpenMPI", "Open MPI", "OMPI_COMM_WORLD_LOCAL_RANK"},
    {Launcher::kMpich, "MPICH", "MPICH", "MPI_LOCALRANKID"},
    {Launcher::kSlurm, "Slurm", "Slurm", "SLURM_LOCALID"},
    {Launcher::kPals, "PALS", "PALS", "PALS_LOCAL_RANKID"},
    {Launcher::kFlux, "Flux", "Flux", "FLUX_TASK_LOCAL_ID"},
};

Environment launcher_environment(Launcher launcher, int rank, int size)
{
  const std::string r = std::to_string(rank), n = std::to_string(size);
  switch (launcher) {
  case Launcher::kOpenMpi:
    // One node: the job's ranks are this node's.
    return {{"OMPI_COMM_WORLD_RANK", r},
            {"OMPI_COMM_WORLD_SIZE", n},
            {"OMPI_COMM_WORLD_LOCAL_RANK", r},
            {"OMPI_COMM_WORLD_LOCAL_SIZE", n},
            {"OMPI_COMM_WORLD_NODE_RANK", r},
            {"OMPI_UNIVERSE_SIZE", n},
            {"PMIX_RANK", r},
            {"PMIX_NAMESPACE", "2818834433"}};
  case Launcher::kMpich:
    return {
        {"PMI_RANK", r}, {"PMI_SIZE", n}, {"PMI_FD", "6"}, {"MPI_LOCALRANKID", r}, {"MPI_LOCALNRANKS", n}};
  case Launcher::kSlurm: {
    // The first node runs size + 1 tasks, numbered first: this node's entry
    // is the second of the list, and its global ranks start past them.
    const std::string tasks = std::to_string(size + 1) + "," + n;
    // With size 4 and rank 1, the first node holds the global ranks 0 to 4, so this rank is 4 + 1
    // + 1 = 6 of 9 tasks, and the list reads "5,4".
    return {{"SLURM_PROCID", std::to_string(size + 1 + rank)},
            {"SLURM_LOCALID", r},
            {"SLURM_NODEID", "1"},
            {"SLURM_NTASKS", std::to_string(2 * size + 1)},
            {"SLURM_NNODES", "2"},
            {"SLURM_TASKS_PER_NODE", tasks},
            {"SLURM_STEP_TASKS_PER_NODE", tasks},
            {"SLURM_CPU_BIND", "quiet,none"}};
  }
  case Launcher::kPals:
    return {{"PALS_LOCAL_RANKID", r}, {"PALS_LOCAL_SIZE", n}};
  case Launcher::kFlux:
    return {{"FLUX_TASK_LOCAL_ID", r}, {"FLUX_JOB_SIZE", n}, {"FLUX_JOB_NNODES", "1"}};
  }
  return {};
}

const std::vector<std::string> &harness_variables()
{
  // Built on the first call and kept. Rank 0 of 1 serves for all, as only the names are used and
  // these do not depend on rank or size. The search keeps a name that two launchers share from
  // being listed twice.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const LauncherInfo &l : kHarnessLaunchers)
      for (const auto &[name, value] : launcher_environment(l.launcher, 0, 1))
        if (std::find(all.begin(), all.end(), name) == all.end())
          all.push_back(name);
    return all;
  }();
  return names;
}

std::vector<ProgramResult> launch(const Launch &launch, const std::string &program,
                                  const std::vector<std::string> &args)
{
  std::vector<ProgramStart> starts;
  for (int rank = 0; rank < launch.ranks; ++rank) {
    ProgramStart start{program, args, {}};
    start.options.env = launcher_environment(launch.launcher, rank, launch.ranks);
    // A name both set and removed would be removed: the launcher's own
    // variables are only set.
    for (const auto *names : {&harness_variables(), &launch.unset_env})
      for (const std::string &name : *names) {
        auto is_set = [&](const auto &entry) { return entry.first == name; };
        // A rank of Open MPI thus has PMI_RANK removed, while a rank of MPICH has it set and not
        // removed.
        if (std::none_of(start.options.env.begin(), start.options.env.end(), is_set))
          start.options.unset_env.push_back(name);
      }
    start.options.cgroups = launch.cgroups;
    start.options.timeout_seconds = launch.timeout_seconds;
    starts.push_back(std::move(start));
  }
  return run_programs_together(starts);
}

} // namespace plix_test

#endif // !_WIN32
