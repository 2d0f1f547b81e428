// Node distances: a matrix that the back end found, copied into the context,
// and the query over it.
#include <cstdlib>
#include <cstring>

#include "core/internal.h"

extern "C" {

int plix__distances_set(plix_topology_t topology, const unsigned *nodes, unsigned n, const int *matrix)
{
  plix__distances_clear(topology);
  if (!n)
    return 0;
  unsigned *copy_nodes = static_cast<unsigned *>(malloc(n * sizeof(*copy_nodes)));
  int *copy = static_cast<int *>(malloc((size_t)n * n * sizeof(*copy)));
  if (!copy_nodes || !copy) {
    free(copy_nodes);
    free(copy);
    return -1;
  }
  memcpy(copy_nodes, nodes, n * sizeof(*copy_nodes));
  memcpy(copy, matrix, (size_t)n * n * sizeof(*copy));
  topology->distance_nodes = copy_nodes;
  topology->distances = copy;
  topology->nb_distance_nodes = n;
  return 0;
}

void plix__distances_clear(plix_topology_t topology)
{
  free(topology->distance_nodes);
  free(topology->distances);
  topology->distance_nodes = nullptr;
  topology->distances = nullptr;
  topology->nb_distance_nodes = 0;
}

int plix_get_node_distance(plix_topology_t topology, unsigned from, unsigned to)
{
  if (!topology || !topology->distances)
    return -1;
  // A handful of nodes: a scan costs less than any index would.
  int row = -1, column = -1;
  for (unsigned i = 0; i < topology->nb_distance_nodes; i++) {
    if (topology->distance_nodes[i] == from)
      row = (int)i;
    if (topology->distance_nodes[i] == to)
      column = (int)i;
  }
  if (row < 0 || column < 0)
    return -1;
  return topology->distances[(size_t)row * topology->nb_distance_nodes + (unsigned)column];
}

} // extern "C"
