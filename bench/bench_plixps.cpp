// plixps -a against ps -e -o pid,psr,comm on this machine with 2,000
// sleeping processes of ours added, both as whole processes alternated in
// the same iterations (counters: each one's mean time and the ratio plixps /
// ps); and plixps -a on made-up process tables of 0 to 4,000 processes
// below an fsys root, whose time per process shows the walk is linear.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "process_runner.h"
#include "sysfs_fixture.h"

namespace {

using plix_bench::Output;

const std::string plixps_path = std::string(PLIX_BENCH_BIN_DIR) + "/plixps";
constexpr int kSleepers = 2000;

// The sleeping children, started once and killed when the program ends.
class Sleepers {
public:
  Sleepers()
  {
    for (int i = 0; i < kSleepers; i++) {
      pid_t pid = fork();
      if (pid == 0) {
        execlp("sleep", "sleep", "3600", static_cast<char *>(nullptr));
        _exit(127);
      }
      if (pid < 0)
        break;
      pids_.push_back(pid);
    }
    usleep(500000); // until they all run sleep
  }
  ~Sleepers()
  {
    for (pid_t pid : pids_)
      kill(pid, SIGKILL);
    for (pid_t pid : pids_)
      waitpid(pid, nullptr, 0);
  }
  size_t count() const
  {
    return pids_.size();
  }

private:
  std::vector<pid_t> pids_;
};

Sleepers *sleepers = nullptr;

void BM_PlixpsAgainstPs(benchmark::State &state)
{
  if (!sleepers)
    sleepers = new Sleepers;
  state.counters["sleepers"] = static_cast<double>(sleepers->count());
  plix_bench::alternate(state, "plixps", {plixps_path, "-a"}, "ps", {"ps", "-e", "-o", "pid,psr,comm"},
                        Output::discard_stdout);
}
BENCHMARK(BM_PlixpsAgainstPs)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

// A made-up table of n processes on a machine of 16 processors: each with
// its command line, name, status and stat, bound to one processor.
class Table {
public:
  explicit Table(int n) : fixture_(shape())
  {
    for (int pid = 1000; pid < 1000 + n; pid++) {
      const std::string dir = "proc/" + std::to_string(pid) + "/";
      fixture_.write(dir + "cmdline", std::string("worker\0--rank\0", 14) + std::to_string(pid) + '\0');
      fixture_.write(dir + "comm", "worker\n");
      fixture_.write(dir + "status", "Name:\tworker\nCpus_allowed_list:\t" + std::to_string(pid % 16) + "\n");
    }
  }
  const std::string &root() const
  {
    return fixture_.root();
  }

private:
  static plix_test::MachineShape shape()
  {
    plix_test::MachineShape s;
    s.cores = 16;
    return s;
  }
  plix_test::SysfsFixture fixture_;
};

void BM_PlixpsTable(benchmark::State &state)
{
  const int n = static_cast<int>(state.range(0));
  const Table table(n);
  const std::vector<std::string> cmd = {plixps_path, "--fsys-root", table.root(), "-a"};
  double total = 0;
  long runs = 0;
  for (auto _ : state) {
    const double t = plix_bench::timed_run(cmd, Output::discard_stdout);
    if (t < 0) {
      state.SkipWithError("cannot run plixps");
      break;
    }
    state.SetIterationTime(t);
    total += t;
    runs++;
  }
  if (runs && n)
    state.counters["us_per_process"] = total / static_cast<double>(runs) / n * 1e6;
}
BENCHMARK(BM_PlixpsTable)
    ->UseManualTime()
    ->Arg(0) // the load and the start, without a process to show
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  delete sleepers;
  benchmark::Shutdown();
  return 0;
}
