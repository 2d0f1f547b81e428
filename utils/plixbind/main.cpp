// plixbind: binds itself to a CPU set, then runs a command in its place, so
// that the command starts on that set. It also binds another process, and
// prints the binding of itself or of another process.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#include <string>
#include <vector>
#else
#include <unistd.h>
#endif

#include <topology.h>

#include "plixbind/location.h"
#include "plixbind/membind.h"
#include "plixbind/rank.h"
#include "common/tool.h"

namespace {

// The usage text, byte for byte as the tool has always written it.
constexpr char kUsage[] = R"usage(Usage: plixbind [options] <cpuset> -- command ...
       plixbind [options] --pid <pid> <cpuset>
       plixbind --get [--pid <pid>]
<cpuset> may also be a location as plixmask takes it: socket:1.core:0-3, dev:mlx5_0
Options:
   --single	bind on a single CPU to prevent migration
   --strict	require strict binding
   -v		verbose messages
   --rank [TYPE]	bind on this rank's share of the node, from the launcher
   --version	show the versions of the tool and of the library
   --input FILE		place by the topology of a JSON document (- for standard input)
   --restrict SET	cut the topology to SET before --rank or a location is placed
   --get		print the current binding instead of binding
   --pid <pid>	bind or print every thread of process <pid> instead of this one
   --membind <nodes>	allocate the command's memory on these NUMA nodes only
   --interleave <nodes>	spread the command's memory page by page over these nodes
   --preferred <node>	allocate the command's memory on this node first
   --localalloc	allocate the command's memory on the node of the thread that touches it
   --get-membind	print the current memory policy and its nodes instead of binding
)usage";

// The command matters more than its binding: without a topology it runs
// unbound. "--help" answers 0 whatever became of its text.
constexpr tool::Policy kPolicy =
    tool::policy("plixbind", kUsage, tool::kVerbose | tool::kHelp | tool::kVersion | tool::kRestrict | tool::kInput,
                 tool::HelpFailure::kIgnored, tool::Value::kNamed, tool::LoadFailure::kRunUnbound);

// Where nothing is to be started, or where a refused binding must not let
// the command start (--strict), no topology is fatal.
constexpr tool::Policy kFatalPolicy = {
    .name = kPolicy.name,
    .usage = kPolicy.usage,
    .options = kPolicy.options,
    .help = kPolicy.help,
    .value = kPolicy.value,
    .load_failure = tool::LoadFailure::kFatal,
};

// Binding checks the set against the root's, the union of the processors
// this process may use: no other object or fact is needed, and the
// discovery skips reading what it would only throw away. Reading a binding
// needs none either. A document given with --input is this machine's:
// binding goes by its numbers.
const tool::Options kProcessorsOnly = {.load_flags = PLIX_FLAGS_PROCESSORS_ONLY | PLIX_FLAGS_THIS_SYSTEM};

// Another process, by the number the system shows for it.
struct Target {
  bool given = false; // --pid
  long id = 0;
};

// The process id in text: decimal digits alone, from 1 to the largest id a
// process can have; -1 for anything else.
long parse_pid(const char *text)
{
  long id = 0;
  if (!*text)
    return -1;
  for (const char *p = text; *p; p++) {
    if (*p < '0' || *p > '9')
      return -1;
    const int digit = *p - '0';
    // Checked before it is computed: a long may be no wider than an int.
    if (id > (INT_MAX - digit) / 10)
      return -1;
    id = id * 10 + digit;
  }
  return id > 0 ? id : -1;
}

// The platform's handle of process id: the id itself, or on Windows a handle
// opened with the access that reading or setting its affinity needs (closed
// by close_process). -1 with errno when it cannot be had.
#ifdef _WIN32
int open_process(long id, plix_pid_t *pid)
{
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_SET_INFORMATION, FALSE, (DWORD)id);
  if (!process)
    process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD)id);
  if (!process) {
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EPERM : ESRCH;
    return -1;
  }
  *pid = process;
  return 0;
}

void close_process(plix_pid_t pid)
{
  CloseHandle((HANDLE)pid);
}
#else
int open_process(long id, plix_pid_t *pid)
{
  *pid = (plix_pid_t)id;
  return 0;
}

void close_process(plix_pid_t) {}
#endif

// Binds this process, or the target, to cpu_set. For this process a failure
// is reported and, unless strict, is not fatal: the command then runs
// unbound. Returns 0, or 1 when the tool must end with status 1.
int bind(plix_cpuset_t *cpu_set, int single, int flags, const Target &target)
{
  const bool fatal = target.given || (flags & PLIX_CPUBIND_STRICT);
  // No tool::Topology here: its unwinding would make plixbind load the C++
  // runtime library, which costs more than the rest of its start.
  plix_topology_t topology = tool::load(fatal ? kFatalPolicy : kPolicy, kProcessorsOnly);
  if (!topology)
    return fatal ? 1 : 0;
  if (single)
    plix_cpuset_singlify(cpu_set);
  char text[PLIX_CPUSET_STRING_LENGTH + 1];
  plix_cpuset_snprintf(text, sizeof(text), cpu_set);
  int status = 0;
  if (target.given) {
    plix_pid_t pid;
    int ret = open_process(target.id, &pid);
    if (ret == 0) {
      ret = plix_set_proc_cpubind(topology, pid, cpu_set, flags);
      int err = errno;
      close_process(pid);
      errno = err;
    }
    if (ret != 0) {
      int err = errno;
      fprintf(stderr, "plix_set_proc_cpubind %s on process %ld failed (errno %d %s)\n", text, target.id, err,
              strerror(err));
      status = 1;
    }
  } else if (plix_set_cpubind(topology, cpu_set, flags) != 0) {
    int err = errno;
    fprintf(stderr, "plix_set_cpubind %s failed (errno %d %s)\n", text, err, strerror(err));
    status = fatal ? 1 : 0;
  }
  plix_topology_destroy(topology);
  return status;
}

// Prints the binding of this process, or of the target. Returns the exit status.
int print_binding(const Target &target)
{
  plix_topology_t topology = tool::load(kFatalPolicy, kProcessorsOnly);
  if (!topology)
    return 1;
  plix_cpuset_t set;
  int status = 0;
  if (target.given) {
    plix_pid_t pid;
    int ret = open_process(target.id, &pid);
    if (ret == 0) {
      ret = plix_get_proc_cpubind(topology, pid, &set, 0);
      int err = errno;
      close_process(pid);
      errno = err;
    }
    if (ret != 0) {
      int err = errno;
      fprintf(stderr, "plix_get_proc_cpubind on process %ld failed (errno %d %s)\n", target.id, err,
              strerror(err));
      status = 1;
    }
  } else if (plix_get_cpubind(topology, &set, 0) != 0) {
    int err = errno;
    fprintf(stderr, "plix_get_cpubind failed (errno %d %s)\n", err, strerror(err));
    status = 1;
  }
  plix_topology_destroy(topology);
  if (status)
    return status;
  char text[PLIX_CPUSET_STRING_LENGTH + 1];
  plix_cpuset_snprintf(text, sizeof(text), &set);
  fprintf(stdout, "%s\n", text);
  return tool::finish_output();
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
int run_command(char **argv)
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
    perror("execvp");
    return 1;
  }
  return status;
}
#else
int run_command(char **argv)
{
  execvp(argv[0], argv);
  perror("execvp");
  return 1;
}
#endif

} // namespace

int main(int argc, char *argv[])
{
  plix_cpuset_t cpu_set;
  tool::Options options;
  int bind_cpus = 0, single = 0, flags = 0, get = 0, rank = 0, get_membind = 0;
  plixbind_membind::Request memory;
  const char *rank_type = nullptr, *location = nullptr;
  Target target;

#ifdef _WIN32
  // The messages are the same bytes on every platform.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif

  plix_cpuset_zero(&cpu_set);
  tool::Arguments args(kPolicy, argc, argv, options);
  int &i = args.index();
  while (args.next()) {
    const char *arg = argv[i];
    if (!strcmp(arg, "--")) {
      i++;
      break;
    }
    switch (plixbind_membind::take_option(kPolicy, argc, argv, i, memory)) {
    case plixbind_membind::Step::kTaken:
      continue;
    case plixbind_membind::Step::kExit:
      return 1;
    case plixbind_membind::Step::kOther:
      break;
    }
    if (arg[0] == '-') {
      if (!strcmp(arg, "--get-membind")) {
        get_membind = 1;
      } else if (!strcmp(arg, "--single")) {
        single = 1;
      } else if (!strcmp(arg, "--strict")) {
        flags |= PLIX_CPUBIND_STRICT;
      } else if (!strcmp(arg, "--rank")) {
        rank = 1;
        // --rank takes no cpuset, so a word after it is its TYPE.
        if (i + 1 < argc && argv[i + 1][0] != '-')
          rank_type = argv[++i];
      } else if (!strcmp(arg, "--get")) {
        get = 1;
      } else if (!strcmp(arg, "--pid")) {
        const char *value = tool::option_value(kPolicy, argc, argv, i);
        if (!value)
          return 1;
        target.id = parse_pid(value);
        if (target.id < 0) {
          fprintf(stderr, "invalid process id %s\n", value);
          return 1;
        }
        target.given = true;
      } else {
        return tool::unknown_argument(kPolicy);
      }
      continue;
    }
    if (bind_cpus) {
      fputs("more than one cpuset\n", stderr);
      return tool::unknown_argument(kPolicy);
    }
    bind_cpus = 1;
    // A location needs the topology: it is evaluated once every option is known.
    if (plixbind_is_location(arg)) {
      location = arg;
      continue;
    }
    plix_cpuset_from_string(arg, &cpu_set);
    if (options.verbose) {
      char text[PLIX_CPUSET_STRING_LENGTH + 1];
      plix_cpuset_snprintf(text, sizeof(text), &cpu_set);
      fprintf(stderr, "Will bind on cpu set %s\n", text);
    }
  }
  if (args.exit_status() >= 0)
    return args.exit_status();

  // Reading a binding, or binding another process, starts no command.
  const char *refusal = nullptr;
  if (get_membind && (get || bind_cpus || rank || memory.given))
    refusal = "--get-membind takes no cpuset nor memory policy\n";
  else if (get_membind && i < argc)
    refusal = "--get-membind starts no command\n";
  else if (target.given && memory.given)
    refusal = "--pid takes no memory policy\n";
  else if (get && (bind_cpus || rank))
    refusal = "--get takes no cpuset\n";
  else if ((get || target.given) && i < argc)
    refusal = get ? "--get starts no command\n" : "--pid starts no command\n";
  else if (target.given && !get && !get_membind && !bind_cpus && !rank)
    refusal = "--pid needs a cpuset\n";
  if (refusal) {
    fputs(refusal, stderr);
    return tool::unknown_argument(kPolicy);
  }
  if (get)
    return print_binding(target);
  if (get_membind)
    return plixbind_membind::print(kPolicy, target.given ? target.id : 0);

  if (rank) {
    if (bind_cpus) {
      fputs("plixbind: --rank and a cpuset can not be given together\n", stderr);
      return tool::unknown_argument(kPolicy);
    }
    if (plixbind_rank_set(kPolicy, rank_type, single, options.verbose, options.restrict_set,
                          launcher_env::process_environment, nullptr, &cpu_set) != 0)
      return 1;
    bind_cpus = 1;
  }
  if (location) {
    const bool fatal = target.given || (flags & PLIX_CPUBIND_STRICT);
    switch (plixbind_location_set(fatal ? kFatalPolicy : kPolicy, location, options.restrict_set, &cpu_set)) {
    case LocationResult::kFailed:
      return 1;
    case LocationResult::kUnbound:
      bind_cpus = 0;
      break;
    case LocationResult::kSet:
      if (options.verbose) {
        char text[PLIX_CPUSET_STRING_LENGTH + 1];
        plix_cpuset_snprintf(text, sizeof(text), &cpu_set);
        fprintf(stderr, "Will bind on cpu set %s\n", text);
      }
      break;
    }
  }

  // The memory policy first: binding the processors does not change it. Its
  // nodes are chosen for the processors the command will run on.
  plix_cpuset_t memory_cpus = cpu_set;
  if (single)
    plix_cpuset_singlify(&memory_cpus);
  if (memory.given && plixbind_membind::apply(kPolicy, memory, (flags & PLIX_CPUBIND_STRICT) != 0,
                                              options.verbose, bind_cpus ? &memory_cpus : nullptr) != 0)
    return 1;
  if (bind_cpus && bind(&cpu_set, single, flags, target) != 0)
    return 1;

  if (i >= argc)
    return 0;
  return run_command(&argv[i]);
}
