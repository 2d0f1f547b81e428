// plixinfo --svg driven as a program: the drawing checked as XML (one box
// per chain of objects, boxes nested as the tree), its title, the file it
// replaces, and the picture rendered to PNG where rsvg-convert is installed.
#include <gtest/gtest.h>

#include <topology.h>
#include <topology/cpuset.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "drawing_checks.h"
#include "plixinfo/svg.h"
#include "read_file.h"
#include "run_program.h"
#include "sysfs_fixture.h"
#include "xml_reader.h"

using plix_test::ProgramResult;
using plix_test::read_file;
using plix_test::run_program;
using plix_test::run_tool;

namespace {

// A scratch file name for this test, removed at the end of the scope. The
// name is this run's own: another run of the suite (another build tree) may
// use the same folder at the same time.
class ScratchFile {
public:
  explicit ScratchFile(const std::string &suffix)
  {
    const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
    static const std::string run = std::to_string(std::random_device{}());
    path_ = ::testing::TempDir() + "plixinfo_" + run + "_" + test->name() + suffix;
    std::remove(path_.c_str());
  }
  ~ScratchFile()
  {
    std::remove(path_.c_str());
  }
  ScratchFile(const ScratchFile &) = delete;
  ScratchFile &operator=(const ScratchFile &) = delete;
  const std::string &path() const
  {
    return path_;
  }

private:
  std::string path_;
};

struct DrawCase {
  const char *description;
  bool verbose;
  int64_t max_side; // pixels: the drawing must stay this small to read at a glance
};

const DrawCase kDrawings[] = {
    {"2 2", false, 400},
    {"sockets:2 cores:8 procs:2", false, 1200},
    {"sockets:2 cores:8 procs:2", true, 1200},
    {"machines:2 nodes:2 caches:2 caches:1 procs:2", true, 2000},
    {"misc:2 caches:2 caches:1 procs:1", false, 800},
    {"sockets:4 cores:16 procs:16", false, 3000},
    {"nodes:4 sockets:2 caches:2 cores:32 procs:2", false, 3000},
    {"1024", false, 3000},
    // Chains of only children: L2, L1 and core in one box; the root and its
    // only cache in one box; a processor alone in its core.
    {"sockets:2 caches:2 caches:1 cores:1 procs:2", false, 800},
    {"caches:1 cores:4 procs:1", true, 800},
    {"1", false, 400},
};

unsigned processors_of(const Synthetic &topology)
{
  unsigned n = 0;
  for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS; cpu++)
    n += plix_cpuset_isset(&topology.root()->cpuset, cpu);
  return n;
}

TEST(PlixinfoTool, SvgHasOneNestedBoxPerChain)
{
  for (const DrawCase &c : kDrawings) {
    SCOPED_TRACE(std::string(c.description) + (c.verbose ? " -v" : ""));
    ScratchFile file(".svg");
    std::vector<std::string> args = {"--synthetic", c.description, "--svg", file.path()};
    if (c.verbose)
      args.push_back("-v");
    ProgramResult r = run_tool("plixinfo", args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const std::string svg = read_file(file.path());
    Synthetic topology(c.description);
    const unsigned n = processors_of(topology);
    expect_document(svg, topology, c.verbose, c.max_side,
                    "synthetic machine, " + std::to_string(n) + (n == 1 ? " processor" : " processors"));

    // "-" writes the same document to standard output.
    args[3] = "-";
    ProgramResult piped = run_tool("plixinfo", args);
    EXPECT_EQ(piped.status, 0);
    EXPECT_TRUE(piped.out == svg);
  }
}

// This machine's drawing, whatever its shape.
TEST(PlixinfoTool, SvgOfThisMachine)
{
  ProgramResult r = run_tool("plixinfo", {"--svg", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  XmlReader reader(r.out);
  const std::unique_ptr<Element> doc = reader.read();
  ASSERT_NE(doc, nullptr) << reader.error();
  plix_topology_t machine = nullptr;
  ASSERT_EQ(plix_topology_init(&machine), 0);
  plix_topology_set_flags(machine, PLIX_FLAGS_IO_DEVICES);
  ASSERT_EQ(plix_topology_load(machine), 0);
  struct plix_topology_info info {};
  plix_topology_get_info(machine, &info);
  size_t objects = 0;
  for (unsigned depth = 0; depth < info.depth; depth++)
    objects += plix_get_depth_nbobjs(machine, depth);
  // A device is one more box with one label.
  const int devices = plix_get_nbdevices(machine);
  EXPECT_EQ(count_labels(*doc), static_cast<int>(objects) + devices);
  EXPECT_EQ(count_elements(*doc, "g"), static_cast<int>(count_boxes(plix_get_top_obj(machine))) + devices);
  EXPECT_EQ(doc->children[1]->text, plixinfo::title_of(machine, plix_get_top_obj(machine), nullptr));
  plix_topology_destroy(machine);
}

// An existing file is replaced, not appended to.
TEST(PlixinfoTool, SvgReplacesAnExistingFile)
{
  ScratchFile file(".svg");
  {
    std::ofstream old(file.path(), std::ios::binary);
    old << std::string(100000, 'x');
  }
  ProgramResult r = run_tool("plixinfo", {"--synthetic", "2 2", "--svg", file.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  XmlReader reader(read_file(file.path()));
  EXPECT_NE(reader.read(), nullptr) << reader.error();
}

#ifndef _WIN32
// A tree read below a fsys root is named by it, not by this host.
TEST(PlixinfoTool, SvgTitleOfAFsysRoot)
{
  plix_test::MachineShape shape;
  shape.cores = 3;
  const plix_test::SysfsFixture fixture(shape);
  ProgramResult r = run_tool("plixinfo", {"--fsys-root", fixture.root(), "--svg", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  XmlReader reader(r.out);
  const std::unique_ptr<Element> doc = reader.read();
  ASSERT_NE(doc, nullptr) << reader.error();
  EXPECT_EQ(doc->children[1]->text, "machine below " + fixture.root() + ", 3 processors");
}
#endif

// ---------------------------------------------------------------------------
// The picture itself, where a renderer is installed.

bool have_rsvg_convert()
{
#ifdef _WIN32
  return false;
#else
  return run_program("rsvg-convert", {"--version"}).status == 0;
#endif
}

uint32_t big_endian(const std::string &bytes, size_t at)
{
  uint32_t v = 0;
  for (size_t k = 0; k < 4; k++)
    v = (v << 8) | static_cast<unsigned char>(bytes[at + k]);
  return v;
}

TEST(PlixinfoTool, SvgRendersToPng)
{
  if (!have_rsvg_convert())
    GTEST_SKIP() << "rsvg-convert is not installed";
  const DrawCase cases[] = {kDrawings[1], kDrawings[5]};
  for (const DrawCase &c : cases) {
    SCOPED_TRACE(c.description);
    ScratchFile svg(".svg"), png(".png");
    ProgramResult r = run_tool("plixinfo", {"--synthetic", c.description, "--svg", svg.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    XmlReader reader(read_file(svg.path()));
    const std::unique_ptr<Element> doc = reader.read();
    ASSERT_NE(doc, nullptr) << reader.error();

    ProgramResult render = run_program("rsvg-convert", {svg.path(), "-o", png.path()});
    // Its standard error is not looked at: font caches may complain there.
    ASSERT_EQ(render.status, 0) << render.err;
    const std::string image = read_file(png.path());
    ASSERT_GT(image.size(), 33u);
    EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(image.substr(12, 4), "IHDR");
    EXPECT_EQ(big_endian(image, 16), static_cast<uint32_t>(number(*doc, "width")));
    EXPECT_EQ(big_endian(image, 20), static_cast<uint32_t>(number(*doc, "height")));
  }
}

} // namespace
