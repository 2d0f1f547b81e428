// plix-load-once DIR: one discovery of the kernel tree below DIR, as a
// whole process of ours that links the core library alone, as the tools do;
// the benchmarks time it beside other programs. plix-load-once --input DOC
// loads the JSON document DOC instead. Exit status 0 when the tree gave
// more than the root.
#include <topology.h>

#include <string.h>

int main(int argc, char **argv)
{
  const int document = argc == 3 && !strcmp(argv[1], "--input");
  if (argc != 2 && !document)
    return 2;
  plix_topology_t topology;
  if (plix_topology_init(&topology) != 0)
    return 1;
  int status = 1;
  struct plix_topology_info info;
  const int selected = document ? plix_topology_set_json(topology, argv[2])
                                : plix_topology_set_fsys_root(topology, argv[1]);
  if (selected == 0 && plix_topology_load(topology) == 0 && plix_topology_get_info(topology, &info) == 0)
    status = info.depth > 1 ? 0 : 1;
  plix_topology_destroy(topology);
  return status;
}
