// The environment a child program is started with, shared by the POSIX and
// the Windows runner.
#pragma once

#include <string>
#include <vector>

#include "run_program.h"

namespace plix_test {

// "NAME=value" entries of the current environment with the options applied.
// `same_name` compares names (case-insensitively on Windows).
template <typename SameName>
std::vector<std::string> child_environment(const std::vector<std::string> &current,
                                           const ProgramOptions &options, SameName same_name)
{
  auto name_of = [](const std::string &entry) { return entry.substr(0, entry.find('=')); };
  auto overridden = [&](const std::string &name) {
    for (const auto &u : options.unset_env)
      if (same_name(u, name))
        return true;
    for (const auto &kv : options.env)
      if (same_name(kv.first, name))
        return true;
    return false;
  };
  std::vector<std::string> result;
  for (const auto &entry : current) {
    // Windows keeps per-drive entries like "=C:=C:\"; they have an empty name.
    if (!entry.empty() && entry[0] != '=' && overridden(name_of(entry)))
      continue;
    result.push_back(entry);
  }
  for (const auto &kv : options.env) {
    bool unset = false;
    for (const auto &u : options.unset_env)
      if (same_name(u, kv.first))
        unset = true;
    if (!unset)
      result.push_back(kv.first + "=" + kv.second);
  }
  return result;
}

} // namespace plix_test
