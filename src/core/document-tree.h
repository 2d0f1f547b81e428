// The tree of the JSON document, as both of its readers check and make it:
// the reader over the parsed document (document-reader.cpp) and the one that
// makes the tree as the parser goes (document-tree-stream.cpp). Both go
// through these pieces, so that both take the same trees and make them the
// same way.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/document-stream.h"
#include "core/document-values.h"
#include "core/internal.h"

namespace plix__document {

// Any document the writer makes nests far less: a tree of PLIX_DEPTH_MAX
// levels, each object two brackets deep.
constexpr unsigned kMaxNesting = 2 * PLIX_DEPTH_MAX + 16;
// Objects of the tree: every processor, and well over a hundred objects each.
constexpr size_t kMaxObjects = 1u << 20;
constexpr size_t kMaxName = 4096;

// The type names a document has taken so far, with their types: a tree
// names the same few types over and over. The names are copies, so that
// they outlive the text they came from.
struct TypeNames {
  static constexpr unsigned kKept = 8;
  static constexpr size_t kLongest = 32;
  char name[kKept][kLongest];
  size_t length[kKept];
  plix_obj_type_t type[kKept];
  unsigned count = 0;
};

// The type a "type" value names: a string of at most 32 bytes that names a
// type, or a refusal.
plix_obj_type_t type_of(const Value &value, TypeNames &known, const Place &place);

// One object of the tree as the document gives it, checked.
struct Parsed {
  plix_obj_type_t type;
  int os_index;
  unsigned depth;
  plix_cpuset_t cpuset;
  union plix_obj_attr_u attr;
  // The board texts, checked, where the attributes are held; null for none.
  std::string_view vendor, name;
  bool has_vendor = false, has_name = false;
  // The "children" list, in a parsed document.
  const Value *children;
};

// The "attributes" of p (attributes null when absent), checked into p.
void parse_attributes(const Value *attributes, Parsed &p, const Place &place);

// The checks of p that its number of children decides: false when p is a
// leaf, which nothing more is asked of.
bool check_leaf(const Parsed &p, size_t nb_children, const Place &place);

// What p's children have covered so far.
struct Siblings {
  plix_cpuset_t covered;
  bool node_with_processors = false, node_without = false;
  Siblings()
  {
    plix_cpuset_zero(&covered);
  }
};

// The checks of child c (at place at) against its parent p and the siblings
// before it, which then count it.
void check_child(const Parsed &p, const Parsed &c, Siblings &siblings, const Place &at);

// The checks of p once all its children are in.
void check_children(const Parsed &p, const Siblings &siblings, const Place &place);

// The checks of the root, and the root's set and attributes as p gives them.
void make_root(plix_topology_t topology, const Parsed &p, const Place &place);

// A new object of the pool as c gives it, counted as linked (the caller
// links it).
plix_obj_t make_object(plix_topology_t topology, const Parsed &c);

// Parses the document in stream (length bytes long) into doc as the other
// reader does, but makes its tree into the context as it comes, and holds
// null in doc in the place of "root"; for documents in the writer's form.
// true when the whole document parsed and its tree was made, checked
// against levels (the depth its "info" gave); false for any other
// document, the context then holding what was made, for the caller to clear.
bool read_tree_streamed(plix_topology_t topology, TextStream &stream, size_t length, rapidjson::Document &doc,
                        unsigned &levels);

} // namespace plix__document
