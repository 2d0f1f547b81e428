// The lines plix reads from a process table, made of arbitrary bytes: the
// processor of a stat line, the binding of a status file, the pages of a
// numa_maps line and a command line, then the printable form plixps gives
// a command. Whatever the bytes, each parser answers within its bounds,
// and the printable text holds no control byte and cuts whole.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "linux/proc-files.h"
#include "plixps/table.h"
#include "fuzz-checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  const char *text = reinterpret_cast<const char *>(data);

  unsigned cpu = 0;
  if (plix__linux::parse_stat_processor(text, size, &cpu) == 0)
    FUZZ_CHECK(cpu < PLIX_CPUSET_MAX_CPUS);

  plix_cpuset_t set;
  if (plix__linux::parse_status_cpus(text, size, &set) == 0)
    FUZZ_CHECK(!plix_cpuset_iszero(&set));

  std::vector<unsigned long long> pages;
  plix__linux::add_numa_maps_line(text, size, pages);
  FUZZ_CHECK(pages.size() <= PLIX_CPUSET_MAX_CPUS);

  const std::string command = plix__linux::join_cmdline(text, size);
  FUZZ_CHECK(command.size() <= size);
  FUZZ_CHECK(command.find('\0') == std::string::npos);

  const std::string shown = plixps::escape(std::string_view(text, size));
  for (unsigned char c : shown)
    FUZZ_CHECK(c >= 0x20 && c != 0x7f);
  for (size_t max : {size_t(0), size_t(3), shown.size() / 2, shown.size()}) {
    const std::string_view cut = plixps::cut_escaped(shown, max);
    FUZZ_CHECK(cut.size() <= max);
    FUZZ_CHECK(shown.compare(0, cut.size(), cut) == 0);
    // Never inside an escape: what follows the cut starts one or a character.
    if (cut.size() < shown.size()) {
      const unsigned char next = static_cast<unsigned char>(shown[cut.size()]);
      FUZZ_CHECK((next & 0xC0) != 0x80);
      const size_t slash = cut.rfind('\\');
      FUZZ_CHECK(slash == std::string_view::npos || cut.size() - slash >= 4);
    }
  }
  return 0;
}
