// What the tests of plixinfo's drawing share: the boxes of a document read
// back, checked against the tree they draw, and synthetic topologies made
// in-process.
#pragma once

#include <gtest/gtest.h>

#include <topology.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tree_builder.h"
#include "xml_reader.h"

using plix_test::set_text;

struct Rect {
  int64_t x = 0, y = 0, width = 0, height = 0;
};

inline int64_t number(const Element &e, const char *attribute)
{
  const auto it = e.attributes.find(attribute);
  EXPECT_NE(it, e.attributes.end()) << e.name << " has no " << attribute;
  if (it == e.attributes.end())
    return 0;
  char *end = nullptr;
  const long long value = std::strtoll(it->second.c_str(), &end, 10);
  EXPECT_TRUE(!it->second.empty() && *end == '\0') << attribute << "=\"" << it->second << "\"";
  return value;
}

inline Rect rect_of(const Element &e)
{
  return {number(e, "x"), number(e, "y"), number(e, "width"), number(e, "height")};
}

inline bool inside(const Rect &inner, const Rect &outer)
{
  return inner.x > outer.x && inner.y > outer.y && inner.x + inner.width < outer.x + outer.width &&
         inner.y + inner.height < outer.y + outer.height;
}

inline bool disjoint(const Rect &a, const Rect &b)
{
  return a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;
}

inline std::string object_text(plix_obj_t obj, bool verbose)
{
  char text[512];
  plix_obj_snprintf(text, sizeof text, nullptr, obj, "#", verbose ? 1 : 0);
  return text;
}

inline int count_elements(const Element &e, const std::string &name)
{
  int n = e.name == name;
  for (const auto &child : e.children)
    n += count_elements(*child, name);
  return n;
}

// The chain that one box draws: obj and each only child below it.
inline std::vector<plix_obj_t> chain_of(plix_obj_t obj)
{
  std::vector<plix_obj_t> chain = {obj};
  while (chain.back()->arity == 1)
    chain.push_back(chain.back()->children[0]);
  return chain;
}

// One <g> per box, a chain of objects each holding the next as its only
// child: its <rect> (titled with each object's text and set, one per line),
// a band <rect> inside the box for each label after the first, one <text>
// label per object, top down, then the <g> of each child of the chain's
// last object in sibling order. Every child's box lies inside its parent's,
// below the labels, and sibling boxes do not overlap. Counts the boxes and
// the objects drawn.
inline void expect_drawn(const Element &g, plix_obj_t obj, bool verbose, const Rect *parent, size_t &boxes,
                         size_t &objects)
{
  const std::vector<plix_obj_t> chain = chain_of(obj);
  const plix_obj_t last = chain.back();
  std::string title;
  for (plix_obj_t o : chain)
    title += (title.empty() ? "" : "\n") + object_text(o, verbose) + " " + set_text(o->cpuset);
  SCOPED_TRACE(title);
  ASSERT_EQ(g.name, "g");
  const size_t n = chain.size();
  ASSERT_EQ(g.children.size(), 1 + (n - 1) + n + last->arity);
  const Element &rect = *g.children[0];
  ASSERT_EQ(rect.name, "rect");
  boxes++;
  objects += n;
  ASSERT_EQ(rect.children.size(), 1u);
  EXPECT_EQ(rect.children[0]->name, "title");
  EXPECT_EQ(rect.children[0]->text, title);

  const Rect box = rect_of(rect);
  EXPECT_GT(box.width, 0);
  EXPECT_GT(box.height, 0);
  if (parent) {
    EXPECT_TRUE(inside(box, *parent));
  }
  for (size_t i = 1; i < n; i++) {
    const Element &band = *g.children[i];
    ASSERT_EQ(band.name, "rect");
    const Rect r = rect_of(band);
    EXPECT_TRUE(r.x >= box.x && r.y > box.y && r.x + r.width <= box.x + box.width &&
                r.y + r.height < box.y + box.height)
        << "band " << i << " leaves its box";
  }
  // The labels' baselines are inside the box, one under the other, above
  // every child box.
  int64_t ly = box.y;
  for (size_t i = 0; i < n; i++) {
    const Element &label = *g.children[n + i];
    ASSERT_EQ(label.name, "text");
    EXPECT_EQ(label.text, object_text(chain[i], verbose));
    const int64_t lx = number(label, "x"), y = number(label, "y");
    EXPECT_TRUE(lx > box.x && lx < box.x + box.width && y > ly && y < box.y + box.height);
    ly = y;
  }

  std::vector<Rect> children;
  for (unsigned i = 0; i < last->arity; i++) {
    const Element &child = *g.children[2 * n + i];
    ASSERT_EQ(child.name, "g");
    ASSERT_FALSE(child.children.empty());
    children.push_back(rect_of(*child.children[0]));
    EXPECT_GT(children.back().y, ly) << "child " << i << " overlaps the labels";
    expect_drawn(child, last->children[i], verbose, &box, boxes, objects);
  }
  for (size_t a = 0; a < children.size(); a++)
    for (size_t b = a + 1; b < children.size(); b++)
      if (!disjoint(children[a], children[b])) {
        ADD_FAILURE() << "children " << a << " and " << b << " overlap";
        return;
      }
}

// The boxes a tree is drawn as: one per chain.
inline size_t count_boxes(plix_obj_t obj)
{
  const plix_obj_t last = chain_of(obj).back();
  size_t n = 1;
  for (unsigned i = 0; i < last->arity; i++)
    n += count_boxes(last->children[i]);
  return n;
}

// The object labels of a drawing: every <text> but the title.
inline int count_labels(const Element &e)
{
  int n = e.name == "text" && e.attributes.count("class") == 0;
  for (const auto &child : e.children)
    n += count_labels(*child);
  return n;
}

class Synthetic {
public:
  explicit Synthetic(const std::string &description)
  {
    EXPECT_EQ(plix_topology_init(&topology_), 0);
    EXPECT_EQ(plix_topology_set_synthetic(topology_, description.c_str()), 0);
    EXPECT_EQ(plix_topology_load(topology_), 0);
  }
  ~Synthetic()
  {
    plix_topology_destroy(topology_);
  }
  Synthetic(const Synthetic &) = delete;
  Synthetic &operator=(const Synthetic &) = delete;
  plix_topology_t get() const
  {
    return topology_;
  }
  plix_obj_t root() const
  {
    return plix_get_top_obj(topology_);
  }
  size_t objects() const
  {
    struct plix_topology_info info {};
    plix_topology_get_info(topology_, &info);
    size_t n = 0;
    for (unsigned depth = 0; depth < info.depth; depth++)
      n += plix_get_depth_nbobjs(topology_, depth);
    return n;
  }

private:
  plix_topology_t topology_ = nullptr;
};

// The whole document: the <svg> root sized to hold the title line and the
// root box below it, and the boxes as above.
inline void expect_document(const std::string &svg, const Synthetic &topology, bool verbose, int64_t max_side,
                            const std::string &title)
{
  XmlReader reader(svg);
  const std::unique_ptr<Element> doc = reader.read();
  ASSERT_NE(doc, nullptr) << reader.error();
  ASSERT_EQ(doc->name, "svg");
  EXPECT_EQ(doc->attributes["xmlns"], "http://www.w3.org/2000/svg");
  EXPECT_EQ(count_labels(*doc), static_cast<int>(topology.objects()));
  EXPECT_EQ(count_elements(*doc, "g"), static_cast<int>(count_boxes(topology.root())));
  const int64_t width = number(*doc, "width"), height = number(*doc, "height");
  EXPECT_LE(width, max_side);
  EXPECT_LE(height, max_side);
  const Element *root_group = nullptr;
  const Element *title_text = nullptr;
  for (const auto &child : doc->children)
    if (child->name == "g") {
      EXPECT_EQ(root_group, nullptr) << "more than one top-level group";
      root_group = child.get();
    } else if (child->name == "text") {
      EXPECT_EQ(title_text, nullptr) << "more than one title";
      title_text = child.get();
    }
  ASSERT_NE(root_group, nullptr);
  ASSERT_NE(title_text, nullptr);
  EXPECT_EQ(title_text->attributes.at("class"), "title");
  EXPECT_EQ(title_text->text, title);
  const Rect picture{-1, -1, width + 2, height + 2};
  const Rect root_box = rect_of(*root_group->children[0]);
  EXPECT_TRUE(inside(root_box, picture));
  EXPECT_LT(number(*title_text, "y"), root_box.y) << "the title overlaps the tree";
  size_t boxes = 0, objects = 0;
  expect_drawn(*root_group, topology.root(), verbose, &picture, boxes, objects);
  EXPECT_EQ(objects, topology.objects());
}
