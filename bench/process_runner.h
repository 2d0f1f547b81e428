// Whole processes as benchmark subjects: start one, wait for it, time it;
// and two commands alternated in the same iterations, swapping which runs
// first, so that drift in the machine's load hits both alike.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace plix_bench {

enum class Output { keep, discard_stdout, discard_all };

// Runs the command and returns its exit status, or -1 when it could not
// start or did not exit normally.
inline int run_status(const std::vector<std::string> &cmd, Output output = Output::discard_all)
{
  std::vector<char *> argv;
  for (const std::string &a : cmd)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output != Output::keep)
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (output == Output::discard_all)
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

// The command's wall time in seconds; negative when it did not succeed.
inline double timed_run(const std::vector<std::string> &cmd, Output output)
{
  auto start = std::chrono::steady_clock::now();
  if (run_status(cmd, output) != 0)
    return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One command per iteration, as manual time.
inline void run_process(benchmark::State &state, const std::vector<std::string> &cmd, Output output)
{
  for (auto _ : state) {
    double t = timed_run(cmd, output);
    if (t < 0) {
      state.SkipWithError(("cannot run " + cmd[0]).c_str());
      break;
    }
    state.SetIterationTime(t);
  }
}

// Both commands each iteration; counters give each one's mean time
// ("<name>_us") and the ratio first / second.
inline void alternate(benchmark::State &state, const std::string &name_a,
                      const std::vector<std::string> &cmd_a, const std::string &name_b,
                      const std::vector<std::string> &cmd_b, Output output)
{
  double total_a = 0, total_b = 0;
  long n = 0;
  for (auto _ : state) {
    bool a_first = (n & 1) == 0;
    double first = timed_run(a_first ? cmd_a : cmd_b, output);
    double second = timed_run(a_first ? cmd_b : cmd_a, output);
    if (first < 0 || second < 0) {
      state.SkipWithError(("cannot run " + name_a + " or " + name_b).c_str());
      break;
    }
    total_a += a_first ? first : second;
    total_b += a_first ? second : first;
    state.SetIterationTime(first + second);
    n++;
  }
  if (n) {
    state.counters[name_a + "_us"] = total_a / (double)n * 1e6;
    state.counters[name_b + "_us"] = total_b / (double)n * 1e6;
    state.counters["ratio"] = total_a / total_b;
  }
}

} // namespace plix_bench
