/* A C user of an installed plix, built with pkg-config's flags only. */
#include <topology.h>
#include <topology/helper.h>

#include <stdio.h>

int main(void)
{
  plix_topology_t topology;
  struct plix_topology_info info;
  char text[PLIX_CPUSET_STRING_LENGTH + 1];

  /* The macro was fixed when this program was compiled, while the call answers for the library it
     runs with. */
  if (plix_get_api_version() != PLIX_API_VERSION) {
    fprintf(stderr, "header and library disagree on the API version\n");
    return 1;
  }
  if (plix_topology_init(&topology) != 0)
    return 1;
  /* The order matters: describe the machine, load it, then query it. The first failure skips the
     rest, and info is read only after all three succeed. */
  if (plix_topology_set_synthetic(topology, "sockets:2 cores:2 procs:2") != 0 ||
      plix_topology_load(topology) != 0 || plix_topology_get_info(topology, &info) != 0) {
    plix_topology_destroy(topology);
    return 1;
  }
  plix_cpuset_snprintf(text, sizeof(text), &plix_get_top_obj(topology)->cpuset);
  printf("c consumer: depth %u, cpuset %s\n", info.depth, text);
  plix_topology_destroy(topology);
  return 0;
}
