// Child-process runner for the tool tests. Both output streams (of every
// program started together) are drained concurrently, so a program that
// fills one pipe while we wait on another cannot deadlock; a program that
// outlives its timeout is killed.
#include "run_program.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <thread>
#else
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
#endif

namespace plix_test {

std::string tool_path(const std::string &name)
{
#ifdef _WIN32
  return std::string(PLIX_TEST_BIN_DIR) + "/" + name + ".exe";
#else
  return std::string(PLIX_TEST_BIN_DIR) + "/" + name;
#endif
}

namespace {

// "NAME=value" entries of the current environment with the options applied.
// `same_name` compares names (case-insensitively on Windows).
template <typename SameName>
std::vector<std::string> child_environment(const std::vector<std::string> &current,
                                           const ProgramOptions &options, SameName same_name)
{
  auto name_of = [](const std::string &entry) { return entry.substr(0, entry.find('=')); };
  auto overridden = [&](const std::string &name) {
    for (const auto &u : options.unset_env)
      if (same_name(u, name))
        return true;
    for (const auto &kv : options.env)
      if (same_name(kv.first, name))
        return true;
    return false;
  };
  std::vector<std::string> result;
  for (const auto &entry : current) {
    // Windows keeps per-drive entries like "=C:=C:\"; they have an empty name.
    if (!entry.empty() && entry[0] != '=' && overridden(name_of(entry)))
      continue;
    result.push_back(entry);
  }
  for (const auto &kv : options.env) {
    bool unset = false;
    for (const auto &u : options.unset_env)
      if (same_name(u, kv.first))
        unset = true;
    if (!unset)
      result.push_back(kv.first + "=" + kv.second);
  }
  return result;
}

} // namespace

#ifndef _WIN32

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

#else // _WIN32

namespace {

// One argument quoted so that CommandLineToArgvW / the C runtime reads it
// back unchanged: backslashes only double when they precede a quote.
void append_quoted(std::string &line, const std::string &arg)
{
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    line += arg;
    return;
  }
  line += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      line.append(backslashes * 2 + 1, '\\');
      line += '"';
      backslashes = 0;
    } else {
      line.append(backslashes, '\\');
      line += c;
      backslashes = 0;
    }
  }
  line.append(backslashes * 2, '\\');
  line += '"';
}

bool same_name_nocase(const std::string &a, const std::string &b)
{
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z')
      x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z')
      y = static_cast<char>(y - 'a' + 'A');
    if (x != y)
      return false;
  }
  return true;
}

void drain(HANDLE h, std::string *sink)
{
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0)
    sink->append(buffer, got);
}

std::string last_error_text()
{
  DWORD code = GetLastError();
  char *text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
  std::string s = text ? text : ("error " + std::to_string(code));
  if (text)
    LocalFree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
    s.pop_back();
  return s;
}

} // namespace

ProgramResult run_program(const std::string &program, const std::vector<std::string> &args,
                          const ProgramOptions &options)
{
  ProgramResult result;

  std::string program_native = program;
  std::replace(program_native.begin(), program_native.end(), '/', '\\');
  std::string line;
  append_quoted(line, program_native);
  for (const auto &a : args) {
    line += ' ';
    append_quoted(line, a);
  }

  std::vector<std::string> current;
  if (char *block = GetEnvironmentStringsA()) {
    for (char *p = block; *p; p += std::strlen(p) + 1)
      current.emplace_back(p);
    FreeEnvironmentStringsA(block);
  }
  std::vector<std::string> env = child_environment(current, options, same_name_nocase);
  std::string env_block;
  for (const auto &e : env) {
    env_block += e;
    env_block += '\0';
  }
  env_block += '\0';

  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.bInheritHandle = TRUE;
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  if (!CreatePipe(&out_read, &out_write, &sa, 0) || !CreatePipe(&err_read, &err_write, &sa, 0)) {
    result.err = "CreatePipe: " + last_error_text();
    for (HANDLE h : {out_read, out_write, err_read, err_write})
      if (h)
        CloseHandle(h);
    return result;
  }
  // Only the write ends go to the child.
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul =
      CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);

  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul != INVALID_HANDLE_VALUE ? nul : nullptr;
  si.hStdOutput = out_write;
  si.hStdError = err_write;
  PROCESS_INFORMATION pi{};
  std::vector<char> command(line.begin(), line.end());
  command.push_back('\0');
  BOOL ok = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                           env_block.data(), nullptr, &si, &pi);
  std::string start_error = ok ? std::string() : last_error_text();
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (nul != INVALID_HANDLE_VALUE)
    CloseHandle(nul);
  if (!ok) {
    CloseHandle(out_read);
    CloseHandle(err_read);
    result.err = "cannot run " + program + ": " + start_error;
    return result;
  }
  CloseHandle(pi.hThread);

  std::thread out_reader(drain, out_read, &result.out);
  std::thread err_reader(drain, err_read, &result.err);

  DWORD timeout_ms = options.timeout_seconds <= 0 ? 0 : static_cast<DWORD>(options.timeout_seconds) * 1000u;
  bool timed_out = WaitForSingleObject(pi.hProcess, timeout_ms) != WAIT_OBJECT_0;
  if (timed_out) {
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
  }
  out_reader.join();
  err_reader.join();
  CloseHandle(out_read);
  CloseHandle(err_read);

  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  // Codes of the form 0xCxxxxxxx are exceptions (access violation, ...), not exits.
  if (timed_out || (code & 0xC0000000u) == 0xC0000000u)
    result.status = -1;
  else
    result.status = static_cast<int>(code);
  return result;
}

#endif

std::string unix_lines(const std::string &text)
{
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
      out += text[i];
  return out;
}

ProgramResult run_tool(const std::string &name, const std::vector<std::string> &args)
{
  ProgramResult r = run_program(tool_path(name), args);
  r.out = unix_lines(r.out);
  r.err = unix_lines(r.err);
  return r;
}

} // namespace plix_test
