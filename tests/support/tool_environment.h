// A tool of this build run in an environment of the test's choosing: only
// the launcher variables given are set, whatever the test's own environment
// holds, and PLIX_FSYS_ROOT names root or is removed. A test using it
// compiles utils/common/launcher-env.cpp in, for the list of variables.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/launcher-env.h"
#include "run_program.h"

namespace plix_test {

// Options under which a child sees, of the launcher variables, only those
// in env, whatever the test's own environment holds.
inline ProgramOptions launcher_options(const std::vector<std::pair<std::string, std::string>> &env)
{
  ProgramOptions options;
  for (const char *variable : launcher_env::kVariables) {
    bool given = false;
    for (const auto &kv : env)
      given |= kv.first == variable;
    if (!given)
      options.unset_env.push_back(variable);
  }
  options.env = env;
  return options;
}

inline ProgramResult run_tool_in(const std::string &name, const std::vector<std::string> &args,
                                 const std::string &root = "",
                                 const std::vector<std::pair<std::string, std::string>> &env = {})
{
  ProgramOptions options = launcher_options(env);
  if (!root.empty())
    options.env.push_back({"PLIX_FSYS_ROOT", root});
  else
    options.unset_env.push_back("PLIX_FSYS_ROOT");
  return run_program(tool_path(name), args, options);
}

} // namespace plix_test
