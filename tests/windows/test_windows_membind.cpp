// Windows placement: the firmware's distance table read with every length
// checked (on every platform), and, on Windows, allocations and locations
// through doubles of the system's services and through the system itself.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "tree_builder.h"
#include "windows/slit.h"

#ifdef _WIN32
#include <windows.h>

#include <psapi.h>

#include "core/os.h"
#include "windows/membind.h"
#endif

using plix_test::Context;

namespace {

// A SLIT of n localities with these distances; length is the header's
// length field, by default the table's own size.
std::vector<unsigned char> slit(uint64_t n, const std::vector<unsigned char> &distances, long length = -1)
{
  // The table is the header and then one byte per distance. Neither n nor a given length is
  // checked against the distances: they go into the header as they are, so that a case can state
  // more or less than its table holds.
  std::vector<unsigned char> table(PLIX__SLIT_HEADER + distances.size(), 0);
  table[0] = 'S', table[1] = 'L', table[2] = 'I', table[3] = 'T';
  const uint32_t size = length < 0 ? (uint32_t)(PLIX__SLIT_HEADER + distances.size()) : (uint32_t)length;
  // ACPI fields are little-endian: a table of two localities takes 44 + 4 = 48 bytes, stored as
  // 0x30, 0, 0, 0.
  for (int i = 0; i < 4; i++)
    table[4 + i] = (unsigned char)(size >> (8 * i));
  // The count is 64 bits wide, in bytes 36 to 43, so even the 1 << 32 of a case below fits.
  for (int i = 0; i < 8; i++)
    table[36 + i] = (unsigned char)(n >> (8 * i));
  for (size_t i = 0; i < distances.size(); i++)
    table[PLIX__SLIT_HEADER + i] = distances[i];
  return table;
}

// Localities 0 and 1 are 16 apart, and so are 2 and 3; from one pair to the other it is 32.
const std::vector<unsigned char> kFour = {10, 16, 32, 32, 16, 10, 32, 32, 32, 32, 10, 16, 32, 32, 16, 10};

TEST(Slit, TablesThatAreNone)
{
  std::vector<unsigned char> wrong_signature = slit(2, {10, 20, 20, 10});
  wrong_signature[0] = 'X';
  // Three localities need 9 distances where the table has 4. The square of 1 << 32 is 2 to the
  // 64th, which wraps to 0 in 64 bits and would pass for a table that fits if the product alone
  // were compared.
  struct Case {
    const char *name;
    std::vector<unsigned char> table;
    size_t size; // bytes handed over; SIZE_MAX: the table's
  } cases[] = {
      {"shorter than its header", slit(1, {10}), 43},
      {"no SLIT", wrong_signature, SIZE_MAX},
      {"a length past the bytes there are", slit(2, {10, 20, 20, 10}, 1000), SIZE_MAX},
      {"a length shorter than the header", slit(1, {10}, 40), SIZE_MAX},
      {"no locality", slit(0, {}), SIZE_MAX},
      {"more localities than its length holds", slit(3, {10, 20, 20, 10}), SIZE_MAX},
      {"more localities than 1024", slit(1025, {10}), SIZE_MAX},
      {"a count whose square overflows", slit(1ULL << 32, {10}), SIZE_MAX},
      {"a locality not 10 to itself", slit(2, {10, 20, 20, 11}), SIZE_MAX},
      {"a reserved value", slit(2, {10, 9, 20, 10}), SIZE_MAX},
      {"a table cut after its header", slit(2, {10, 20, 20, 10}), PLIX__SLIT_HEADER + 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly the bytes handed over, so that a read past them is caught.
    std::vector<unsigned char> bytes(c.table.begin(),
                                     c.table.begin() + (long)std::min(c.size, c.table.size()));
    unsigned n = 0;
    const unsigned char *entries = nullptr;
    EXPECT_EQ(plix__slit_parse(bytes.data(), bytes.size(), &n, &entries), -1);
  }
  unsigned n;
  const unsigned char *entries;
  EXPECT_EQ(plix__slit_parse(nullptr, 100, &n, &entries), -1);
}

struct Mapping {
  std::vector<int> node_of; // -1: no node
};

int map_locality(void *data, unsigned locality, unsigned *node)
{
  const Mapping *m = static_cast<const Mapping *>(data);
  if (locality >= m->node_of.size() || m->node_of[locality] < 0)
    return -1;
  *node = (unsigned)m->node_of[locality];
  return 0;
}

std::string distances(plix_topology_t topology, const std::vector<unsigned> &nodes)
{
  std::string out;
  for (unsigned from : nodes) {
    for (unsigned to : nodes)
      out += std::to_string(plix_get_node_distance(topology, from, to)) + " ";
    out += "| ";
  }
  return out;
}

// In the sparse case, locality 0 is node 5, 1 is node 2, 2 is node 1023 and 3 is node 0. The row
// of node 0 is therefore locality 3's, 32 32 16 10, read in the order of nodes 0, 2, 5 and 1023:
// 10 32 32 16.
TEST(Slit, LocalitiesToNodes)
{
  struct Case {
    const char *name;
    std::vector<unsigned char> table;
    std::vector<int> node_of;
    // A locality without a node, or with node 1024, is left out and the rest still counts. No node
    // at all, or two localities on one node, fails the whole table and leaves no distance stored.
    int result;
    std::vector<unsigned> nodes; // asked of the context
    std::string shown;
  } cases[] = {
      {"in order",
       slit(4, kFour),
       {0, 1, 2, 3},
       0,
       {0, 1, 2, 3},
       "10 16 32 32 | 16 10 32 32 | 32 32 10 16 | 32 32 16 10 | "},
      {"numbered otherwise, sparse",
       slit(4, kFour),
       {5, 2, 1023, 0},
       0,
       {0, 2, 5, 1023},
       "10 32 32 16 | 32 10 16 32 | 32 16 10 32 | 16 32 32 10 | "},
      {"a locality without a node",
       slit(4, kFour),
       {0, -1, 1, -1},
       0,
       {0, 1, 2},
       "10 32 -1 | 32 10 -1 | -1 -1 -1 | "},
      {"no locality is a node", slit(4, kFour), {-1, -1, -1, -1}, -1, {0}, "-1 | "},
      {"two localities on one node", slit(4, kFour), {0, 1, 1, 2}, -1, {0, 1}, "-1 -1 | -1 -1 | "},
      {"a node past 1023", slit(2, {10, 20, 20, 10}), {0, 1024}, 0, {0, 1024}, "10 -1 | -1 -1 | "},
      {"a table that is none", slit(2, {10, 20, 20, 11}), {0, 1}, -1, {0, 1}, "-1 -1 | -1 -1 | "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Context ctx;
    Mapping mapping{c.node_of};
    EXPECT_EQ(plix__slit_set_distances(ctx, c.table.data(), c.table.size(), map_locality, &mapping),
              c.result);
    EXPECT_EQ(distances(ctx, c.nodes), c.shown);
  }
}

#ifdef _WIN32

// Doubles of the two services, recording what they are asked.
struct Services {
  std::vector<std::string> calls;
  std::vector<int> valid_node; // per page asked: its node, or -1 for a page not in the working set
  BOOL answer = TRUE;
};
// The service signatures have no room for a context, so the doubles reach the running test's
// record through this pointer. Each of the two tests that use doubles points it at a local object
// and clears it at its end.
Services *services;

LPVOID WINAPI fake_alloc(HANDLE, LPVOID, SIZE_T size, DWORD type, DWORD protect, DWORD preferred)
{
  services->calls.push_back("alloc " + std::to_string(size) + " " + std::to_string(type) + " " +
                            std::to_string(protect) + " node " + std::to_string(preferred));
  // Real pages come back, without the preferred node, so that the test can release them as it
  // would the system's own.
  return VirtualAlloc(nullptr, size, type, protect);
}

BOOL WINAPI fake_query(HANDLE, PVOID information, DWORD size)
{
  auto *info = static_cast<PSAPI_WORKING_SET_EX_INFORMATION *>(information);
  const size_t count = size / sizeof(*info);
  services->calls.push_back("query " + std::to_string(count));
  for (size_t i = 0; i < count; i++) {
    // Pages past the script count as not in the working set. The index starts at 0 in each call,
    // so every batch of a long query sees the same first entries.
    const int node = i < services->valid_node.size() ? services->valid_node[i] : -1;
    // Flags overlays the bit fields Valid and Node, so it is cleared before they are set; the
    // other way round would wipe them.
    info[i].VirtualAttributes.Flags = 0;
    info[i].VirtualAttributes.Valid = node >= 0;
    info[i].VirtualAttributes.Node = node >= 0 ? (ULONG_PTR)node : 0;
  }
  return services->answer;
}

TEST(WindowsMembind, AllocationsThroughTheService)
{
  Services s;
  services = &s;
  const plix__win_membind_services doubles = {fake_alloc, fake_query};
  const size_t page = plix__os_page_size();
  // Two nodes, while the service takes a single preferred one: the recorded call must show 3, the
  // lowest.
  const plix_nodeset_t nodes = plix_test::cpus({3, 5});
  struct Case {
    const char *name;
    plix_membind_policy_t policy;
    int flags;
    int error; // 0: allocated
    // 12288 is MEM_COMMIT | MEM_RESERVE (0x1000 + 0x2000) and 4 is PAGE_READWRITE. An empty list
    // means that the service must not be called at all.
    std::vector<std::string> calls;
  } cases[] = {
      {"bind prefers the lowest node",
       PLIX_MEMBIND_BIND,
       0,
       0,
       {"alloc " + std::to_string(page) + " 12288 4 node 3"}},
      {"preferred",
       PLIX_MEMBIND_PREFERRED,
       PLIX_MEMBIND_PROCESS,
       0,
       {"alloc " + std::to_string(page) + " 12288 4 node 3"}},
      {"default: the system's own", PLIX_MEMBIND_DEFAULT, 0, 0, {}},
      {"interleave: no service", PLIX_MEMBIND_INTERLEAVE, 0, ENOSYS, {}},
      {"strict: a preference is no promise", PLIX_MEMBIND_BIND, PLIX_MEMBIND_STRICT, ENOSYS, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    s.calls.clear();
    errno = 0;
    void *p = plix__win_alloc_membind(&doubles, page, &nodes, c.policy, c.flags);
    EXPECT_EQ(s.calls, c.calls);
    if (c.error) {
      EXPECT_EQ(p, nullptr);
      EXPECT_EQ(errno, c.error);
    } else {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(plix__os_free_pages(p, page), 0);
    }
  }
  const plix__win_membind_services missing = {nullptr, nullptr};
  errno = 0;
  EXPECT_EQ(plix__win_alloc_membind(&missing, page, &nodes, PLIX_MEMBIND_BIND, 0), nullptr);
  EXPECT_EQ(errno, ENOSYS);
  services = nullptr;
}

TEST(WindowsMembind, LocationsThroughTheService)
{
  Services s;
  services = &s;
  const plix__win_membind_services doubles = {fake_alloc, fake_query};
  const size_t page = plix__os_page_size();
  // Only the address counts: the fake query does not touch the pages, so one byte can stand for
  // 600 of them.
  static char area[1];
  // Page 1 is not in the working set and adds nothing, and node 4 comes twice, so the resulting
  // set is 1 and 4.
  s.valid_node = {4, -1, 1, 4};
  plix_nodeset_t nodes;
  ASSERT_EQ(plix__win_memlocation(&doubles, area, 4 * page, &nodes), 0);
  EXPECT_EQ(plix_test::cpu_list(nodes), "1,4");
  EXPECT_EQ(s.calls, std::vector<std::string>{"query 4"});
  // Many pages are asked in several calls.
  s.calls.clear();
  ASSERT_EQ(plix__win_memlocation(&doubles, area, 600 * page, &nodes), 0);
  EXPECT_EQ(s.calls, (std::vector<std::string>{"query 256", "query 256", "query 88"}));
  s.answer = FALSE;
  SetLastError(ERROR_ACCESS_DENIED);
  errno = 0;
  EXPECT_EQ(plix__win_memlocation(&doubles, area, page, &nodes), -1);
  EXPECT_EQ(errno, EPERM);
  const plix__win_membind_services missing = {nullptr, nullptr};
  EXPECT_EQ(plix__win_memlocation(&missing, area, page, &nodes), -1);
  EXPECT_EQ(errno, ENOSYS);
  services = nullptr;
}

// The system itself: what it cannot do is said, and an allocation on the
// machine's first node is where the system says it is.
TEST(WindowsMembind, TheSystem)
{
  Context ctx;
  ASSERT_EQ(plix_topology_load(ctx), 0);
  plix_nodeset_t allowed;
  plix_topology_get_allowed_nodeset(ctx, &allowed);
  plix_nodeset_t first = allowed;
  // Where no node is allowed, node 0 stands in, so that the allocation still has a node to prefer.
  if (plix_cpuset_iszero(&first))
    plix_cpuset_set(&first, 0);
  plix_cpuset_singlify(&first);
  errno = 0;
  EXPECT_EQ(plix_set_membind(ctx, &first, PLIX_MEMBIND_BIND, 0), -1);
  EXPECT_EQ(errno, ENOSYS);
  EXPECT_EQ(plix_set_membind(ctx, nullptr, PLIX_MEMBIND_DEFAULT, 0), 0);
  plix_nodeset_t nodes;
  plix_membind_policy_t policy;
  ASSERT_EQ(plix_get_membind(ctx, &nodes, &policy, 0), 0);
  EXPECT_EQ(policy, PLIX_MEMBIND_DEFAULT);
  const size_t len = 1 << 20;
  char *p = static_cast<char *>(plix_alloc_membind(ctx, len, &first, PLIX_MEMBIND_PREFERRED, 0));
  ASSERT_NE(p, nullptr);
  // Writing at each 4096-byte step brings the pages into the working set; a page that was never
  // touched has no node to report.
  for (size_t i = 0; i < len; i += 4096)
    p[i] = 1;
  // The pages may have no known node, or nodes among the allowed ones; the comparison with first
  // covers a system where nothing was allowed and node 0 stood in.
  if (plix_get_area_memlocation(ctx, p, len, &nodes, 0) == 0)
    EXPECT_TRUE(plix_cpuset_iszero(&nodes) || plix_cpuset_isincluded(&nodes, &allowed) ||
                plix_cpuset_isequal(&nodes, &first));
  else
    EXPECT_EQ(errno, ENOSYS) << "the system has no working-set service";
  EXPECT_EQ(plix_free_membind(ctx, p, len), 0);
}

#endif

} // namespace
