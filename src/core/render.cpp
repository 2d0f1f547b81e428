// Text rendering of types and objects. Like the queries, it reads the
// topology only, and any number of threads may call it.
#include <cstdio>
#include <cstring>

#include "core/internal.h"
#include "core/util.h"

namespace {

// Maps object types to fixed names and back, and formats an object's label or the union of several
// objects' processor sets into the caller's buffer. The name table serves both directions and is
// indexed by type value, so its entries must keep the enum's order. A label combines the name, an
// optional number and a scaled memory amount, as the type's case selects.
const char *const type_names[PLIX_OBJ_TYPE_NONE] = {
    "System", "Machine", "NUMANode", "Socket", "Cache", "Core", "Proc", "Misc",
};

struct memory_text {
  unsigned long long number;
  const char *unit;
};

// A unit is left only at ten of the next one, and division rounds down: 10239 stays 10239KB, 10240
// becomes 10MB, 10485759 is still 10239MB.
memory_text memory_of(unsigned long long kB)
{
  if (kB < 10240)
    return {kB, "KB"};
  if (kB < 10485760)
    return {kB / 1024ULL, "MB"};
  return {kB / 1048576ULL, "GB"};
}

} // namespace

extern "C" {

const char *plix_obj_type_string(plix_obj_type_t type)
{
  return plix__valid_type(type) ? type_names[type] : "Unknown";
}

// Null or an unmatched string gives PLIX_OBJ_TYPE_NONE; case counts.
plix_obj_type_t plix_obj_type_of_string(const char *string)
{
  // The names are distinct and matched whole, so any order finds the same type.
  if (string)
    for (int type = 0; type < PLIX_OBJ_TYPE_NONE; type++)
      if (!strcmp(string, type_names[type]))
        return static_cast<plix_obj_type_t>(type);
  return static_cast<plix_obj_type_t>(PLIX_OBJ_TYPE_NONE);
}

int plix_obj_snprintf(char *string, size_t size, plix_topology_t, plix_obj_t l, const char *indexprefix,
                      int verbose)
{
  // Stands in for missing attributes, so such an object prints zero amounts instead of
  // dereferencing null.
  static const union plix_obj_attr_u no_attr = {};
  const union plix_obj_attr_u *attr = l->attr ? l->attr : &no_attr;
  const char *name = plix_obj_type_string(l->type);
  // Stays empty for number -1, so labels omit it; prefix and digits share eleven characters, and
  // snprintf cuts the rest.
  char os_index[12] = "";
  if (l->os_index != -1)
    snprintf(os_index, sizeof(os_index), "%s%d", indexprefix ? indexprefix : "", l->os_index);

  switch (l->type) {
  case PLIX_OBJ_SYSTEM:
  case PLIX_OBJ_MACHINE: {
    const struct plix_machine_attr_u &m = attr->machine;
    memory_text mem = memory_of(m.memory_kB);
    if (verbose)
      return snprintf(string, size, "%s(%llu%s HP=%llu*%lukB %s %s)", name, mem.number, mem.unit,
                      m.huge_page_free, static_cast<unsigned long>(m.huge_page_size_kB),
                      m.dmi_board_vendor ? m.dmi_board_vendor : "", m.dmi_board_name ? m.dmi_board_name : "");
    if (l->type == PLIX_OBJ_SYSTEM)
      return snprintf(string, size, "%s(%llu%s)", name, mem.number, mem.unit);
    return snprintf(string, size, "%s%s(%llu%s)", name, os_index, mem.number, mem.unit);
  }
  case PLIX_OBJ_NODE: {
    memory_text mem = memory_of(attr->node.memory_kB);
    return snprintf(string, size, "%s%s(%llu%s)", verbose ? name : "Node", os_index, mem.number, mem.unit);
  }
  case PLIX_OBJ_SOCKET:
  case PLIX_OBJ_CORE:
    return snprintf(string, size, "%s%s", name, os_index);
  case PLIX_OBJ_CACHE: {
    memory_text mem = memory_of(attr->cache.memory_kB);
    // Depth 2 with 512 kB and no number gives L2(512KB), or L2Cache(512KB) when verbose.
    return snprintf(string, size, "L%u%s%s(%llu%s)", attr->cache.depth, verbose ? name : "", os_index,
                    mem.number, mem.unit);
  }
  case PLIX_OBJ_PROC:
    return snprintf(string, size, "P%s", os_index);
  case PLIX_OBJ_MISC:
    return snprintf(string, size, "%s%u%s", name, attr->misc.depth, os_index);
  default:
    // With size zero there is no byte to terminate, so string is left untouched.
    if (size)
      string[0] = '\0';
    return 0;
  }
}

int plix_obj_cpuset_snprintf(char *str, size_t size, size_t nobj, const plix_obj_t *objs)
{
  plix_cpuset_t set;
  plix_cpuset_zero(&set);
  // Processors shared by several objects count once; nobj of zero formats the empty set.
  for (size_t i = 0; i < nobj; i++)
    plix_cpuset_orset(&set, &objs[i]->cpuset);
  return plix_cpuset_snprintf(str, size, &set);
}

} // extern "C"
