// Each tool is one image: the library and the C++ runtime linked in, no
// run path, so that its start maps only the C library and finds it at the
// first place the loader looks.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <sstream>
#include <string>

#include "run_program.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PLIX_TEST_SANITIZED 1
#endif
#endif

namespace {

using plix_test::ProgramOptions;
using plix_test::ProgramResult;
using plix_test::run_program;
using plix_test::tool_path;

const char *const kTools[] = {"plixmask", "plixbind", "plixdistrib", "plixinfo", "plixps"};

TEST(ToolImages, NeedNeitherTheLibraryNorARunPath)
{
  for (const char *tool : kTools) {
    SCOPED_TRACE(tool);
    ProgramResult r = run_program("readelf", {"-d", tool_path(tool)});
    if (r.status != 0)
      GTEST_SKIP() << "readelf cannot read " << tool << ": " << r.err;
    EXPECT_EQ(r.out.find("libplix"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("(RUNPATH)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("(RPATH)"), std::string::npos) << r.out;
#ifndef PLIX_TEST_SANITIZED
    // A sanitizer build links the C++ runtime into every program.
    EXPECT_EQ(r.out.find("libstdc++"), std::string::npos) << r.out;
#endif
  }
}

// What the loader tries, as it reports it: every library it looks for is
// found at the first file it tries.
TEST(ToolImages, StartWithoutFailedLookUps)
{
  ProgramOptions options;
  options.env = {{"LD_DEBUG", "libs"}};
  options.unset_env = {"LD_LIBRARY_PATH", "LD_PRELOAD"};
  for (const char *tool : kTools) {
    SCOPED_TRACE(tool);
    ProgramResult r = run_program(tool_path(tool), {"--version"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    unsigned searches = 0, tries = 0;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("find library=") != std::string::npos)
        searches++;
      if (line.find("trying file=") != std::string::npos)
        tries++;
      EXPECT_EQ(line.find("search path="), std::string::npos) << line;
    }
    if (!searches)
      GTEST_SKIP() << "the loader reports nothing under LD_DEBUG";
    EXPECT_EQ(tries, searches) << r.err;
  }
}

} // namespace

#endif // !_WIN32
