// Binding on the real machine: a bind really changes what the kernel lets
// each thread run on, checked from outside the library; on Windows the
// process binds itself.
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

#ifndef _WIN32

// ---- Real binding on Linux, checked through the kernel's own views ----

pid_t gettid_()
{
  return (pid_t)syscall(SYS_gettid);
}

plix_cpuset_t from_cpu_set(const cpu_set_t &mask)
{
  plix_cpuset_t set;
  plix_cpuset_zero(&set);
  for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS; cpu++)
    if (CPU_ISSET(cpu, &mask))
      plix_cpuset_set(&set, cpu);
  return set;
}

cpu_set_t to_cpu_set(const plix_cpuset_t &set)
{
  cpu_set_t mask;
  CPU_ZERO(&mask);
  for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS; cpu++)
    if (plix_cpuset_isset(&set, cpu))
      CPU_SET(cpu, &mask);
  return mask;
}

plix_cpuset_t affinity_of(pid_t tid)
{
  cpu_set_t mask;
  CPU_ZERO(&mask);
  EXPECT_EQ(sched_getaffinity(tid, sizeof(mask), &mask), 0) << "tid " << tid << ": " << strerror(errno);
  return from_cpu_set(mask);
}

std::vector<pid_t> tasks_of(pid_t pid)
{
  std::vector<pid_t> tids;
  std::string path = "/proc/" + std::to_string(pid) + "/task";
  if (DIR *dir = opendir(path.c_str())) {
    while (const dirent *e = readdir(dir))
      if (e->d_name[0] != '.')
        tids.push_back((pid_t)atol(e->d_name));
    closedir(dir);
  }
  return tids;
}

// The "Cpus_allowed_list" line of a status file ("0-3,5") as a set.
plix_cpuset_t cpus_allowed_list(const std::string &status_path)
{
  std::ifstream in(status_path);
  std::string line;
  plix_cpuset_t set;
  plix_cpuset_zero(&set);
  while (std::getline(in, line)) {
    const std::string key = "Cpus_allowed_list:";
    if (line.compare(0, key.size(), key) != 0)
      continue;
    std::stringstream list(line.substr(key.size()));
    std::string range;
    while (std::getline(list, range, ',')) {
      unsigned first = 0, last = 0;
      if (sscanf(range.c_str(), "%u-%u", &first, &last) == 2) {
        for (unsigned cpu = first; cpu <= last; cpu++)
          plix_cpuset_set(&set, cpu);
      } else if (sscanf(range.c_str(), "%u", &first) == 1) {
        plix_cpuset_set(&set, first);
      }
    }
    return set;
  }
  ADD_FAILURE() << "no Cpus_allowed_list in " << status_path;
  return set;
}

// Every thread of pid is allowed exactly `expected`, as sched_getaffinity and
// the status files report it.
void expect_process_bound(pid_t pid, const plix_cpuset_t &expected)
{
  std::vector<pid_t> tids = tasks_of(pid);
  ASSERT_FALSE(tids.empty());
  for (pid_t tid : tids) {
    SCOPED_TRACE("tid " + std::to_string(tid));
    plix_cpuset_t got = affinity_of(tid);
    EXPECT_TRUE(plix_cpuset_isequal(&got, &expected))
        << set_text(got) << " instead of " << set_text(expected);
    std::string status = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status";
    got = cpus_allowed_list(status);
    EXPECT_TRUE(plix_cpuset_isequal(&got, &expected))
        << set_text(got) << " instead of " << set_text(expected);
  }
  plix_cpuset_t got = cpus_allowed_list("/proc/" + std::to_string(pid) + "/status");
  EXPECT_TRUE(plix_cpuset_isequal(&got, &expected)) << set_text(got) << " instead of " << set_text(expected);
}

// A thread that parks until told to finish, and tells its kernel id.
class ParkedThread {
public:
  ParkedThread()
      : thread_([this] {
          std::unique_lock<std::mutex> lock(mutex_);
          tid_ = gettid_();
          cv_.notify_all();
          cv_.wait(lock, [this] { return done_; });
        })
  {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return tid_ != 0; });
  }
  ~ParkedThread()
  {
    finish();
  }
  void finish()
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable())
      thread_.join();
  }
  pid_t tid() const
  {
    return tid_;
  }
  pthread_t handle()
  {
    return thread_.native_handle();
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  pid_t tid_ = 0;
  bool done_ = false;
  std::thread thread_;
};

// Saves the affinity the test started with and gives it back to every thread
// of the process afterwards, whatever the test bound.
class RealBinding : public ::testing::Test {
protected:
  void SetUp() override
  {
    original_ = affinity_of(0);
    // Processors we may bind to: the machine's, as far as we are allowed them.
    usable_ = topology_.root_set();
    plix_cpuset_andset(&usable_, &original_);
    ASSERT_FALSE(plix_cpuset_iszero(&usable_));
    // The second usable processor if there is one, else the first: binding
    // to it changes the affinity on any machine with two processors.
    std::vector<unsigned> cpus;
    for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS; cpu++)
      if (plix_cpuset_isset(&usable_, cpu))
        cpus.push_back(cpu);
    target_ = plix_test::cpus({cpus.size() > 1 ? cpus[1] : cpus[0]});
    if (cpus.size() > 2)
      pair_ = plix_test::cpus({cpus[0], cpus[2]});
    else
      pair_ = usable_;
  }
  void TearDown() override
  {
    cpu_set_t mask = to_cpu_set(original_);
    for (pid_t tid : tasks_of(getpid()))
      sched_setaffinity(tid, sizeof(mask), &mask);
  }

  Topology topology_{nullptr};
  plix_cpuset_t original_{};
  plix_cpuset_t usable_{};
  plix_cpuset_t target_{};
  plix_cpuset_t pair_{};
};

// The default policy and the process flag bind every thread of the
// process, threads started before the call included.
TEST_F(RealBinding, ProcessBindReachesEveryThread)
{
  struct Case {
    const char *what;
    int policy;
  } cases[] = {
      {"default", 0},
      {"process", PLIX_CPUBIND_PROCESS},
      {"process beats thread", PLIX_CPUBIND_PROCESS | PLIX_CPUBIND_THREAD},
      {"strict", PLIX_CPUBIND_STRICT},
      {"process, strict", PLIX_CPUBIND_PROCESS | PLIX_CPUBIND_STRICT},
  };
  ParkedThread a, b;
  for (const auto &c : cases) {
    for (const plix_cpuset_t *set : {&target_, &pair_}) {
      SCOPED_TRACE(std::string(c.what) + " " + set_text(*set));
      ASSERT_EQ(plix_set_cpubind(topology_, set, c.policy), 0) << strerror(errno);
      expect_process_bound(getpid(), *set);
      TearDown();
    }
  }
}

TEST_F(RealBinding, ThreadBindReachesOnlyTheCaller)
{
  ParkedThread other;
  for (int policy : {int(PLIX_CPUBIND_THREAD), PLIX_CPUBIND_THREAD | PLIX_CPUBIND_STRICT}) {
    SCOPED_TRACE(policy);
    ASSERT_EQ(plix_set_cpubind(topology_, &target_, policy), 0) << strerror(errno);
    plix_cpuset_t mine = affinity_of(0);
    EXPECT_TRUE(plix_cpuset_isequal(&mine, &target_)) << set_text(mine);
    mine = cpus_allowed_list("/proc/self/task/" + std::to_string(gettid_()) + "/status");
    EXPECT_TRUE(plix_cpuset_isequal(&mine, &target_)) << set_text(mine);
    plix_cpuset_t theirs = affinity_of(other.tid());
    EXPECT_TRUE(plix_cpuset_isequal(&theirs, &original_)) << set_text(theirs);
    TearDown();
  }
}

// The full set means the whole machine.
TEST_F(RealBinding, FullSetBindsWholeMachine)
{
  if (!plix_cpuset_isincluded(&topology_.root_set(), &original_))
    GTEST_SKIP() << "this process may not run on every processor of the machine";
  ASSERT_EQ(plix_set_cpubind(topology_, &target_, 0), 0);
  plix_cpuset_t full = full_set();
  ASSERT_EQ(plix_set_cpubind(topology_, &full, 0), 0) << strerror(errno);
  expect_process_bound(getpid(), topology_.root_set());
}

// Refusals leave the affinity as it was: the empty set is refused by the
// kernel (EINVAL), a set beyond the machine by the library.
TEST_F(RealBinding, RefusedSetsChangeNothing)
{
  ParkedThread other;
  ASSERT_EQ(plix_set_cpubind(topology_, &target_, 0), 0);
  plix_cpuset_t empty = cpus({});
  plix_cpuset_t beyond = cpus({PLIX_CPUSET_MAX_CPUS - 1});
  const bool beyond_is_outside = !plix_cpuset_isset(&topology_.root_set(), PLIX_CPUSET_MAX_CPUS - 1);
  for (int policy : all_policies) {
    SCOPED_TRACE(policy);
    errno = 0;
    EXPECT_EQ(plix_set_cpubind(topology_, &empty, policy), -1);
    EXPECT_EQ(errno, EINVAL);
    if (beyond_is_outside) {
      errno = 0;
      EXPECT_EQ(plix_set_cpubind(topology_, &beyond, policy), -1);
      EXPECT_EQ(errno, EINVAL);
    }
    expect_process_bound(getpid(), target_);
  }
  errno = 0;
  EXPECT_EQ(plix_set_proc_cpubind(topology_, getpid(), &empty, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(plix_set_thread_cpubind(topology_, other.handle(), &empty, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  expect_process_bound(getpid(), target_);
}

// A child process with several threads, parked until killed.
class Child {
public:
  explicit Child(int extra_threads)
  {
    pid_ = fork();
    if (pid_ == 0) {
      for (int i = 0; i < extra_threads; i++) {
        pthread_t t;
        pthread_create(
            &t, nullptr,
            [](void *) -> void * {
              for (;;)
                pause();
            },
            nullptr);
      }
      for (;;)
        pause();
    }
    // Wait until all its threads exist.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (tasks_of(pid_).size() < (size_t)(1 + extra_threads) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Child()
  {
    reap();
  }
  void reap()
  {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      reaped_ = pid_;
      pid_ = -1;
    }
  }
  pid_t pid() const
  {
    return pid_;
  }
  pid_t reaped() const
  {
    return reaped_;
  }

private:
  pid_t pid_ = -1;
  pid_t reaped_ = -1;
};

TEST_F(RealBinding, OtherProcessEveryThreadBound)
{
  Child child(3);
  ASSERT_GT(child.pid(), 0);
  // Sanitizer runtimes may add threads of their own.
  ASSERT_GE(tasks_of(child.pid()).size(), 4u);
  for (int policy : {0, int(PLIX_CPUBIND_STRICT), int(PLIX_CPUBIND_THREAD)}) {
    for (const plix_cpuset_t *set : {&target_, &pair_}) {
      SCOPED_TRACE(std::to_string(policy) + " " + set_text(*set));
      ASSERT_EQ(plix_set_proc_cpubind(topology_, child.pid(), set, policy), 0) << strerror(errno);
      expect_process_bound(child.pid(), *set);
    }
  }
  // Ours is untouched.
  plix_cpuset_t mine = affinity_of(0);
  EXPECT_TRUE(plix_cpuset_isequal(&mine, &original_)) << set_text(mine);
}

TEST_F(RealBinding, OwnProcessById)
{
  ParkedThread other;
  ASSERT_EQ(plix_set_proc_cpubind(topology_, getpid(), &target_, 0), 0) << strerror(errno);
  expect_process_bound(getpid(), target_);
}

TEST_F(RealBinding, MissingProcessIsEsrch)
{
  Child child(0);
  child.reap();
  pid_t gone = child.reaped();
  ASSERT_GT(gone, 0);
  for (pid_t pid : {gone, (pid_t)-1, (pid_t)-12345}) {
    SCOPED_TRACE(pid);
    errno = 0;
    EXPECT_EQ(plix_set_proc_cpubind(topology_, pid, &target_, 0), -1);
    EXPECT_EQ(errno, ESRCH);
  }
  plix_cpuset_t mine = affinity_of(0);
  EXPECT_TRUE(plix_cpuset_isequal(&mine, &original_)) << set_text(mine);
}

TEST_F(RealBinding, OtherThreadBoundAlone)
{
  ParkedThread other, bystander;
  for (const plix_cpuset_t *set : {&target_, &pair_}) {
    SCOPED_TRACE(set_text(*set));
    ASSERT_EQ(plix_set_thread_cpubind(topology_, other.handle(), set, PLIX_CPUBIND_PROCESS), 0)
        << strerror(errno);
    plix_cpuset_t theirs = affinity_of(other.tid());
    EXPECT_TRUE(plix_cpuset_isequal(&theirs, set)) << set_text(theirs);
    theirs = cpus_allowed_list("/proc/self/task/" + std::to_string(other.tid()) + "/status");
    EXPECT_TRUE(plix_cpuset_isequal(&theirs, set)) << set_text(theirs);
    plix_cpuset_t mine = affinity_of(0);
    EXPECT_TRUE(plix_cpuset_isequal(&mine, &original_)) << set_text(mine);
    plix_cpuset_t bystanders = affinity_of(bystander.tid());
    EXPECT_TRUE(plix_cpuset_isequal(&bystanders, &original_)) << set_text(bystanders);
  }
  ASSERT_EQ(plix_set_thread_cpubind(topology_, pthread_self(), &target_, 0), 0);
  plix_cpuset_t mine = affinity_of(0);
  EXPECT_TRUE(plix_cpuset_isequal(&mine, &target_)) << set_text(mine);
}

// A thread that has ended but was not joined still has a valid handle.
// Binding it must fail and must not bind the caller instead.
TEST_F(RealBinding, EndedThreadIsEsrchAndCallerUntouched)
{
  std::atomic<pid_t> tid{0};
  std::thread ended([&tid] { tid = gettid_(); });
  // Wait until the kernel has let the thread go.
  std::string task = "/proc/self/task/";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    if (tid && access((task + std::to_string(tid.load())).c_str(), F_OK) != 0)
      break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The kernel clears the thread's id word just after the task is gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  errno = 0;
  EXPECT_EQ(plix_set_thread_cpubind(topology_, ended.native_handle(), &target_, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  ended.join();
  plix_cpuset_t mine = affinity_of(0);
  EXPECT_TRUE(plix_cpuset_isequal(&mine, &original_)) << set_text(mine);
}

// Threads start and end while the process is bound: no call fails because a
// thread vanished between the listing and its binding, and once things
// settle every thread has the set.
TEST_F(RealBinding, ConcurrentThreadChurn)
{
  std::atomic<bool> stop{false};
  std::vector<std::thread> spawners;
  for (int i = 0; i < 8; i++)
    spawners.emplace_back([&stop] {
      while (!stop.load()) {
        std::thread a([] {}), b([] {});
        a.join();
        b.join();
      }
    });
  int failures = 0, last_errno = 0;
  for (int round = 0; round < 1000; round++) {
    const plix_cpuset_t &set = (round & 1) ? pair_ : target_;
    if (plix_set_cpubind(topology_, &set, 0) != 0) {
      failures++;
      last_errno = errno;
    }
  }
  EXPECT_EQ(failures, 0) << strerror(last_errno);
  EXPECT_EQ(plix_set_cpubind(topology_, &target_, 0), 0);
  stop = true;
  for (auto &t : spawners)
    t.join();
  expect_process_bound(getpid(), target_);
}

#else // _WIN32

// The Windows build binds its own process for real.
TEST(WindowsBinding, BindsOwnProcess)
{
  Topology topology(nullptr);
  plix_cpuset_t first;
  plix_cpuset_zero(&first);
  const plix_cpuset_t &root = topology.root_set();
  for (unsigned cpu = 0; cpu < 64; cpu++)
    if (plix_cpuset_isset(&root, cpu)) {
      plix_cpuset_set(&first, cpu);
      break;
    }
  ASSERT_FALSE(plix_cpuset_iszero(&first));
  EXPECT_EQ(plix_set_cpubind(topology, &first, PLIX_CPUBIND_PROCESS), 0) << errno;
  EXPECT_EQ(plix_set_cpubind(topology, &first, PLIX_CPUBIND_THREAD), 0) << errno;
  EXPECT_EQ(plix_set_cpubind(topology, &first, 0), 0) << errno;
  plix_cpuset_t full = full_set();
  EXPECT_EQ(plix_set_cpubind(topology, &full, PLIX_CPUBIND_PROCESS), 0) << errno;
}

#endif

} // namespace
