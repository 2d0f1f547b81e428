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
  std::string stdin_file;                               // standard input (POSIX); else the null device
  // Linux: cgroup directories the child joins, in turn, before exec; it then
  // asks for every processor, which the kernel cuts to the cgroup's. A
  // cgroup that refuses it ends it with kCannotJoinCgroup (cgroup.h).
  std::vector<std::string> cgroups;
};

// `program` is a path; on POSIX a name without '/' is looked up in PATH.
ProgramResult run_program(const std::string &program, const std::vector<std::string> &args,
                          const ProgramOptions &options = {});

#ifndef _WIN32
struct ProgramStart {
  std::string program; // as for run_program
  std::vector<std::string> args;
  ProgramOptions options;
};

// Starts every program at the same moment: each child is forked and
// prepared (its environment, its cgroups) and held before exec until all
// are ready, then all are let go together. Results come in the order of
// starts, each as run_program gives it.
std::vector<ProgramResult> run_programs_together(const std::vector<ProgramStart> &starts);
#endif

// PLIX_TEST_BIN_DIR + "/" + name (+ ".exe" on Windows).
std::string tool_path(const std::string &name);

// The tool `name` of this build run with args, both streams through unix_lines.
ProgramResult run_tool(const std::string &name, const std::vector<std::string> &args);

// The text with CR LF line ends turned into LF: the text streams of a
// Windows program end lines with CR LF.
std::string unix_lines(const std::string &text);

} // namespace plix_test
