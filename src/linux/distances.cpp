// The node distances of a Linux machine (linux/distances.h). The matrix is
// kept whole or not at all: a distance of a missing row would be a guess.
#include <climits>
#include <new>
#include <string>
#include <vector>

#include "linux/distances.h"
#include "linux/text.h"

int plix__linux_parse_distance_row(const char *text, size_t len, unsigned n, int *row)
{
  len = plix__trim_end(text, len);
  size_t i = 0;
  for (unsigned k = 0; k < n; k++) {
    if (k > 0) {
      if (i >= len || (text[i] != ' ' && text[i] != '\t'))
        return -1;
      while (i < len && (text[i] == ' ' || text[i] == '\t'))
        i++;
    }
    unsigned long long value;
    if (!plix__read_decimal(text, len, &i, &value) || value == 0 || value > INT_MAX)
      return -1;
    row[k] = (int)value;
  }
  return i == len ? 0 : -1;
}

void plix__linux_read_distances(plix_topology_t topology, const struct plix_sysfs_source_s *source, char *buf,
                                const plix_cpuset_t *nodes)
{
  plix__distances_clear(topology);
  if (topology->flags & PLIX_FLAGS_PROCESSORS_ONLY)
    return;
  try {
    std::vector<unsigned> numbers;
    for (unsigned node = 0; node < PLIX_CPUSET_MAX_CPUS; node++)
      if (plix_cpuset_isset(nodes, node))
        numbers.push_back(node);
    const unsigned n = (unsigned)numbers.size();
    if (!n)
      return;
    std::vector<int> matrix((size_t)n * n);
    for (unsigned k = 0; k < n; k++) {
      const std::string path = "sys/devices/system/node/node" + std::to_string(numbers[k]) + "/distance";
      const long len = plix__linux_read(source, path.c_str(), buf);
      if (len < 0 || plix__linux_parse_distance_row(buf, (size_t)len, n, &matrix[(size_t)k * n]) < 0)
        return;
    }
    plix__distances_set(topology, numbers.data(), n, matrix.data());
  } catch (const std::bad_alloc &) {
    // Without memory the load goes on without distances.
  }
}
