// Runs a program as a child process and collects its exit status and both
// output streams. Used by the tests that exercise the tools as a user would.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace plix_test {

struct ProgramResult {
  int status = -1; // exit code; -1 if the program could not start or did not exit normally
  int signal = 0;  // the signal that ended it (POSIX), 0 otherwise
  std::string out; // everything written to standard output
  std::string err; // everything written to standard error (or why it could not start)
};

struct ProgramOptions {
  std::vector<std::pair<std::string, std::string>> env; // added or replaced
  std::vector<std::string> unset_env;                   // removed
  int timeout_seconds = 60;                             // killed past this
};

// `program` is a path; on POSIX a name without '/' is looked up in PATH.
ProgramResult run_program(const std::string &program, const std::vector<std::string> &args,
                          const ProgramOptions &options = {});

// PLIX_TEST_BIN_DIR + "/" + name (+ ".exe" on Windows).
std::string tool_path(const std::string &name);

// The tool `name` of this build run with args, both streams through unix_lines.
ProgramResult run_tool(const std::string &name, const std::vector<std::string> &args);

// The text with CR LF line ends turned into LF: the text streams of a
// Windows program end lines with CR LF.
std::string unix_lines(const std::string &text);

} // namespace plix_test
