// plixinfo's drawing made in-process: the XML escaping of texts, board texts
// that stay well formed, and the titles.
#include <gtest/gtest.h>

#include <topology.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "drawing_checks.h"
#include "plixinfo/svg.h"
#include "xml_reader.h"

namespace {

TEST(PlixinfoDraw, XmlEscape)
{
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain P#3", "plain P#3"},
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      {"tab\tline\nreturn\r", "tab line return "},
      {std::string("nul\0x", 5), "nul\xEF\xBF\xBDx"},
      {"bell\x07", "bell\xEF\xBF\xBD"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"lone \xFF byte", "lone \xEF\xBF\xBD byte"},
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"beyond \xF4\x90\x80\x80", "beyond \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"nonchar \xEF\xBF\xBF", "nonchar \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(plixinfo::xml_escape(c.in), c.out);
    XmlReader reader("<a t=\"" + plixinfo::xml_escape(c.in) + "\">" + plixinfo::xml_escape(c.in) + "</a>");
    EXPECT_NE(reader.read(), nullptr) << reader.error();
  }
}

// Board texts come from the machine and may hold anything: the drawing of
// a verbose Machine line must stay well formed and say the same text.
TEST(PlixinfoDraw, HostileLabelsStayWellFormed)
{
  Synthetic topology("machines:2 procs:1");
  plix_obj_t machine = plix_get_obj_by_depth(topology.get(), 1, 0);
  ASSERT_NE(machine, nullptr);
  machine->attr->machine.dmi_board_vendor = strdup("A&B <Corp> \"q\" 'a' ]]> &amp;");
  machine->attr->machine.dmi_board_name = strdup("bad\x01\xff\xc3\xa9\tend");
  const plixinfo::Drawing drawing = plixinfo::layout(topology.root(), true);
  const std::string svg = plixinfo::svg(drawing);
  XmlReader reader(svg);
  const std::unique_ptr<Element> doc = reader.read();
  ASSERT_NE(doc, nullptr) << reader.error();
  // The root's box, and a box of a machine and its processor each.
  EXPECT_EQ(count_elements(*doc, "g"), 3);
  const Element &machine_group = *doc->children[1]->children[2];
  EXPECT_EQ(machine_group.children[2]->text,
            "Machine(0KB HP=0*0kB A&B <Corp> \"q\" 'a' ]]> &amp; bad\xEF\xBF\xBD\xEF\xBF\xBD\xC3\xA9 end)");
}

// The title names the board where the firmware gives it, else what the
// topology is of; the processor count follows. Board texts stay well
// formed in it.
TEST(PlixinfoDraw, Titles)
{
  const struct {
    const char *what;
    const char *description;
    const char *vendor;
    const char *name;
    const char *fsys_root;
    std::string title;
  } cases[] = {
      {"a synthetic machine", "2 2", nullptr, nullptr, nullptr, "synthetic machine, 4 processors"},
      {"one processor", "1", nullptr, nullptr, nullptr, "synthetic machine, 1 processor"},
      {"a board", "2 2", "Vendor", "Board 1", nullptr, "Vendor Board 1, 4 processors"},
      {"a board without vendor", "2 2", nullptr, "Board 1", nullptr, "Board 1, 4 processors"},
      {"empty board texts", "2 2", "", "", nullptr, "synthetic machine, 4 processors"},
      {"hostile board texts", "4", "A&B <x>", "bad\xff\x01", nullptr,
       "A&B <x> bad\xEF\xBF\xBD\xEF\xBF\xBD, 4 processors"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Synthetic topology(c.description);
    plix_obj_t root = topology.root();
    root->attr->machine.dmi_board_vendor = c.vendor ? strdup(c.vendor) : nullptr;
    root->attr->machine.dmi_board_name = c.name ? strdup(c.name) : nullptr;
    const std::string title = plixinfo::title_of(topology.get(), root, c.fsys_root);
    const plixinfo::Drawing drawing = plixinfo::layout(root, false, nullptr, title);
    XmlReader reader(plixinfo::svg(drawing));
    const std::unique_ptr<Element> doc = reader.read();
    ASSERT_NE(doc, nullptr) << reader.error();
    EXPECT_EQ(doc->children[1]->text, c.title);
    // The picture is wide enough for the title, 7 pixels or more a character.
    int64_t characters = 0;
    for (char ch : c.title)
      characters += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    EXPECT_GE(number(*doc, "width"), characters * 7);
  }
}

} // namespace
