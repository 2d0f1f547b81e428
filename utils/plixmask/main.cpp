// plixmask: turns topology locations (socket:1.core:0-1, ~proc:3) and CPU-set
// strings into one CPU set, printed as text or as a processor or node list.
// The evaluation lives in common/locations.cpp; this is the program around it.
#include <topology.h>

#include <cstdio>
#include <cstring>

#include "common/locations.h"
#include "common/tool.h"

namespace {

void usage(FILE *where)
{
  std::fputs("Usage: plixmask [options] [string] ...\n", where);
  std::fputs("\n<string> may be <depth:index>\n", where);
  std::fputs("  -  <depth> may be system, machine, node, socket, core, proc or a numeric depth\n", where);
  std::fputs("  -  <index> may be\n", where);
  std::fputs("    .  X\tone object with index X\n", where);
  std::fputs("    .  X-Y\tall objects with index between X and Y\n", where);
  std::fputs("    .  X-\tall objects with index at least X\n", where);
  std::fputs("    .  X:N\tN objects starting with index X, possibly wrapping-around the end of the level\n",
             where);
  std::fputs("  -  several <depth:index> may be concatenated with `.' to select some specific children\n",
             where);
  std::fputs("  -  kind:<index> selects the processors of one kind, from the least powerful (0) up\n", where);
  std::fputs("  -  dev:<name> selects the processors near a device, by its system name or PCI address,\n"
             "     and may start a chain (dev:mlx5_0.core:0)\n",
             where);
  std::fputs("\n<string> may also be a cpuset string\n", where);
  std::fputs(
      "\nIf prefixed with `~', the given string will be cleared instead of added to the current cpuset\n",
      where);
  std::fputs("\nOptions:\n", where);
  std::fputs("  -v\tverbose\n", where);
  std::fputs("  --proclist\treport the list of processors in the CPU set\n", where);
  std::fputs("  --nodelist\treport the list of memory nodes near the CPU set\n", where);
  std::fputs("  --synthetic \"2 2\"\tuse a fake hierarchy instead of this machine\n", where);
  std::fputs("  --fsys-root DIR\tread the kernel's files below DIR instead of /\n", where);
  std::fputs("  --input FILE\tread the topology from the JSON document FILE (- for standard input)\n", where);
  std::fputs("  --version\tshow the versions of the tool and of the library\n", where);
  std::fputs("  --whole-system\tuse the whole machine, not only the processors this process may use\n",
             where);
}

// Without a topology every answer would be wrong: a failed load ends the
// tool, and so does a usage text that cannot be written, as any output.
constexpr tool::Policy kPolicy = {
    .name = "plixmask",
    .usage = usage,
    .options = tool::kVerbose | tool::kHelp | tool::kSynthetic | tool::kVersion | tool::kFsysRoot |
               tool::kWholeSystem | tool::kInput,
    .help = tool::HelpFailure::kReported,
    .value = tool::Value::kNamed,
    .load_failure = tool::LoadFailure::kFatal,
};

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
  const tool::Topology topology(tool::load(kPolicy, load_options));
  if (!topology)
    return 1;
  plixmask::Evaluation evaluation(topology.get(), stdout, stderr);

  tool::Options options;
  bool proclist = false, nodelist = false;
  for (int i = 1; i < argc; ++i) {
    int status = 0;
    switch (tool::take_option(kPolicy, argc, argv, i, options, &status)) {
    case tool::Step::kTaken:
      continue;
    case tool::Step::kExit:
      return status;
    case tool::Step::kOther:
      break;
    }
    const char *arg = argv[i];
    if (!std::strcmp(arg, "--proclist"))
      proclist = true;
    else if (!std::strcmp(arg, "--nodelist"))
      nodelist = true;
    else if (arg[0] == '-')
      return tool::unknown_argument(kPolicy);
    else
      evaluation.apply(arg, options.verbose);
  }

  evaluation.print(proclist   ? plixmask::Listing::kProcessors
                   : nodelist ? plixmask::Listing::kNodes
                              : plixmask::Listing::kSet);
  return tool::finish_output();
}
