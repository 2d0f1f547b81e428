// plixinfo's drawing, as described in svg.h, and the SVG format
// that writes it.
#include "plixinfo/svg.h"

#include <topology/cpuset.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "common/tool.h"
#include "core/utf8.h"
#include "plixinfo/format.h"

namespace plixinfo {

namespace {

// Drawing metrics, in pixels.
constexpr int64_t kFontSize = 12;
constexpr int64_t kLineHeight = 16;  // the label line
constexpr int64_t kPad = 4;          // between a box's border and its content
constexpr int64_t kGap = 4;          // between sibling boxes
constexpr int64_t kBaseline = 12;    // from the top of the label line
constexpr int64_t kTitleHeight = 20; // the title line and the room below it
constexpr double kTargetRatio = 1.6; // width / height that layouts aim at

// Width of a text in the monospace font: 7.25 pixels per character (a
// DejaVu or Liberation Mono advance at 12 pixels is 7.2).
int64_t text_width(std::string_view utf8)
{
  int64_t chars = 0;
  for (char ch : utf8)
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80)
      chars++;
  return (chars * 29 + 3) / 4;
}

// Children sit in a grid of equal cells, each as large as the largest child:
// siblings line up in rows and columns even when their labels differ in
// length (P#9 beside P#10).
struct Grid {
  size_t columns = 0, rows = 0;
  int64_t cell_width = 0, cell_height = 0;
  int64_t width = 0, height = 0;
};

Grid grid_of(int64_t cell_width, int64_t cell_height, size_t children, size_t columns)
{
  Grid g;
  g.columns = columns;
  g.rows = (children + columns - 1) / columns;
  g.cell_width = cell_width;
  g.cell_height = cell_height;
  g.width = static_cast<int64_t>(g.columns) * (cell_width + kGap) - kGap;
  g.height = static_cast<int64_t>(g.rows) * (cell_height + kGap) - kGap;
  return g;
}

Grid grid_of(const Drawing &d, const Box &box, size_t columns)
{
  int64_t cell_width = 0, cell_height = 0;
  for (size_t child : box.children) {
    if (d.boxes[child].width > cell_width)
      cell_width = d.boxes[child].width;
    if (d.boxes[child].height > cell_height)
      cell_height = d.boxes[child].height;
  }
  return grid_of(cell_width, cell_height, box.children.size(), columns);
}

// The width of the widest of a box's labels.
int64_t labels_width(const Box &box)
{
  int64_t width = 0;
  for (const std::string &label : box.labels)
    if (text_width(label) > width)
      width = text_width(label);
  return width;
}

// The size of a box with these labels, around this grid of children (none
// for a leaf).
void size_for(int64_t label_width, size_t labels, const Grid *grid, int64_t &width, int64_t &height)
{
  const int64_t label_height = kLineHeight * static_cast<int64_t>(labels);
  if (!grid) {
    width = label_width + 2 * kPad;
    height = label_height + 2 * kPad;
    return;
  }
  width = (grid->width > label_width ? grid->width : label_width) + 2 * kPad;
  height = label_height + grid->height + 2 * kPad;
}

// The row of a box's devices: their widths with the gaps between them, and
// the tallest; 0 and 0 without devices.
void device_row(const Drawing &d, const Box &box, int64_t &width, int64_t &height)
{
  width = height = 0;
  for (size_t k = 0; k < box.devices.size(); k++) {
    const Box &device = d.boxes[box.devices[k]];
    width += (k ? kGap : 0) + device.width;
    if (device.height > height)
      height = device.height;
  }
}

// Makes room in a box of this size for its row of devices, below its
// children when it has some.
void add_device_row(const Drawing &d, const Box &box, int64_t &width, int64_t &height)
{
  int64_t row_width, row_height;
  device_row(d, box, row_width, row_height);
  if (box.devices.empty())
    return;
  if (row_width + 2 * kPad > width)
    width = row_width + 2 * kPad;
  height += row_height + (box.children.empty() ? 0 : kGap);
}

// The box of obj and of the chain of only children below it, then the
// boxes of the last one's children.
size_t add_boxes(Drawing &d, plix_obj_t obj, unsigned depth, bool verbose, const DevicesNear *devices,
                 const MemoryNear *memory)
{
  const size_t index = d.boxes.size();
  d.boxes.push_back(Box{});
  d.boxes[index].depth = depth;
  for (plix_obj_t link = obj;; link = link->children[0]) {
    d.boxes[index].objs.push_back(link);
    d.boxes[index].labels.push_back(object_text(link, verbose));
    if (link->arity != 1)
      break;
  }
  const plix_obj_t last = d.boxes[index].objs.back();
  const unsigned below = depth + static_cast<unsigned>(d.boxes[index].objs.size());
  for (unsigned i = 0; i < last->arity; i++) {
    const size_t child = add_boxes(d, last->children[i], below, verbose, devices, memory);
    d.boxes[index].children.push_back(child);
  }
  // The memory nodes, then the devices, near any object of the chain, in a
  // row after the children.
  for (size_t k = 0; memory && k < d.boxes[index].objs.size(); k++) {
    auto listed = memory->find(d.boxes[index].objs[k]);
    if (listed == memory->end())
      continue;
    for (const struct plix_memory_node_info &node : listed->second) {
      Box box;
      box.depth = below;
      box.labels.push_back(memory_node_label(node, verbose));
      box.device = box.memory = true;
      box.memory_kind = node.kind;
      box.device_set = node.cpuset;
      d.boxes.push_back(std::move(box));
      d.boxes[index].devices.push_back(d.boxes.size() - 1);
    }
  }
  for (size_t k = 0; devices && k < d.boxes[index].objs.size(); k++) {
    auto listed = devices->find(d.boxes[index].objs[k]);
    if (listed == devices->end())
      continue;
    for (const struct plix_device_info &device : listed->second) {
      Box box;
      box.depth = below;
      box.labels.push_back(device_text(device));
      box.device = true;
      box.device_set = device.cpuset;
      d.boxes.push_back(std::move(box));
      d.boxes[index].devices.push_back(d.boxes.size() - 1);
    }
  }
  return index;
}

// Natural sizes, bottom-up: children are added after their parent, so a
// backward pass sees every child before its parent. Leaves of one depth and
// type share the width of the widest label among them, so that boxes of the
// same shape get the same size and their parents the same grid.
void size_boxes(Drawing &d)
{
  std::vector<int64_t> leaf_width;             // by depth * kTypes + type
  constexpr size_t kTypes = PLIX_OBJ_MISC + 3; // the types, others, devices
  auto slot = [&](const Box &box) {
    if (box.device)
      return static_cast<size_t>(box.depth) * kTypes + kTypes - 1;
    const plix_obj_type_t top = box.objs.front()->type;
    const size_t type = top <= PLIX_OBJ_MISC ? static_cast<size_t>(top) : kTypes - 2;
    return static_cast<size_t>(box.depth) * kTypes + type;
  };
  for (const Box &box : d.boxes) {
    if (!box.children.empty() || !box.devices.empty())
      continue;
    const size_t k = slot(box);
    if (k >= leaf_width.size())
      leaf_width.resize(k + 1, 0);
    const int64_t w = labels_width(box);
    if (w > leaf_width[k])
      leaf_width[k] = w;
  }
  for (size_t k = d.boxes.size(); k-- > 0;) {
    Box &box = d.boxes[k];
    if (box.children.empty() && box.devices.empty()) {
      size_for(leaf_width[slot(box)], box.labels.size(), nullptr, box.width, box.height);
      continue;
    }
    if (box.children.empty()) {
      size_for(labels_width(box), box.labels.size(), nullptr, box.width, box.height);
      add_device_row(d, box, box.width, box.height);
      continue;
    }
    const int64_t label_width = labels_width(box);
    const Grid cells = grid_of(d, box, 1);
    const size_t n = box.children.size();
    double best_cost = 0;
    for (size_t columns = 1; columns <= n; columns++) {
      const Grid g = grid_of(cells.cell_width, cells.cell_height, n, columns);
      int64_t width = 0, height = 0;
      // The devices' row is left out: as wide as it may be, it would make
      // the children one column of full-width rows.
      size_for(label_width, box.labels.size(), &g, width, height);
      double cost =
          std::fabs(std::log(static_cast<double>(width) / static_cast<double>(height) / kTargetRatio));
      // A last row much shorter than the others looks unfinished.
      if (n % columns && n % columns < (columns + 1) / 2)
        cost += 0.15;
      if (columns == 1 || cost < best_cost) {
        best_cost = cost;
        box.columns = columns;
      }
    }
    const Grid g = grid_of(cells.cell_width, cells.cell_height, n, box.columns);
    size_for(label_width, box.labels.size(), &g, box.width, box.height);
    add_device_row(d, box, box.width, box.height);
  }
}

// Gives the box its place and its final size, at least its natural one: the
// room beyond what its children need goes to their cells, so that nested
// boxes fill their parent instead of leaving a ragged margin.
void place(Drawing &d, size_t index, int64_t x, int64_t y, int64_t width, int64_t height)
{
  Box &box = d.boxes[index];
  box.x = x;
  box.y = y;
  box.width = width;
  box.height = height;
  // The devices keep their size, in a row at the bottom.
  int64_t row_width, row_height;
  device_row(d, box, row_width, row_height);
  int64_t device_x = x + kPad;
  for (size_t k = 0; k < box.devices.size(); k++) {
    const Box &device = d.boxes[box.devices[k]];
    place(d, box.devices[k], device_x, y + height - kPad - row_height, device.width, device.height);
    device_x += device.width + kGap;
  }
  if (box.children.empty())
    return;
  const Grid g = grid_of(d, box, box.columns);
  const int64_t label_height = kLineHeight * static_cast<int64_t>(box.labels.size());
  const int64_t spare_width = width - 2 * kPad - g.width;
  const int64_t spare_height =
      height - 2 * kPad - label_height - g.height - (box.devices.empty() ? 0 : row_height + kGap);
  const int64_t cell_width = g.cell_width + spare_width / static_cast<int64_t>(g.columns);
  const int64_t cell_height = g.cell_height + spare_height / static_cast<int64_t>(g.rows);
  const int64_t left = x + kPad, top = y + kPad + label_height;
  // Placing changes no box count, so `box` stays valid through the recursion.
  const std::vector<size_t> &children = box.children;
  for (size_t i = 0; i < children.size(); i++) {
    const int64_t column = static_cast<int64_t>(i % g.columns), row = static_cast<int64_t>(i / g.columns);
    place(d, children[i], left + column * (cell_width + kGap), top + row * (cell_height + kGap), cell_width,
          cell_height);
  }
}

size_t count_objects(plix_obj_t obj)
{
  size_t n = 1;
  for (unsigned i = 0; i < obj->arity; i++)
    n += count_objects(obj->children[i]);
  return n;
}

// Caches get a tint per level, darker away from the processors, so that the
// levels tell apart at a glance.
const char *cache_fill(unsigned level)
{
  switch (level) {
  case 1:
    return "#fbf5d9";
  case 2:
    return "#f4ebc1";
  case 3:
    return "#e9d898";
  default:
    return "#dcc271";
  }
}

const char *fill_of(plix_obj_t obj)
{
  switch (obj->type) {
  case PLIX_OBJ_SYSTEM:
    return "#f7f7f7";
  case PLIX_OBJ_MACHINE:
    return "#e8edf4";
  case PLIX_OBJ_MISC:
    return "#efe6f5";
  case PLIX_OBJ_NODE:
    return "#d7ebc8";
  case PLIX_OBJ_SOCKET:
    return "#c9d6ea";
  case PLIX_OBJ_CACHE:
    return cache_fill(obj->attr ? obj->attr->cache.depth : 0);
  case PLIX_OBJ_CORE:
    return "#bfc5cc";
  case PLIX_OBJ_PROC:
    return "#ffffff";
  default:
    return "#dddddd";
  }
}

std::string geometry(int64_t x, int64_t y, int64_t width, int64_t height)
{
  char text[160];
  std::snprintf(text, sizeof text, "x=\"%lld\" y=\"%lld\" width=\"%lld\" height=\"%lld\"",
                static_cast<long long>(x), static_cast<long long>(y), static_cast<long long>(width),
                static_cast<long long>(height));
  return text;
}

std::string position(int64_t x, int64_t y)
{
  char text[96];
  std::snprintf(text, sizeof text, "x=\"%lld\" y=\"%lld\"", static_cast<long long>(x),
                static_cast<long long>(y));
  return text;
}

// Memory nodes get a tint per kind, all near the green of the nodes with
// processors but HBM's warm and GPU's red ones, so that fast memory stands out.
const char *memory_fill(plix_memory_kind_t kind)
{
  switch (kind) {
  case PLIX_MEMORY_DRAM:
    return "#d7ebc8";
  case PLIX_MEMORY_HBM:
    return "#f6c88f";
  case PLIX_MEMORY_CXL:
    return "#b8dbe9";
  case PLIX_MEMORY_NVM:
    return "#d9c8ec";
  case PLIX_MEMORY_GPU:
    return "#f0b3b3";
  default:
    return "#e2e2e2";
  }
}

// A device's box, or a memory node's: its text, and in its tooltip its processors.
void append_device_box(std::string &out, const Box &box, const std::string &pad)
{
  const std::string label = xml_escape(box.labels[0]);
  const std::string group =
      box.memory ? std::string("MemoryNode ") + memory_kind_word(box.memory_kind) : std::string("Device");
  out += pad + "<g class=\"" + group + "\">\n";
  out += pad + " <rect " + geometry(box.x, box.y, box.width, box.height) + " fill=\"" +
         (box.memory ? memory_fill(box.memory_kind) : "#f3dcd4") + "\"><title>" + label + " " +
         set_text(box.device_set) + "</title></rect>\n";
  out += pad + " <text " + position(box.x + kPad, box.y + kPad + kBaseline) + ">" + label + "</text>\n";
  out += pad + "</g>\n";
}

void append_box(std::string &out, const Drawing &d, size_t index, unsigned indent)
{
  const Box &box = d.boxes[index];
  const std::string pad(indent, ' ');
  if (box.device) {
    append_device_box(out, box, pad);
    return;
  }
  // The types of the chain, each once.
  std::string classes;
  for (size_t i = 0; i < box.objs.size(); i++) {
    const std::string type = plix_obj_type_string(box.objs[i]->type);
    if ((" " + classes + " ").find(" " + type + " ") == std::string::npos)
      classes += (classes.empty() ? "" : " ") + type;
  }
  // The tooltip: each object's text and set, one per line. What this process
  // may not use says so there, and is pale and dashed.
  std::string title;
  for (size_t i = 0; i < box.objs.size(); i++)
    title += (i ? "&#10;" : "") + xml_escape(box.labels[i]) + " " + set_text(box.objs[i]->cpuset) +
             (box.not_allowed ? std::string(" ") + kNotAllowed : "");
  out += pad + "<g class=\"" + classes + "\">\n";
  out += pad + " <rect " + geometry(box.x, box.y, box.width, box.height) + " fill=\"" + fill_of(box.objs[0]) +
         "\"" + (box.not_allowed ? " fill-opacity=\"0.4\" stroke-dasharray=\"4 3\"" : "") + "><title>" +
         title + "</title></rect>\n";
  // Each further label on a band of its own object's tint, inside the border.
  for (size_t i = 1; i < box.objs.size(); i++)
    out += pad + " <rect " +
           geometry(box.x + 1, box.y + kPad - 2 + kLineHeight * static_cast<int64_t>(i), box.width - 2,
                    kLineHeight) +
           " fill=\"" + fill_of(box.objs[i]) + "\" stroke=\"none\"/>\n";
  for (size_t i = 0; i < box.labels.size(); i++)
    out += pad + " <text " +
           position(box.x + kPad, box.y + kPad + kBaseline + kLineHeight * static_cast<int64_t>(i)) + ">" +
           xml_escape(box.labels[i]) + "</text>\n";
  for (size_t child : box.children)
    append_box(out, d, child, indent + 1);
  for (size_t device : box.devices)
    append_box(out, d, device, indent + 1);
  out += pad + "</g>\n";
}

std::string host_name()
{
#ifdef _WIN32
  char name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = sizeof name;
  if (GetComputerNameA(name, &size))
    return std::string(name, size);
#else
  char name[256];
  if (gethostname(name, sizeof name) == 0) {
    name[sizeof name - 1] = '\0';
    return name;
  }
#endif
  return "this machine";
}

} // namespace

std::string xml_escape(std::string_view text)
{
  static const char replacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  plix__utf8_each(text, [&](std::string_view piece, uint32_t cp) {
    switch (cp) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&apos;";
      break;
    case '\t':
    case '\n':
    case '\r':
      out += ' ';
      break;
    default:
      // XML excludes the other C0 controls and two non-characters, and
      // bytes that are not UTF-8 cannot stand: a replacement for each byte.
      if (cp < 0x20 || cp == 0xFFFE || cp == 0xFFFF || cp == UINT32_MAX)
        for (size_t k = 0; k < piece.size(); k++)
          out += replacement;
      else
        out.append(piece);
    }
  });
  return out;
}

Drawing layout(plix_obj_t root, bool verbose, size_t *objects, std::string_view title,
               const DevicesNear *devices, const MemoryNear *memory)
{
  Drawing d;
  size_t n = count_objects(root);
  if (devices)
    for (const auto &listed : *devices)
      n += listed.second.size();
  if (memory)
    for (const auto &listed : *memory)
      n += listed.second.size();
  if (objects)
    *objects = n;
  if (n > kMaxDrawnObjects)
    return d;
  d.boxes.reserve(n);
  add_boxes(d, root, 0, verbose, devices, memory);
  size_boxes(d);
  d.title = title;
  const int64_t top = d.title.empty() ? 0 : kTitleHeight;
  // A margin of one pixel keeps the root's border inside the picture.
  place(d, 0, 1, 1 + top, d.boxes[0].width, d.boxes[0].height);
  d.width = d.boxes[0].width + 2;
  if (!d.title.empty() && text_width(d.title) + 2 * kPad + 2 > d.width)
    d.width = text_width(d.title) + 2 * kPad + 2;
  d.height = d.boxes[0].height + 2 + top;
  return d;
}

std::string title_of(plix_topology_t topology, plix_obj_t root, const char *fsys_root, const char *input)
{
  std::string name;
  if (root->attr) {
    for (const char *text : {root->attr->machine.dmi_board_vendor, root->attr->machine.dmi_board_name})
      if (text && *text)
        name += (name.empty() ? "" : " ") + std::string(text);
  }
  if (name.empty()) {
    struct plix_topology_info info {};
    plix_topology_get_info(topology, &info);
    name = info.is_fake ? "synthetic machine"
           : input      ? "machine of " + std::string(std::strcmp(input, "-") ? input : "standard input")
           : fsys_root  ? "machine below " + std::string(fsys_root)
                        : host_name();
  }
  unsigned processors = 0;
  for (plix_cpuset_word_t word : root->cpuset.s)
    processors += static_cast<unsigned>(std::popcount(word));
  return name + ", " + std::to_string(processors) + (processors == 1 ? " processor" : " processors");
}

std::string svg(const Drawing &d)
{
  std::string out;
  char header[512];
  std::snprintf(header, sizeof header,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"%lld\" height=\"%lld\" "
                "viewBox=\"0 0 %lld %lld\" font-family=\"DejaVu Sans Mono,Liberation Mono,monospace\" "
                "font-size=\"%lld\" stroke=\"#303030\" stroke-width=\"1\" shape-rendering=\"crispEdges\">\n",
                static_cast<long long>(d.width), static_cast<long long>(d.height),
                static_cast<long long>(d.width), static_cast<long long>(d.height),
                static_cast<long long>(kFontSize));
  out += header;
  out += "<style>text { stroke: none; fill: #000000; } text.title { font-weight: bold; }</style>\n";
  if (!d.title.empty())
    out += "<text class=\"title\" " + position(1 + kPad, 1 + kBaseline) + ">" + xml_escape(d.title) +
           "</text>\n";
  if (!d.boxes.empty())
    append_box(out, d, 0, 0);
  out += "</svg>\n";
  return out;
}

int write_svg(const Request &request)
{
  size_t objects = 0;
  const DevicesNear devices = devices_near(request.topology);
  const MemoryNear memory = memory_near(request.topology);
  Drawing drawing =
      layout(request.root, request.verbose, &objects,
             title_of(request.topology, request.root, request.fsys_root, request.input), &devices, &memory);
  if (drawing.boxes.empty()) {
    std::fprintf(stderr, "cannot draw %zu objects: a drawing holds at most %zu\n", objects, kMaxDrawnObjects);
    return 1;
  }
  if (request.whole_system)
    for (Box &box : drawing.boxes)
      box.not_allowed = !box.device && not_allowed(request.topology, box.objs.front());
  const int status = tool::write_document(request.path, svg(drawing));
  // The drawing is a document of its own: what it leaves out goes beside it.
  const std::string left_out = notes(request);
  std::fputs(left_out.c_str(), stderr);
  return status;
}

} // namespace plixinfo
