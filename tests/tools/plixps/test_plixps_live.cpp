// plixps on this machine's own processes, started and bound by the tests
// with the library's calls, with plixbind and with taskset as a peer: the
// names of their bindings, where they last ran, their threads, their
// memory, overlapping pins found by --check, odd names, and processes that
// end while the table is walked. What needs more processors than the
// machine gives is skipped, saying so.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json.h"
#include "run_program.h"
#include "topology.h"

using plix_test::ProgramResult;
using plix_test::run_tool;

namespace {

// The loaded machine, for the names the tests expect.
class Machine {
public:
  Machine()
  {
    plix_topology_init(&topology_);
    plix_topology_load(topology_);
    plix_cpuset_t allowed;
    plix_topology_get_allowed_cpuset(topology_, &allowed);
    for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS; cpu++)
      if (plix_cpuset_isset(&allowed, cpu))
        allowed_.push_back(cpu);
  }
  ~Machine()
  {
    plix_topology_destroy(topology_);
  }
  plix_topology_t get() const
  {
    return topology_;
  }
  const std::vector<unsigned> &allowed() const
  {
    return allowed_;
  }
  // The processor allowed with index i, or the last one.
  unsigned pick(size_t i) const
  {
    return allowed_[std::min(i, allowed_.size() - 1)];
  }
  // The core that holds cpu (the processor itself on a tree without cores).
  plix_obj_t core_of(unsigned cpu) const
  {
    const unsigned depth = plix_get_type_depth(topology_, PLIX_OBJ_PROC);
    for (unsigned i = 0; i < plix_get_depth_nbobjs(topology_, depth); i++) {
      plix_obj_t obj = plix_get_obj_by_depth(topology_, depth, i);
      if (obj->os_index != (int)cpu)
        continue;
      for (plix_obj_t up = obj; up; up = up->father)
        if (up->type == PLIX_OBJ_CORE)
          return up;
      return obj;
    }
    return nullptr;
  }
  // The name plixps gives a binding to cpu alone: the highest object of
  // that one processor, caches left out.
  std::string name_of(unsigned cpu) const
  {
    plix_obj_t best = nullptr;
    for (plix_obj_t up = core_of(cpu); up && single(up); up = up->father)
      if (up->type != PLIX_OBJ_CACHE)
        best = up;
    return best ? object_name(best) : "P#" + std::to_string(cpu);
  }
  static std::string object_name(plix_obj_t obj)
  {
    switch (obj->type) {
    case PLIX_OBJ_SYSTEM:
      return "System";
    case PLIX_OBJ_NODE:
      return "Node#" + std::to_string(obj->os_index);
    case PLIX_OBJ_PROC:
      return "P#" + std::to_string(obj->os_index);
    default:
      return std::string(plix_obj_type_string(obj->type)) + "#" + std::to_string(obj->os_index);
    }
  }

private:
  static bool single(plix_obj_t obj)
  {
    unsigned n = 0;
    for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS && n < 2; cpu++)
      n += plix_cpuset_isset(&obj->cpuset, cpu) ? 1 : 0;
    return n == 1;
  }
  plix_topology_t topology_ = nullptr;
  std::vector<unsigned> allowed_;
};

const Machine &machine()
{
  static const Machine *m = new Machine;
  return *m;
}

// A child process, killed and reaped with the object.
class Child {
public:
  // Runs argv (a path first) with argv0 as its name, bound to cpu when given.
  Child(const std::vector<std::string> &argv, int cpu = -1, const char *argv0 = nullptr)
  {
    pid_ = fork();
    if (pid_ == 0) {
      if (cpu >= 0) {
        cpu_set_t mask;
        CPU_ZERO(&mask);
        CPU_SET(cpu, &mask);
        sched_setaffinity(0, sizeof(mask), &mask);
      }
      std::vector<char *> args;
      for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
      if (argv0)
        args[0] = const_cast<char *>(argv0);
      args.push_back(nullptr);
      execvp(argv[0].c_str(), args.data());
      _exit(127);
    }
    wait_for_exec(argv.back());
  }
  // A child that runs fn and then waits to be killed.
  template <class F>
  explicit Child(F fn, int)
  {
    int ready[2];
    if (pipe(ready) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      fn();
      if (write(ready[1], "x", 1) != 1)
        _exit(1);
      for (;;)
        pause();
    }
    close(ready[1]);
    char c;
    if (read(ready[0], &c, 1) != 1)
      ADD_FAILURE() << "the child did not get ready";
    close(ready[0]);
  }
  ~Child()
  {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  pid_t pid() const
  {
    return pid_;
  }
  std::string id() const
  {
    return std::to_string(pid_);
  }

private:
  // Until its command line is the program's (bounded: 5 s).
  void wait_for_exec(const std::string &last_arg)
  {
    for (int i = 0; i < 500; i++) {
      std::ifstream in("/proc/" + std::to_string(pid_) + "/cmdline", std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text.find(last_arg) != std::string::npos)
        return;
      usleep(10000);
    }
    ADD_FAILURE() << "child " << pid_ << " did not start";
  }
  pid_t pid_ = -1;
};

bool have_taskset()
{
  return plix_test::run_program("taskset", {"-c", "0", "true"}).status == 0;
}

std::string hex_set(unsigned cpu)
{
  plix_cpuset_t set;
  plix_cpuset_zero(&set);
  plix_cpuset_set(&set, cpu);
  char text[512];
  plix_cpuset_snprintf(text, sizeof text, &set);
  return text;
}

TEST(PlixpsLive, TasksetPinNamedAndLastProcessor)
{
  if (!have_taskset())
    GTEST_SKIP() << "no taskset here";
  const unsigned cpu = machine().pick(3);
  Child child({"taskset", "-c", std::to_string(cpu), "sleep", "60"});
  const std::string name = machine().name_of(cpu);
  ProgramResult r = run_tool("plixps", {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n" + child.id() + "\t" + name + "\tsleep 60\n"), std::string::npos) << r.out;
  r = run_tool("plixps", {"--cpuset", "--pid", child.id()});
  EXPECT_EQ(r.out, child.id() + "\t" + hex_set(cpu) + "\tsleep 60\n");
  r = run_tool("plixps", {"--last-cpu", "--pid", child.id()});
  EXPECT_EQ(r.out, child.id() + "\t" + name + "\tP#" + std::to_string(cpu) + "\tsleep 60\n");

  // This machine's document as the topology: the same names.
  const std::string doc = testing::TempDir() + "plixps-machine.json";
  {
    std::ofstream out(doc, std::ios::binary);
    out << run_tool("plixinfo", {"--json"}).out;
  }
  r = run_tool("plixps", {"--input", doc, "--pid", child.id()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, child.id() + "\t" + name + "\tsleep 60\n");
  std::remove(doc.c_str());
}

TEST(PlixpsLive, TasksetOverSeveralCores)
{
  if (!have_taskset())
    GTEST_SKIP() << "no taskset here";
  if (machine().allowed().size() < 3)
    GTEST_SKIP() << "fewer than 3 processors: no binding of several that is not the whole allowed set";
  const unsigned a = machine().pick(0), b = machine().pick(1);
  Child child({"taskset", "-c", std::to_string(a) + "," + std::to_string(b), "sleep", "60"});
  plix_cpuset_t set;
  plix_cpuset_zero(&set);
  plix_cpuset_set(&set, a);
  plix_cpuset_set(&set, b);
  char text[512];
  plix_cpuset_snprintf(text, sizeof text, &set);
  ProgramResult r = run_tool("plixps", {"--cpuset"});
  EXPECT_NE(r.out.find("\n" + child.id() + "\t" + text + "\tsleep 60\n"), std::string::npos) << r.out;
  // Two cores of one processor each, within a larger object: both named.
  r = run_tool("plixps", {"--pid", child.id()});
  plix_obj_t common = machine().core_of(a);
  while (common && !plix_cpuset_isset(&common->cpuset, b))
    common = common->father;
  unsigned held = 0;
  for (unsigned cpu = 0; common && cpu < PLIX_CPUSET_MAX_CPUS; cpu++)
    held += plix_cpuset_isset(&common->cpuset, cpu) ? 1 : 0;
  if (held > 2 && machine().name_of(a).rfind("Core#", 0) == 0 && machine().name_of(b).rfind("Core#", 0) == 0)
    EXPECT_EQ(r.out, child.id() + "\t" + machine().name_of(a) + " " + machine().name_of(b) + "\tsleep 60\n");
  else
    EXPECT_EQ(r.out.rfind(child.id() + "\t", 0), 0u) << r.out;
}

TEST(PlixpsLive, OverlapFoundByCheck)
{
  const unsigned cpu = machine().pick(2);
  // One pinned with plixbind (the library's call), one with the kernel's directly.
  Child a({plix_test::tool_path("plixbind"), hex_set(cpu), "--", "sleep", "61"});
  Child b({"sleep", "62"}, (int)cpu);
  const std::string core = Machine::object_name(machine().core_of(cpu));
  ProgramResult r = run_tool("plixps", {"--check", "--pid", a.id(), "--pid", b.id()});
  EXPECT_EQ(r.status, 2) << r.err;
  const std::string first = std::min(a.pid(), b.pid()) == a.pid() ? a.id() : b.id();
  const std::string second = first == a.id() ? b.id() : a.id();
  EXPECT_EQ(r.out, "overlap: " + first + " " + second + " share " + core + "\n");

  // On different cores: nothing to say.
  unsigned other = PLIX_CPUSET_MAX_CPUS;
  for (unsigned c : machine().allowed())
    if (machine().core_of(c) != machine().core_of(cpu))
      other = c;
  if (other == PLIX_CPUSET_MAX_CPUS)
    GTEST_SKIP() << "one core only: no two cores to pin apart";
  Child c({"sleep", "63"}, (int)other);
  r = run_tool("plixps", {"--check", "--pid", a.id(), "--pid", c.id()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

TEST(PlixpsLive, ThreadsBoundApartAndOddNames)
{
  const unsigned first = machine().pick(0), last = machine().pick(1);
  plix_topology_t topology = machine().get();
  Child child(
      [&] {
        // Two threads, each bound by the library to its own processor; one
        // renamed with control characters and a byte that is not UTF-8.
        static std::atomic<int> started{0};
        auto body = [](void *arg) -> void * {
          const char *name = static_cast<const char *>(arg);
          if (name)
            prctl(PR_SET_NAME, name);
          started++;
          for (;;)
            pause();
          return nullptr;
        };
        pthread_t t1, t2;
        static char odd[] = "a\tb\nc\xff";
        pthread_create(&t1, nullptr, body, odd);
        pthread_create(&t2, nullptr, body, nullptr);
        while (started < 2)
          usleep(1000);
        plix_cpuset_t s1, s2;
        plix_cpuset_zero(&s1);
        plix_cpuset_set(&s1, first);
        plix_cpuset_zero(&s2);
        plix_cpuset_set(&s2, last);
        plix_set_thread_cpubind(topology, t1, &s1, 0);
        plix_set_thread_cpubind(topology, t2, &s2, 0);
      },
      0);
  ProgramResult r = run_tool("plixps", {"-t", "--pid", child.id()});
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);)
    got.push_back(line);
  ASSERT_EQ(got.size(), 4u) << r.out;
  EXPECT_EQ(got[0].rfind(child.id() + "\t", 0), 0u);
  EXPECT_EQ(got[1].rfind("  " + child.id() + "\t", 0), 0u); // the main thread
  EXPECT_NE(got[2].find("\t" + machine().name_of(first) + "\ta\\x09b\\x0ac\\xff"), std::string::npos)
      << got[2];
  EXPECT_EQ(got[2].rfind("  ", 0), 0u);
  EXPECT_NE(got[3].find("\t" + machine().name_of(last) + "\t"), std::string::npos) << got[3];
  // Its threads on two processors of one process are no finding.
  if (machine().core_of(first) == machine().core_of(last)) {
    r = run_tool("plixps", {"--check", "--pid", child.id()});
    EXPECT_EQ(r.status, 0) << r.out;
  }

  // A name in argv, one line, escaped.
  Child named({"sleep", "64"}, (int)first, "a\tb\nc\xff");
  r = run_tool("plixps", {"--pid", named.id()});
  EXPECT_EQ(r.out, named.id() + "\t" + machine().name_of(first) + "\ta\\x09b\\x0ac\\xff 64\n");
  r = run_tool("plixps", {"--json", "--pid", named.id()});
  plix_test::Json doc;
  std::string error;
  ASSERT_TRUE(plix_test::parse_json(r.out, &doc, &error)) << error;
  std::ifstream in(std::string(PLIX_TEST_SOURCE_DIR) + "/../docs/plixps.schema.json");
  std::string schema_text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  plix_test::JsonSchema schema;
  ASSERT_TRUE(schema.load(schema_text, &error)) << error;
  EXPECT_TRUE(schema.validate(doc, &error)) << error;
  ASSERT_EQ(doc.items.size(), 1u);
  EXPECT_EQ(doc.items[0].find("command")->text, "a\\x09b\\x0ac\\xff 64");
}

TEST(PlixpsLive, MemoryPlacedOnANode)
{
  plix_topology_t topology = machine().get();
  plix_nodeset_t nodes;
  plix_topology_get_allowed_nodeset(topology, &nodes);
  unsigned node = 0;
  while (node < PLIX_CPUSET_MAX_CPUS && !plix_cpuset_isset(&nodes, node))
    node++;
  if (node == PLIX_CPUSET_MAX_CPUS)
    node = 0;
  constexpr size_t kBytes = 32u << 20;
  Child child(
      [&] {
        plix_nodeset_t one;
        plix_cpuset_zero(&one);
        plix_cpuset_set(&one, node);
        void *area = plix_alloc_membind(topology, kBytes, &one, PLIX_MEMBIND_BIND, PLIX_MEMBIND_STRICT);
        if (area)
          std::memset(area, 1, kBytes);
      },
      0);
  ProgramResult r = run_tool("plixps", {"--memory", "--pid", child.id()});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string key = "\tN" + std::to_string(node) + "=";
  const size_t at = r.out.find(key);
  ASSERT_NE(at, std::string::npos) << r.out;
  const unsigned long long pages = std::stoull(r.out.substr(at + key.size()));
  EXPECT_GE(pages * (unsigned long long)sysconf(_SC_PAGESIZE), (unsigned long long)kBytes) << r.out;
}

TEST(PlixpsLive, ProcessesEndingDuringTheWalk)
{
  // Children that start and end all the time while plixps walks the table.
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop) {
      pid_t pid = fork();
      if (pid == 0)
        _exit(0);
      if (pid > 0)
        waitpid(pid, nullptr, 0);
    }
  });
  for (int i = 0; i < 10; i++) {
    ProgramResult r = run_tool("plixps", {"-a", "-t", "--last-cpu", "--memory"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("\n" + std::to_string(getpid()) + "\t"), std::string::npos);
  }
  stop = true;
  churn.join();
}

} // namespace

#endif // _WIN32
