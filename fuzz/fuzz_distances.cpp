// The node distance parsers on arbitrary bytes: the firmware's SLIT as
// GetSystemFirmwareTable gives it, with localities mapped to nodes by the
// input's first bytes, and one row of a kernel distance file.
//
// Input: a byte of the mapping's seed, then the table; the same bytes after
// the seed are also read as a row of distances, as many as the seed says.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz-checks.h"
#include "windows/slit.h"
#ifdef __linux__
#include "linux/distances.h"
#endif

namespace {

// Locality k is node (k * seed) % 1100: some past 1023, some shared, some none.
int node_of(void *data, unsigned locality, unsigned *node)
{
  const unsigned seed = *static_cast<const unsigned *>(data);
  if (seed && locality % seed == 7)
    return -1;
  *node = (locality * (seed | 1)) % 1100;
  return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1)
    return 0;
  unsigned seed = data[0];
  // A copy of exactly the table's size, so that a read past it is caught.
  std::vector<unsigned char> table(data + 1, data + size);

  unsigned n = 0;
  const unsigned char *entries = nullptr;
  if (plix__slit_parse(table.data(), table.size(), &n, &entries) == 0) {
    FUZZ_CHECK(n >= 1 && n <= PLIX_CPUSET_MAX_CPUS);
    FUZZ_CHECK(entries == table.data() + PLIX__SLIT_HEADER);
    FUZZ_CHECK((size_t)n * n <= table.size() - PLIX__SLIT_HEADER);
    for (unsigned i = 0; i < n; i++)
      FUZZ_CHECK(entries[(size_t)i * n + i] == 10);
  }

  plix_topology_t topology;
  FUZZ_CHECK(plix_topology_init(&topology) == 0);
  const int given = plix__slit_set_distances(topology, table.data(), table.size(), node_of, &seed);
  unsigned found = 0;
  for (unsigned node = 0; node < 1100; node++)
    if (plix_get_node_distance(topology, node, node) >= 0) {
      FUZZ_CHECK(node < PLIX_CPUSET_MAX_CPUS);
      FUZZ_CHECK(plix_get_node_distance(topology, node, node) == 10);
      found++;
    }
  FUZZ_CHECK((given == 0) == (found > 0));
  FUZZ_CHECK(found <= n);
  plix_topology_destroy(topology);

#ifdef __linux__
  std::vector<int> row(seed % 64 + 1, -1);
  std::vector<char> text(table.begin(), table.end());
  if (plix__linux_parse_distance_row(text.data(), text.size(), (unsigned)row.size(), row.data()) == 0)
    for (int value : row)
      FUZZ_CHECK(value >= 1);
#endif
  return 0;
}
