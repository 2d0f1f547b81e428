// Child-process runner for the tool tests. Both output streams are drained
// concurrently, so a program that fills one pipe while we wait on the other
// cannot deadlock; a program that outlives its timeout is killed.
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
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts a program with a prepared environment and argument list, collects what it prints and
// turns its end into a ProgramResult. The POSIX and Windows halves each define run_program and
// share child_environment, which differs between them only in how names compare. Both must close
// their own copies of the pipes' write ends once the child is started, since the readers stop at
// end of file. run_tool builds on this: tool_path finds the binary, run_program runs it and
// unix_lines evens out the line ends.
extern char **environ;
#endif

namespace plix_test {

// The result contains a '/', so the POSIX run_program takes it as a path and does not search PATH.
// Whether the file exists shows only when it is run.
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
  // An entry without '=' counts as a name in full, because substr then runs to the end.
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
  // Replacements go in after the old entries were dropped, so a replaced name does not keep its
  // old value as well. A name in both lists ends up unset. With A=1 and B=2 inherited, B=3 in env
  // and A in unset_env, the child sees just B=3.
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
  // The regular-file test matters because access with X_OK also succeeds for a directory that may
  // be searched.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Resolves a name without '/' through the PATH the child will see.
std::string resolve_program(const std::string &program, const std::vector<std::string> &env)
{
  if (program.find('/') != std::string::npos || program.empty())
    return program;
  // Stands in when the child's environment has no PATH entry at all; an entry that is present but
  // empty replaces it.
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (const auto &entry : env)
    if (entry.compare(0, 5, "PATH=") == 0)
      path = entry.substr(5);
  size_t start = 0;
  // The <= lets an empty last component count. For "/bin:" the second round starts at 5, the size
  // of the string, and yields an empty dir, which means the current directory.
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

// Setting fd to -1 makes a repeated call harmless and tells the poll loop that this stream is
// done.
void close_fd(int &fd)
{
  if (fd >= 0)
    ::close(fd);
  fd = -1;
}

} // namespace

ProgramResult run_program(const std::string &program, const std::vector<std::string> &args,
                          const ProgramOptions &options)
{
  ProgramResult result;

  std::vector<std::string> current;
  for (char **e = environ; e && *e; ++e)
    current.emplace_back(*e);
  std::vector<std::string> env =
      child_environment(current, options, [](const std::string &a, const std::string &b) { return a == b; });
  const std::string path = resolve_program(program, env);

  // Everything the child needs is built before fork: after it, only
  // async-signal-safe calls are allowed in a threaded parent.
  std::vector<char *> argv;
  // argv[0] stays the name as the caller gave it, while execve gets the resolved path.
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const auto &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char *> envp;
  // These pointers lead into the strings of env, so env must stay unchanged until the child has
  // called execve.
  for (auto &e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, exec_pipe[2] = {-1, -1};
  // Close-on-exec is what lets a successful exec close exec_pipe in the child and so release the
  // parent's read. The copies that dup2 puts on 1 and 2 do not inherit the flag and survive the
  // exec.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(exec_pipe, O_CLOEXEC) != 0) {
    result.err = std::string("pipe: ") + std::strerror(errno);
    for (int *p : {out_pipe, err_pipe, exec_pipe}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
    return result;
  }

  const pid_t pid = ::fork();
  if (pid < 0) {
    result.err = std::string("fork: ") + std::strerror(errno);
    for (int *p : {out_pipe, err_pipe, exec_pipe}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
    return result;
  }
  if (pid == 0) {
    // Own process group, so a timeout kills whatever the program started too.
    ::setpgid(0, 0);
    // Standard input is empty, so a program that reads it gets end of file instead of waiting on
    // the terminal of the test run.
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0)
      ::dup2(devnull, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(path.c_str(), argv.data(), envp.data());
    // Reached only when execve failed. errno is saved first because later calls may change it, and
    // _exit skips the exit handlers and buffered output copied from the parent.
    int code = errno;
    ssize_t ignored = ::write(exec_pipe[1], &code, sizeof code);
    (void)ignored;
    ::_exit(127);
  }

  // While the parent holds a write end, no read can report end of file: the exec read below would
  // block, and the poll loop would run until the deadline.
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  close_fd(exec_pipe[1]);

  // The exec pipe closes on a successful exec; otherwise it carries errno.
  int exec_errno = 0;
  ssize_t got;
  do {
    got = ::read(exec_pipe[0], &exec_errno, sizeof exec_errno);
  } while (got < 0 && errno == EINTR);
  close_fd(exec_pipe[0]);
  // Zero bytes mean that exec closed the pipe; a whole int means that it failed and left its
  // errno.
  const bool started = got != static_cast<ssize_t>(sizeof exec_errno);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  bool timed_out = false;
  int fds[2] = {out_pipe[0], err_pipe[0]};
  std::string *sinks[2] = {&result.out, &result.err};
  char buffer[65536];
  while (started && (fds[0] >= 0 || fds[1] >= 0)) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    // Only open streams are polled, packed to the front, and which maps each slot back to its
    // stream. Once standard output is closed, slot 0 holds standard error and which[0] is 1.
    pollfd pfd[2];
    nfds_t n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i)
      if (fds[i] >= 0) {
        pfd[n] = {fds[i], POLLIN, 0};
        which[n++] = i;
      }
    // Waits at most a second per round, which keeps the value within int however long the timeout
    // is. When poll returns 0 no revents are set, and the loop goes round to check the deadline
    // again.
    int ready = ::poll(pfd, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    for (nfds_t k = 0; k < n; ++k) {
      // A writer that has gone may be reported as POLLHUP without POLLIN. The read is still needed
      // then, as its 0 is what closes the stream.
      if (!(pfd[k].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      int i = which[k];
      ssize_t r = ::read(fds[i], buffer, sizeof buffer);
      if (r > 0)
        sinks[i]->append(buffer, static_cast<size_t>(r));
      else if (r == 0 || errno != EINTR)
        close_fd(fds[i]);
    }
  }
  close_fd(fds[0]);
  close_fd(fds[1]);

  // The negative pid addresses the whole group; the second call reaches the child even if it got
  // no group of its own. The child has not been reaped yet, so its pid cannot belong to another
  // process.
  if (timed_out) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  int wstatus = 0;
  pid_t w;
  while (true) {
    // Only a program still within its time is polled. One that was killed or never got past exec
    // ends by itself, so the blocking waitpid below is enough.
    if (!timed_out && started) {
      w = ::waitpid(pid, &wstatus, WNOHANG);
      if (w == 0) {
        // Pipes closed but the program still runs (it closed its outputs):
        // keep waiting up to the deadline.
        if (std::chrono::steady_clock::now() >= deadline) {
          // Sends the next round to the blocking waitpid, which collects the killed child.
          timed_out = true;
          ::kill(-pid, SIGKILL);
          ::kill(pid, SIGKILL);
          continue;
        }
        ::usleep(1000);
        continue;
      }
    } else {
      w = ::waitpid(pid, &wstatus, 0);
    }
    if (w < 0 && errno == EINTR)
      continue;
    break;
  }

  // The child's exit code of 127 is not passed on, so a failed start cannot be mistaken for a
  // program that returns 127.
  if (!started) {
    result.status = -1;
    result.err = "cannot run " + program + ": " + std::strerror(exec_errno);
    return result;
  }
  // A timeout gives -1 even if the program managed to exit just before the kill. When the kill did
  // end it, signal holds SIGKILL.
  if (w == pid && WIFEXITED(wstatus) && !timed_out) {
    result.status = WEXITSTATUS(wstatus);
  } else {
    result.status = -1;
    if (w == pid && WIFSIGNALED(wstatus))
      result.signal = WTERMSIG(wstatus);
  }
  return result;
}

#else // _WIN32

namespace {

// One argument quoted so that CommandLineToArgvW / the C runtime reads it
// back unchanged: backslashes only double when they precede a quote.
void append_quoted(std::string &line, const std::string &arg)
{
  // An empty argument must be quoted, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    line += arg;
    return;
  }
  line += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      // Backslashes are held back until the next character shows whether they must be doubled.
      ++backslashes;
    } else if (c == '"') {
      // Doubles the run and adds one to escape the quote: one backslash before a quote becomes
      // three, which read back as one backslash and a literal quote.
      line.append(backslashes * 2 + 1, '\\');
      line += '"';
      backslashes = 0;
    } else {
      line.append(backslashes, '\\');
      line += c;
      backslashes = 0;
    }
  }
  // The closing quote follows directly, so a trailing run is doubled too; otherwise its last
  // backslash would escape that quote and the argument would run on.
  line.append(backslashes * 2, '\\');
  line += '"';
}

// Folds only ASCII letters, so "Path" matches "PATH"; other bytes must be equal as they are.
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
  // ReadFile fails once the last write end is closed and the pipe is empty, which ends the loop
  // and the thread.
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0)
    sink->append(buffer, got);
}

std::string last_error_text()
{
  // Taken first, before another call can replace the thread's last error.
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
  // CreateProcessA gets no separate application name and takes the program from the start of this
  // line. Error messages still show the path as the caller wrote it.
  std::replace(program_native.begin(), program_native.end(), '/', '\\');
  std::string line;
  append_quoted(line, program_native);
  for (const auto &a : args) {
    line += ' ';
    append_quoted(line, a);
  }

  std::vector<std::string> current;
  if (char *block = GetEnvironmentStringsA()) {
    // The block is a row of NUL-terminated strings that ends with an empty one, so each step skips
    // a string and its NUL.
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
  // A second NUL after the last entry marks the end of the block.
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
  // Fetched before the CloseHandle calls, which could overwrite the error of CreateProcessA.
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

  // Both readers start before the wait below, since a child blocked on a full pipe would not exit.
  // Each appends to its own string, so they need no lock.
  std::thread out_reader(drain, out_read, &result.out);
  std::thread err_reader(drain, err_read, &result.err);

  // The default of 60 seconds gives 60000. Zero or less gives 0, so the wait only looks whether
  // the process has already ended.
  DWORD timeout_ms = options.timeout_seconds <= 0 ? 0 : static_cast<DWORD>(options.timeout_seconds) * 1000u;
  bool timed_out = WaitForSingleObject(pi.hProcess, timeout_ms) != WAIT_OBJECT_0;
  if (timed_out) {
    TerminateProcess(pi.hProcess, 1);
    // TerminateProcess only starts the termination; the exit code is final once this wait returns.
    WaitForSingleObject(pi.hProcess, INFINITE);
  }
  // The threads use the read handles and the strings in result, so both must end before the
  // handles are closed and result is returned.
  out_reader.join();
  err_reader.join();
  CloseHandle(out_read);
  CloseHandle(err_read);

  DWORD code = 0;
  // After a timeout this is the 1 passed to TerminateProcess, which is why timed_out is tested
  // along with the code.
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
  // Only a CR directly before an LF is dropped: "a\r\nb\rc" becomes "a\nb\rc", and "\r\r\n" keeps
  // its first CR.
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
      out += text[i];
  return out;
}

ProgramResult run_tool(const std::string &name, const std::vector<std::string> &args)
{
  // Runs with default options, so the tool inherits the environment of the test. The reason for a
  // failed start arrives in err like any other text.
  ProgramResult r = run_program(tool_path(name), args);
  r.out = unix_lines(r.out);
  r.err = unix_lines(r.err);
  return r;
}

} // namespace plix_test
