// The binding read back: what a synthetic topology was last asked for, and
// on a real machine what the system has for this process, its threads and
// processes that do not exist.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tree_builder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#endif

namespace {

using plix_test::Context;
using plix_test::cpu_list;

// A synthetic topology binds nothing: reading gives what the last binding
// call of the context asked for, whichever call and whatever policy.
TEST(GetBinding, SyntheticGivesTheLastBinding)
{
  Context ctx;
  ASSERT_EQ(plix_topology_set_synthetic(ctx, "2 2"), 0);
  ASSERT_EQ(ctx.load(), 0);
  plix_cpuset_t set;
  ASSERT_EQ(plix_get_cpubind(ctx, &set, 0), 0);
  EXPECT_EQ(cpu_list(set), "0-3");

  const plix_cpuset_t two = plix_test::cpus({2}), one = plix_test::cpus({0, 1});
  ASSERT_EQ(plix_set_cpubind(ctx, &two, PLIX_CPUBIND_THREAD), 0);
  for (int policy : {0, int{PLIX_CPUBIND_PROCESS}, int{PLIX_CPUBIND_THREAD}}) {
    ASSERT_EQ(plix_get_cpubind(ctx, &set, policy), 0);
    EXPECT_EQ(cpu_list(set), "2");
  }
  plix_pid_t pid{};
  plix_thread_t thread{};
  ASSERT_EQ(plix_set_proc_cpubind(ctx, pid, &one, 0), 0);
  ASSERT_EQ(plix_get_thread_cpubind(ctx, thread, &set, 0), 0);
  EXPECT_EQ(cpu_list(set), "0-1");
  // The full set stands for the machine's processors.
  const plix_cpuset_t full = plix_test::full_set();
  ASSERT_EQ(plix_set_thread_cpubind(ctx, thread, &full, 0), 0);
  ASSERT_EQ(plix_get_proc_cpubind(ctx, pid, &set, 0), 0);
  EXPECT_EQ(cpu_list(set), "0-3");

  // A new load starts unbound.
  ASSERT_EQ(plix_set_cpubind(ctx, &two, 0), 0);
  ASSERT_EQ(ctx.load(), 0);
  ASSERT_EQ(plix_get_cpubind(ctx, &set, 0), 0);
  EXPECT_EQ(cpu_list(set), "0-3");
}

#ifndef _WIN32

plix_cpuset_t own_affinity(pid_t tid = 0)
{
  cpu_set_t mask;
  CPU_ZERO(&mask);
  EXPECT_EQ(sched_getaffinity(tid, sizeof(mask), &mask), 0);
  plix_cpuset_t set;
  plix_cpuset_zero(&set);
  for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS; cpu++)
    if (CPU_ISSET(cpu, &mask))
      plix_cpuset_set(&set, cpu);
  return set;
}

// Reading the binding of this process, of this thread and of another thread
// agrees with the kernel, before and after binding one of them.
TEST(GetBinding, ThisProcessAndItsThreads)
{
  Context ctx;
  ASSERT_EQ(ctx.load(), 0);
  const plix_cpuset_t start = own_affinity();
  plix_cpuset_t set;
  for (int policy : {0, int{PLIX_CPUBIND_PROCESS}, int{PLIX_CPUBIND_THREAD}}) {
    ASSERT_EQ(plix_get_cpubind(ctx, &set, policy), 0) << policy;
    EXPECT_EQ(cpu_list(set), cpu_list(start)) << policy;
  }
  ASSERT_EQ(plix_get_proc_cpubind(ctx, getpid(), &set, 0), 0);
  EXPECT_EQ(cpu_list(set), cpu_list(start));
  ASSERT_EQ(plix_get_thread_cpubind(ctx, pthread_self(), &set, 0), 0);
  EXPECT_EQ(cpu_list(set), cpu_list(start));

  std::vector<unsigned> usable;
  for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS; cpu++)
    if (plix_cpuset_isset(&start, cpu))
      usable.push_back(cpu);
  if (usable.size() < 2)
    GTEST_SKIP() << "this process may run on one processor only";

  // A thread bound to one processor: the thread reads that, the process the
  // union of its threads, which is still the start.
  plix_cpuset_t one = plix_test::cpus({usable.front()});
  struct Worker {
    pthread_t thread;
    int ready[2], done[2];
  } w{};
  ASSERT_EQ(pipe(w.ready), 0);
  ASSERT_EQ(pipe(w.done), 0);
  ASSERT_EQ(pthread_create(
                &w.thread, nullptr,
                [](void *arg) -> void * {
                  auto *self = static_cast<Worker *>(arg);
                  char c = 0;
                  if (write(self->ready[1], &c, 1) != 1 || read(self->done[0], &c, 1) != 1)
                    return nullptr;
                  return nullptr;
                },
                &w),
            0);
  char c;
  ASSERT_EQ(read(w.ready[0], &c, 1), 1);
  ASSERT_EQ(plix_set_thread_cpubind(ctx, w.thread, &one, 0), 0);
  ASSERT_EQ(plix_get_thread_cpubind(ctx, w.thread, &set, 0), 0);
  EXPECT_EQ(cpu_list(set), cpu_list(one));
  ASSERT_EQ(plix_get_cpubind(ctx, &set, PLIX_CPUBIND_THREAD), 0);
  EXPECT_EQ(cpu_list(set), cpu_list(start));
  ASSERT_EQ(plix_get_cpubind(ctx, &set, PLIX_CPUBIND_PROCESS), 0);
  EXPECT_EQ(cpu_list(set), cpu_list(start));
  ASSERT_EQ(write(w.done[1], &c, 1), 1);
  ASSERT_EQ(pthread_join(w.thread, nullptr), 0);
  for (int fd : {w.ready[0], w.ready[1], w.done[0], w.done[1]})
    close(fd);
}

TEST(GetBinding, ProcessesThatDoNotExist)
{
  Context ctx;
  ASSERT_EQ(ctx.load(), 0);
  plix_cpuset_t set;
  for (pid_t pid : {-1, 999999999}) {
    errno = 0;
    EXPECT_EQ(plix_get_proc_cpubind(ctx, pid, &set, 0), -1) << pid;
    EXPECT_EQ(errno, ESRCH) << pid;
  }
}

#else // _WIN32

TEST(GetBinding, ThisProcessAsTheSystemHasIt)
{
  Context ctx;
  ASSERT_EQ(ctx.load(), 0);
  DWORD_PTR process_mask = 0, system_mask = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask));
  plix_cpuset_t expected;
  plix_cpuset_zero(&expected);
  expected.s[0] = static_cast<plix_cpuset_word_t>(process_mask);
  expected.s[1] = static_cast<plix_cpuset_word_t>(static_cast<unsigned long long>(process_mask) >> 32);
  plix_cpuset_t set;
  for (int policy : {0, int{PLIX_CPUBIND_PROCESS}, int{PLIX_CPUBIND_THREAD}}) {
    ASSERT_EQ(plix_get_cpubind(ctx, &set, policy), 0) << policy;
    EXPECT_EQ(cpu_list(set), cpu_list(expected)) << policy;
  }
  ASSERT_EQ(plix_get_proc_cpubind(ctx, GetCurrentProcess(), &set, 0), 0);
  EXPECT_EQ(cpu_list(set), cpu_list(expected));
  ASSERT_EQ(plix_get_thread_cpubind(ctx, GetCurrentThread(), &set, 0), 0);
  EXPECT_EQ(cpu_list(set), cpu_list(expected));
}

#endif

} // namespace
