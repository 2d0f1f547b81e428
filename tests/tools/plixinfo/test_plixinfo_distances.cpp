// plixinfo --distances on a copy of the eight-node capture on disk: the
// matrix as its files give it, after the tree, and in the JSON document; no
// matrix and no failure where a file is missing or garbage.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <fstream>
#include <sstream>
#include <string>

#include "capture_on_disk.h"
#include "run_program.h"
#include "sysfs_fixture.h"

using plix_test::ProgramResult;
using plix_test::run_tool;

namespace {

// Every case takes its own copy of the capture, changes at most one node's distance file, and runs
// the tool on it three times: with --distances, with neither option, and with --json. The case's
// shown flag sets what both the text and the JSON must do, so one bad file has to cost the whole
// matrix in both. On Windows a single skipped test takes the place of all this.
const std::string kCapture = std::string(PLIX_TEST_SOURCE_DIR) + "/captures/amd-epyc-2s-nps4-described";

// Compared with everything from the heading to the end of the output, so column spacing and the
// final newline count, and nothing may follow the matrix.
const char kMatrix[] = "Node distances:\n"
                       "    #0 #1 #2 #3 #4 #5 #6 #7\n"
                       " #0 10 11 12 12 32 32 32 32\n"
                       " #1 11 10 12 12 32 32 32 32\n"
                       " #2 12 12 10 11 32 32 32 32\n"
                       " #3 12 12 11 10 32 32 32 32\n"
                       " #4 32 32 32 32 10 11 12 12\n"
                       " #5 32 32 32 32 11 10 12 12\n"
                       " #6 32 32 32 32 12 12 10 11\n"
                       " #7 32 32 32 32 12 12 11 10\n";

// The capture's files below a directory of their own.
class CaptureOnDisk : public plix_test::CaptureOnDisk {
public:
  CaptureOnDisk() : plix_test::CaptureOnDisk(kCapture) {}
};

std::string node_file(unsigned node)
{
  return "sys/devices/system/node/node" + std::to_string(node) + "/distance";
}

TEST(PlixinfoDistances, AfterTheTreeAndInTheDocument)
{
  struct Case {
    const char *name;
    unsigned node;
    const char *content; // null: the file removed; "" for the capture's own
    bool shown;
  } cases[] = {
      {"the capture's files", 0, "", true},
      {"a missing file", 6, nullptr, false},
      {"a garbage file", 2, "12 12 ten 11 32 32 32 32\n", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew in each pass, so that a file removed or spoiled for one case does not reach the
    // next.
    CaptureOnDisk capture;
    // Null has to be ruled out before the content is dereferenced; "" passes both branches and
    // leaves the file alone.
    if (!c.content)
      capture.dir().remove(node_file(c.node));
    else if (*c.content)
      capture.dir().write(node_file(c.node), c.content);
    const std::string root = capture.dir().root();
    ProgramResult text = run_tool("plixinfo", {"--fsys-root", root, "--distances"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.err, "");
    const size_t at = text.out.find("Node distances:");
    if (c.shown) {
      // Stops the test here, since substr would throw if given npos.
      ASSERT_NE(at, std::string::npos) << text.out;
      EXPECT_EQ(text.out.substr(at), kMatrix);
      EXPECT_TRUE(text.out.substr(0, at).ends_with("P#63 80000000,0\n")) << "right after the tree";
    } else {
      EXPECT_EQ(at, std::string::npos) << text.out;
      // The tree must still reach its last processor when the matrix is dropped.
      EXPECT_NE(text.out.find("P#63"), std::string::npos);
    }
    ProgramResult without = run_tool("plixinfo", {"--fsys-root", root});
    EXPECT_EQ(without.out.find("Node distances:"), std::string::npos);

    ProgramResult json = run_tool("plixinfo", {"--fsys-root", root, "--json"});
    EXPECT_EQ(json.status, 0);
    const bool carried =
        json.out.find("\"distances\": {\n    \"nodes\": [0, 1, 2, 3, 4, 5, 6, 7],\n"
                      "    \"matrix\": [\n      [10, 11, 12, 12, 32, 32, 32, 32],\n") != std::string::npos;
    EXPECT_EQ(carried, c.shown) << json.out.substr(0, 600);
    // A false carried could also mean a matrix laid out differently, so the key itself must be
    // absent.
    EXPECT_EQ(json.out.find("\"distances\"") != std::string::npos, c.shown);
  }
}

} // namespace

#else

TEST(PlixinfoDistances, NotOnWindows)
{
  GTEST_SKIP() << "Windows reads no kernel files";
}

#endif
