// Synthetic descriptions from arbitrary bytes.
//
// The input up to its first NUL is the description; each byte after that NUL
// ignores one type (type = byte % 8, ALWAYS or KEEP_STRUCTURE by bit 3). An
// accepted description is loaded, checked from the raw fields and by the
// library's checker (a synthetic tree is always regular), queried, loaded a
// second time (which must give the same levels) and destroyed.
#include <cstdint>
#include <string>

#include "fuzz-checks.h"

namespace {

// Each level's objects: type, os_index and set; equal for equal trees.
std::string levels_text(plix_topology_t topology)
{
  std::string out;
  char set[PLIX_CPUSET_STRING_LENGTH + 1];
  for (unsigned d = 0; d < topology->nb_levels; d++) {
    for (unsigned i = 0; i < topology->level_nbobjects[d]; i++) {
      plix_obj_t obj = topology->levels[d][i];
      plix_cpuset_snprintf(set, sizeof set, &obj->cpuset);
      out += std::to_string(obj->type) + '#' + std::to_string(obj->os_index) + '{' + set + '}';
    }
    out += '|';
  }
  return out;
}

// The processors a description asks for: the product of the level arities.
unsigned described_processors(plix_topology_t topology)
{
  const plix_backend_params_synthetic_s& p = topology->backend_params.synthetic;
  unsigned n = 1;
  for (unsigned level = 0; level < PLIX_SYNTHETIC_MAX_DEPTH && p.arity[level]; level++)
    n *= p.arity[level];
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::string input(reinterpret_cast<const char*>(data), size);
  const char* description = input.c_str();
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

  fuzz::exercise_queries(topology, static_cast<unsigned>(size * 31 + description_len));
  plix_cpuset_t one;
  plix_cpuset_cpu(&one, processors - 1);
  FUZZ_CHECK(plix_set_cpubind(topology, &one, PLIX_CPUBIND_THREAD) == 0);

  const std::string first = levels_text(topology);
  FUZZ_CHECK(plix_topology_load(topology) == 0);
  FUZZ_CHECK(levels_text(topology) == first);

  plix_topology_destroy(topology);
  return 0;
}
