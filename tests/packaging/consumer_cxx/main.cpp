// A C++ user of an installed plix: the target plix::plix brings the include
// folder and the library.
#include <topology.h>

#include <cstdio>
#include <memory>
#include <string>

int main()
{
  plix_topology_t raw = nullptr;
  if (plix_topology_init(&raw) != 0)
    return 1;
  std::unique_ptr<plix_topology, void (*)(plix_topology_t)> topology(raw, plix_topology_destroy);
  if (plix_topology_set_synthetic(topology.get(), "2 2") != 0 || plix_topology_load(topology.get()) != 0)
    return 1;

  std::string levels;
  plix_topology_info info{};
  plix_topology_get_info(topology.get(), &info);
  for (unsigned depth = 0; depth < info.depth; depth++) {
    levels += ' ';
    levels += std::to_string(plix_get_depth_nbobjs(topology.get(), depth));
  }
  std::printf("c++ consumer: levels%s\n", levels.c_str());
  return 0;
}
