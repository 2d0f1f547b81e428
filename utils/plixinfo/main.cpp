// plixinfo: shows the topology, of this machine or of a synthetic
// description, in one of its output formats: an indented text tree (one
// object per line, text.cpp) or an SVG drawing of nested boxes
// (svg.cpp). -v makes the object texts verbose.
#include <topology.h>
#include <topology/helper.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "plixinfo/format.h"
#include "common/restrict.h"
#include "common/tool.h"

namespace {

// The usage text, byte for byte as the tool has always written it.
constexpr char kUsage[] = R"usage(Usage: plixinfo [options]
Options:
   -v			verbose object texts
   --synthetic "2 2"	show a fake hierarchy instead of this machine
   --svg FILE		draw the topology as nested boxes into FILE (- for standard output)
   --fsys-root DIR	read the kernel's files below DIR instead of /
   --input FILE		read the topology from a JSON document (- for standard input)
   --restrict SET	cut the topology to SET: a CPU set, a location, or allowed
   --capture DIR	copy the files that the topology is read from into DIR (new or empty)
   --json		write the topology as a JSON document
   --version		show the versions of the tool and of the library
   --whole-system	show the whole machine, marking what this process may not use
   --distances		print the distances between NUMA nodes after the tree
   --memattrs		print the memory nodes' kinds, tiers and speeds after the tree
   --cache		write the node's topology cache of this machine now and print its path
)usage";

// A refused description fails: showing this machine instead would answer a
// question that was not asked.
constexpr tool::Policy kPolicy = tool::policy(
    "plixinfo", kUsage,
    tool::kVerbose | tool::kHelp | tool::kVersion | tool::kCapture | tool::kSourceOptions | tool::kRestrict,
    tool::HelpFailure::kStatus, tool::Value::kNamed, tool::LoadFailure::kFatal);

// The output formats: the first is the default, any other is chosen by its
// option (the last one given wins).
struct Format {
  const char *option; // null for the default
  bool takes_path;    // the option is followed by a file ("-" for standard output)
  plixinfo::Writer write;
};

constexpr Format kFormats[] = {
    {nullptr, false, plixinfo::write_text},
    {"--svg", true, plixinfo::write_svg},
    {"--json", false, plixinfo::write_json},
};

const Format *format_of_option(const char *arg)
{
  for (const Format &format : kFormats)
    if (format.option && !std::strcmp(arg, format.option))
      return &format;
  return nullptr;
}

// Writes the cache file that loads of the root with the default flags take
// (a program that only loads, plixbind placing ranks), whatever PLIX_CACHE
// says, and prints its path.
int write_cache(const tool::Options &options)
{
  if (options.synthetic || options.input) {
    std::fprintf(stderr, "--cache cannot go with %s\n", options.synthetic ? "--synthetic" : "--input");
    std::fputs(kUsage, stderr);
    return 1;
  }
  plix_topology_t topology = nullptr;
  if (plix_topology_init(&topology) != 0 || !topology) {
    std::fputs("plixinfo: cannot create a topology context\n", stderr);
    return 1;
  }
  const char *root = tool::fsys_root(options);
  if (root && plix_topology_set_fsys_root(topology, root) != 0) {
    std::fprintf(stderr, "cannot read %s: %s\n", root, std::strerror(errno));
    plix_topology_destroy(topology);
    return 1;
  }
  char path[4096];
  const int length = plix_topology_write_cache(topology, path, sizeof(path));
  const int error = errno;
  plix_topology_destroy(topology);
  if (length < 0) {
    std::fprintf(stderr, "plixinfo: cannot write the cache: %s\n", std::strerror(error));
    return 1;
  }
  if (static_cast<size_t>(length) >= sizeof(path)) {
    std::fputs("plixinfo: the cache's path is too long to print\n", stderr);
    return 1;
  }
  return std::printf("%s\n", path) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
}

} // namespace

int main(int argc, char *argv[])
{
  tool::Options options;
  const Format *format = &kFormats[0];
  const char *path = nullptr;
  bool distances = false, memattrs = false;
  bool cache = false;

  tool::Arguments args(kPolicy, argc, argv, options);
  while (args.next()) {
    int &i = args.index();
    const char *arg = argv[i];
    if (const Format *chosen = format_of_option(arg)) {
      path = nullptr;
      if (chosen->takes_path && !(path = tool::option_value(kPolicy, argc, argv, i)))
        return 1;
      format = chosen;
    } else if (!std::strcmp(arg, "--distances")) {
      distances = true;
    } else if (!std::strcmp(arg, "--memattrs")) {
      memattrs = true;
    } else if (!std::strcmp(arg, "--cache")) {
      cache = true;
    } else {
      return tool::stray_argument(kPolicy, arg);
    }
  }
  if (const int status = tool::end_of_arguments(kPolicy, args, options); status >= 0)
    return status;
  if (cache)
    return write_cache(options);
  // The devices are shown below the objects they are near.
  options.load_flags |= PLIX_FLAGS_IO_DEVICES;
  const tool::Topology topology(tool::load(kPolicy, options));
  if (!topology || tool::restrict_topology(kPolicy, topology.get(), options.restrict_set) != 0)
    return 1;
  return format->write({topology.get(), plix_get_top_obj(topology.get()), options.verbose, path,
                        options.input ? nullptr : tool::fsys_root(options), options.whole_system, distances,
                        memattrs, options.input});
}
