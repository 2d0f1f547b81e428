// Prints the levels of a topology and spreads work items over it, using the
// C++ interface <plix.hpp>.
//
//   distribute [DESCRIPTION [N]]
//
// DESCRIPTION is a synthetic description such as "sockets:2 cores:2 procs:2"
// (the machine itself when it is absent or empty); N is the number of items
// (4 by default).
#include <plix.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

int main(int argc, char *argv[])
{
  const std::string description = argc > 1 ? argv[1] : "";
  const long items = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 4;
  if (items < 0 || items > 1 << 20) {
    std::fprintf(stderr, "the number of items must be between 0 and %d\n", 1 << 20);
    return 1;
  }

  try {
    plix::topology topo;
    if (!description.empty())
      topo.set_synthetic(description);
    topo.load();

    // One line per level: its depth, its type and its objects with their sets.
    for (unsigned depth = 0; depth < topo.depth(); ++depth) {
      std::printf("depth %u (%s):", depth, std::string(plix::type_name(topo.depth_type(depth))).c_str());
      for (plix::object obj : topo.objects_at_depth(depth))
        std::printf(" %s=%s", plix::to_string(obj).c_str(), plix::cpuset_of(obj).to_string().c_str());
      std::printf("\n");
    }

    // Where N tasks would go, and which processors each set holds.
    std::printf("%ld items:\n", items);
    for (const plix::cpuset &set : topo.distribute(static_cast<std::size_t>(items))) {
      std::string cpus;
      for (unsigned cpu : set)
        cpus += (cpus.empty() ? "" : ",") + std::to_string(cpu);
      std::printf("  %s (processors %s)\n", set.to_string().c_str(), cpus.c_str());
    }
  } catch (const plix::error &e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
