#include "cgroup.h"

#ifndef _WIN32

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace plix_test {

std::string read_text(const std::string &path)
{
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string first_line(const std::string &text)
{
  return text.substr(0, text.find('\n'));
}

bool write_text(const std::string &path, const std::string &text)
{
  std::ofstream out(path);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

namespace {

bool has_word(const std::string &list, const std::string &word)
{
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');)
    if (item == word)
      return true;
  return false;
}

std::vector<std::string> fields(const std::string &line)
{
  std::stringstream in(line);
  std::vector<std::string> out;
  for (std::string field; in >> field;)
    out.push_back(field);
  return out;
}

} // namespace

std::optional<CgroupHierarchy> find_cgroup_hierarchy(const std::string &controller)
{
  std::string v1_path;
  bool v2 = false;
  std::stringstream cgroups(read_text("/proc/self/cgroup"));
  for (std::string line; std::getline(cgroups, line);) {
    const size_t a = line.find(':'), b = line.find(':', a + 1);
    if (b == std::string::npos)
      continue;
    const std::string controllers = line.substr(a + 1, b - a - 1);
    if (line.substr(0, a) == "0" && controllers.empty())
      v2 = true;
    else if (has_word(controllers, controller))
      v1_path = line.substr(b + 1);
  }
  std::stringstream mounts(read_text("/proc/self/mountinfo"));
  for (std::string line; std::getline(mounts, line);) {
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
    const std::vector<std::string> f = fields(line);
    size_t dash = 5;
    while (dash < f.size() && f[dash] != "-")
      dash++;
    if (dash + 3 >= f.size())
      continue;
    const std::string &root = f[3], &mount_point = f[4], &type = f[dash + 1], &options = f[dash + 3];
    if (!v1_path.empty()) {
      if (type != "cgroup" || !has_word(options, controller))
        continue;
      // Only a mount of the whole hierarchy holds the cgroup at its own path.
      if (root != "/")
        return std::nullopt;
      return CgroupHierarchy{1, mount_point + v1_path};
    }
    if (v2 && type == "cgroup2" && root == "/") {
      const std::vector<std::string> offered = fields(read_text(mount_point + "/cgroup.controllers"));
      bool found = false;
      for (const std::string &name : offered)
        found = found || name == controller;
      if (!found || !write_text(mount_point + "/cgroup.subtree_control", "+" + controller))
        return std::nullopt;
      return CgroupHierarchy{2, mount_point};
    }
  }
  return std::nullopt;
}

Cgroup::Cgroup(const CgroupHierarchy &hierarchy, const std::string &name)
    : version_(hierarchy.version), dir_(hierarchy.parent + "/" + name)
{
  made_ = mkdir(dir_.c_str(), 0755) == 0;
}

Cgroup::~Cgroup()
{
  // The processes that joined it have all been waited for; the kernel may
  // take a moment to let the cgroup go.
  for (int attempt = 0; made_ && attempt < 50 && rmdir(dir_.c_str()) != 0 && errno == EBUSY; attempt++)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

bool Cgroup::set(const std::string &file, const std::string &value) const
{
  return write_text(dir_ + "/" + file, value);
}

std::string Cgroup::get(const std::string &file) const
{
  return first_line(read_text(dir_ + "/" + file));
}

ProgramResult run_in_cgroups(const std::vector<std::string> &dirs, const std::string &program,
                             const std::vector<std::string> &args, const ProgramOptions &options)
{
  std::vector<std::string> shell = {
      "-c",
      "n=$1; shift; while [ \"$n\" -gt 0 ]; do echo $$ > \"$1/cgroup.procs\" || exit " +
          std::to_string(kCannotJoinCgroup) +
          "; shift; n=$((n - 1)); done; "
          // A process that enters a job's cgroup may run on all of it. The
          // test's own narrower affinity (taskset, a CI runner's) must not
          // follow it in, and newer kernels keep a narrowed one across the
          // move: ask for every online processor, which the kernel cuts to
          // the cgroup's.
          "taskset -p -c \"$(cat /sys/devices/system/cpu/online)\" $$ >/dev/null 2>&1; exec \"$@\"",
      "sh", std::to_string(dirs.size())};
  shell.insert(shell.end(), dirs.begin(), dirs.end());
  shell.push_back(program);
  shell.insert(shell.end(), args.begin(), args.end());
  return run_program("sh", shell, options);
}

} // namespace plix_test

#endif // !_WIN32
