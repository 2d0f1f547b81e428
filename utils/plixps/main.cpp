// plixps: the processes of this machine (or of a process table below an
// fsys root), where each is bound, in the tree's names; with --check, what
// is wrong with their placement. The jobs are files of their own: the table
// and the selection (table.cpp), the lines (listing.cpp), the document
// (json.cpp), the findings (check.cpp); this parses, loads and reports.
#include <topology.h>

#include <charconv>
#include <cstdio>
#include <cstring>

#include "plixps/table.h"
#include "common/restrict.h"
#include "common/tool.h"

namespace {

constexpr char kUsage[] = R"usage(Usage: plixps [options]
Shows the processes bound to less than the processors this process may use,
one line each: PID, binding, command.
Options:
  -a	every process
  --pid PID	only process PID (repeatable)
  --name TEXT	only processes whose command holds TEXT (repeatable)
  -t, --threads	a line for each thread below its process
  --cpuset	the binding as a CPU set instead of object names
  --last-cpu	a column with the processor each last ran on
  --memory	a column with the pages of each process on each node
  --json	write the processes as a JSON document
  --check	report overlapping bindings, remote memory and bindings outside the allowed set; status 2 when any
  --fsys-root DIR	read the kernel's files, processes included, below DIR instead of /
  --input FILE	read this machine's topology from a JSON document (- for standard input)
  --whole-system	use the whole machine, not only the processors this process may use
  --restrict SET	only the part of the machine in SET (a CPU set, a location, or allowed)
  --version	show the versions of the tool and of the library
  -h, --help	show this text
)usage";

// Without a topology no binding can be named: a failed load ends the tool.
constexpr tool::Policy kPolicy = tool::policy(
    "plixps", kUsage,
    tool::kHelp | tool::kVersion | tool::kFsysRoot | tool::kWholeSystem | tool::kInput | tool::kRestrict,
    tool::HelpFailure::kReported, tool::Value::kNamed, tool::LoadFailure::kFatal);

enum class Job { kListing, kJson, kCheck };

bool parse_pid(const char *text, int *pid)
{
  const char *end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, *pid);
  return ec == std::errc() && ptr == end && *pid > 0;
}

} // namespace

int main(int argc, char *argv[])
{
  tool::Options options;
  plixps::Request request{};
  Job job = Job::kListing;

  tool::Arguments args(kPolicy, argc, argv, options);
  while (args.next()) {
    int &i = args.index();
    const char *arg = argv[i];
    if (!std::strcmp(arg, "-a")) {
      request.all = true;
    } else if (!std::strcmp(arg, "--pid")) {
      const char *value = tool::option_value(kPolicy, argc, argv, i);
      if (!value)
        return 1;
      int pid = 0;
      if (!parse_pid(value, &pid)) {
        std::fprintf(stderr, "invalid pid %s\n", value);
        return tool::unknown_argument(kPolicy);
      }
      request.pids.push_back(pid);
    } else if (!std::strcmp(arg, "--name")) {
      const char *value = tool::option_value(kPolicy, argc, argv, i);
      if (!value)
        return 1;
      request.names.emplace_back(value);
    } else if (!std::strcmp(arg, "-t") || !std::strcmp(arg, "--threads")) {
      request.threads = true;
    } else if (!std::strcmp(arg, "--cpuset")) {
      request.cpuset = true;
    } else if (!std::strcmp(arg, "--last-cpu")) {
      request.last_cpu = true;
    } else if (!std::strcmp(arg, "--memory")) {
      request.memory = true;
    } else if (!std::strcmp(arg, "--json")) {
      job = Job::kJson;
    } else if (!std::strcmp(arg, "--check")) {
      job = Job::kCheck;
    } else {
      return tool::stray_argument(kPolicy, arg);
    }
  }
  if (const int status = tool::end_of_arguments(kPolicy, args, options); status >= 0)
    return status;
  // A document given with --input describes this machine: its processes
  // are named in the document's terms.
  if (options.input)
    options.load_flags |= PLIX_FLAGS_THIS_SYSTEM;

  const tool::Topology topology(tool::load(kPolicy, options));
  if (!topology || tool::restrict_topology(kPolicy, topology.get(), options.restrict_set) != 0)
    return 1;
  request.topology = topology.get();
  if (options.restrict_set)
    request.part = &plix_get_top_obj(topology.get())->cpuset;

  // The check needs every thread's binding and the memory of each process;
  // the document holds every fact of a record; a listing reads only what
  // its columns show.
  if (job == Job::kJson)
    request.last_cpu = request.memory = true;
  int flags = 0;
  if (request.threads || job == Job::kCheck)
    flags |= PLIX_PROCESSES_THREADS;
  if (request.last_cpu)
    flags |= PLIX_PROCESSES_LAST_CPU;
  if (request.memory || job == Job::kCheck)
    flags |= PLIX_PROCESSES_MEMORY;
  plixps::Table table;
  if (table.read(topology.get(), flags) != 0) {
    const char *root = tool::fsys_root(options);
    std::fprintf(stderr, "cannot read the processes%s%s: %s\n", root ? " below " : "", root ? root : "",
                 std::strerror(errno));
    return 1;
  }
  const auto selected = plixps::select(request, table);
  switch (job) {
  case Job::kJson:
    return plixps::write_json(request, selected);
  case Job::kCheck:
    return plixps::write_check(request, selected);
  case Job::kListing:
    break;
  }
  return plixps::write_listing(request, selected);
}
