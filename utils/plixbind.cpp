// plixbind: binds itself to a CPU set, then runs a command in its place, so
// that the command starts on that set.
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>

#include <string>
#include <vector>
#else
#include <unistd.h>
#endif

#include <topology.h>

#include "plixbind-rank.h"
#include "tool.h"

namespace {

void usage(FILE *where)
{
  fputs("Usage: plixbind [options] <cpuset> -- command ...\n", where);
  fputs("Options:\n", where);
  fputs("   --single\tbind on a single CPU to prevent migration\n", where);
  fputs("   --strict\trequire strict binding\n", where);
  fputs("   -v\t\tverbose messages\n", where);
  fputs("   --rank [TYPE]\tbind on this rank's share of the node, from the launcher\n", where);
  fputs("   --version\tshow the versions of the tool and of the library\n", where);
}

// The command matters more than its binding: without a topology it runs
// unbound. "--help" answers 0 whatever became of its text.
constexpr tool::Policy kPolicy = {
    .name = "plixbind",
    .usage = usage,
    .options = tool::kVerbose | tool::kHelp | tool::kVersion,
    .help = tool::HelpFailure::kIgnored,
    .value = tool::Value::kNamed,
    .load_failure = tool::LoadFailure::kRunUnbound,
};

// Binds this process to cpu_set. A failure is reported and is not fatal: the
// command then runs unbound.
void bind_self(plix_cpuset_t *cpu_set, int single, int flags)
{
  // Binding checks the set against the root's, the union of the machine's
  // processors: no other object is needed, and the discovery skips reading
  // what it would only throw away.
  static const plix_obj_type_t unneeded[] = {PLIX_OBJ_MACHINE, PLIX_OBJ_NODE, PLIX_OBJ_SOCKET,
                                             PLIX_OBJ_CACHE,   PLIX_OBJ_CORE, PLIX_OBJ_MISC};
  // No tool::Topology here: its unwinding would make plixbind load the C++
  // runtime library, which costs more than the rest of its start.
  plix_topology_t topology = tool::load(kPolicy, tool::Options{}, unneeded);
  if (!topology)
    return;
  if (single)
    plix_cpuset_singlify(cpu_set);
  if (plix_set_cpubind(topology, cpu_set, flags) != 0) {
    int err = errno;
    char text[PLIX_CPUSET_STRING_LENGTH + 1];
    plix_cpuset_snprintf(text, sizeof(text), cpu_set);
    fprintf(stderr, "plix_set_cpubind %s failed (errno %d %s)\n", text, err, strerror(err));
  }
  plix_topology_destroy(topology);
}

#ifdef _WIN32
// One argument as the C runtime of the started program reads it back: the
// runtime joins the arguments with spaces and quotes nothing itself.
std::string quote_argument(const char *arg)
{
  if (*arg && !strpbrk(arg, " \t\n\v\""))
    return arg;
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (const char *p = arg; *p; p++) {
    if (*p == '\\') {
      backslashes++;
    } else if (*p == '"') {
      quoted.append(backslashes * 2 + 1, '\\');
      quoted += '"';
      backslashes = 0;
    } else {
      quoted.append(backslashes, '\\');
      quoted += *p;
      backslashes = 0;
    }
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

// Windows cannot replace a process image: its exec starts the command and
// ends the caller at once, so whoever waits for us would lose the command's
// exit status. We start the command, wait for it and exit with its status.
int run_command(char **argv, int verbose)
{
  int status;
  try {
    std::vector<std::string> quoted;
    for (char **a = argv; *a; a++)
      quoted.push_back(quote_argument(*a));
    std::vector<const char *> args;
    for (const std::string &q : quoted)
      args.push_back(q.c_str());
    args.push_back(nullptr);
    status = (int)_spawnvp(_P_WAIT, argv[0], args.data());
  } catch (...) {
    errno = ENOMEM;
    status = -1;
  }
  if (status == -1) {
    if (verbose)
      perror("execvp");
    return 1;
  }
  return status;
}
#else
int run_command(char **argv, int verbose)
{
  execvp(argv[0], argv);
  if (verbose)
    perror("execvp");
  return 1;
}
#endif

} // namespace

int main(int argc, char *argv[])
{
  plix_cpuset_t cpu_set;
  tool::Options options;
  int bind_cpus = 0, single = 0, flags = 0, rank = 0;
  const char *rank_type = nullptr;
  int i;

#ifdef _WIN32
  // The messages are the same bytes on every platform.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif

  plix_cpuset_zero(&cpu_set);
  for (i = 1; i < argc; i++) {
    const char *arg = argv[i];
    if (!strcmp(arg, "--")) {
      i++;
      break;
    }
    int status = 0;
    switch (tool::take_option(kPolicy, argc, argv, i, options, &status)) {
    case tool::Step::kTaken:
      continue;
    case tool::Step::kExit:
      return status;
    case tool::Step::kOther:
      break;
    }
    if (arg[0] == '-') {
      if (!strcmp(arg, "--single"))
        single = 1;
      else if (!strcmp(arg, "--strict"))
        flags |= PLIX_CPUBIND_STRICT;
      else if (!strcmp(arg, "--rank")) {
        rank = 1;
        // --rank takes no cpuset, so a word after it is its TYPE.
        if (i + 1 < argc && argv[i + 1][0] != '-')
          rank_type = argv[++i];
      } else
        return tool::unknown_argument(kPolicy);
      continue;
    }
    if (bind_cpus) {
      fputs("more than one cpuset\n", stderr);
      return tool::unknown_argument(kPolicy);
    }
    plix_cpuset_from_string(arg, &cpu_set);
    bind_cpus = 1;
    if (options.verbose) {
      char text[PLIX_CPUSET_STRING_LENGTH + 1];
      plix_cpuset_snprintf(text, sizeof(text), &cpu_set);
      fprintf(stderr, "Will bind on cpu set %s\n", text);
    }
  }

  if (rank) {
    if (bind_cpus) {
      fputs("plixbind: --rank and a cpuset can not be given together\n", stderr);
      return tool::unknown_argument(kPolicy);
    }
    if (plixbind_rank_set(kPolicy, rank_type, single, options.verbose, launcher_env::process_environment,
                          nullptr, &cpu_set) != 0)
      return 1;
    bind_cpus = 1;
  }
  if (bind_cpus)
    bind_self(&cpu_set, single, flags);

  if (i >= argc)
    return 0;
  return run_command(&argv[i], options.verbose);
}
