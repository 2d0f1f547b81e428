// Child-process runner for the tool tests: what both platforms share. The
// runners themselves are run_program_posix.cpp and run_program_windows.cpp.
#include "run_program.h"

#include <string>
#include <vector>

namespace plix_test {

// The result contains a '/', so the POSIX run_program takes it as a path and does not search PATH.
// Whether the file exists shows only when it is run.
std::string tool_path(const std::string &name)
{
#ifdef _WIN32
  return std::string(PLIX_TEST_BIN_DIR) + "/" + name + ".exe";
#else
  return std::string(PLIX_TEST_BIN_DIR) + "/" + name;
#endif
}

std::string unix_lines(const std::string &text)
{
  std::string out;
  out.reserve(text.size());
  // Only a CR directly before an LF is dropped: "a\r\nb\rc" becomes "a\nb\rc", and "\r\r\n" keeps
  // its first CR.
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
      out += text[i];
  return out;
}

ProgramResult run_tool(const std::string &name, const std::vector<std::string> &args)
{
  // Runs with default options, so the tool inherits the environment of the test. The reason for a
  // failed start arrives in err like any other text.
  ProgramResult r = run_program(tool_path(name), args);
  r.out = unix_lines(r.out);
  r.err = unix_lines(r.err);
  return r;
}

} // namespace plix_test
