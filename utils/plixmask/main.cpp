// plixmask: turns topology locations (socket:1.core:0-1, ~proc:3) and CPU-set
// strings into one CPU set, printed as text or as a processor or node list.
// The evaluation lives in common/locations.cpp; this is the program around it.
#include <topology.h>

#include <cstdio>
#include <cstring>

#include "common/locations.h"
#include "common/restrict.h"
#include "common/tool.h"

namespace {

// The usage text, byte for byte as the tool has always written it.
constexpr char kUsage[] = R"usage(Usage: plixmask [options] [string] ...

<string> may be <depth:index>
  -  <depth> may be system, machine, node, socket, core, proc or a numeric depth
  -  <index> may be
    .  X	one object with index X
    .  X-Y	all objects with index between X and Y
    .  X-	all objects with index at least X
    .  X:N	N objects starting with index X, possibly wrapping-around the end of the level
  -  several <depth:index> may be concatenated with `.' to select some specific children
  -  kind:<index> selects the processors of one kind, from the least powerful (0) up
  -  dev:<name> selects the processors near a device, by its system name or PCI address,
     and may start a chain (dev:mlx5_0.core:0)

<string> may also be a cpuset string

If prefixed with `~', the given string will be cleared instead of added to the current cpuset

Options:
  -v	verbose
  --proclist	report the list of processors in the CPU set
  --nodelist	report the list of memory nodes near the CPU set
  --synthetic "2 2"	use a fake hierarchy instead of this machine
  --fsys-root DIR	read the kernel's files below DIR instead of /
  --input FILE	read the topology from a JSON document (- for standard input)
  --restrict SET	cut the topology to SET: a CPU set, a location, or allowed
  --version	show the versions of the tool and of the library
  --whole-system	use the whole machine, not only the processors this process may use
)usage";

// Without a topology every answer would be wrong: a failed load ends the
// tool, and so does a usage text that cannot be written, as any output.
constexpr tool::Policy kPolicy =
    tool::policy("plixmask", kUsage,
                 tool::kVerbose | tool::kHelp | tool::kVersion | tool::kSourceOptions | tool::kRestrict,
                 tool::HelpFailure::kReported, tool::Value::kNamed, tool::LoadFailure::kFatal);

} // namespace

int main(int argc, char *argv[])
{
  // The topology comes before the other arguments are looked at: each string
  // is evaluated as soon as it is read, so that "-v" acts from where it
  // stands. Only the options that choose the topology are read first.
  tool::Options load_options;
  tool::read_load_options(kPolicy, argc, argv, load_options);
  if (tool::conflicting_sources(kPolicy, load_options))
    return 1;
  // Devices are read only for a location that starts at one.
  for (int i = 1; i < argc; ++i)
    if (plixmask::names_device(argv[i])) {
      load_options.load_flags |= PLIX_FLAGS_IO_DEVICES;
      break;
    }
  load_options.load_flags |= tool::restrict_load_flags(load_options.restrict_set);
  const tool::Topology topology(tool::load(kPolicy, load_options));
  if (!topology || tool::restrict_topology(kPolicy, topology.get(), load_options.restrict_set) != 0)
    return 1;
  plixmask::Evaluation evaluation(topology.get(), stdout, stderr);

  tool::Options options;
  bool proclist = false, nodelist = false;
  tool::Arguments args(kPolicy, argc, argv, options);
  while (args.next()) {
    const char *arg = argv[args.index()];
    if (!std::strcmp(arg, "--proclist"))
      proclist = true;
    else if (!std::strcmp(arg, "--nodelist"))
      nodelist = true;
    else if (arg[0] == '-')
      return tool::unknown_argument(kPolicy);
    else
      evaluation.apply(arg, options.verbose);
  }
  if (args.exit_status() >= 0)
    return args.exit_status();

  evaluation.print(proclist   ? plixmask::Listing::kProcessors
                   : nodelist ? plixmask::Listing::kNodes
                              : plixmask::Listing::kSet);
  return tool::finish_output();
}
