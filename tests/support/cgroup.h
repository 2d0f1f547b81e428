// Real cgroups for the tests that run the tools inside part of this machine,
// as in a container or a batch job (Linux). A test makes its own cgroup in a
// hierarchy where it may (v1, or v2 where the controller can be enabled),
// starts programs in it through a shell that joins it first, and removes it
// when done. It needs root and a writable hierarchy; where there is none,
// find_cgroup_hierarchy says so and the test skips.
#pragma once

#ifndef _WIN32

#include <optional>
#include <string>
#include <vector>

#include "run_program.h"

namespace plix_test {

// The whole text of a file; "" when it cannot be read.
std::string read_text(const std::string &path);

// The text up to the first newline.
std::string first_line(const std::string &text);

// Replaces the file's content with text; false when that fails.
bool write_text(const std::string &path, const std::string &text);

// A hierarchy where a test may make a cgroup of its own.
struct CgroupHierarchy {
  int version = 0;
  std::string parent; // the directory that holds the new cgroup
};

// The hierarchy carrying the controller ("cpuset", "cpu"): the v1 one where
// there is one, else v2 when it offers the controller (enabled below its
// top, which has no processes of its own to hinder it).
std::optional<CgroupHierarchy> find_cgroup_hierarchy(const std::string &controller);

// A cgroup made for a test and removed with it.
class Cgroup {
public:
  Cgroup(const CgroupHierarchy &hierarchy, const std::string &name);
  ~Cgroup();
  Cgroup(const Cgroup &) = delete;
  Cgroup &operator=(const Cgroup &) = delete;

  bool made() const
  {
    return made_;
  }
  int version() const
  {
    return version_;
  }
  const std::string &dir() const
  {
    return dir_;
  }
  bool set(const std::string &file, const std::string &value) const;
  std::string get(const std::string &file) const;

private:
  int version_;
  std::string dir_;
  bool made_ = false;
};

// The exit status of run_in_cgroups when the shell could not join a cgroup.
constexpr int kCannotJoinCgroup = 97;

// Runs program (a path, or a name looked up in PATH) with args in a shell
// that first joins each cgroup of dirs, in turn.
ProgramResult run_in_cgroups(const std::vector<std::string> &dirs, const std::string &program,
                             const std::vector<std::string> &args, const ProgramOptions &options = {});

} // namespace plix_test

#endif // !_WIN32
