// Where the process's cgroups are found: a unified hierarchy at its usual
// mount point, when the seam says a cgroup2 file system is there, without
// reading mountinfo; every other layout through mountinfo. Either way the
// limits are the same.
#include <gtest/gtest.h>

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

// What the kernel's statfs says of the tree's sys/fs/cgroup: fs_type's data
// is the type, or -1 for none.
long fixed_type(void *data, const char *path)
{
  return std::string(path) == "sys/fs/cgroup" ? *static_cast<long *>(data) : -1;
}

struct Read {
  Limits limits;
  bool read_mountinfo;
};

// The limits through the tree's seam (whose reads are then recorded), told (fs_type) the type of its
// sys/fs/cgroup, or (type 0) with a seam that cannot tell.
Read read_limits(MemorySysfs &memory, long type)
{
  plix_sysfs_source_s inner = memory.source();
  // fs_type gets the seam's data: a seam of its own that forwards the rest.
  struct Typed {
    plix_sysfs_source_s inner;
    long type;
  } typed{inner, type};
  plix_sysfs_source_s source = inner;
  if (type) {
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
    source.fs_type = [](void *d, const char *p) { return fixed_type(&static_cast<Typed *>(d)->type, p); };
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

constexpr long kCgroup2 = CGROUP2_SUPER_MAGIC;
constexpr long kTmpfs = TMPFS_MAGIC;

TEST(CgroupMounts, UsualMountPointGivesWhatMountinfoGives)
{
  struct Case {
    const char *name;
    MachineShape shape;
    long type; // of sys/fs/cgroup, as statfs would say
    Limits limits;
    bool read_mountinfo; // with that type
  };
  const std::vector<Case> cases = {
      {"v2 at the top", in_cgroups(2, "/", {{"", "0-3", "0", ""}}), kCgroup2, {"0-3", "0", -1}, false},
      {"v2 nested cgroups, the parent's quota",
       in_cgroups(2, "/job/step", {{"job", "", "", "150000 100000"}, {"job/step", "1-2", "0", "max 100000"}}),
       kCgroup2,
       {"1-2", "0", 1.5},
       false},
      {"v2 path with doubled and trailing slashes",
       in_cgroups(2, "//job/", {{"job", "2", "0", ""}}),
       kCgroup2,
       {"2", "0", -1},
       false},
      {"v2 mount of a container's cgroup alone",
       in_cgroups(2, "/docker/abc", {{"", "3", "0", "300000 100000"}}, "/docker/abc"),
       kCgroup2,
       {"3", "0", 3},
       true},
      {"v2 mount whose root does not hold the cgroup",
       in_cgroups(2, "/docker/abc", {{"", "3", "0", ""}}, "/docker/other"),
       kCgroup2,
       {"all", "all", -1},
       true},
      {"v1 below a tmpfs",
       in_cgroups(1, "/user/job", {{"user/job", "1,3", "0", "100000 100000"}}),
       kTmpfs,
       {"1,3", "0", 1},
       true},
      {"no cgroup files", in_cgroups(0, "/", {}), kCgroup2, {"all", "all", -1}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MemorySysfs plain = MemorySysfs::from_shape(c.shape), typed = MemorySysfs::from_shape(c.shape);
    const Read found = read_limits(plain, 0);
    EXPECT_EQ(found.limits, c.limits);
    EXPECT_EQ(found.read_mountinfo, c.shape.cgroup_version != 0);
    const Read fast = read_limits(typed, c.type);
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
  for (long type : {0L, kTmpfs}) {
    const Read got = read_limits(memory, type);
    EXPECT_EQ(got.limits, (Limits{"1", "all", -1}));
    EXPECT_TRUE(got.read_mountinfo);
  }
}

// On a unified hierarchy at its usual place, mountinfo is not needed at all:
// a missing or broken one changes nothing.
TEST(CgroupMounts, UsualMountPointNeedsNoMountinfo)
{
  for (const char *mountinfo : std::initializer_list<const char *>{"", "garbage\n", nullptr}) {
    MemorySysfs memory = MemorySysfs::from_shape(in_cgroups(2, "/job", {{"job", "1", "0", "50000 100000"}}));
    if (mountinfo)
      memory.write("proc/self/mountinfo", mountinfo);
    else
      memory.remove("proc/self/mountinfo");
    EXPECT_EQ(read_limits(memory, kCgroup2).limits, (Limits{"1", "0", 0.5}));
    EXPECT_EQ(read_limits(memory, 0).limits, (Limits{"all", "all", -1}));
  }
}

} // namespace
