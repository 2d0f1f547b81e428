// Child-process runner for the tool tests on POSIX. Both output streams (of
// every program started together) are drained concurrently, so a program
// that fills one pipe while we wait on another cannot deadlock; a program
// that outlives its timeout is killed.
#ifndef _WIN32
#include "run_program.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

#include "cgroup.h"
#include "child_environment.h"

namespace plix_test {

namespace {

bool is_executable_file(const std::string &path)
{
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Resolves a name without '/' through the PATH the child will see.
std::string resolve_program(const std::string &program, const std::vector<std::string> &env)
{
  if (program.find('/') != std::string::npos || program.empty())
    return program;
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (const auto &entry : env)
    if (entry.compare(0, 5, "PATH=") == 0)
      path = entry.substr(5);
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos)
      end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty())
      dir = ".";
    std::string candidate = dir + "/" + program;
    if (is_executable_file(candidate))
      return candidate;
    start = end + 1;
  }
  return program; // execve fails with ENOENT and we report it
}

void close_fd(int &fd)
{
  if (fd >= 0)
    ::close(fd);
  fd = -1;
}

} // namespace

namespace {

// One program between fork and collection. Everything the child needs is
// built before fork: after it, only async-signal-safe calls are allowed in
// a threaded parent.
struct Child {
  std::string program;
  std::string path;
  std::vector<std::string> env;
  std::vector<char *> argv, envp;
  // Per cgroup to join: its cgroup.procs file, and the line told when it refuses.
  std::vector<std::string> procs_files, join_errors;
  int timeout_seconds = 60;
  std::string stdin_file;

  pid_t pid = -1;
  int out = -1, err = -1, exec = -1; // the parent's ends
  bool started = false;
  int exec_errno = 0;
  bool exited = false;
  int wstatus = 0;
};

// What the children of one start share: each writes a byte to ready_write
// once prepared, then waits before exec for end of file on release_read,
// which comes when the parent closes release_write.
struct Gate {
  int ready_read = -1, ready_write = -1;
  int release_read = -1, release_write = -1;
};

void prepare(Child &c, const std::string &program, const std::vector<std::string> &args,
             const ProgramOptions &options)
{
  std::vector<std::string> current;
  for (char **e = environ; e && *e; ++e)
    current.emplace_back(*e);
  c.program = program;
  c.env =
      child_environment(current, options, [](const std::string &a, const std::string &b) { return a == b; });
  c.path = resolve_program(program, c.env);
  c.argv.push_back(c.program.data());
  for (const auto &a : args)
    c.argv.push_back(const_cast<char *>(a.c_str()));
  c.argv.push_back(nullptr);
  for (auto &e : c.env)
    c.envp.push_back(e.data());
  c.envp.push_back(nullptr);
  for (const auto &dir : options.cgroups) {
    c.procs_files.push_back(dir + "/cgroup.procs");
    c.join_errors.push_back("cannot join the cgroup " + dir + "\n");
  }
  c.timeout_seconds = options.timeout_seconds;
  c.stdin_file = options.stdin_file;
}

void write_all(int fd, const std::string &text)
{
  ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
}

// The child's side, up to exec; never returns.
[[noreturn]] void become(const Child &c, int out, int err, int exec, const Gate *gate, const cpu_set_t &every)
{
  // Own process group, so a timeout kills whatever the program started too.
  ::setpgid(0, 0);
  int devnull = ::open(c.stdin_file.empty() ? "/dev/null" : c.stdin_file.c_str(), O_RDONLY);
  if (devnull >= 0)
    ::dup2(devnull, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  ::signal(SIGPIPE, SIG_DFL);
  for (size_t i = 0; i < c.procs_files.size(); ++i) {
    // "0" moves the writer itself, in both cgroup versions.
    int fd = ::open(c.procs_files[i].c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::write(fd, "0", 1) != 1) {
      write_all(2, c.join_errors[i]);
      ::_exit(kCannotJoinCgroup);
    }
    ::close(fd);
  }
  // A process that enters a job's cgroup may run on all of it; newer
  // kernels keep a narrower affinity of the test (taskset, a CI runner's)
  // across the move. Every processor asked for is cut to the cgroup's.
  if (!c.procs_files.empty())
    ::sched_setaffinity(0, sizeof every, &every);
  if (gate) {
    ::close(gate->release_write);
    ssize_t ignored = ::write(gate->ready_write, "r", 1);
    (void)ignored;
    ::close(gate->ready_write);
    char byte;
    while (::read(gate->release_read, &byte, 1) < 0 && errno == EINTR) {
    }
  }
  ::execve(c.path.c_str(), c.argv.data(), c.envp.data());
  int code = errno;
  ssize_t ignored = ::write(exec, &code, sizeof code);
  (void)ignored;
  ::_exit(127);
}

// Forks the child; false, with the reason in *error, when that fails.
bool spawn(Child &c, const Gate *gate, std::string *error)
{
  cpu_set_t every;
  CPU_ZERO(&every);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    CPU_SET(cpu, &every);
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, exec_pipe[2] = {-1, -1};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(exec_pipe, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    for (int *p : {out_pipe, err_pipe, exec_pipe}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
    return false;
  }
  c.pid = ::fork();
  if (c.pid == 0)
    become(c, out_pipe[1], err_pipe[1], exec_pipe[1], gate, every);
  if (c.pid < 0)
    *error = std::string("fork: ") + std::strerror(errno);
  for (int *p : {out_pipe, err_pipe, exec_pipe})
    close_fd(p[1]);
  if (c.pid < 0) {
    for (int *p : {out_pipe, err_pipe, exec_pipe})
      close_fd(p[0]);
    return false;
  }
  c.out = out_pipe[0];
  c.err = err_pipe[0];
  c.exec = exec_pipe[0];
  return true;
}

// The exec pipe closes on a successful exec; otherwise it carries errno.
void await_exec(Child &c)
{
  ssize_t got;
  do {
    got = ::read(c.exec, &c.exec_errno, sizeof c.exec_errno);
  } while (got < 0 && errno == EINTR);
  close_fd(c.exec);
  c.started = got != static_cast<ssize_t>(sizeof c.exec_errno);
  if (!c.started) {
    close_fd(c.out);
    close_fd(c.err);
  }
}

void kill_child(Child &c)
{
  ::kill(-c.pid, SIGKILL);
  ::kill(c.pid, SIGKILL);
}

// Drains every started child's streams into its result until all are
// closed, then waits for each; a child still running at its deadline is
// killed and gives status -1.
void collect(std::vector<Child> &children, std::vector<ProgramResult> &results)
{
  using Clock = std::chrono::steady_clock;
  int longest = 0;
  for (const Child &c : children)
    longest = std::max(longest, c.timeout_seconds);
  const auto deadline = Clock::now() + std::chrono::seconds(longest);
  std::vector<bool> timed_out(children.size(), false);
  char buffer[65536];
  while (true) {
    std::vector<pollfd> pfd;
    std::vector<std::pair<size_t, int *>> which;
    for (size_t i = 0; i < children.size(); ++i)
      for (int *fd : {&children[i].out, &children[i].err})
        if (*fd >= 0) {
          pfd.push_back({*fd, POLLIN, 0});
          which.emplace_back(i, fd);
        }
    if (pfd.empty())
      break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      for (size_t i = 0; i < children.size(); ++i)
        if (children[i].out >= 0 || children[i].err >= 0) {
          timed_out[i] = true;
          close_fd(children[i].out);
          close_fd(children[i].err);
        }
      break;
    }
    int ready = ::poll(pfd.data(), pfd.size(), static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    for (size_t k = 0; k < pfd.size(); ++k) {
      if (!(pfd[k].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      auto [i, fd] = which[k];
      std::string &sink = fd == &children[i].out ? results[i].out : results[i].err;
      ssize_t r = ::read(*fd, buffer, sizeof buffer);
      if (r > 0)
        sink.append(buffer, static_cast<size_t>(r));
      else if (r == 0 || errno != EINTR)
        close_fd(*fd);
    }
  }
  for (size_t i = 0; i < children.size(); ++i) {
    Child &c = children[i];
    close_fd(c.out);
    close_fd(c.err);
    if (c.pid < 0)
      continue;
    if (timed_out[i])
      kill_child(c);
    // Pipes closed but the program may still run (it closed its outputs):
    // keep waiting up to the deadline.
    while (true) {
      pid_t w = ::waitpid(c.pid, &c.wstatus, timed_out[i] ? 0 : WNOHANG);
      if (w < 0 && errno == EINTR)
        continue;
      if (w == 0) {
        if (Clock::now() >= deadline) {
          timed_out[i] = true;
          kill_child(c);
        } else {
          ::usleep(1000);
        }
        continue;
      }
      c.exited = w == c.pid;
      break;
    }
    ProgramResult &result = results[i];
    if (!c.started) {
      result.status = -1;
      result.err = "cannot run " + c.program + ": " + std::strerror(c.exec_errno);
    } else if (c.exited && WIFEXITED(c.wstatus) && !timed_out[i]) {
      result.status = WEXITSTATUS(c.wstatus);
    } else {
      result.status = -1;
      if (c.exited && WIFSIGNALED(c.wstatus))
        result.signal = WTERMSIG(c.wstatus);
    }
  }
}

} // namespace

ProgramResult run_program(const std::string &program, const std::vector<std::string> &args,
                          const ProgramOptions &options)
{
  std::vector<Child> children(1);
  std::vector<ProgramResult> results(1);
  prepare(children[0], program, args, options);
  if (!spawn(children[0], nullptr, &results[0].err))
    return results[0];
  await_exec(children[0]);
  collect(children, results);
  return results[0];
}

std::vector<ProgramResult> run_programs_together(const std::vector<ProgramStart> &starts)
{
  std::vector<Child> children(starts.size());
  std::vector<ProgramResult> results(starts.size());
  for (size_t i = 0; i < starts.size(); ++i)
    prepare(children[i], starts[i].program, starts[i].args, starts[i].options);
  Gate gate;
  int ready[2] = {-1, -1}, release[2] = {-1, -1};
  if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) {
    for (ProgramResult &r : results)
      r.err = std::string("pipe: ") + std::strerror(errno);
    for (int fd : {ready[0], ready[1], release[0], release[1]})
      if (fd >= 0)
        ::close(fd);
    return results;
  }
  gate = {ready[0], ready[1], release[0], release[1]};
  size_t forked = 0;
  for (size_t i = 0; i < starts.size(); ++i)
    forked += spawn(children[i], &gate, &results[i].err) ? 1 : 0;
  close_fd(gate.ready_write);
  close_fd(gate.release_read);

  // Every child prepared (or dead: the pipe then ends early), or the
  // longest timeout gone: all are let go at once.
  int longest = 0;
  for (const Child &c : children)
    longest = std::max(longest, c.timeout_seconds);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(longest);
  for (size_t got = 0; got < forked;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd pfd = {gate.ready_read, POLLIN, 0};
    if (left.count() <= 0 || (::poll(&pfd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR))
      break;
    char bytes[256];
    ssize_t r =
        (pfd.revents & (POLLIN | POLLHUP | POLLERR)) ? ::read(gate.ready_read, bytes, sizeof bytes) : -1;
    if (r == 0)
      break;
    if (r > 0)
      got += static_cast<size_t>(r);
  }
  close_fd(gate.ready_read);
  close_fd(gate.release_write);

  for (Child &c : children)
    if (c.pid > 0)
      await_exec(c);
  collect(children, results);
  return results;
}

} // namespace plix_test

#endif // !_WIN32
