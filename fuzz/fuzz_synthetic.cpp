// Synthetic descriptions from arbitrary bytes.
//
// The input up to its first NUL is the description; each byte after that NUL
// ignores one type (type = byte % 8, ALWAYS or KEEP_STRUCTURE by bit 3). An
// accepted description is loaded, checked from the raw fields and by the
// library's checker (a synthetic tree is always regular), queried, loaded a
// second time (which must give the same levels) and destroyed.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz-checks.h"

namespace {

// The processors a description asks for: the product of the level arities.
unsigned described_processors(plix_topology_t topology)
{
  const plix_backend_params_synthetic_s &p = topology->backend_params.synthetic;
  unsigned n = 1;
  for (unsigned level = 0; level < PLIX_SYNTHETIC_MAX_DEPTH && p.arity[level]; level++)
    n *= p.arity[level];
  return n;
}

// Where a level of equal sets goes: the type order, and a deeper cache or
// Misc level below a higher one.
int rank(plix_obj_type_t type, unsigned depth)
{
  return plix_get_type_order(type) * 1000 +
         (type == PLIX_OBJ_CACHE || type == PLIX_OBJ_MISC ? 999 - static_cast<int>(depth) : 0);
}

// The levels that the description makes, worked out from the description
// alone, compared with the loaded ones: types, widths, numbering and sets.
// Levels with one child per object cover equal sets and are ordered by type
// instead of by their place in the description. Misc levels (merged away
// where they bring no structure) and two levels of one type with equal sets
// (one of them a duplicate) are left out.
void check_levels_against_description(plix_topology_t topology)
{
  const plix_backend_params_synthetic_s &p = topology->backend_params.synthetic;
  unsigned count = 1;
  while (count < PLIX_SYNTHETIC_MAX_DEPTH && p.arity[count - 1])
    count++;
  struct Level {
    plix_obj_type_t type;
    unsigned depth;
    unsigned width;
  };
  std::vector<Level> expected = {{PLIX_OBJ_SYSTEM, 0, 1}};
  for (unsigned level = 1; level < count; level++) {
    if (p.type[level] == PLIX_OBJ_MISC)
      return;
    expected.push_back({p.type[level], p.depth[level], expected.back().width * p.arity[level - 1]});
  }
  for (size_t begin = 1; begin < expected.size();) {
    size_t end = begin + 1;
    while (end < expected.size() && expected[end].width == expected[begin].width)
      end++;
    std::stable_sort(
        expected.begin() + static_cast<long>(begin), expected.begin() + static_cast<long>(end),
        [](const Level &a, const Level &b) { return rank(a.type, a.depth) < rank(b.type, b.depth); });
    for (size_t k = begin + 1; k < end; k++)
      if (rank(expected[k].type, expected[k].depth) == rank(expected[k - 1].type, expected[k - 1].depth))
        return;
    begin = end;
  }

  FUZZ_CHECK(topology->nb_levels == expected.size());
  const unsigned processors = expected.back().width;
  for (unsigned d = 0; d < expected.size(); d++) {
    FUZZ_CHECK(topology->level_nbobjects[d] == expected[d].width);
    const unsigned each = processors / expected[d].width;
    for (unsigned i = 0; i < expected[d].width; i++) {
      plix_obj_t obj = topology->levels[d][i];
      FUZZ_CHECK(obj->type == expected[d].type);
      if (obj->type == PLIX_OBJ_CACHE)
        FUZZ_CHECK(obj->attr->cache.depth == expected[d].depth);
      FUZZ_CHECK(obj->os_index == static_cast<int>(i));
      FUZZ_CHECK(fuzz::weight(obj->cpuset) == each);
      FUZZ_CHECK(fuzz::first_cpu(obj->cpuset) == static_cast<int>(i * each));
      FUZZ_CHECK(plix_cpuset_isset(&obj->cpuset, (i + 1) * each - 1));
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::string input(reinterpret_cast<const char *>(data), size);
  const char *description = input.c_str();
  const size_t description_len = std::strlen(description);

  plix_topology_t topology;
  FUZZ_CHECK(plix_topology_init(&topology) == 0);
  for (size_t i = description_len + 1; i < size; i++) {
    plix_obj_type_t type = static_cast<plix_obj_type_t>(data[i] % 8);
    if (data[i] & 8)
      plix_topology_ignore_type(topology, type);
    else
      plix_topology_ignore_type_keep_structure(topology, type);
  }

  int accepted;
  {
    fuzz::QuietStderr quiet;
    accepted = plix_topology_set_synthetic(topology, description);
  }
  FUZZ_CHECK(accepted == 0 || accepted == -1);
  FUZZ_CHECK(topology->backend_type == (accepted == 0 ? PLIX_BACKEND_SYNTHETIC : PLIX_BACKEND_NONE));
  if (accepted != 0) {
    plix_topology_destroy(topology);
    return 0;
  }

  const unsigned processors = described_processors(topology);
  FUZZ_CHECK(processors >= 1 && processors <= PLIX_CPUSET_MAX_CPUS);
  FUZZ_CHECK(plix_topology_load(topology) == 0);
  FUZZ_CHECK(fuzz::check_loaded(topology));
  plix_topology_check(topology);

  // Processors 0 .. n-1, numbered in order.
  plix_obj_t root = plix_get_top_obj(topology);
  FUZZ_CHECK(fuzz::weight(root->cpuset) == processors);
  FUZZ_CHECK(fuzz::first_cpu(root->cpuset) == 0);
  FUZZ_CHECK(plix_cpuset_isset(&root->cpuset, processors - 1));
  struct plix_topology_info info;
  plix_topology_get_info(topology, &info);
  FUZZ_CHECK(info.is_fake == 1);

  if (description_len + 1 >= size)
    check_levels_against_description(topology);
  fuzz::exercise_queries(topology, static_cast<unsigned>(size * 31 + description_len));
  plix_cpuset_t one;
  plix_cpuset_cpu(&one, processors - 1);
  FUZZ_CHECK(plix_set_cpubind(topology, &one, PLIX_CPUBIND_THREAD) == 0);

  const std::string first = fuzz::levels_text(topology);
  FUZZ_CHECK(plix_topology_load(topology) == 0);
  FUZZ_CHECK(fuzz::levels_text(topology) == first);

  plix_topology_destroy(topology);
  return 0;
}
