// print-affinity: prints the processors this process may run on, as a
// processor list such as 0-3,8, after the value of an environment variable
// that tells which process it is (a launcher's rank):
//
//   print-affinity [VARIABLE]
//
// prints "value list" (or "- list" when VARIABLE is unset or not given) in
// one write, so that the lines of processes sharing one output stream never
// mix. It reads the kernel's affinity itself, not through the library, so
// that it checks the library's binding from outside.
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char *argv[])
{
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof(mask), &mask) != 0) {
    std::perror("sched_getaffinity");
    return 1;
  }
  const char *value = argc > 1 ? std::getenv(argv[1]) : nullptr;
  std::string line = value ? value : "-";
  line += ' ';
  bool first = true;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &mask) || (cpu > 0 && CPU_ISSET(cpu - 1, &mask)))
      continue;
    int last = cpu;
    while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &mask))
      ++last;
    line += (first ? "" : ",") + std::to_string(cpu);
    if (last > cpu)
      line += "-" + std::to_string(last);
    first = false;
  }
  line += '\n';
  return write(1, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1;
}
