// Kernel files of a machine spoiled one at a time and a few at a time, and
// processors that go offline or online while the files are read: whatever
// the files say, every loaded tree has one level per type, passes the
// library's checker, holds each processor once, and its root holds exactly
// the processors loaded.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <algorithm>
#include <cerrno>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tree_builder.h"
#include "uneven_machines.h"

namespace {

// Every file that the discovery reads, and every directory above one,
// spoiled one way after another, one at a time and then a few at a time:
// any tree loads even.
TEST(UnevenMachines, EverySpoiledFileStillGivesAnEvenTree)
{
  const MemorySysfs machine = MemorySysfs::from_shape(two_nodes_three_caches());
  std::vector<std::string> paths;
  {
    MemorySysfs recorded = machine;
    recorded.record_reads();
    ASSERT_EQ(load_levels(recorded), kTwoNodesThreeCaches);
    for (const std::string &path : recorded.reads()) {
      if (std::find(paths.begin(), paths.end(), path) == paths.end())
        paths.push_back(path);
      for (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
           slash = path.rfind('/', slash - 1))
        if (std::find(paths.begin(), paths.end(), path.substr(0, slash)) == paths.end())
          paths.push_back(path.substr(0, slash));
    }
  }
  const std::vector<std::function<void(MemorySysfs &, const std::string &)>> spoils = {
      [](MemorySysfs &t, const std::string &p) { t.remove(p); },
      [](MemorySysfs &t, const std::string &p) { t.write(p, ""); },
      [](MemorySysfs &t, const std::string &p) { t.write(p, "garbage\n"); },
      [](MemorySysfs &t, const std::string &p) { t.write(p, "0\n"); },
      [](MemorySysfs &t, const std::string &p) { t.write(p, "1\n"); },
      [](MemorySysfs &t, const std::string &p) { t.write(p, "6\n"); },
      [](MemorySysfs &t, const std::string &p) { t.write(p, "ffffffff,ffffffff\n"); },
      [](MemorySysfs &t, const std::string &p) { t.write(p, "0-1023\n"); },
      [](MemorySysfs &t, const std::string &p) { t.write(p, "1-2,5\n"); },
  };
  // Also with every type merged where it brings no structure.
  auto load = [](MemorySysfs &tree) {
    for (bool keep_structure : {false, true}) {
      Context ctx;
      if (keep_structure)
        plix_topology_ignore_all_keep_structure(ctx);
      if (::testing::AssertionResult even = even_load(ctx, tree); !even)
        return even << (keep_structure ? " (keeping the structure)" : "");
    }
    return ::testing::AssertionSuccess();
  };
  // Insertion refuses nothing, with a message, as the records chosen nest.
  testing::internal::CaptureStderr();

  for (const std::string &path : paths)
    for (size_t s = 0; s < spoils.size(); s++) {
      MemorySysfs tree = machine;
      spoils[s](tree, path);
      EXPECT_TRUE(load(tree)) << path << ", spoiled by #" << s;
    }

  std::mt19937 random(20261222); // the same trees on every run
  for (int round = 0; round < 400; round++) {
    MemorySysfs tree = machine;
    std::string what;
    for (int n = 1 + round % 4; n > 0; n--) {
      const std::string &path = paths[random() % paths.size()];
      size_t s = random() % spoils.size();
      spoils[s](tree, path);
      what += path + " #" + std::to_string(s) + "; ";
    }
    EXPECT_TRUE(load(tree)) << what;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The seam over two trees of one machine, before and after processors went
// offline or online: each read goes to the tree that `after(n)` names for
// the n-th read of the load.
struct ChangingTree {
  MemorySysfs *trees[2];
  std::function<bool(unsigned)> after;
  unsigned reads = 0;

  MemorySysfs &now()
  {
    return *trees[after(reads) ? 1 : 0];
  }

  static long read_file(void *data, const char *path, char *buf, size_t cap)
  {
    auto *self = static_cast<ChangingTree *>(data);
    self->reads++;
    plix_sysfs_source_s source = self->now().source();
    return source.read_file(source.data, path, buf, cap);
  }
  static int list_dir(void *data, const char *path, void (*fn)(void *, const char *), void *arg)
  {
    auto *self = static_cast<ChangingTree *>(data);
    plix_sysfs_source_s source = self->now().source();
    return source.list_dir(source.data, path, fn, arg);
  }
  // Without directory handles: every file is read by its path, through read_file.
  plix_sysfs_source_s source()
  {
    return {this, read_file, list_dir, nullptr, nullptr, nullptr, nullptr};
  }
};

// Processors 6 and 7 taken offline, or brought online, at every point of a
// load: the files are read again, and the tree is the machine's before or
// after, never a mix. Taken offline and online again every few reads, the
// files never settle; the tree is still even.
TEST(UnevenMachines, ProcessorsChangingWhileTheFilesAreRead)
{
  MachineShape all = two_nodes_three_caches();
  MachineShape fewer = all;
  fewer.offline = {6, 7};
  MemorySysfs with_all = MemorySysfs::from_shape(all);
  MemorySysfs with_fewer = MemorySysfs::from_shape(fewer);
  // The kernel removes an offline processor's topology and caches.
  for (unsigned cpu : {6u, 7u}) {
    with_fewer.remove(cpu_file(cpu, "topology"));
    with_fewer.remove(cpu_file(cpu, "cache"));
  }
  const std::string levels[2] = {load_levels(with_all), load_levels(with_fewer)};
  ASSERT_EQ(levels[0], kTwoNodesThreeCaches);

  unsigned total = 0;
  {
    ChangingTree counting{{&with_all, &with_all}, [](unsigned) { return false; }};
    plix_sysfs_source_s source = counting.source();
    Context ctx;
    ctx.load_with([&](plix_topology_t t) { plix_linux_look_sysfs(t, &source); });
    total = counting.reads;
  }
  for (bool going_offline : {true, false}) {
    MemorySysfs *before = going_offline ? &with_all : &with_fewer;
    MemorySysfs *after = going_offline ? &with_fewer : &with_all;
    for (unsigned at = 0; at <= total; at++) {
      SCOPED_TRACE((going_offline ? "offline at read " : "online at read ") + std::to_string(at));
      ChangingTree tree{{before, after}, [at](unsigned n) { return n >= at; }};
      plix_sysfs_source_s source = tree.source();
      Context ctx;
      ASSERT_EQ(ctx.load_with([&](plix_topology_t t) { plix_linux_look_sysfs(t, &source); }), 0);
      EXPECT_TRUE(plix_test::loaded_consistently(ctx));
      plix_topology_check(ctx);
      const std::string got = plix_test::levels(ctx);
      EXPECT_TRUE(got == levels[0] || got == levels[1]) << got;
    }
  }
  for (unsigned period = 1; period < 40; period++) {
    SCOPED_TRACE("flapping every " + std::to_string(period) + " reads");
    ChangingTree tree{{&with_all, &with_fewer}, [period](unsigned n) { return n / period % 2 == 1; }};
    plix_sysfs_source_s source = tree.source();
    Context ctx;
    ASSERT_EQ(ctx.load_with([&](plix_topology_t t) { plix_linux_look_sysfs(t, &source); }), 0);
    EXPECT_TRUE(plix_test::loaded_consistently(ctx));
    plix_topology_check(ctx);
  }
}

} // namespace

#endif // !_WIN32
