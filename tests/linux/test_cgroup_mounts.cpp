// Where the process's cgroups are found: a hierarchy at its usual mount
// point (a unified one at sys/fs/cgroup, v1 ones below it), when the seam
// says a cgroup file system of its version is there, without reading
// mountinfo; every other layout through mountinfo. Either way the limits are
// the same.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <linux/magic.h>

#include <algorithm>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "linux/cgroup.h"
#include "memory_sysfs.h"
#include "sysfs_fixture.h"
#include "tree_builder.h"

namespace {

using plix_test::CgroupShape;
using plix_test::MachineShape;
using plix_test::MemorySysfs;

MachineShape in_cgroups(unsigned version, const std::string &path, std::vector<CgroupShape> cgroups,
                        const std::string &mount_root = "/")
{
  MachineShape shape;
  shape.cores = 4;
  shape.cgroup_version = version;
  shape.cgroup_path = path;
  shape.cgroup_mount_root = mount_root;
  shape.cgroups = std::move(cgroups);
  return shape;
}

struct Limits {
  std::string cpus, mems;
  double quota;
  bool operator==(const Limits &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Limits &l)
{
  return out << "cpus " << l.cpus << ", mems " << l.mems << ", quota " << l.quota;
}

// What the kernel's statfs says of the tree's usual mount points, on a
// machine whose hierarchies of version *data (1 or 2) are mounted there:
// the unified one at sys/fs/cgroup, or v1 ones below a tmpfs there.
long usual_type(void *data, const char *path)
{
  const long version = *static_cast<long *>(data);
  const std::string p(path);
  if (p == "sys/fs/cgroup")
    return version == 2 ? CGROUP2_SUPER_MAGIC : TMPFS_MAGIC;
  if (version == 1 && (p == "sys/fs/cgroup/cpuset" || p == "sys/fs/cgroup/cpu,cpuacct"))
    return CGROUP_SUPER_MAGIC;
  return -1;
}

struct Read {
  Limits limits;
  bool read_mountinfo;
};

// The limits through the tree's seam (whose reads are then recorded), one
// that tells file systems apart as a machine of cgroup version `usual`
// would (usual_type), or (0) one that cannot tell.
Read read_limits(MemorySysfs &memory, long usual)
{
  plix_sysfs_source_s inner = memory.source();
  // fs_type gets the seam's data: a seam of its own that forwards the rest.
  struct Typed {
    plix_sysfs_source_s inner;
    long type;
  } typed{inner, usual};
  plix_sysfs_source_s source = inner;
  if (usual) {
    source.data = &typed;
    source.read_file = [](void *d, const char *p, char *b, size_t c) {
      const auto *t = static_cast<Typed *>(d);
      return t->inner.read_file(t->inner.data, p, b, c);
    };
    source.open_dir = [](void *d, int dir, const char *p) {
      const auto *t = static_cast<Typed *>(d);
      return t->inner.open_dir(t->inner.data, dir, p);
    };
    source.close_dir = [](void *d, int dir) {
      const auto *t = static_cast<Typed *>(d);
      t->inner.close_dir(t->inner.data, dir);
    };
    source.list_dir = nullptr;
    source.read_at = nullptr;
    source.list_at = nullptr;
    source.read_link = nullptr;
    source.fs_type = [](void *d, const char *p) { return usual_type(&static_cast<Typed *>(d)->type, p); };
  }
  memory.record_reads();
  plix__cgroup_limits got;
  plix__cgroup_read(&source, &got);
  const std::vector<std::string> &reads = memory.reads();
  Read out;
  out.limits = {got.has_cpus ? plix_test::cpu_list(got.cpus) : "all",
                got.has_mems ? plix_test::cpu_list(got.mems) : "all", got.cpu_quota};
  out.read_mountinfo = std::find(reads.begin(), reads.end(), "proc/self/mountinfo") != reads.end();
  return out;
}

TEST(CgroupMounts, UsualMountPointsGiveWhatMountinfoGives)
{
  struct Case {
    const char *name;
    MachineShape shape;
    Limits limits;
    bool read_mountinfo; // by a seam that tells file systems apart
  };
  const std::vector<Case> cases = {
      {"v2 at the top", in_cgroups(2, "/", {{"", "0-3", "0", ""}}), {"0-3", "0", -1}, false},
      {"v2 nested cgroups, the parent's quota",
       in_cgroups(2, "/job/step", {{"job", "", "", "150000 100000"}, {"job/step", "1-2", "0", "max 100000"}}),
       {"1-2", "0", 1.5},
       false},
      {"v2 path with doubled and trailing slashes",
       in_cgroups(2, "//job/", {{"job", "2", "0", ""}}),
       {"2", "0", -1},
       false},
      {"v2 mount of a container's cgroup alone",
       in_cgroups(2, "/docker/abc", {{"", "3", "0", "300000 100000"}}, "/docker/abc"),
       {"3", "0", 3},
       true},
      {"v2 mount whose root does not hold the cgroup",
       in_cgroups(2, "/docker/abc", {{"", "3", "0", ""}}, "/docker/other"),
       {"all", "all", -1},
       true},
      {"v1 at the top", in_cgroups(1, "/", {{"", "0-3", "0", "-1 100000"}}), {"0-3", "0", -1}, false},
      {"v1 nested cgroups",
       in_cgroups(1, "/user/job", {{"user", "1,3", "0", ""}, {"user/job", "", "", "100000 100000"}}),
       {"1,3", "0", 1},
       false},
      {"v1 mounts of a container's cgroup alone",
       in_cgroups(1, "/docker/abc", {{"", "1", "0", "200000 100000"}}, "/docker/abc"),
       {"1", "0", 2},
       true},
      {"no cgroup files", in_cgroups(0, "/", {}), {"all", "all", -1}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MemorySysfs plain = MemorySysfs::from_shape(c.shape), typed = MemorySysfs::from_shape(c.shape);
    const Read found = read_limits(plain, 0);
    EXPECT_EQ(found.limits, c.limits);
    EXPECT_EQ(found.read_mountinfo, c.shape.cgroup_version != 0);
    const Read fast = read_limits(typed, c.shape.cgroup_version);
    EXPECT_EQ(fast.limits, c.limits);
    EXPECT_EQ(fast.read_mountinfo, c.read_mountinfo);
  }
}

// Hybrid: v1 hierarchies for the controllers, v2 only beside them
// (sys/fs/cgroup/unified, below a tmpfs). A process whose controllers are
// all on v2 there is found through mountinfo.
TEST(CgroupMounts, UnifiedBesideV1IsFoundThroughMountinfo)
{
  MemorySysfs memory = MemorySysfs::from_shape(in_cgroups(1, "/job", {{"job", "2-3", "0", ""}}));
  memory.write("proc/self/cgroup", "0::/job\n");
  memory.write("sys/fs/cgroup/unified/job/cpuset.cpus.effective", "1\n");
  for (long usual : {0L, 1L}) {
    const Read got = read_limits(memory, usual);
    EXPECT_EQ(got.limits, (Limits{"1", "all", -1}));
    EXPECT_TRUE(got.read_mountinfo);
  }
}

// A hierarchy at its usual place needs no mountinfo: a missing or broken
// one changes nothing there. Nor does a usual place that is a cgroup file
// system of the other version, or none, mislead.
TEST(CgroupMounts, UsualMountPointsNeedNoMountinfo)
{
  for (unsigned version : {1u, 2u}) {
    for (const char *mountinfo : std::initializer_list<const char *>{"", "garbage\n", nullptr}) {
      SCOPED_TRACE(std::to_string(version) + (mountinfo ? std::string(", mountinfo ") + mountinfo : ""));
      MemorySysfs memory =
          MemorySysfs::from_shape(in_cgroups(version, "/job", {{"job", "1", "0", "50000 100000"}}));
      if (mountinfo)
        memory.write("proc/self/mountinfo", mountinfo);
      else
        memory.remove("proc/self/mountinfo");
      EXPECT_EQ(read_limits(memory, version).limits, (Limits{"1", "0", 0.5}));
      EXPECT_EQ(read_limits(memory, 3 - version).limits, (Limits{"all", "all", -1}));
      EXPECT_EQ(read_limits(memory, 0).limits, (Limits{"all", "all", -1}));
    }
  }
}

} // namespace

#endif // !_WIN32
