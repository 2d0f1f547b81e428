// Child-process runner for the tool tests on Windows. Both output streams
// are drained concurrently, so a program that fills one pipe while we wait on
// the other cannot deadlock; a program that outlives its timeout is killed.
#ifdef _WIN32
#include "run_program.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

#include <thread>

#include "child_environment.h"

namespace plix_test {

namespace {

// One argument quoted so that CommandLineToArgvW / the C runtime reads it
// back unchanged: backslashes only double when they precede a quote.
void append_quoted(std::string &line, const std::string &arg)
{
  // An argument with no blanks or quotes goes in unchanged, because its backslashes have no
  // special meaning there. An empty one must be quoted, or it would vanish and shift the arguments
  // after it.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    line += arg;
    return;
  }
  line += '"';
  // Backslashes are held back until the next character shows whether they need doubling.
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      // Doubles the held backslashes and adds one to escape the quote: one backslash before a
      // quote becomes three.
      line.append(backslashes * 2 + 1, '\\');
      line += '"';
      backslashes = 0;
    } else {
      line.append(backslashes, '\\');
      line += c;
      backslashes = 0;
    }
  }
  // The closing quote comes next, so trailing backslashes double too; a single one would otherwise
  // escape that quote.
  line.append(backslashes * 2, '\\');
  line += '"';
}

// Folds ASCII letters only, whatever the locale: "Path" matches "PATH", while bytes above 127 must
// be identical.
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

// Runs on its own thread until every write handle of the pipe is closed and its data is read. The
// sink belongs to that thread until it is joined.
void drain(HANDLE h, std::string *sink)
{
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0)
    sink->append(buffer, got);
}

std::string last_error_text()
{
  // Read first, because later API calls may overwrite the thread's last error.
  DWORD code = GetLastError();
  char *text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
  // pointer, hence LocalFree below.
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
    // The block is a row of NUL-terminated strings ended by an empty one.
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
  // When the second pipe fails, the first pair is already open; handles never filled stay null and
  // are skipped in the cleanup.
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
  // A child that reads its input sees end of file at once. Passing sa makes this handle
  // inheritable, as the standard handles must be.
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
  // Taken before the CloseHandle calls, which could change the last error.
  std::string start_error = ok ? std::string() : last_error_text();
  // Our copies of the write ends must go before the readers are joined: while one is open, drain
  // never sees the end of the pipe.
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

  // Zero or a negative timeout waits 0 ms, so a program still running at that moment counts as
  // timed out.
  DWORD timeout_ms = options.timeout_seconds <= 0 ? 0 : static_cast<DWORD>(options.timeout_seconds) * 1000u;
  bool timed_out = WaitForSingleObject(pi.hProcess, timeout_ms) != WAIT_OBJECT_0;
  if (timed_out) {
    TerminateProcess(pi.hProcess, 1);
    // TerminateProcess only starts the termination, so wait until the process has really ended.
    WaitForSingleObject(pi.hProcess, INFINITE);
  }
  // The output strings are complete only after the joins, and the read ends must stay open until
  // then.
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

} // namespace plix_test

#endif // _WIN32
