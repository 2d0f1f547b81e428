// Linux memory placement. On machines this one is not (the eight-node
// capture, and the same machine with its last node numbered 1023), a
// recording double of the kernel's calls shows exactly what each call asks:
// mode, node mask as the kernel reads it, mask size, flags. On this machine,
// the kernel itself, read back by /proc.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <linux/mempolicy.h>
#include <sys/mman.h>
#include <unistd.h>

#include "core/os.h"
#include "linux/mempolicy-calls.h"
#include "linux/sysfs.h"
#include "memory_sysfs.h"
#include "read_file.h"
#include "tree_builder.h"

using plix_test::Context;
using plix_test::cpu_list;
using plix_test::cpus;
using plix_test::MemorySysfs;
using plix_test::read_file;

namespace {

// The path is built from PLIX_TEST_SOURCE_DIR, so it does not depend on the directory the tests
// run in. machine() reads the file anew for each load.
const std::string kCapture = std::string(PLIX_TEST_SOURCE_DIR) + "/captures/amd-epyc-2s-nps4-described";

// The nodes of a mask as the kernel reads it: maxnode - 1 bits.
std::string kernel_nodes(const unsigned long *mask, unsigned long maxnode)
{
  // A null mask prints as NULL and an empty one as an empty list, so a test can tell the two
  // apart.
  if (!mask)
    return "NULL";
  plix_cpuset_t set;
  plix_cpuset_zero(&set);
  // With maxnode 1025 this gives 1024 bits, nodes 0 to 1023. A maxnode of 0 is kept at 0, as the
  // unsigned subtraction would wrap to a huge count.
  const unsigned long bits = maxnode ? maxnode - 1 : 0;
  // The second bound keeps the node within what a plix_cpuset_t can hold, whatever size the caller
  // gave. With 64-bit longs node 1023 is bit 63 of word 15.
  for (unsigned long node = 0; node < bits && node < PLIX_CPUSET_MAX_CPUS; node++)
    if (mask[node / (8 * sizeof(long))] & (1UL << (node % (8 * sizeof(long)))))
      plix_cpuset_set(&set, (unsigned)node);
  return cpu_list(set);
}

// Each call as one line, and what the next calls answer.
struct Recorder {
  // The lines add up over the whole test, so a test that compares them case by case clears them
  // before each case.
  std::vector<std::string> calls;
  // A positive value stands for the count of pages that could not be moved, which migrate_pages
  // returns without an error.
  long result = 0; // what every call returns
  // The call that fails instead, with -1 and errno set to error ("" for none).
  std::string failing;
  int error = 0;
  // get_mempolicy's answer, for every address but those of differ_at
  int mode = MPOL_DEFAULT;
  // Node numbers, held in the library's set type; rec_get_mempolicy turns them into the kernel's
  // words of bits.
  plix_cpuset_t nodes{};
  const void *differ_at = nullptr;
  // move_pages' status for each page asked, in turn
  std::vector<int> status;
  // The addresses themselves, kept apart from the lines in calls because they change from run to
  // run.
  std::vector<void *> pages_asked;
};

// The doubles have the signatures of the kernel's calls, with no room for a context pointer, so
// they find their test's Recorder here. It is set by Recorded::load and null between tests; a
// double called then would dereference null.
Recorder *recorder;

// Each double records its line first and returns through here last, so a call that is made to fail
// still shows in the list. The name is compared by content and must be spelled as in
// Recorder::failing.
long answer(const char *call)
{
  if (recorder->failing == call) {
    errno = recorder->error;
    return -1;
  }
  return recorder->result;
}

// Takes unsigned long so that modes, flags, pids and sizes all print as plain decimals; signed
// arguments are cast at the call.
std::string number(unsigned long value)
{
  return std::to_string(value);
}

// The line reads mode, nodes, maxnode: MPOL_BIND, which is 2, on nodes 0, 2 and 5 gives
// "set_mempolicy 2 0,2,5 1025".
long rec_set_mempolicy(int mode, const unsigned long *mask, unsigned long maxnode)
{
  recorder->calls.push_back("set_mempolicy " + number((unsigned long)mode) + " " +
                            kernel_nodes(mask, maxnode) + " " + number(maxnode));
  return answer("set_mempolicy");
}

// The address is recorded only as addr or NULL, so the expected lines hold in every run. Mode and
// mask are filled in even when the call is set to fail.
long rec_get_mempolicy(int *mode, unsigned long *mask, unsigned long maxnode, void *addr, unsigned long flags)
{
  recorder->calls.push_back("get_mempolicy " + number(maxnode) + (addr ? " addr" : " NULL") + " " +
                            number(flags));
  *mode = addr && addr == recorder->differ_at ? MPOL_BIND : recorder->mode;
  // Clears just the bits that maxnode covers, rounded up to bytes: 1025 gives (1024 + 7) / 8 = 128
  // bytes. Whatever the caller's buffer held before cannot pass for an answer.
  std::memset(mask, 0, (maxnode - 1 + 7) / 8);
  // The same maxnode - 1 rule as in kernel_nodes, written as an addition so that nothing can wrap.
  for (unsigned node = 0; node + 1 < maxnode && node < PLIX_CPUSET_MAX_CPUS; node++)
    if (plix_cpuset_isset(&recorder->nodes, node))
      mask[node / (8 * sizeof(long))] |= 1UL << (node % (8 * sizeof(long)));
  return answer("get_mempolicy");
}

// The address is left out of the line; the length alone shows how far a range was widened.
long rec_mbind(void *, unsigned long len, int mode, const unsigned long *mask, unsigned long maxnode,
               unsigned flags)
{
  recorder->calls.push_back("mbind " + number(len) + " " + number((unsigned long)mode) + " " +
                            kernel_nodes(mask, maxnode) + " " + number(maxnode) + " " + number(flags));
  return answer("mbind");
}

// Both masks share one maxnode. The arrow separates the nodes that pages leave from those they go
// to.
long rec_migrate_pages(int pid, unsigned long maxnode, const unsigned long *old_nodes,
                       const unsigned long *new_nodes)
{
  recorder->calls.push_back("migrate_pages " + number((unsigned long)pid) + " " + number(maxnode) + " " +
                            kernel_nodes(old_nodes, maxnode) + " -> " + kernel_nodes(new_nodes, maxnode));
  return answer("migrate_pages");
}

// A null nodes array asks where the pages are instead of moving them. Pages beyond the prepared
// statuses answer -ENOENT, the kernel's word for a page that is not present.
long rec_move_pages(int pid, unsigned long count, void **pages, const int *nodes, int *status, int flags)
{
  recorder->calls.push_back("move_pages " + number((unsigned long)pid) + " " + number(count) +
                            (nodes ? " nodes " : " NULL ") + number((unsigned long)flags));
  for (unsigned long i = 0; i < count; i++) {
    recorder->pages_asked.push_back(pages[i]);
    status[i] = i < recorder->status.size() ? recorder->status[i] : -ENOENT;
  }
  return answer("move_pages");
}

// The entries are matched to the members of plix__mempolicy_calls by position, so their order must
// follow that struct.
const plix__mempolicy_calls kRecording = {rec_set_mempolicy, rec_get_mempolicy, rec_mbind, rec_migrate_pages,
                                          rec_move_pages};

// The capture, or the capture with its node 7 numbered 1023.
MemorySysfs machine(bool node_1023)
{
  MemorySysfs tree = MemorySysfs::from_capture(read_file(kCapture));
  if (node_1023) {
    // The three files are copied before node7 is removed, since they are read from the same tree.
    // Their content is unchanged: the eighth entry of each distance row now belongs to node 1023.
    const std::string from = "sys/devices/system/node/node7/", to = "sys/devices/system/node/node1023/";
    for (const char *file : {"cpumap", "meminfo", "distance"})
      tree.write(to + file, *tree.file(from + file));
    tree.remove("sys/devices/system/node/node7");
    // The online list must name the new number too, or it would disagree with the directories.
    tree.write("sys/devices/system/node/online", "0-6,1023\n");
  }
  return tree;
}

// The machine loaded, its placement through the recording double.
struct Recorded : ::testing::Test {
  Recorder rec;
  Context ctx;
  MemorySysfs tree;

  // May be called again in one test: SetUp loads the plain capture, and NodeNumber1023 then loads
  // the renumbered one into the same context.
  void load(bool node_1023 = false)
  {
    tree = machine(node_1023);
    plix_sysfs_source_s source = tree.source();
    ASSERT_EQ(ctx.load_with([&](plix_topology_t t) { plix_linux_look_sysfs(t, &source); }), 0);
    // The operations are the real ones of this system, so the library's own code runs down to the
    // last step. Only the table of kernel calls below them is replaced, and nodes this machine
    // lacks are never asked of its kernel.
    ctx->membind_ops = plix__os_membind_ops();
    ctx->mempolicy_calls = &kRecording;
    recorder = &rec;
  }
  void SetUp() override
  {
    load();
  }
  // Clears the pointer before the fixture, and the Recorder in it, goes away.
  void TearDown() override
  {
    recorder = nullptr;
  }
};

// Sets every bit of the set, far beyond the nodes of the machine. The library has to cut it down:
// the tests expect 0-7 in the kernel's mask.
plix_nodeset_t all()
{
  plix_nodeset_t set;
  plix_cpuset_fill(&set);
  return set;
}

// Checks what the other tests build on: eight allowed nodes, and a distance table with a near pair
// and a far one.
TEST_F(Recorded, TheMachine)
{
  plix_nodeset_t allowed;
  ASSERT_EQ(plix_topology_get_allowed_nodeset(ctx, &allowed), 0);
  EXPECT_EQ(cpu_list(allowed), "0-7");
  EXPECT_EQ(plix_get_node_distance(ctx, 0, 1), 11);
  EXPECT_EQ(plix_get_node_distance(ctx, 5, 2), 32);
}

// The numbers are the kernel's modes: 0 default, 1 preferred, 2 bind, 3 interleave. The size is
// 1025 for 1024 nodes, because the kernel reads one bit less than it is told. Migration starts
// from the allowed nodes that are not targets: 0-7 without 0, 2 and 5 leaves 1,3-4,6-7. A
// preferred policy keeps only its lowest node, so for 2 and 5 even node 5 is a source.
TEST_F(Recorded, ProcessAndThreadPolicies)
{
  struct Case {
    const char *name;
    plix_nodeset_t nodes;
    plix_membind_policy_t policy;
    int flags;
    std::vector<std::string> calls;
  } cases[] = {
      {"bind, sparse",
       cpus({0, 2, 5}),
       PLIX_MEMBIND_BIND,
       PLIX_MEMBIND_THREAD,
       {"set_mempolicy 2 0,2,5 1025"}},
      {"interleave, sparse", cpus({0, 2, 5}), PLIX_MEMBIND_INTERLEAVE, 0, {"set_mempolicy 3 0,2,5 1025"}},
      {"preferred: the lowest",
       cpus({2, 5}),
       PLIX_MEMBIND_PREFERRED,
       PLIX_MEMBIND_PROCESS,
       {"set_mempolicy 1 2 1025"}},
      {"full set: every node", all(), PLIX_MEMBIND_BIND, 0, {"set_mempolicy 2 0-7 1025"}},
      {"default", cpus({}), PLIX_MEMBIND_DEFAULT, 0, {"set_mempolicy 0 NULL 0"}},
      {"migrate: from the other nodes only",
       cpus({0, 2, 5}),
       PLIX_MEMBIND_BIND,
       PLIX_MEMBIND_PROCESS | PLIX_MEMBIND_MIGRATE,
       {"set_mempolicy 2 0,2,5 1025", "migrate_pages 0 1025 1,3-4,6-7 -> 0,2,5"}},
      {"migrate without a flag is the process's",
       cpus({2, 5}),
       PLIX_MEMBIND_PREFERRED,
       PLIX_MEMBIND_MIGRATE,
       {"set_mempolicy 1 2 1025", "migrate_pages 0 1025 0-1,3-7 -> 2"}},
      {"migrate onto every node: nothing to move",
       all(),
       PLIX_MEMBIND_INTERLEAVE,
       PLIX_MEMBIND_MIGRATE,
       {"set_mempolicy 3 0-7 1025"}},
      {"migrate with default: nowhere to move to",
       cpus({}),
       PLIX_MEMBIND_DEFAULT,
       PLIX_MEMBIND_MIGRATE,
       {"set_mempolicy 0 NULL 0"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    rec.calls.clear();
    EXPECT_EQ(plix_set_membind(ctx, &c.nodes, c.policy, c.flags), 0);
    // Compares the whole list in order, so an extra call, a missing one or a migration before the
    // policy is set all fail.
    EXPECT_EQ(rec.calls, c.calls);
  }
}

TEST_F(Recorded, NodeNumber1023)
{
  // Node 1023 is the last bit of a 1024-bit mask. With a size of 1024 instead of 1025 the kernel
  // would not read it, and the first call would show an empty node list.
  load(true);
  const plix_nodeset_t nodes = cpus({1023}), both = cpus({6, 1023});
  ASSERT_EQ(plix_set_membind(ctx, &nodes, PLIX_MEMBIND_BIND, 0), 0);
  ASSERT_EQ(plix_set_membind(ctx, &both, PLIX_MEMBIND_BIND, PLIX_MEMBIND_MIGRATE), 0);
  const std::vector<std::string> calls = {"set_mempolicy 2 1023 1025", "set_mempolicy 2 6,1023 1025",
                                          "migrate_pages 0 1025 0-5 -> 6,1023"};
  EXPECT_EQ(rec.calls, calls);
  // Now the way back: the recorder sets bits 0 and 1023 in the kernel's mask, and the library must
  // find both.
  rec.mode = MPOL_INTERLEAVE;
  rec.nodes = cpus({0, 1023});
  plix_nodeset_t got;
  plix_membind_policy_t policy;
  ASSERT_EQ(plix_get_membind(ctx, &got, &policy, 0), 0);
  EXPECT_EQ(cpu_list(got), "0,1023");
  // Distances are looked up by node number, not by position among the eight nodes.
  EXPECT_EQ(plix_get_node_distance(ctx, 1023, 6), 11);
}

TEST_F(Recorded, MigrationThatCannotBeDone)
{
  const plix_nodeset_t nodes = cpus({0});
  errno = 0;
  // migrate_pages moves the pages of a whole process, so a request for one thread is refused. The
  // refusal comes before any call: the policy is not set either.
  EXPECT_EQ(plix_set_membind(ctx, &nodes, PLIX_MEMBIND_BIND, PLIX_MEMBIND_THREAD | PLIX_MEMBIND_MIGRATE), -1);
  EXPECT_EQ(errno, ENOSYS);
  EXPECT_TRUE(rec.calls.empty());
  // Pages that stayed: only strict says so.
  rec.result = 3;
  EXPECT_EQ(plix_set_membind(ctx, &nodes, PLIX_MEMBIND_BIND, PLIX_MEMBIND_MIGRATE), 0);
  errno = 0;
  // The count of 3 is not an error to the kernel and leaves errno alone, so the EIO is the
  // library's own.
  EXPECT_EQ(plix_set_membind(ctx, &nodes, PLIX_MEMBIND_BIND, PLIX_MEMBIND_MIGRATE | PLIX_MEMBIND_STRICT), -1);
  EXPECT_EQ(errno, EIO);
}

// Mode flags are taken off before the mode is compared, so interleave with MPOL_F_STATIC_NODES
// reads as interleave. Modes that bind to no node come back as default with all the allowed nodes,
// 0-7. An unknown mode is an error rather than a guess.
TEST_F(Recorded, ReadingPolicies)
{
  struct Case {
    const char *name;
    int mode;
    plix_nodeset_t nodes;
    int result; // 0, or the errno of a refusal
    plix_membind_policy_t policy;
    const char *read;
  } cases[] = {
      {"bind", MPOL_BIND, cpus({0, 2, 5}), 0, PLIX_MEMBIND_BIND, "0,2,5"},
      {"interleave with a mode flag", MPOL_INTERLEAVE | MPOL_F_STATIC_NODES, cpus({2, 5}), 0,
       PLIX_MEMBIND_INTERLEAVE, "2,5"},
      {"preferred", MPOL_PREFERRED, cpus({5}), 0, PLIX_MEMBIND_PREFERRED, "5"},
      {"preferred without a node is local", MPOL_PREFERRED, cpus({}), 0, PLIX_MEMBIND_DEFAULT, "0-7"},
      {"preferred of many", MPOL_PREFERRED_MANY, cpus({1, 2}), 0, PLIX_MEMBIND_PREFERRED, "1-2"},
      {"default", MPOL_DEFAULT, cpus({}), 0, PLIX_MEMBIND_DEFAULT, "0-7"},
      {"local", MPOL_LOCAL, cpus({}), 0, PLIX_MEMBIND_DEFAULT, "0-7"},
      {"weighted interleave", 6, cpus({0, 1}), 0, PLIX_MEMBIND_INTERLEAVE, "0-1"},
      {"a mode of a later kernel", 7, cpus({0}), ENOSYS, PLIX_MEMBIND_DEFAULT, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    rec.calls.clear();
    rec.mode = c.mode;
    rec.nodes = c.nodes;
    plix_nodeset_t nodes;
    plix_membind_policy_t policy = PLIX_MEMBIND_DEFAULT;
    errno = 0;
    const int ret = plix_get_membind(ctx, &nodes, &policy, PLIX_MEMBIND_THREAD);
    // A null address with flags 0 asks for the policy of the calling thread; one call is enough.
    EXPECT_EQ(rec.calls, std::vector<std::string>{"get_mempolicy 1025 NULL 0"});
    if (c.result) {
      EXPECT_EQ(ret, -1);
      EXPECT_EQ(errno, c.result);
      // After a refusal there is no policy or node set to compare.
      continue;
    }
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(policy, c.policy);
    EXPECT_EQ(cpu_list(nodes), c.read);
  }
}

// Ranges are widened to whole pages before the kernel sees them.
TEST_F(Recorded, Ranges)
{
  const size_t page = plix__os_page_size();
  // The mapping is real, as the library works with true page addresses, but the binding calls go
  // to the recorder and change nothing in it.
  char *base = static_cast<char *>(
      mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  const plix_nodeset_t nodes = cpus({0, 2, 5});
  const std::string two_pages = std::to_string(2 * page);
  struct Case {
    const char *name;
    // In bytes from base. Offset 5 with a length of one page ends 5 bytes into the second page, so
    // two pages are bound; offset page - 1 with length 2 touches the last byte of one page and the
    // first of the next.
    size_t offset, len;
    plix_membind_policy_t policy;
    // In the recorded line strict shows as 1 and strict with migrate as 3, the kernel's
    // MPOL_MF_STRICT and MPOL_MF_MOVE. Default becomes mode 4, MPOL_LOCAL, with no mask.
    int flags;
    std::string call;
  } cases[] = {
      {"unaligned start and end", 5, page, PLIX_MEMBIND_BIND, 0, "mbind " + two_pages + " 2 0,2,5 1025 0"},
      {"strict", 0, 1, PLIX_MEMBIND_INTERLEAVE, PLIX_MEMBIND_STRICT,
       "mbind " + std::to_string(page) + " 3 0,2,5 1025 1"},
      {"migrate", page - 1, 2, PLIX_MEMBIND_PREFERRED, PLIX_MEMBIND_MIGRATE | PLIX_MEMBIND_STRICT,
       "mbind " + two_pages + " 1 0 1025 3"},
      {"default is local", page, page, PLIX_MEMBIND_DEFAULT, 0,
       "mbind " + std::to_string(page) + " 4 NULL 0 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    rec.calls.clear();
    EXPECT_EQ(plix_set_area_membind(ctx, base + c.offset, c.len, &nodes, c.policy, c.flags), 0);
    EXPECT_EQ(rec.calls, std::vector<std::string>{c.call});
  }

  // Every page of the range is asked; one of another policy makes the whole unclear.
  rec.calls.clear();
  rec.mode = MPOL_BIND;
  rec.nodes = cpus({2});
  plix_nodeset_t got;
  plix_membind_policy_t policy;
  // Bytes 1 to 2 * page reach one byte into the third page, hence three calls.
  ASSERT_EQ(plix_get_area_membind(ctx, base + 1, 2 * page, &got, &policy, 0), 0);
  EXPECT_EQ(rec.calls.size(), 3u);
  EXPECT_EQ(rec.calls[0], "get_mempolicy 1025 addr " + std::to_string(MPOL_F_ADDR));
  EXPECT_EQ(policy, PLIX_MEMBIND_BIND);
  EXPECT_EQ(cpu_list(got), "2");
  rec.mode = MPOL_INTERLEAVE;
  // The third page now answers bind while the first two answer interleave. The nodes are the same
  // for all three, so the mode alone makes the difference.
  rec.differ_at = base + 2 * page;
  errno = 0;
  EXPECT_EQ(plix_get_area_membind(ctx, base, 3 * page, &got, &policy, 0), -1);
  EXPECT_EQ(errno, EXDEV);
  munmap(base, 4 * page);
}

// Only the pages in memory are asked where they are; the others count for nothing.
TEST_F(Recorded, Locations)
{
  const size_t page = plix__os_page_size();
  char *base = static_cast<char *>(
      mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  // Writing a byte brings a page into memory. Three of the four pages are touched, so move_pages
  // is asked for 3.
  base[0] = base[page] = base[3 * page] = 1; // page 2 never touched
  // One status for each page asked: node 5, gone in the meantime, node 2. The middle one is
  // skipped and the result is 2,5.
  rec.status = {5, -ENOENT, 2};
  plix_nodeset_t nodes;
  ASSERT_EQ(plix_get_area_memlocation(ctx, base, 4 * page, &nodes, 0), 0);
  EXPECT_EQ(rec.calls, std::vector<std::string>{"move_pages 0 3 NULL 0"});
  EXPECT_EQ(rec.pages_asked, (std::vector<void *>{base, base + page, base + 3 * page}));
  EXPECT_EQ(cpu_list(nodes), "2,5");
  // A hole in the range.
  munmap(base + page, page);
  errno = 0;
  // Part of the range is no longer mapped, which is an error, unlike a page that is mapped but not
  // yet in memory.
  EXPECT_EQ(plix_get_area_memlocation(ctx, base, 4 * page, &nodes, 0), -1);
  EXPECT_EQ(errno, EFAULT);
  munmap(base, 4 * page);
}

TEST_F(Recorded, Allocations)
{
  const size_t page = plix__os_page_size();
  const plix_nodeset_t nodes = cpus({0, 2, 5});
  // One byte over a page takes two pages. The recorded flag is 1, strict alone: migrate is
  // accepted but not passed on, as new memory has no pages to move.
  void *p = plix_alloc_membind(ctx, page + 1, &nodes, PLIX_MEMBIND_BIND,
                               PLIX_MEMBIND_STRICT | PLIX_MEMBIND_MIGRATE);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(rec.calls, std::vector<std::string>{"mbind " + std::to_string(2 * page) + " 2 0,2,5 1025 1"});
  // Freed with the length that was asked for, not the rounded one.
  EXPECT_EQ(plix_free_membind(ctx, p, page + 1), 0);
  // Policies whose pages the kernel may put elsewhere are never strict.
  for (plix_membind_policy_t policy : {PLIX_MEMBIND_INTERLEAVE, PLIX_MEMBIND_PREFERRED}) {
    rec.calls.clear();
    errno = 0;
    // The refusal comes before the kernel is asked to bind anything, so no call is recorded.
    EXPECT_EQ(plix_alloc_membind(ctx, page, &nodes, policy, PLIX_MEMBIND_STRICT), nullptr);
    EXPECT_EQ(errno, ENOSYS);
    EXPECT_TRUE(rec.calls.empty());
  }
}

// What the kernel refuses comes back as it said it.
TEST_F(Recorded, KernelErrorsPassThrough)
{
  const size_t page = plix__os_page_size();
  char *base =
      static_cast<char *>(mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  // Only pages in memory are asked about, so without this write the move_pages case would have no
  // page to fail on.
  base[0] = 1;
  const plix_nodeset_t nodes = cpus({2});
  plix_nodeset_t got;
  plix_membind_policy_t policy;
  struct Case {
    const char *failing;
    int error;
    std::function<bool()> call; // true when it failed
  } cases[] = {
      {"set_mempolicy", EPERM, [&] { return plix_set_membind(ctx, &nodes, PLIX_MEMBIND_BIND, 0) == -1; }},
      {"migrate_pages", EPERM,
       [&] { return plix_set_membind(ctx, &nodes, PLIX_MEMBIND_BIND, PLIX_MEMBIND_MIGRATE) == -1; }},
      {"get_mempolicy", EINVAL, [&] { return plix_get_membind(ctx, &got, &policy, 0) == -1; }},
      {"get_mempolicy", EFAULT, [&] { return plix_get_area_membind(ctx, base, 1, &got, &policy, 0) == -1; }},
      {"mbind", EIO,
       [&] {
         return plix_set_area_membind(ctx, base, 1, &nodes, PLIX_MEMBIND_BIND, PLIX_MEMBIND_STRICT) == -1;
       }},
      {"mbind", ENOMEM,
       [&] { return plix_alloc_membind(ctx, page, &nodes, PLIX_MEMBIND_BIND, 0) == nullptr; }},
      {"move_pages", ENOMEM, [&] { return plix_get_area_memlocation(ctx, base, 1, &got, 0) == -1; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.failing);
    // Only the named call fails and the others return 0. The migrate_pages case therefore gets
    // past set_mempolicy first.
    rec.failing = c.failing;
    rec.error = c.error;
    errno = 0;
    EXPECT_TRUE(c.call());
    // Whatever the library does after the refusal, such as giving up a new allocation, must leave
    // errno as the kernel set it.
    EXPECT_EQ(errno, c.error);
  }
  munmap(base, page);
}

// numa_maps lines of the calling thread that carry its policy.
std::string thread_policies()
{
  // Policies belong to threads, so the file is read through thread-self. The stack and heap lines
  // show the thread's policy, as these mappings have none of their own.
  std::istringstream maps(read_file("/proc/thread-self/numa_maps"));
  std::string out;
  // The second word of a line is the policy. In "7f00 bind:0 stack" the spaces are at 4 and 11, so
  // 6 characters from position 5 are taken: "bind:0".
  for (std::string line; std::getline(maps, line);)
    if (line.find(" stack") != std::string::npos || line.find(" heap") != std::string::npos)
      out += line.substr(line.find(' ') + 1, line.find(' ', line.find(' ') + 1) - line.find(' ') - 1) + "\n";
  return out;
}

// This machine's kernel: each policy on node 0 set for a thread of ours,
// read back by the library and by the kernel's own report of it.
TEST(MembindThisMachine, EachPolicyOnNodeZero)
{
  Context ctx;
  // A plain load with no double in place: the calls below reach the running kernel.
  ASSERT_EQ(plix_topology_load(ctx), 0);
  plix_nodeset_t allowed;
  plix_topology_get_allowed_nodeset(ctx, &allowed);
  if (!plix_cpuset_isset(&allowed, 0))
    GTEST_SKIP() << "node 0 is not this process's";
  struct Case {
    plix_membind_policy_t policy;
    const char *shown; // in numa_maps
  } cases[] = {
      {PLIX_MEMBIND_BIND, "bind:0"},
      {PLIX_MEMBIND_INTERLEAVE, "interleave:0"},
      {PLIX_MEMBIND_PREFERRED, "prefer:0"},
      {PLIX_MEMBIND_DEFAULT, "default"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.shown);
    // A thread of its own, so that the test's policy stays as it was.
    std::thread([&] {
      const plix_nodeset_t zero = cpus({0});
      // A failed assertion here leaves only the thread's function; the join still follows, and the
      // next case starts.
      ASSERT_EQ(plix_set_membind(ctx, &zero, c.policy, PLIX_MEMBIND_THREAD), 0) << strerror(errno);
      plix_nodeset_t nodes;
      plix_membind_policy_t policy;
      ASSERT_EQ(plix_get_membind(ctx, &nodes, &policy, PLIX_MEMBIND_THREAD), 0);
      EXPECT_EQ(policy, c.policy);
      // Asks only that node 0 is among the nodes, since the default policy reads back as all the
      // allowed ones.
      EXPECT_TRUE(plix_cpuset_isset(&nodes, 0));
      const std::string shown = thread_policies();
      EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
    }).join();
  }
}

// 64 MiB bound to node 0, every page touched: all of it is on node 0, as
// the library and the kernel's report of the mapping say.
TEST(MembindThisMachine, AllocationOnNodeZero)
{
  Context ctx;
  ASSERT_EQ(plix_topology_load(ctx), 0);
  const plix_nodeset_t zero = cpus({0});
  const size_t len = 64u << 20, page = plix__os_page_size();
  char *p = static_cast<char *>(plix_alloc_membind(ctx, len, &zero, PLIX_MEMBIND_BIND, PLIX_MEMBIND_STRICT));
  ASSERT_NE(p, nullptr) << strerror(errno);
  plix_nodeset_t nodes;
  ASSERT_EQ(plix_get_area_memlocation(ctx, p, len, &nodes, 0), 0);
  // Anonymous memory gets its pages when they are first written, so a bound but untouched range
  // lies on no node.
  EXPECT_EQ(cpu_list(nodes), "") << "no page was touched yet";
  for (size_t i = 0; i < len; i += page)
    p[i] = 1;
  ASSERT_EQ(plix_get_area_memlocation(ctx, p, len, &nodes, 0), 0);
  EXPECT_EQ(cpu_list(nodes), "0");
  plix_membind_policy_t policy;
  // Starts one byte into the mapping; widened to whole pages it is the same range again.
  ASSERT_EQ(plix_get_area_membind(ctx, p + 1, len - 1, &nodes, &policy, 0), 0);
  EXPECT_EQ(policy, PLIX_MEMBIND_BIND);
  EXPECT_EQ(cpu_list(nodes), "0");

  char start[32];
  // A numa_maps line starts with the mapping's address in hex. The space at the end keeps a longer
  // address with the same first digits from matching.
  snprintf(start, sizeof start, "%lx ", (unsigned long)(uintptr_t)p);
  std::istringstream maps(read_file("/proc/self/numa_maps"));
  std::string line;
  // Stops at the line of the allocation or at the end of the file; the assertion below tells the
  // two apart.
  while (std::getline(maps, line) && line.rfind(start, 0) != 0) {
  }
  ASSERT_EQ(line.rfind(start, 0), 0u) << "no line for the allocation";
  EXPECT_NE(line.find(" bind:0 "), std::string::npos) << line;
  // N0 counts the pages on node 0. With 4 KiB pages it must be 16384, all of the 64 MiB; the
  // spaces around it keep a longer number from matching.
  EXPECT_NE(line.find(" N0=" + std::to_string(len / page) + " "), std::string::npos) << line;
  EXPECT_EQ(line.find(" N1="), std::string::npos) << line;
  EXPECT_EQ(plix_free_membind(ctx, p, len), 0);
}

} // namespace

#else

// The tests above are compiled out on Windows; this skip stands for them in the report.
TEST(MembindLinux, NotOnWindows)
{
  GTEST_SKIP() << "the kernel's memory-policy calls are Linux's";
}

#endif
