// The kernel's mask and list texts as the Linux discovery reads them.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <fcntl.h>
#include <sys/resource.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "linux/sysfs.h"
#include "memory_sysfs.h"
#include "sysfs_fixture.h"
#include "tree_builder.h"
#include "linux_discovery.h"

namespace {

// Feeds tables of texts to the two parsers that turn the kernel's processor masks and lists into
// sets, and compares the return value and, for accepted texts, the set itself. A mask is made of
// comma-separated hexadecimal words of 32 bits with the lowest word last, so "ff,00000000" is
// 32-39. Both parsers keep processors 0-1023 only, but an empty mask is refused while an empty
// list is an empty set.
TEST(LinuxDiscovery, KernelMaskText)
{
  // 33 words: the first one names processors 1024 and up, which are dropped.
  std::string wide = "ff";
  for (int i = 31; i >= 0; i--)
    wide += i == 0 ? ",00000001" : ",00000000";
  // Words before the last 32 are not read, whatever they hold.
  const std::string unread = "not a word," + wide.substr(3);
  struct Case {
    std::string text;
    int result;
    std::string cpus; // cpu_list of the set when accepted
  } cases[] = {
      {"1\n", 0, "0"},
      {"0001", 0, "0"},
      {"7fff\n", 0, "0-14"},
      {"ff,00000000\n", 0, "32-39"},
      {"80000000,00000000,00000001", 0, "0,95"},
      {"FFFFFFFF", 0, "0-31"},
      {wide, 0, "0"},
      {unread, 0, "0"},
      {unread.substr(11), 0, "0"},
      {"", -1, ""},
      {"\n", -1, ""},
      {"1,", -1, ""},
      {",1", -1, ""},
      {"1,,1", -1, ""},
      {"123456789", -1, ""},
      {"0x1", -1, ""},
      {"1 2", -1, ""},
      {"g", -1, ""},
      {std::string("1\0", 2), -1, ""},
  };
  for (const Case &c : cases) {
    plix_cpuset_t set;
    // The size is passed along, so a NUL within the text counts as a character and is refused.
    EXPECT_EQ(plix_linux_parse_mask(c.text.data(), c.text.size(), &set), c.result) << '"' << c.text << '"';
    if (c.result == 0) {
      EXPECT_EQ(plix_test::cpu_list(set), c.cpus) << '"' << c.text << '"';
    }
  }
}

// Numbers past 1023 are no error: 1020-5000 is cut to 1020-1023, and "2000,3" keeps the 3. Even a
// number too large for 64 bits is accepted and adds nothing, while a backward range fails the
// whole text.
TEST(LinuxDiscovery, KernelListText)
{
  struct Case {
    std::string text;
    int result;
    std::string cpus;
  } cases[] = {
      {"0\n", 0, "0"},
      {"0-3,8,10-11\n", 0, "0-3,8,10-11"},
      {"", 0, ""},
      {"\n", 0, ""},
      {"1020-5000", 0, "1020-1023"},
      {"2000,3", 0, "3"},
      {"99999999999999999999", 0, ""},
      {"3-1", -1, ""},
      {"0-", -1, ""},
      {"-1", -1, ""},
      {"0,", -1, ""},
      {"0 1", -1, ""},
      {"0:2", -1, ""},
      {"a", -1, ""},
  };
  for (const Case &c : cases) {
    plix_cpuset_t set;
    EXPECT_EQ(plix_linux_parse_list(c.text.data(), c.text.size(), &set), c.result) << '"' << c.text << '"';
    // A refused text is judged by its result alone, and the set is not looked at.
    if (c.result == 0) {
      EXPECT_EQ(plix_test::cpu_list(set), c.cpus) << '"' << c.text << '"';
    }
  }
}

} // namespace

#endif // !_WIN32
