// The manual pages of the tools: they render without warnings, document
// every option that the tools' usage texts name, and their examples print
// what the tools print.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "read_file.h"
#include "run_program.h"
#include "sysfs_fixture.h"

using plix_test::ProgramOptions;
using plix_test::ProgramResult;
using plix_test::read_file;
using plix_test::run_program;
using plix_test::run_tool;
using plix_test::tool_path;

namespace {

const char *const kTools[] = {"plixmask", "plixbind", "plixdistrib", "plixinfo", "plixps"};

std::string page_path(const std::string &tool)
{
  return std::string(PLIX_TEST_SOURCE_DIR) + "/../man/" + tool + ".1";
}

bool have(const char *program, const std::vector<std::string> &probe)
{
#ifdef _WIN32
  (void)program;
  (void)probe;
  return false;
#else
  return run_program(program, probe).status == 0;
#endif
}

TEST(ManPages, RenderWithoutWarnings)
{
  const bool groff = have("groff", {"-v"});
  const bool man = have("man", {"--version"});
  const bool mandoc = have("mandoc", {"-V"});
  if (!groff && !man && !mandoc)
    GTEST_SKIP() << "no man page formatter (groff, man, mandoc) is installed";
  // A locale the machine lacks would add a complaint of its own.
  ProgramOptions options;
  options.env = {{"LC_ALL", "C.UTF-8"}, {"MANWIDTH", "80"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}};
  for (const char *tool : kTools) {
    SCOPED_TRACE(tool);
    const std::string page = page_path(tool);
    ASSERT_FALSE(read_file(page).empty()) << page;
    if (groff) {
      // -t: the pages hold tables; -ww: every warning; -z: no output.
      ProgramResult r = run_program("groff", {"-t", "-man", "-Tutf8", "-ww", "-z", page}, options);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
    }
    if (man) {
      ProgramResult r = run_program("man", {"--warnings", "-l", page}, options);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_NE(r.out.find("EXIT STATUS"), std::string::npos);
      EXPECT_NE(r.out.find("EXAMPLES"), std::string::npos);
    }
    if (mandoc) {
      ProgramResult r = run_program("mandoc", {"-T", "lint", "-W", "warning", page}, options);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
  }
}

// An option is written in roff with escaped minus signs: --svg is \-\-svg.
std::string roff_option(const std::string &option)
{
  std::string out;
  for (char c : option)
    out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

TEST(ManPages, DocumentEveryOption)
{
  const std::regex option_word(R"((^|[\s\[])(--?[a-z][a-z-]*))");
  for (const char *tool : kTools) {
    SCOPED_TRACE(tool);
    const std::string page = read_file(page_path(tool));
    ProgramResult r = run_tool(tool, {"--help"});
    ASSERT_EQ(r.status, 0);
    std::set<std::string> options = {"--help"};
    const std::string &usage = r.out;
    for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option_word);
         it != std::sregex_iterator(); ++it)
      options.insert((*it)[2].str());
    EXPECT_GE(options.size(), 2u) << usage;
    for (const std::string &option : options) {
      // Each option has its own tagged paragraph.
      const std::string tagged = "\n.B " + roff_option(option);
      const std::string tagged_arg = "\n.BI " + roff_option(option) + " ";
      EXPECT_TRUE(page.find(tagged + "\n") != std::string::npos || page.find(tagged_arg) != std::string::npos)
          << option << " has no paragraph";
    }
    for (const char *section : {".SH SYNOPSIS", ".SH OPTIONS", ".SH EXIT STATUS", ".SH EXAMPLES"})
      EXPECT_NE(page.find(std::string("\n") + section + "\n"), std::string::npos) << section;
  }
}

// The text of a roff line as the reader sees it.
std::string unroff(const std::string &line)
{
  std::string out;
  for (size_t i = 0; i < line.size(); i++) {
    if (line[i] != '\\' || i + 1 >= line.size()) {
      out += line[i];
      continue;
    }
    const char c = line[++i];
    if (c == '-')
      out += '-';
    else if (c == 'e')
      out += '\\';
    else if (c == ' ')
      out += ' ';
    else if (c == '&') {
    } else if (c == '(' && i + 2 < line.size()) {
      const std::string name = line.substr(i + 1, 2);
      out += name == "ti" ? "~" : name == "dq" ? "\"" : "?";
      i += 2;
    } else {
      out += '\\';
      out += c;
    }
  }
  return out;
}

// Words of a command line, with double quotes grouping; false for anything
// that needs a shell (substitutions, pipes, redirections, loops).
bool split_command(const std::string &line, std::vector<std::string> &words)
{
  if (line.find_first_of("$|&;<>`'(") != std::string::npos)
    return false;
  words.clear();
  std::string word;
  bool in_word = false, quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (c == ' ' && !quoted) {
      if (in_word)
        words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word)
    words.push_back(word);
  return !quoted && !words.empty();
}

struct Example {
  std::vector<std::string> command;
  std::string output;
};

// Every "$ command" of the .EX blocks with the lines shown after it.
std::vector<Example> examples_of(const std::string &page)
{
  std::vector<Example> examples;
  std::istringstream in(page);
  bool inside = false, runnable = false;
  for (std::string line; std::getline(in, line);) {
    if (line == ".EX") {
      inside = true;
      runnable = false;
    } else if (line == ".EE") {
      inside = false;
    } else if (inside) {
      const std::string text = unroff(line);
      if (text.rfind("$ ", 0) == 0) {
        Example e;
        runnable = split_command(text.substr(2), e.command);
        if (runnable)
          examples.push_back(e);
      } else if (runnable) {
        examples.back().output += text + "\n";
      }
    }
  }
  return examples;
}

// Examples on a simulated machine must print exactly what the page shows
// (what goes to standard error first: the tools write it before their output).
TEST(ManPages, SyntheticExamplesAreRealOutput)
{
  size_t checked = 0;
  for (const char *tool : {"plixdistrib", "plixinfo"}) {
    SCOPED_TRACE(tool);
    for (const Example &e : examples_of(read_file(page_path(tool)))) {
      if (e.command[0] != tool)
        continue;
      std::vector<std::string> args(e.command.begin() + 1, e.command.end());
      // Only what prints a simulated machine; a drawing would be written
      // into the current folder.
      bool synthetic = false, writes = false;
      for (const std::string &a : args) {
        synthetic |= a == "--synthetic";
        writes |= a == "--svg";
      }
      if (!synthetic || writes)
        continue;
      std::string shown;
      for (const std::string &w : e.command)
        shown += w + " ";
      SCOPED_TRACE(shown);
      ProgramResult r = run_tool(tool, args);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err + r.out, e.output);
      checked++;
    }
  }
  EXPECT_GT(checked, 0u);
}

// The same examples anywhere, on the machine they describe given as a
// synthetic description, as the page suggests.
TEST(ManPages, PlixmaskExamplesOnTheSimulatedMachine)
{
  size_t checked = 0;
  for (const Example &e : examples_of(read_file(page_path("plixmask")))) {
    if (e.command[0] != "plixmask")
      continue;
    std::string shown;
    for (const std::string &w : e.command)
      shown += w + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> args = {"--synthetic", "sockets:2 cores:2 procs:2"};
    args.insert(args.end(), e.command.begin() + 1, e.command.end());
#ifdef _WIN32
    // Without a shell the two streams cannot be joined in their order.
    if (std::find(args.begin(), args.end(), "-v") != args.end())
      continue;
    ProgramResult r = run_tool("plixmask", args);
#else
    // Standard error joins standard output, unbuffered, so that verbose
    // messages come in the order the page shows.
    args.insert(args.begin(), {"-c", "exec \"$0\" \"$@\" 2>&1", tool_path("plixmask")});
    ProgramResult r = run_program("sh", args);
#endif
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, e.output);
    checked++;
  }
  EXPECT_GT(checked, 0u);
}

// plixmask always reads this machine: its examples run on the machine they
// describe, 2 sockets x 2 cores x 2 threads, mounted over
// /sys/devices/system in a private mount namespace (needs root).
TEST(ManPages, PlixmaskExamplesAreRealOutput)
{
#ifdef _WIN32
  GTEST_SKIP() << "plixmask reads the machine's own topology; no fixture machine on Windows";
#else
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root for a private mount namespace";
  if (run_program("unshare", {"-m", "true"}).status != 0)
    GTEST_SKIP() << "unshare -m does not work here";
  plix_test::MachineShape shape;
  shape.sockets = 2;
  shape.cores = 2;
  shape.threads = 2;
  const plix_test::SysfsFixture fixture(shape);
  size_t checked = 0;
  for (const Example &e : examples_of(read_file(page_path("plixmask")))) {
    if (e.command[0] != "plixmask")
      continue;
    std::string shown;
    for (const std::string &w : e.command)
      shown += w + " ";
    SCOPED_TRACE(shown);
    // Standard error joins standard output, unbuffered, so that verbose
    // messages come in the order the page shows.
    std::vector<std::string> args = {"-m",
                                     "sh",
                                     "-c",
                                     "root=$1; tool=$2; shift 2; mount --bind \"$root/sys/devices/system\" "
                                     "/sys/devices/system || exit 125; "
                                     "exec \"$tool\" \"$@\" 2>&1",
                                     "sh",
                                     fixture.root(),
                                     tool_path("plixmask")};
    args.insert(args.end(), e.command.begin() + 1, e.command.end());
    ProgramResult r = run_program("unshare", args);
    ASSERT_NE(r.status, 125) << "cannot mount the fixture: " << r.out << r.err;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, e.output);
    checked++;
  }
  EXPECT_GT(checked, 0u);
#endif
}

} // namespace
