// The firmware's locality distances (windows/slit.h). Every length the table
// states is checked against the bytes there are before it is used.
#include "windows/slit.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr unsigned kSelf = 10;
constexpr unsigned kFirstValid = 10; // 0 to 9 are reserved

// Assembles the value byte by byte, lowest first, so neither the table's alignment nor the host's
// byte order matters: 2C 00 00 00 reads as 44.
uint32_t read_u32(const unsigned char *p)
{
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint64_t read_u64(const unsigned char *p)
{
  return (uint64_t)read_u32(p) | (uint64_t)read_u32(p + 4) << 32;
}

} // namespace

extern "C" {

// The outputs are written only after every check has passed. *entries points into table itself, so
// it is valid only as long as the caller keeps those bytes.
int plix__slit_parse(const unsigned char *table, size_t size, unsigned *localities,
                     const unsigned char **entries)
{
  if (!table || size < PLIX__SLIT_HEADER || memcmp(table, "SLIT", 4) != 0)
    return -1;
  const uint32_t length = read_u32(table + 4);
  if (length < PLIX__SLIT_HEADER || length > size)
    return -1;
  const uint64_t n = read_u64(table + 36);
  // The order matters: with n capped first, n * n cannot wrap, and length is already known to
  // cover the header, so the subtraction cannot either. A length of 48 leaves 4 bytes: n = 2 fits,
  // n = 3 needs 9 and is refused.
  if (n == 0 || n > PLIX_CPUSET_MAX_CPUS || n * n > length - PLIX__SLIT_HEADER)
    return -1;
  const unsigned char *rows = table + PLIX__SLIT_HEADER;
  for (uint64_t i = 0; i < n; i++)
    for (uint64_t j = 0; j < n; j++) {
      const unsigned value = rows[i * n + j];
      if (value < kFirstValid || (i == j && value != kSelf))
        return -1;
    }
  *localities = (unsigned)n;
  *entries = rows;
  return 0;
}

int plix__slit_set_distances(plix_topology_t topology, const unsigned char *table, size_t size,
                             int (*node_of)(void *data, unsigned locality, unsigned *node), void *data)
{
  // Comes before any return, so that a refused table does not leave earlier distances standing.
  plix__distances_clear(topology);
  unsigned n;
  const unsigned char *rows;
  if (plix__slit_parse(table, size, &n, &rows) < 0)
    return -1;
  try {
    // locality_of[node]: the locality that is that node, -1 for none.
    std::vector<int> locality_of(PLIX_CPUSET_MAX_CPUS, -1);
    for (unsigned locality = 0; locality < n; locality++) {
      unsigned node;
      if (node_of(data, locality, &node) < 0 || node >= PLIX_CPUSET_MAX_CPUS)
        continue;
      if (locality_of[node] >= 0)
        return -1; // two localities on one node: which row is its?
      locality_of[node] = (int)locality;
    }
    std::vector<unsigned> nodes;
    // Scanning by node number gives ascending order and skips gaps in the numbering.
    for (unsigned node = 0; node < PLIX_CPUSET_MAX_CPUS; node++)
      if (locality_of[node] >= 0)
        nodes.push_back(node);
    if (nodes.empty())
      return -1;
    const size_t count = nodes.size();
    std::vector<int> matrix(count * count);
    // Reorders the rows and columns from localities to nodes. If localities 0 and 1 are nodes 3
    // and 1, nodes is {1, 3} and matrix[1] comes from rows[1 * 2 + 0], locality 1 to locality 0.
    for (size_t i = 0; i < count; i++)
      for (size_t j = 0; j < count; j++)
        matrix[i * count + j] = rows[(size_t)locality_of[nodes[i]] * n + (size_t)locality_of[nodes[j]]];
    return plix__distances_set(topology, nodes.data(), (unsigned)count, matrix.data());
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

} // extern "C"
