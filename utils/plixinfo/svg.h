// plixinfo's drawing of a topology as nested boxes, in its parts: the layout
// and the XML escaping are tested on trees of any shape.
//
// Every object is a box labelled with its object text, its children inside
// it below the label, in a grid of equal cells whose column count gives the
// box the shape closest to a landscape page; children stretch to fill their
// cells, so siblings line up. A chain of objects that each hold one child
// (an L2 holding one L1 holding one core) is one box with their labels
// stacked, outermost first, each on a band of its own tint. Processors are
// the innermost boxes. A device is a box of its own inside the box of the
// object it is near, in a row below that box's children, at its own size;
// however wide the row, the children keep the grid they have without it. A
// NUMA node without processors is such a box too, in the same row before
// the devices, tinted by its memory kind. A title line above the tree names
// the machine.
// Sizes assume a monospace font of 12 pixels.
#pragma once

#include <topology.h>

#include "plixinfo/format.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plixinfo {

// Drawings larger than this are refused: beyond it a picture is no longer
// readable, and its size grows with the product of levels and objects.
constexpr size_t kMaxDrawnObjects = 16384;

struct Box {
  // The chain of objects, outermost first: each but the last holds the next
  // as its only child. The box's children are those of the last.
  std::vector<plix_obj_t> objs;
  std::vector<std::string> labels; // their object texts
  unsigned depth = 0;              // ancestors of the first in the tree
  int64_t x = 0, y = 0, width = 0, height = 0;
  std::vector<size_t> children; // indexes into Drawing::boxes, sibling order
  size_t columns = 0;           // of the children's grid
  bool not_allowed = false;     // this process may use nothing of the chain: drawn pale and dashed
  // A device's box has no objects: one label, the device text, and the
  // device's processors for its tooltip. So has the box of a memory node
  // without processors (memory): its text, and its initiators' processors.
  bool device = false;
  bool memory = false;
  plix_memory_kind_t memory_kind = PLIX_MEMORY_UNKNOWN;
  plix_cpuset_t device_set{};
  // The boxes of the memory nodes, then of the devices, inside this one:
  // indexes into Drawing::boxes.
  std::vector<size_t> devices;
};

struct Drawing {
  std::vector<Box> boxes; // boxes[0] holds the root; parents before children
  std::string title;      // the line above the tree; none when empty
  int64_t width = 0, height = 0;
};

// Text for XML character data and attribute values: the five special
// characters as entities, characters XML cannot carry (controls, and bytes
// that are not well-formed UTF-8) as U+FFFD, line breaks and tabs as blanks.
std::string xml_escape(std::string_view text);

// The layout of root's subtree below a title line, with the devices and the
// memory nodes without processors near its objects when given; empty (no
// boxes) when it holds more than kMaxDrawnObjects objects, devices and
// memory nodes, whose count then goes to *objects.
Drawing layout(plix_obj_t root, bool verbose, size_t *objects = nullptr, std::string_view title = {},
               const DevicesNear *devices = nullptr, const MemoryNear *memory = nullptr);

// The title of a drawing: the board's vendor and name when the firmware gives
// them, else what the topology is of (a synthetic machine, the tree below a
// fsys root, or this host by its name), then the processor count.
std::string title_of(plix_topology_t topology, plix_obj_t root, const char *fsys_root,
                     const char *input = nullptr);

// The SVG document of a drawing: the title as a <text class="title">, then
// per box a <g> (of class the types of its objects) holding its <rect> (with
// a <title> of each object's text and set, one per line), a band <rect> for
// each label after the first, one <text> per label, and the <g> of each
// child box; a device's <g> is of class "Device", a memory node's of class
// "MemoryNode" and of its kind ("MemoryNode HBM").
std::string svg(const Drawing &d);

} // namespace plixinfo
