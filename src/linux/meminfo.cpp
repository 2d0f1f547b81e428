/*
 * The memory and huge pages of a Linux machine:
 *
 *   proc/meminfo                 MemTotal, Hugepagesize, HugePages_Free
 *
 * Each value stands alone: a line that is missing or garbage loses its own.
 * The nodes' own memory and free huge pages are read with the nodes.
 */
#include <limits.h>
#include <string.h>

#include "linux/facts.h"
#include "linux/text.h"

namespace {

unsigned saturate(unsigned long long value)
{
  return value > UINT_MAX ? UINT_MAX : (unsigned)value;
}

/*
 * The value of the line "<key>   <number>[ kB]" of a meminfo text, the key at
 * the start of a line; false when there is none or it is garbage.
 */
bool meminfo_value(const char *text, size_t len, const char *key, unsigned long long *value)
{
  const size_t key_len = strlen(key);
  for (size_t line = 0; line < len;) {
    const char *nl = static_cast<const char *>(memchr(text + line, '\n', len - line));
    const size_t end = nl ? (size_t)(nl - text) : len;
    if (end - line > key_len && memcmp(text + line, key, key_len) == 0) {
      size_t i = line + key_len;
      while (i < end && (text[i] == ' ' || text[i] == '\t'))
        i++;
      if (!plix__read_decimal(text, end, &i, value) || *value >= kPlixLinuxHuge)
        return false;
      while (i < end && (text[i] == ' ' || text[i] == '\t'))
        i++;
      if (end - i >= 2 && text[i] == 'k' && text[i + 1] == 'B')
        i += 2;
      return plix__trim_end(text + i, end - i) == 0;
    }
    line = end + 1;
  }
  return false;
}

} // namespace

void plix__linux_read_memory(const struct plix_sysfs_source_s *source, char *buf,
                             struct plix__linux_memory *memory)
{
  *memory = {};
  long len = plix__linux_read(source, "proc/meminfo", buf);
  if (len < 0)
    return;
  memory->has_total = meminfo_value(buf, (size_t)len, "MemTotal:", &memory->total_kB);
  if (!memory->has_total)
    memory->total_kB = 0;
  if (!meminfo_value(buf, (size_t)len, "Hugepagesize:", &memory->huge_page_size_kB))
    memory->huge_page_size_kB = 0;
  if (!meminfo_value(buf, (size_t)len, "HugePages_Free:", &memory->huge_pages_free))
    memory->huge_pages_free = 0;
}

void plix__linux_set_memory(plix_topology_t topology, const struct plix__linux_memory *memory,
                            unsigned long long nodes_kB)
{
  struct plix_machine_attr_u *system = &topology->levels[0][0]->attr->system;
  // Amounts below kPlixLinuxHuge fit whole; only the page size is 32-bit.
  system->memory_kB = memory->has_total ? memory->total_kB : nodes_kB;
  plix__linux_set_huge_pages(topology, memory);
}

void plix__linux_set_huge_pages(plix_topology_t topology, const struct plix__linux_memory *memory)
{
  struct plix_machine_attr_u *system = &topology->levels[0][0]->attr->system;
  system->huge_page_size_kB = saturate(memory->huge_page_size_kB);
  system->huge_page_free = memory->huge_pages_free;
}
