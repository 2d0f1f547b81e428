// plixinfo's drawing of a topology as nested boxes, in its parts: the layout
// and the XML escaping are tested on trees of any shape.
//
// Every object is a box labelled with its object text, its children inside
// it below the label, in a grid of equal cells whose column count gives the
// box the shape closest to a landscape page; children stretch to fill their
// cells, so siblings line up. Processors are the innermost boxes. Sizes
// assume a monospace font of 12 pixels.
#pragma once

#include <topology.h>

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
  plix_obj_t obj = nullptr;
  std::string label;
  unsigned depth = 0; // ancestors in the tree
  int64_t x = 0, y = 0, width = 0, height = 0;
  std::vector<size_t> children; // indexes into Drawing::boxes, sibling order
  size_t columns = 0;           // of the children's grid
};

struct Drawing {
  std::vector<Box> boxes; // boxes[0] is the root; parents before children
  int64_t width = 0, height = 0;
};

// Text for XML character data and attribute values: the five special
// characters as entities, characters XML cannot carry (controls, and bytes
// that are not well-formed UTF-8) as U+FFFD, line breaks and tabs as blanks.
std::string xml_escape(std::string_view text);

// The layout of root's subtree; empty (no boxes) when it holds more than
// kMaxDrawnObjects objects, whose count then goes to *objects.
Drawing layout(plix_obj_t root, bool verbose, size_t *objects = nullptr);

// The SVG document of a drawing: one <rect> (with its <title>) and one
// <text> per object, each object a <g> holding those of its children.
std::string svg(const Drawing &d);

} // namespace plixinfo
