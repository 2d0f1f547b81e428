// plixinfo's devices: each below the object it is near, in the text tree and
// in the drawing.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "device_machines.h"
#include "drawing_checks.h"
#include "run_program.h"
#include "sysfs_fixture.h"
#include "xml_reader.h"

using plix_test::ProgramResult;
using plix_test::run_tool;

namespace {

// The devices of a described node: each below the object it is near, after
// that object's children in the text tree, and drawn inside its box.
TEST(PlixinfoTool, DevicesBelowTheObjectsTheyAreNear)
{
  const plix_test::SysfsFixture fixture(plix_test::gpu_node());
  ProgramResult text = run_tool("plixinfo", {"--fsys-root", fixture.root()});
  ASSERT_EQ(text.status, 0) << text.err;
  std::istringstream lines(text.out);
  std::string outline;
  for (std::string line; std::getline(lines, line);)
    if (line.find("P#") == std::string::npos && line.find("Core#") == std::string::npos)
      outline += line + "\n";
  EXPECT_EQ(outline, "System(8192MB) ffffffff\n"
                     "  Node#0(4096MB) 0000ffff\n"
                     "    Socket#0 0000ffff\n"
                     "      PCI 0000:1b:00.0 GPU (card0 renderD128) 10de:2330\n"
                     "      PCI 0000:1c:00.0 GPU (card2 renderD130) 10de:2330\n"
                     "      PCI 0000:1d:00.0 GPU (card4 renderD132) 10de:2330\n"
                     "      PCI 0000:1e:00.0 GPU (card6 renderD134) 10de:2330\n"
                     "      PCI 0000:3b:00.0 Fabric (ib0 mlx5_0) 15b3:101b\n"
                     "      PCI 0000:3c:00.0 Fabric (ib1 mlx5_1) 15b3:101b\n"
                     "      PCI 0000:5e:00.0 Storage (nvme0n1) 144d:a80a\n"
                     "  Node#1(4096MB) ffff0000\n"
                     "    Socket#1 ffff0000\n"
                     "      PCI 0000:9b:00.0 GPU (card1 renderD129) 10de:2330\n"
                     "      PCI 0000:9c:00.0 GPU (card3 renderD131) 10de:2330\n"
                     "      PCI 0000:9d:00.0 GPU (card5 renderD133) 10de:2330\n"
                     "      PCI 0000:9e:00.0 GPU (card7 renderD135) 10de:2330\n"
                     "      PCI 0000:bb:00.0 Fabric (ib2 mlx5_2) 15b3:101b\n"
                     "      PCI 0000:bc:00.0 Fabric (ib3 mlx5_3) 15b3:101b\n"
                     "      PCI 0000:d8:00.0 Accelerator 1da3:1020\n"
                     "  PCI 0000:00:17.0 Storage (sda) 8086:a182\n"
                     "  PCI 0000:00:1f.6 Network (eth0) 8086:15bb\n");
  // The last line of each device line's enclosing box title names the
  // object it is near; the device's box lies inside that box, apart from
  // its siblings.
  ProgramResult svg = run_tool("plixinfo", {"--fsys-root", fixture.root(), "--svg", "-"});
  ASSERT_EQ(svg.status, 0) << svg.err;
  XmlReader reader(svg.out);
  const std::unique_ptr<Element> doc = reader.read();
  ASSERT_NE(doc, nullptr) << reader.error();
  std::map<std::string, std::string> near; // device label: the enclosing box's last object
  std::function<void(const Element &)> walk = [&](const Element &g) {
    std::vector<Rect> boxes;
    for (const auto &child : g.children)
      if (child->name == "g")
        boxes.push_back(rect_of(*child->children[0]));
    const Rect box = rect_of(*g.children[0]);
    const std::string title = g.children[0]->children[0]->text;
    size_t k = 0;
    for (const auto &child : g.children) {
      if (child->name != "g")
        continue;
      const size_t self = k++;
      if (child->attributes["class"] != "Device") {
        walk(*child);
        continue;
      }
      const std::string label = child->children[1]->text;
      near[label] = title.substr(title.rfind('\n') + 1);
      const Rect r = boxes[self];
      EXPECT_TRUE(inside(r, box)) << label;
      for (size_t other = 0; other < boxes.size(); other++)
        EXPECT_TRUE(other == self || disjoint(r, boxes[other])) << label;
      // The tooltip adds the device's processors.
      EXPECT_EQ(child->children[0]->children[0]->text.rfind(label + " ", 0), 0u) << label;
    }
  };
  for (const auto &child : doc->children)
    if (child->name == "g")
      walk(*child);
  ASSERT_EQ(near.size(), 16u);
  EXPECT_EQ(near["PCI 0000:9c:00.0 GPU (card3 renderD131) 10de:2330"], "Socket#1 ffff0000");
  EXPECT_EQ(near["PCI 0000:1b:00.0 GPU (card0 renderD128) 10de:2330"], "Socket#0 0000ffff");
  EXPECT_EQ(near["PCI 0000:00:1f.6 Network (eth0) 8086:15bb"], "System(8192MB) ffffffff");
  EXPECT_EQ(near["PCI 0000:d8:00.0 Accelerator 1da3:1020"], "Socket#1 ffff0000");
}

} // namespace
#endif
