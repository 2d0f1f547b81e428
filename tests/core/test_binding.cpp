// Binding: the order of the checks against the machine and the hook slots.
// That a bind on the real machine really changes what the kernel lets each
// thread run on is tested in test_real_binding.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/internal.h"
#include "tree_builder.h"

#ifndef _WIN32
#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "binding_topology.h"

namespace {

using plix_test::cpus;
using plix_test::full_set;
using plix_test::set_text;

// Which slot a call reached, with what.
struct HookCall {
  // Tests read 0 here as proof that a check failed before any hook ran, and 1 as proof that a
  // single call did not reach two slots.
  int calls = 0;
  std::string slot;
  plix_cpuset_t set{};
  // Starts at -1, which no expected value uses, so a record that was never written cannot pass for
  // a strict argument of 0.
  int strict = -1;
  plix_pid_t pid{};
  plix_thread_t thread{};
};
// The recorders are plain functions with no state of their own, so what they saw and how they
// should answer goes through these three globals. Tests that use them need the BindChecks fixture,
// which resets them.
HookCall last_call;
// Zero lets the recorders succeed. Any other value is returned as it is, and record() then also
// sets errno from hook_errno.
int hook_result = 0;
int hook_errno = 0;

// Copies the set instead of keeping the pointer, so that a test can still compare it after the
// bind call has returned. The pid and thread are not passed here: rec_proc and rec_thread store
// them first, and a call to another slot leaves the earlier handle in place.
int record(const char *slot, const plix_cpuset_t *set, int strict)
{
  last_call.calls++;
  last_call.slot = slot;
  last_call.set = *set;
  last_call.strict = strict;
  // errno is touched on failure alone, so a succeeding hook leaves the value the test put there.
  if (hook_result)
    errno = hook_errno;
  return hook_result;
}

int rec_cpubind(plix_topology_t, const plix_cpuset_t *set, int strict)
{
  return record("cpubind", set, strict);
}
int rec_thisproc(plix_topology_t, const plix_cpuset_t *set, int strict)
{
  return record("thisproc", set, strict);
}
int rec_thisthread(plix_topology_t, const plix_cpuset_t *set, int strict)
{
  return record("thisthread", set, strict);
}
int rec_proc(plix_topology_t, plix_pid_t pid, const plix_cpuset_t *set, int strict)
{
  last_call.pid = pid;
  return record("proc", set, strict);
}
int rec_thread(plix_topology_t, plix_thread_t thread, const plix_cpuset_t *set, int strict)
{
  last_call.thread = thread;
  return record("thread", set, strict);
}

// Fills all five slots, each with a recorder that reports its own name. A call sent to the wrong
// slot then shows up as a wrong name, and no accepted set can really bind the test process or the
// process some_pid() happens to name.
void install_recorders(plix_topology_t topology)
{
  topology->set_cpubind = rec_cpubind;
  topology->set_thisproc_cpubind = rec_thisproc;
  topology->set_thisthread_cpubind = rec_thisthread;
  topology->set_proc_cpubind = rec_proc;
  topology->set_thread_cpubind = rec_thread;
}

// With every slot empty the hook can no longer decide the result, so EINVAL and ENOSYS tell
// whether the set was refused by the machine check or got past it.
void clear_hooks(plix_topology_t topology)
{
  topology->set_cpubind = nullptr;
  topology->set_thisproc_cpubind = nullptr;
  topology->set_thisthread_cpubind = nullptr;
  topology->set_proc_cpubind = nullptr;
  topology->set_thread_cpubind = nullptr;
}

// The value is handed on and compared, never opened, so no such process has to exist. The Windows
// type is a handle, hence the cast through intptr_t.
plix_pid_t some_pid()
{
#ifdef _WIN32
  return reinterpret_cast<plix_pid_t>(static_cast<intptr_t>(0x1234));
#else
  return 4242;
#endif
}

// pthread_t is opaque and has no portable made-up value, so the calling thread's own handle
// serves. Two calls give equal handles only when made on the same thread.
plix_thread_t some_thread()
{
#ifdef _WIN32
  return reinterpret_cast<plix_thread_t>(static_cast<intptr_t>(0x5678));
#else
  return pthread_self();
#endif
}

enum class Entry { Self, Proc, Thread };

// Sends one check through any of the three public calls, adding the handle where the call needs
// one. The set comes by reference and so is never null here; NullArgumentsAreRefused therefore
// calls the library directly.
int call(Entry entry, plix_topology_t topology, const plix_cpuset_t &set, int policy)
{
  switch (entry) {
  case Entry::Self:
    return plix_set_cpubind(topology, &set, policy);
  case Entry::Proc:
    return plix_set_proc_cpubind(topology, some_pid(), &set, policy);
  case Entry::Thread:
    return plix_set_thread_cpubind(topology, some_thread(), &set, policy);
  }
  // No enumerator gets here; the line only gives the function a value on every path.
  return 0;
}

const char *entry_name(Entry entry)
{
  return entry == Entry::Self   ? "plix_set_cpubind"
         : entry == Entry::Proc ? "plix_set_proc_cpubind"
                                : "plix_set_thread_cpubind";
}

constexpr Entry all_entries[] = {Entry::Self, Entry::Proc, Entry::Thread};

class BindChecks : public ::testing::Test {
protected:
  // The globals outlive a test. Without the reset, the EXDEV failure set up in
  // HookFailureKeepsHookErrno would carry over into the next test that installs recorders.
  void SetUp() override
  {
    last_call = HookCall{};
    hook_result = 0;
    hook_errno = 0;
  }
};

// Before a load the root's set is full, so every set passes the machine
// check and the missing hook is what fails.
TEST_F(BindChecks, NeverLoadedContextGivesEnosys)
{
  Topology topology("4", false);
  // The description has processors 0 to 3 but takes effect at the load, so {5} and {1023} get as
  // far as the missing hook here. SetOutsideMachineIsEinvalEvenWithoutHook expects EINVAL for the
  // same two sets once the context is loaded.
  const plix_cpuset_t sets[] = {cpus({0}), cpus({5}), cpus({1023}), full_set(), cpus({})};
  for (Entry entry : all_entries)
    for (int policy : all_policies)
      for (const auto &set : sets) {
        SCOPED_TRACE(std::string(entry_name(entry)) + " policy " + std::to_string(policy) + " set " +
                     set_text(set));
        // Cleared before every call, since a value left by the previous round would otherwise
        // satisfy the check below.
        errno = 0;
        EXPECT_EQ(call(entry, topology, set, policy), -1);
        EXPECT_EQ(errno, ENOSYS);
      }
}

TEST_F(BindChecks, NeverLoadedMachineContextGivesEnosys)
{
  // A null description selects the real machine. Its hooks must also be absent until the load, so
  // this bind cannot reach the kernel.
  Topology topology(nullptr, false);
  plix_cpuset_t set = cpus({0});
  for (Entry entry : all_entries) {
    SCOPED_TRACE(entry_name(entry));
    errno = 0;
    EXPECT_EQ(call(entry, topology, set, 0), -1);
    EXPECT_EQ(errno, ENOSYS);
  }
}

// The machine check comes first: with no hook at all, a set outside the
// machine is EINVAL, a set inside it ENOSYS.
TEST_F(BindChecks, SetOutsideMachineIsEinvalEvenWithoutHook)
{
  Topology topology("4");
  clear_hooks(topology);
  // One processor outside is enough to refuse the whole set: {0, 4} fails because of 4 although 0
  // exists. {3, 32} would slip past a check that looked at the low 32 bits alone.
  struct Case {
    plix_cpuset_t set;
    int expected_errno;
  } cases[] = {
      {cpus({5}), EINVAL}, {cpus({0, 4}), EINVAL},       {cpus({1023}), EINVAL}, {cpus({3, 32}), EINVAL},
      {cpus({0}), ENOSYS}, {cpus({0, 1, 2, 3}), ENOSYS}, {full_set(), ENOSYS},   {cpus({}), ENOSYS},
  };
  for (Entry entry : all_entries)
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(entry_name(entry)) + " set " + set_text(c.set));
      errno = 0;
      EXPECT_EQ(call(entry, topology, c.set, 0), -1);
      EXPECT_EQ(errno, c.expected_errno);
    }
}

TEST_F(BindChecks, SetOutsideMachineReachesNoHook)
{
  Topology topology("4");
  install_recorders(topology);
  for (Entry entry : all_entries)
    for (int policy : all_policies) {
      SCOPED_TRACE(std::string(entry_name(entry)) + " policy " + std::to_string(policy));
      // Processor 1 exists and 5 does not. The set must be refused as a whole, not trimmed to {1}
      // and passed on.
      plix_cpuset_t set = cpus({1, 5});
      errno = 0;
      EXPECT_EQ(call(entry, topology, set, policy), -1);
      EXPECT_EQ(errno, EINVAL);
    }
  // The count is not reset inside the loops, so a single zero here covers every entry and policy
  // tried above.
  EXPECT_EQ(last_call.calls, 0);
}

// Which slot each policy reaches, and strict passed through as 0 or 1.
TEST_F(BindChecks, PolicyChoosesSlotAndProcessBeatsThread)
{
  Topology topology("4");
  install_recorders(topology);
  struct Case {
    Entry entry;
    int policy;
    const char *slot;
    int strict;
  } cases[] = {
      {Entry::Self, 0, "cpubind", 0},
      {Entry::Self, PLIX_CPUBIND_PROCESS, "thisproc", 0},
      {Entry::Self, PLIX_CPUBIND_THREAD, "thisthread", 0},
      {Entry::Self, PLIX_CPUBIND_PROCESS | PLIX_CPUBIND_THREAD, "thisproc", 0},
      {Entry::Self, PLIX_CPUBIND_STRICT, "cpubind", 1},
      {Entry::Self, PLIX_CPUBIND_THREAD | PLIX_CPUBIND_STRICT, "thisthread", 1},
      {Entry::Self, PLIX_CPUBIND_PROCESS | PLIX_CPUBIND_THREAD | PLIX_CPUBIND_STRICT, "thisproc", 1},
      // Bits outside the three flags choose nothing.
      {Entry::Self, 8, "cpubind", 0},
      // The other-process and other-thread calls have one slot each; the
      // process and thread flags play no part.
      {Entry::Proc, 0, "proc", 0},
      {Entry::Proc, PLIX_CPUBIND_THREAD, "proc", 0},
      {Entry::Proc, PLIX_CPUBIND_PROCESS | PLIX_CPUBIND_STRICT, "proc", 1},
      {Entry::Thread, 0, "thread", 0},
      {Entry::Thread, PLIX_CPUBIND_PROCESS, "thread", 0},
      {Entry::Thread, PLIX_CPUBIND_THREAD | PLIX_CPUBIND_STRICT, "thread", 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(entry_name(c.entry)) + " policy " + std::to_string(c.policy));
    // Reset for each case, so that the count of 1 below belongs to this call and not to the whole
    // table.
    last_call = HookCall{};
    plix_cpuset_t set = cpus({2});
    EXPECT_EQ(call(c.entry, topology, set, c.policy), 0);
    EXPECT_EQ(last_call.calls, 1);
    EXPECT_EQ(last_call.slot, c.slot);
    EXPECT_EQ(last_call.strict, c.strict);
    EXPECT_TRUE(plix_cpuset_isequal(&last_call.set, &set)) << set_text(last_call.set);
  }
}

TEST_F(BindChecks, HandlesReachTheHookUnchanged)
{
  Topology topology("4");
  install_recorders(topology);
  plix_cpuset_t set = cpus({1});
  EXPECT_EQ(plix_set_proc_cpubind(topology, some_pid(), &set, 0), 0);
  EXPECT_EQ(last_call.pid, some_pid());
  EXPECT_EQ(plix_set_thread_cpubind(topology, some_thread(), &set, 0), 0);
#ifdef _WIN32
  EXPECT_EQ(last_call.thread, some_thread());
#else
  // POSIX does not promise that pthread_t can be compared with ==, so pthread_equal does it.
  EXPECT_TRUE(pthread_equal(last_call.thread, some_thread()));
#endif
}

// The full set stands for the machine's processors; the empty set is
// included in every set and reaches the hook as it is.
TEST_F(BindChecks, FullSetBecomesRootSetEmptySetPasses)
{
  Topology topology("2 2");
  install_recorders(topology);
  // Two groups of two make processors 0 to 3, so a full set must arrive at the hook as exactly
  // these four bits.
  const plix_cpuset_t expected_full = cpus({0, 1, 2, 3});
  const plix_cpuset_t empty = cpus({});
  for (Entry entry : all_entries) {
    SCOPED_TRACE(entry_name(entry));
    EXPECT_EQ(call(entry, topology, full_set(), 0), 0);
    EXPECT_TRUE(plix_cpuset_isequal(&last_call.set, &expected_full)) << set_text(last_call.set);
    // The empty set goes second on purpose: the record still holds four bits from the call before,
    // so finding it empty proves that the hook was reached again.
    EXPECT_EQ(call(entry, topology, empty, 0), 0);
    EXPECT_TRUE(plix_cpuset_iszero(&last_call.set)) << set_text(last_call.set);
  }
}

// A refusing hook is reported as it reported itself.
TEST_F(BindChecks, HookFailureKeepsHookErrno)
{
  Topology topology("4");
  install_recorders(topology);
  hook_result = -1;
  // EXDEV differs from the EINVAL and ENOSYS of the library's own checks, so it can only have come
  // from the hook.
  hook_errno = EXDEV;
  for (Entry entry : all_entries)
    for (int policy : all_policies) {
      SCOPED_TRACE(std::string(entry_name(entry)) + " policy " + std::to_string(policy));
      errno = 0;
      EXPECT_EQ(call(entry, topology, cpus({0}), policy), -1);
      EXPECT_EQ(errno, EXDEV);
    }
}

TEST_F(BindChecks, NullArgumentsAreRefused)
{
  Topology topology("4");
  install_recorders(topology);
  plix_cpuset_t set = cpus({0});
  plix_topology_t t = topology;
  struct Case {
    const char *what;
    // The six calls differ in their arguments, so each is wrapped to fit one table. The lambdas
    // refer to t and set in this function and must run before it returns.
    std::function<int()> run;
  } cases[] = {
      {"null set, self", [&] { return plix_set_cpubind(t, nullptr, 0); }},
      {"null set, proc", [&] { return plix_set_proc_cpubind(t, some_pid(), nullptr, 0); }},
      {"null set, thread", [&] { return plix_set_thread_cpubind(t, some_thread(), nullptr, 0); }},
      {"null topology, self", [&] { return plix_set_cpubind(nullptr, &set, 0); }},
      {"null topology, proc", [&] { return plix_set_proc_cpubind(nullptr, some_pid(), &set, 0); }},
      {"null topology, thread", [&] { return plix_set_thread_cpubind(nullptr, some_thread(), &set, 0); }},
  };
  for (const auto &c : cases) {
    errno = 0;
    EXPECT_EQ(c.run(), -1) << c.what;
    EXPECT_EQ(errno, EINVAL) << c.what;
  }
  // Recorders are installed so that a null argument let through would be noticed: record() counts
  // the call and then dereferences the set.
  EXPECT_EQ(last_call.calls, 0);
}

// The machine's own context: the same order of checks with its real root.
TEST_F(BindChecks, RealTopologyOrderOfChecks)
{
  Topology topology(nullptr);
  const plix_cpuset_t root = topology.root_set();
  ASSERT_FALSE(plix_cpuset_iszero(&root));
  // Searches downwards for a processor number the machine lacks. With processors 0 to 7 the very
  // first probe, the highest number, is already the answer.
  int outside = -1;
  for (int cpu = PLIX_CPUSET_MAX_CPUS - 1; cpu >= 0; cpu--)
    if (!plix_cpuset_isset(&root, (unsigned)cpu)) {
      outside = cpu;
      break;
    }
  // Has to come before the casts below, because -1 turned into unsigned is no valid processor
  // number.
  if (outside < 0)
    GTEST_SKIP() << "this machine has all 1024 processors";
  // The whole root plus one foreign processor, so that this single bit alone decides between
  // acceptance and EINVAL.
  plix_cpuset_t bad = root;
  plix_cpuset_set(&bad, (unsigned)outside);

  // Installed before the first set that is accepted, so the calls below do not bind the running
  // test on the real machine.
  install_recorders(topology);
  for (Entry entry : all_entries) {
    SCOPED_TRACE(entry_name(entry));
    errno = 0;
    EXPECT_EQ(call(entry, topology, bad, 0), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  EXPECT_EQ(last_call.calls, 0);

  EXPECT_EQ(plix_set_cpubind(topology, &root, PLIX_CPUBIND_PROCESS | PLIX_CPUBIND_THREAD), 0);
  EXPECT_EQ(last_call.slot, "thisproc");
  const plix_cpuset_t full = full_set();
  EXPECT_EQ(plix_set_cpubind(topology, &full, 0), 0);
  EXPECT_TRUE(plix_cpuset_isequal(&last_call.set, &root)) << set_text(last_call.set);

  // Repeats both outcomes without hooks: the foreign processor must still be noticed first, and
  // only the root's own set may get as far as ENOSYS.
  clear_hooks(topology);
  errno = 0;
  EXPECT_EQ(plix_set_cpubind(topology, &bad, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(plix_set_cpubind(topology, &root, 0), -1);
  EXPECT_EQ(errno, ENOSYS);
}

// The synthetic back end binds nothing and reports success for every set
// within the described processors.
TEST_F(BindChecks, SyntheticHooksSucceedWithinDescription)
{
  // No recorders here: the slots are those filled in by the load itself.
  Topology topology("2 2");
  const plix_cpuset_t sets[] = {cpus({0}), cpus({3}), cpus({0, 1, 2, 3}), full_set(), cpus({})};
  for (Entry entry : all_entries)
    for (int policy : all_policies)
      for (const auto &set : sets) {
        SCOPED_TRACE(std::string(entry_name(entry)) + " policy " + std::to_string(policy) + " set " +
                     set_text(set));
        EXPECT_EQ(call(entry, topology, set, policy), 0);
      }
}

} // namespace
