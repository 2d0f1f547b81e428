// The pieces of the document's tree that both readers go through
// (document-tree.h).
#include "core/document-tree.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace plix__document {

// Turns values of the JSON document into checked records and those records into objects of a
// topology. type_of and parse_attributes read single values; check_leaf, check_child and
// check_children hold an object against its children; make_root and make_object write the result.
// The checks of a parent share one Siblings: check_child adds each child to it, and check_children
// judges the sum, so it comes after the last child. A refusal leaves through Place::fail, which
// throws Malformed and never returns, so code after a check can count on it.
plix_obj_type_t type_of(const Value &value, TypeNames &known, const Place &place)
{
  if (value.IsString()) {
    const std::string_view s(value.GetString(), value.GetStringLength());
    // Only names that passed the full check below are kept, so a match needs no second one. A
    // value that is not a string skips the search and is refused by text().
    for (unsigned k = 0; k < known.count; k++)
      if (s == std::string_view(known.name[k], known.length[k]))
        return known.type[k];
  }
  const std::string name(text(value, TypeNames::kLongest, place));
  const plix_obj_type_t type = plix_obj_type_of_string(name.c_str());
  if (!plix__valid_type(type))
    place.fail("unknown type \"" + name + "\"");
  // The bound given to text() above makes any name fit its slot; no NUL is stored, hence the
  // lengths. Once the table is full, a further name still works but is looked up anew each time.
  if (known.count < TypeNames::kKept) {
    std::memcpy(known.name[known.count], name.data(), name.size());
    known.length[known.count] = name.size();
    known.type[known.count++] = type;
  }
  return type;
}

void parse_attributes(const Value *attributes, Parsed &p, const Place &place)
{
  const bool has_record = p.type == PLIX_OBJ_SYSTEM || p.type == PLIX_OBJ_MACHINE || p.type == PLIX_OBJ_NODE ||
                          p.type == PLIX_OBJ_CACHE || p.type == PLIX_OBJ_MISC;
  if (!attributes) {
    if (has_record)
      place.fail("no member \"attributes\"");
    return;
  }
  const Place at(&place, "attributes");
  if (!has_record)
    at.fail("a type without attributes");
  object_at(*attributes, at);
  switch (p.type) {
  case PLIX_OBJ_SYSTEM:
  case PLIX_OBJ_MACHINE: {
    // A JSON null leaves the flag false, which keeps "no name" apart from an empty one. The view
    // points into the JSON value, which must therefore stay in place until fill() has copied the
    // text.
    auto board = [&](const char *key, std::string_view &out, bool &has) {
      const Value &v = member(*attributes, key, at);
      if (v.IsNull())
        return;
      out = text(v, kMaxName, Place(&at, key));
      has = true;
    };
    board("dmi_board_vendor", p.vendor, p.has_vendor);
    board("dmi_board_name", p.name, p.has_name);
    p.attr.machine.memory_kB = amount(member(*attributes, "memory_kB", at), Place(&at, "memory_kB"));
    p.attr.machine.huge_page_free =
        amount(member(*attributes, "huge_page_free", at), Place(&at, "huge_page_free"));
    // The range makes the cast lossless: 4294967296 is refused instead of becoming 0.
    p.attr.machine.huge_page_size_kB = static_cast<unsigned>(integer(
        member(*attributes, "huge_page_size_kB", at), 0, UINT32_MAX, Place(&at, "huge_page_size_kB")));
    break;
  }
  case PLIX_OBJ_NODE:
    p.attr.node.memory_kB = amount(member(*attributes, "memory_kB", at), Place(&at, "memory_kB"));
    p.attr.node.huge_page_free = amount(member(*attributes, "huge_page_free", at), Place(&at, "huge_page_free"));
    break;
  case PLIX_OBJ_CACHE:
    p.attr.cache.memory_kB = static_cast<unsigned>(
        integer(member(*attributes, "memory_kB", at), 0, UINT32_MAX, Place(&at, "memory_kB")));
    p.attr.cache.depth = static_cast<unsigned>(
        integer(member(*attributes, "depth", at), 1, PLIX_DEPTH_MAX, Place(&at, "depth")));
    break;
  default: // Misc
    p.attr.misc.depth =
        static_cast<unsigned>(integer(member(*attributes, "depth", at), 0, UINT32_MAX, Place(&at, "depth")));
    break;
  }
}

bool check_leaf(const Parsed &p, size_t nb_children, const Place &place)
{
  if (p.type == PLIX_OBJ_PROC) {
    if (nb_children)
      place.fail("a processor with children");
    // The sign is tested first, since the cast would turn -1 into a huge bit number. Bit present
    // and weight 1 together mean the set is exactly that processor: os_index 3 takes 00000008,
    // while 0000000c has weight 2 and is refused.
    if (p.os_index < 0 || !plix_cpuset_isset(&p.cpuset, static_cast<unsigned>(p.os_index)) ||
        plix__cpuset_weight(&p.cpuset) != 1)
      place.fail("a processor whose cpuset is not its own number");
    return false;
  }
  if (!nb_children) {
    if (p.type == PLIX_OBJ_NODE && plix_cpuset_iszero(&p.cpuset))
      return false;
    place.fail("a leaf that is not a processor");
  }
  if (plix_cpuset_iszero(&p.cpuset))
    place.fail("an object without processors that has children");
  return true;
}

void check_child(const Parsed &p, const Parsed &c, Siblings &siblings, const Place &at)
{
  // Levels may be skipped, but depth must grow strictly on the way down.
  if (c.depth <= p.depth)
    at.fail("depth not below its parent's");
  if (!plix_cpuset_isincluded(&c.cpuset, &p.cpuset))
    at.fail("cpuset not inside its parent's");
  // Tested before the child's own set is added, or every child with processors would collide with
  // itself. After a sibling holding 0-3, one holding 2-5 is refused.
  if (plix_cpuset_intersects(&c.cpuset, &siblings.covered))
    at.fail("processors that a sibling holds too");
  plix_cpuset_orset(&siblings.covered, &c.cpuset);
  if (c.type == PLIX_OBJ_NODE)
    (plix_cpuset_iszero(&c.cpuset) ? siblings.node_without : siblings.node_with_processors) = true;
  // The comparison takes objects, so two temporary ones carry type and attributes, with all else
  // zero. Their attr pointers borrow from p and c.
  struct plix_obj parent = {}, child = {};
  parent.type = p.type;
  parent.attr = const_cast<union plix_obj_attr_u *>(&p.attr);
  child.type = c.type;
  child.attr = const_cast<union plix_obj_attr_u *>(&c.attr);
  // Types nest as the machine made them (nodes inside sockets, or sockets
  // inside nodes), but never an object inside one of its own kind, nor the
  // System below the root.
  if (c.type == PLIX_OBJ_SYSTEM || plix__type_cmp(&child, &parent) == PLIX_TYPE_EQUAL)
    at.fail("inside an object of its own kind");
}

void check_children(const Parsed &p, const Siblings &siblings, const Place &place)
{
  // check_child has kept the children disjoint and inside p, so equality here puts each processor
  // under exactly one child. For a parent of 0-7, children 0-3 and 4-6 leave 7 uncovered.
  if (!plix_cpuset_isequal(&siblings.covered, &p.cpuset))
    place.fail("processors that no child holds");
  // A node without processors shares the level of nodes that have some, as
  // a discovery places it: alone it could fall below the processors.
  if (siblings.node_without && !siblings.node_with_processors)
    place.fail("a NUMA node without processors that has no NUMA node with processors beside it");
}

namespace {

// A view need not end in NUL, so the terminator is added here. The copy comes from malloc and
// belongs to the caller.
char *dup(std::string_view s)
{
  char *copy = static_cast<char *>(malloc(s.size() + 1));
  PLIX_ASSERT(copy);
  memcpy(copy, s.data(), s.size());
  copy[s.size()] = '\0';
  return copy;
}

void fill(plix_topology_t topology, plix_obj_t obj, const Parsed &p)
{
  const bool memory = !(topology->flags & PLIX_FLAGS_PROCESSORS_ONLY);
  switch (p.type) {
  case PLIX_OBJ_SYSTEM:
  case PLIX_OBJ_MACHINE:
    if (!memory)
      return;
    // The record is copied first and the board pointers set after: parse_attributes puts the texts
    // in p.vendor and p.name, not in the record's pointers.
    obj->attr->machine = p.attr.machine;
    obj->attr->machine.dmi_board_vendor = p.has_vendor ? dup(p.vendor) : nullptr;
    obj->attr->machine.dmi_board_name = p.has_name ? dup(p.name) : nullptr;
    break;
  case PLIX_OBJ_NODE:
    if (memory)
      obj->attr->node = p.attr.node;
    break;
  // These records are filled whatever the flags.
  case PLIX_OBJ_CACHE:
  case PLIX_OBJ_MISC:
    *obj->attr = p.attr;
    break;
  default:
    break;
  }
}

} // namespace

void make_root(plix_topology_t topology, const Parsed &p, const Place &place)
{
  if (p.type != PLIX_OBJ_SYSTEM || p.depth != 0)
    place.fail("the root is not a System object at depth 0");
  plix_obj_t top = plix__root(topology);
  top->cpuset = p.cpuset;
  // The bounds are derived from the set, so it must be in place first.
  plix__cpuset_bounds(&top->cpuset, &plix__record(top)->first_cpu, &plix__record(top)->last_cpu);
  fill(topology, top, p);
}

plix_obj_t make_object(plix_topology_t topology, const Parsed &c)
{
  plix_obj_t obj = plix_alloc_pooled_object(topology, c.type, c.os_index);
  obj->cpuset = c.cpuset;
  plix__cpuset_bounds(&obj->cpuset, &plix__record(obj)->first_cpu, &plix__record(obj)->last_cpu);
  fill(topology, obj, c);
  // Counted here, before the link exists; make_root adds nothing to this count.
  topology->nb_linked++;
  return obj;
}

} // namespace plix__document
