// The process table and the last processor of threads: the parsers of the
// lines read from proc/ on garbage, a made-up process table below an fsys
// root read whole, the refusals, and this machine's own processes bound by
// the tests.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "linux/proc-files.h"
#include "sysfs_fixture.h"
#include "tree_builder.h"

using plix_test::cpu_list;
using plix_test::cpus;
using plix_test::MachineShape;
using plix_test::SysfsFixture;

namespace {

// A stat line of a task named name whose processor field is cpu.
std::string stat_line(const std::string &name, const std::string &cpu)
{
  std::string line = "1 (" + name + ") S";
  for (int field = 4; field < 39; field++)
    line += " 0";
  return line + " " + cpu + " 0 0 0 0\n";
}

TEST(ProcParsers, StatProcessor)
{
  const struct {
    std::string text;
    int cpu; // -1: refused
  } cases[] = {
      {stat_line("sleep", "3"), 3},
      {stat_line("a) (b c) d", "7"), 7}, // the name holds parentheses and spaces
      {stat_line("x", "1023"), 1023},
      {stat_line("x", "1024"), -1}, // past the sets
      {stat_line("x", "99999999999999999999"), -1},
      {stat_line("x", "-1"), -1},
      {stat_line("x", "3x"), -1},
      {"1 (x) S 0 0 0\n", -1},     // cut short
      {"1 x S 0 0 0 0 0 0\n", -1}, // no name
      {"", -1},
      {std::string("1 (x) S") + std::string(40, ' '), -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    unsigned cpu = 12345;
    const int result = plix__linux::parse_stat_processor(c.text.data(), c.text.size(), &cpu);
    EXPECT_EQ(result == 0 ? (int)cpu : -1, c.cpu);
  }
}

TEST(ProcParsers, StatusCpus)
{
  const struct {
    std::string text;
    std::string cpus; // "!" refused
  } cases[] = {
      {"Name:\tsleep\nCpus_allowed:\tf\nCpus_allowed_list:\t0-3\nMems_allowed_list:\t0\n", "0-3"},
      {"Cpus_allowed_list:\t2,5-6", "2,5-6"}, // last line without its end
      {"Cpus_allowed_list:   7\n", "7"},
      {"Cpus_allowed_list:\t\n", "!"}, // names nothing
      {"Cpus_allowed_list:\tgarbage\n", "!"},
      {"Cpus_allowed_list:\t3-1\n", "!"},
      {"Cpus_allowed:\tf\n", "!"},
      {"Cpus_allowed_list", "!"},
      {"", "!"},
      {"Cpus_allowed_list:\t2000\n", "!"}, // nothing a set can hold
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    plix_cpuset_t set;
    const int result = plix__linux::parse_status_cpus(c.text.data(), c.text.size(), &set);
    EXPECT_EQ(result == 0 ? cpu_list(set) : "!", c.cpus);
  }
}

TEST(ProcParsers, NumaMapsAndCommands)
{
  std::vector<unsigned long long> pages;
  for (const std::string line : {"7f00 default file=/lib/x.so mapped=3 N0=3 N1=5 kernelpagesize_kB=4",
                                 "7f01 bind:1 anon=2 dirty=2 N1=2 kernelpagesize_kB=4",
                                 "N=5 Nx=3 N0= N2000=5 N3=4x =7 N 0", "7f02 default N3=1"})
    plix__linux::add_numa_maps_line(line.data(), line.size(), pages);
  EXPECT_EQ(pages, (std::vector<unsigned long long>{3, 7, 0, 1}));

  const std::string cmdline("sleep\0"
                            "60\0"
                            "a b\0\0",
                            14);
  EXPECT_EQ(plix__linux::join_cmdline(cmdline.data(), cmdline.size()), "sleep 60 a b");
  EXPECT_EQ(plix__linux::join_cmdline("", 0), "");
}

// A machine of four cores and a process table below its root.
class FakeTable : public ::testing::Test {
protected:
  static MachineShape shape()
  {
    MachineShape s;
    s.cores = 4;
    s.numa_nodes = 2;
    return s;
  }
  FakeTable() : fixture_(shape())
  {
    // 100: two threads bound apart, memory on both nodes.
    write_process("100",
                  std::string("server\0--port\0"
                              "80\0",
                              18),
                  "server", "0-1", "1");
    fixture_.write("proc/100/numa_maps", "7f00 default N0=10 N1=5\n7f01 bind:1 N1=20\n");
    write_task("100", "100", "server", "0-1", "1");
    write_task("100", "101", "worker", "3", "3");
    // 200: a kernel thread with a garbage status, a garbage stat.
    fixture_.write("proc/200/cmdline", "");
    fixture_.write("proc/200/comm", "kthread\n");
    fixture_.write("proc/200/status", "Cpus_allowed_list:\tnonsense\n");
    fixture_.write("proc/200/stat", "200 (kthread S 0\n");
    // 300: ended while listed, its directory empty.
    fixture_.write("proc/300/.keep", "");
    fixture_.remove("proc/300/.keep");
    // 500: its files gone, but not yet its directory: no record.
    fixture_.write("proc/500/task/.keep", "");
    // 400: its memory map unreadable (a directory).
    write_process("400", std::string("cat\0", 4), "cat", "2", "2");
    fixture_.write("proc/400/numa_maps/x", "");
    // Entries that are no process.
    fixture_.write("proc/self/status", "Cpus_allowed_list:\t0\n");
    fixture_.write("proc/0012/status", "Cpus_allowed_list:\t0\n");
    fixture_.write("proc/abc/status", "Cpus_allowed_list:\t0\n");
  }
  ~FakeTable() override
  {
    if (topology_)
      plix_topology_destroy(topology_);
  }

  void write_process(const std::string &pid, const std::string &cmdline, const std::string &comm,
                     const std::string &cpus_list, const std::string &cpu)
  {
    fixture_.write("proc/" + pid + "/cmdline", cmdline);
    fixture_.write("proc/" + pid + "/comm", comm + "\n");
    fixture_.write("proc/" + pid + "/status", "Name:\t" + comm + "\nCpus_allowed_list:\t" + cpus_list + "\n");
    fixture_.write("proc/" + pid + "/stat", stat_line(comm, cpu));
  }
  void write_task(const std::string &pid, const std::string &tid, const std::string &comm,
                  const std::string &cpus_list, const std::string &cpu)
  {
    const std::string dir = "proc/" + pid + "/task/" + tid + "/";
    fixture_.write(dir + "comm", comm + "\n");
    fixture_.write(dir + "status", "Cpus_allowed_list:\t" + cpus_list + "\n");
    fixture_.write(dir + "stat", stat_line(comm, cpu));
  }

  plix_topology_t load()
  {
    EXPECT_EQ(plix_topology_init(&topology_), 0);
    EXPECT_EQ(plix_topology_set_fsys_root(topology_, fixture_.root().c_str()), 0);
    EXPECT_EQ(plix_topology_load(topology_), 0);
    return topology_;
  }

  // Every record as one line: "pid/process[t] binding cpu command memory".
  static std::string records(plix_topology_t topology, int flags)
  {
    plix_process_info *list = nullptr;
    unsigned count = 0;
    if (plix_get_processes(topology, flags, &list, &count) != 0)
      return "error " + std::to_string(errno);
    std::string out;
    for (unsigned i = 0; i < count; i++) {
      const plix_process_info &r = list[i];
      out += std::to_string(r.pid) + "/" + std::to_string(r.process) + (r.is_thread ? "t" : "") + " " +
             (r.has_binding ? cpu_list(r.binding) : "-") + " " + std::to_string(r.last_cpu) + " [" +
             r.command + "]";
      if (r.has_memory) {
        out += " mem";
        for (unsigned n = 0; n < r.nb_memory_nodes; n++)
          out += " " + std::to_string(r.memory_pages[n]);
      }
      out += "\n";
    }
    plix_free_processes(list, count);
    return out;
  }

  SysfsFixture fixture_;
  plix_topology_t topology_ = nullptr;
};

TEST_F(FakeTable, ReadsEveryRecordItCan)
{
  plix_topology_t topology = load();
  EXPECT_EQ(records(topology, 0), "100/100 0-1 -1 [server --port 80]\n"
                                  "200/200 - -1 [[kthread]]\n"
                                  "400/400 2 -1 [cat]\n");
  EXPECT_EQ(records(topology, PLIX_PROCESSES_THREADS | PLIX_PROCESSES_LAST_CPU | PLIX_PROCESSES_MEMORY),
            "100/100 0-1 1 [server --port 80] mem 10 25\n"
            "100/100t 0-1 1 [server]\n"
            "101/100t 3 3 [worker]\n"
            "200/200 - -1 [[kthread]]\n" // no numa_maps: its memory unknown, the record kept
            "400/400 2 2 [cat]\n");
}

// Files another user could have planted in a table: links are not
// followed, fifos and devices not read; each loses its own fact.
TEST_F(FakeTable, LinksFifosAndDevicesAreNotRead)
{
  namespace fs = std::filesystem;
  const fs::path proc = fs::path(fixture_.root()) / "proc";
  fs::create_directory_symlink(proc / "100", proc / "600"); // a process that is a link
  fs::remove(proc / "400" / "cmdline");
  fs::create_symlink(proc / "100" / "cmdline", proc / "400" / "cmdline");
  fs::remove(proc / "400" / "status");
  ASSERT_EQ(mkfifo((proc / "400" / "status").c_str(), 0600), 0);
  fs::remove(proc / "400" / "stat");
  fs::create_symlink("/dev/zero", proc / "400" / "stat");
  plix_topology_t topology = load();
  EXPECT_EQ(records(topology, PLIX_PROCESSES_LAST_CPU), "100/100 0-1 1 [server --port 80]\n"
                                                        "200/200 - -1 [[kthread]]\n"
                                                        "400/400 - -1 [[cat]]\n");
}

TEST_F(FakeTable, LastProcessor)
{
  plix_topology_t topology = load();
  const struct {
    int pid;
    int flags;
    std::string cpus; // or the errno
  } cases[] = {
      {100, 0, "1"},
      {100, PLIX_CPUBIND_PROCESS, "1,3"},
      {101, PLIX_CPUBIND_THREAD, "errno " + std::to_string(ESRCH)}, // no proc/101: not a visible id here
      {200, 0, "errno " + std::to_string(EIO)},
      {999, 0, "errno " + std::to_string(ESRCH)},
      {-1, 0, "errno " + std::to_string(EINVAL)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pid);
    plix_cpuset_t set;
    const int result = plix_get_proc_last_cpu_location(topology, c.pid, &set, c.flags);
    EXPECT_EQ(result == 0 ? cpu_list(set) : "errno " + std::to_string(errno), c.cpus);
  }
}

TEST(Processes, Refusals)
{
  plix_topology_t topology;
  ASSERT_EQ(plix_topology_init(&topology), 0);
  plix_process_info *list = nullptr;
  unsigned count = 0;
  plix_cpuset_t set;
  // Before a load.
  errno = 0;
  EXPECT_EQ(plix_get_processes(topology, 0, &list, &count), -1);
  EXPECT_EQ(errno, ENOSYS);
  EXPECT_EQ(plix_get_last_cpu_location(topology, &set, 0), -1);
  EXPECT_EQ(errno, ENOSYS);
  // A synthetic machine runs nothing.
  ASSERT_EQ(plix_topology_set_synthetic(topology, "2 2"), 0);
  ASSERT_EQ(plix_topology_load(topology), 0);
  EXPECT_EQ(plix_get_processes(topology, 0, &list, &count), -1);
  EXPECT_EQ(errno, ENOSYS);
  EXPECT_EQ(plix_get_proc_last_cpu_location(topology, 1, &set, 0), -1);
  EXPECT_EQ(errno, ENOSYS);
  // Arguments.
  EXPECT_EQ(plix_get_processes(topology, 64, &list, &count), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(plix_get_processes(topology, 0, nullptr, &count), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(plix_get_last_cpu_location(topology, nullptr, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(plix_get_processes(nullptr, 0, &list, &count), -1);
  EXPECT_EQ(errno, EINVAL);
  plix_free_processes(nullptr, 3);
  plix_topology_destroy(topology);

  // A root without a process table.
  MachineShape shape;
  shape.cores = 2;
  SysfsFixture fixture(shape);
  fixture.remove("proc");
  ASSERT_EQ(plix_topology_init(&topology), 0);
  ASSERT_EQ(plix_topology_set_fsys_root(topology, fixture.root().c_str()), 0);
  ASSERT_EQ(plix_topology_load(topology), 0);
  EXPECT_EQ(plix_get_processes(topology, 0, &list, &count), -1);
  EXPECT_EQ(errno, ENOENT);
  plix_topology_destroy(topology);
}

// A document's topology is this machine only with PLIX_FLAGS_THIS_SYSTEM.
TEST(Processes, FromADocument)
{
  plix_topology_t machine;
  ASSERT_EQ(plix_topology_init(&machine), 0);
  ASSERT_EQ(plix_topology_load(machine), 0);
  char *doc = nullptr;
  size_t length = 0;
  ASSERT_EQ(plix_topology_export_json(machine, 0, &doc, &length), 0);
  plix_topology_destroy(machine);
  for (unsigned long flags : {0ul, (unsigned long)PLIX_FLAGS_THIS_SYSTEM}) {
    SCOPED_TRACE(flags);
    plix_topology_t topology;
    ASSERT_EQ(plix_topology_init(&topology), 0);
    ASSERT_EQ(plix_topology_set_flags(topology, flags), 0);
    ASSERT_EQ(plix_topology_set_json_buffer(topology, doc, length), 0);
    ASSERT_EQ(plix_topology_load(topology), 0);
    plix_process_info *list = nullptr;
    unsigned count = 0;
    plix_cpuset_t set;
    errno = 0;
    const int listed = plix_get_processes(topology, 0, &list, &count);
    const int located = plix_get_last_cpu_location(topology, &set, 0);
    if (flags) {
      EXPECT_EQ(listed, 0);
      EXPECT_GT(count, 0u);
      EXPECT_EQ(located, 0);
    } else {
      EXPECT_EQ(listed, -1);
      EXPECT_EQ(located, -1);
      EXPECT_EQ(errno, ENOSYS);
    }
    plix_free_processes(list, count);
    plix_topology_destroy(topology);
  }
  plix_free_buffer(doc);
}

// This machine: the processors this process may use.
std::vector<unsigned> allowed_processors(plix_topology_t topology)
{
  plix_cpuset_t allowed;
  plix_topology_get_allowed_cpuset(topology, &allowed);
  std::vector<unsigned> out;
  for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS; cpu++)
    if (plix_cpuset_isset(&allowed, cpu))
      out.push_back(cpu);
  return out;
}

TEST(Processes, ThisMachine)
{
  plix_topology_t topology;
  ASSERT_EQ(plix_topology_init(&topology), 0);
  ASSERT_EQ(plix_topology_load(topology), 0);
  const std::vector<unsigned> allowed = allowed_processors(topology);
  ASSERT_FALSE(allowed.empty());
  const unsigned cpu = allowed.back();

  // A child bound by the library to one processor: it last ran there. It
  // wakes every millisecond, since a sleeping thread moves only once it runs.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (;;)
      usleep(1000);
  }
  const plix_cpuset_t one = cpus({cpu});
  ASSERT_EQ(plix_set_proc_cpubind(topology, child, &one, 0), 0);
  usleep(20000); // let it be scheduled there
  plix_cpuset_t set;
  ASSERT_EQ(plix_get_proc_last_cpu_location(topology, child, &set, 0), 0);
  EXPECT_EQ(cpu_list(set), std::to_string(cpu));

  plix_process_info *list = nullptr;
  unsigned count = 0;
  ASSERT_EQ(plix_get_processes(topology, PLIX_PROCESSES_THREADS | PLIX_PROCESSES_LAST_CPU, &list, &count), 0);
  bool found_child = false, found_self = false;
  for (unsigned i = 0; i < count; i++) {
    if (list[i].pid == child && !list[i].is_thread) {
      found_child = true;
      EXPECT_EQ(cpu_list(list[i].binding), std::to_string(cpu));
      EXPECT_EQ(list[i].last_cpu, (int)cpu);
      EXPECT_NE(std::string(list[i].command).find("test_processes"), std::string::npos) << list[i].command;
    }
    if (list[i].pid == getpid() && list[i].is_thread)
      found_self = true;
  }
  plix_free_processes(list, count);
  EXPECT_TRUE(found_child);
  EXPECT_TRUE(found_self);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // Gone: no such process.
  EXPECT_EQ(plix_get_proc_last_cpu_location(topology, child, &set, 0), -1);
  EXPECT_EQ(errno, ESRCH);

  // The calling thread, bound to one processor, runs there.
  plix_cpuset_t before;
  ASSERT_EQ(plix_get_cpubind(topology, &before, PLIX_CPUBIND_THREAD), 0);
  ASSERT_EQ(plix_set_cpubind(topology, &one, PLIX_CPUBIND_THREAD), 0);
  ASSERT_EQ(plix_get_last_cpu_location(topology, &set, PLIX_CPUBIND_THREAD), 0);
  EXPECT_EQ(cpu_list(set), std::to_string(cpu));
  ASSERT_EQ(plix_get_last_cpu_location(topology, &set, PLIX_CPUBIND_PROCESS), 0);
  EXPECT_TRUE(plix_cpuset_isset(&set, cpu));
  ASSERT_EQ(plix_set_cpubind(topology, &before, PLIX_CPUBIND_THREAD), 0);
  plix_topology_destroy(topology);
}

} // namespace

#endif // _WIN32
