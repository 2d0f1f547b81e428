/*
 * Discovery from processor-relationship records.
 *
 * The mapping from records to objects is the same whatever reported them:
 * on Windows the system's logical-processor information service, on Linux
 * the kernel's sysfs files (topology-linux.cpp). On Windows this file also
 * holds the discovery itself and the binding hooks over the affinity
 * services.
 */
#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include "internal.h"
#include "record-kinds.h"
#include "windows-records.h"

#ifdef _WIN32
#include <windows.h>
#endif

static_assert(sizeof(struct plix_win_slpi_s) == (sizeof(void *) == 8 ? 32 : 24),
              "the record has the platform's layout");
static_assert(offsetof(struct plix_win_slpi_s, Relationship) == sizeof(uintptr_t), "record layout");
static_assert(offsetof(struct plix_win_slpi_s, u) == (sizeof(void *) == 8 ? 16 : 8), "record layout");
static_assert(offsetof(struct plix_win_cache_descriptor_s, Size) == 4 &&
                  offsetof(struct plix_win_cache_descriptor_s, Type) == 8 &&
                  sizeof(struct plix_win_cache_descriptor_s) == 12,
              "cache descriptor layout");
#ifdef _WIN32
static_assert(sizeof(struct plix_win_slpi_s) == sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION),
              "same size as the system's record");
static_assert(offsetof(struct plix_win_slpi_s, u) == offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION, Cache),
              "same layout as the system's record");
#endif

static unsigned saturate_unsigned(unsigned long long value)
{
  return value > UINT_MAX ? UINT_MAX : (unsigned)value;
}

/* The attributes of the object that rec makes, set into obj. */
static void set_attributes(plix_obj_t obj, const struct plix_proc_record_s *rec)
{
  switch (obj->type) {
  case PLIX_OBJ_CACHE:
    obj->attr->cache.memory_kB = saturate_unsigned(rec->cache_size >> 10);
    obj->attr->cache.depth = rec->cache_level;
    break;
  case PLIX_OBJ_NODE:
    obj->attr->node.memory_kB = rec->has_node_memory ? saturate_unsigned(rec->node_memory_kB) : 0;
    break;
  case PLIX_OBJ_MISC:
    obj->attr->misc.depth = rec->relationship == PLIX_RELATION_GROUP ? 1 : 0;
    break;
  default:
    break;
  }
}

static int os_index_of(const struct plix_proc_record_s *rec)
{
  return rec->relationship == PLIX_RELATION_NUMA_NODE ? (int)rec->node_number : -1;
}

void plix_insert_proc_records(plix_topology_t topology, const struct plix_proc_record_s *records, size_t nb_records)
{
  for (size_t i = 0; i < nb_records; i++) {
    const struct plix_proc_record_s *rec = &records[i];
    plix_obj_type_t type;
    unsigned depth;
    if (!plix__record_kind(rec, &type, &depth))
      continue;
    plix_obj_t obj = plix_alloc_object(type, os_index_of(rec));
    obj->cpuset = rec->cpuset;
    set_attributes(obj, rec);
    plix_add_object(topology, obj);
  }
}

void plix__insert_discovered_records(plix_topology_t topology, struct plix_proc_record_s *records, size_t nb_records,
                                     const plix_cpuset_t *processors)
{
  unsigned char *fates = (unsigned char *)malloc(nb_records ? nb_records : 1);
  /* Without memory to choose, no record goes in: a tree of processors alone is even. */
  if (fates && plix__choose_records(topology, records, nb_records, processors, fates) == 0) {
    for (size_t i = 0; i < nb_records; i++) {
      if (fates[i] == PLIX__RECORD_INSERT) {
        plix_insert_proc_records(topology, &records[i], 1);
      } else if (fates[i] == PLIX__RECORD_OUTSIDE) {
        struct plix__obj_record storage = {};
        plix_obj_t node = plix__init_object(&storage, PLIX_OBJ_NODE, os_index_of(&records[i]));
        set_attributes(node, &records[i]);
        plix__add_node_outside(topology, node->os_index, &node->attr->node);
      }
    }
  }
  free(fates);
  plix_cpuset_t online = *processors;
  plix_setup_proc_level(topology, PLIX_CPUSET_MAX_CPUS, &online);
}

/* Whether a record would make the same object as an earlier one: a node or
 * a data cache of the same level over the same processors. Insertion takes
 * such a twin for a duplicate and asserts that its number or size agree, so
 * a service reporting two nodes over one mask (as it can where processor
 * groups reuse masks) or one cache twice with two sizes must not reach it. */
static int is_twin(const struct plix_win_slpi_s *records, size_t i)
{
  const struct plix_win_slpi_s *win = &records[i];
  int node = win->Relationship == PLIX_WIN_RELATION_NUMA_NODE;
  int cache = win->Relationship == PLIX_WIN_RELATION_CACHE &&
              (win->u.Cache.Type == PLIX_WIN_CACHE_UNIFIED || win->u.Cache.Type == PLIX_WIN_CACHE_DATA);
  if ((!node && !cache) || !win->ProcessorMask)
    return 0;
  for (size_t j = 0; j < i; j++) {
    const struct plix_win_slpi_s *earlier = &records[j];
    if (earlier->Relationship != win->Relationship || earlier->ProcessorMask != win->ProcessorMask)
      continue;
    if (node)
      return 1;
    if (earlier->u.Cache.Level == win->u.Cache.Level &&
        (earlier->u.Cache.Type == PLIX_WIN_CACHE_UNIFIED || earlier->u.Cache.Type == PLIX_WIN_CACHE_DATA))
      return 1;
  }
  return 0;
}

/* The record of any source that a Windows record stands for. */
static struct plix_proc_record_s proc_record_of(const struct plix_win_slpi_s *win)
{
  struct plix_proc_record_s rec = {};
  unsigned long long mask = win->ProcessorMask;

  rec.relationship = (unsigned)win->Relationship;
  /* KAFFINITY is as wide as a pointer: processors 0-63 in a 64-bit build. */
  rec.cpuset.s[0] = (plix_cpuset_word_t)mask;
  rec.cpuset.s[1] = (plix_cpuset_word_t)(mask >> 32);
  if (win->Relationship == PLIX_WIN_RELATION_NUMA_NODE) {
    rec.node_number = win->u.NumaNode.NodeNumber;
  } else if (win->Relationship == PLIX_WIN_RELATION_CACHE) {
    rec.cache_level = win->u.Cache.Level;
    rec.cache_size = win->u.Cache.Size;
    rec.cache_type = (unsigned)win->u.Cache.Type;
  }
  return rec;
}

void plix_win_insert_records(plix_topology_t topology, const struct plix_win_slpi_s *records, size_t nb_records)
{
  for (size_t i = 0; i < nb_records; i++) {
    if (is_twin(records, i))
      continue; /* the first of them stands */
    struct plix_proc_record_s rec = proc_record_of(&records[i]);
    plix_insert_proc_records(topology, &rec, 1);
  }
}

void plix_win_insert_machine_records(plix_topology_t topology, const struct plix_win_slpi_s *records,
                                     size_t nb_records, unsigned nb_processors)
{
  struct plix_proc_record_s *recs =
      (struct plix_proc_record_s *)malloc((nb_records ? nb_records : 1) * sizeof(*recs));
  if (!recs)
    nb_records = 0; /* the processors alone */
  for (size_t i = 0; i < nb_records; i++)
    recs[i] = proc_record_of(&records[i]);
  plix_cpuset_t processors;
  plix_cpuset_zero(&processors);
  for (unsigned cpu = 0; cpu < nb_processors && cpu < PLIX_CPUSET_MAX_CPUS; cpu++)
    plix_cpuset_set(&processors, cpu);
  plix__insert_discovered_records(topology, recs, nb_records, &processors);
  free(recs);
}

#ifdef _WIN32

/* How often the grow-and-retry loop asks before giving up on the records:
 * the needed length only grows when processors are added meanwhile, so a
 * service that keeps asking for more is faulty, and must not hang the load. */
enum { PLIX_WIN_GLPI_ATTEMPTS = 16 };

void plix_win_look_with(plix_topology_t topology, plix_win_glpi_fn glpi)
{
  struct plix_win_slpi_s *buffer = NULL, *records = NULL;
  size_t nb_records = 0;
  if (glpi) {
    unsigned long allocated = 0;
    unsigned long length = 0;
    int ok = 0;

    for (int attempt = 0; attempt < PLIX_WIN_GLPI_ATTEMPTS; attempt++) {
      if (glpi(buffer, &length)) {
        ok = 1;
        break;
      }
      if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        break;
      free(buffer);
      allocated = length;
      buffer = (struct plix_win_slpi_s *)malloc(allocated ? allocated : 1);
      if (!buffer)
        break; /* no records, but the processors are still added below */
    }
    if (ok && buffer) {
      /* A length beyond what was handed out would read past the buffer. */
      unsigned long used = length < allocated ? length : allocated;
      nb_records = used / sizeof(*buffer);
      records = buffer;
    }
  }
  /* Even when the service failed, the machine's processors are known: a
   * topology without any processor would refuse every binding. */
  plix_win_insert_machine_records(topology, records, nb_records, plix_fallback_nbprocessors());
  free(buffer);
}

void plix_look_windows(plix_topology_t topology)
{
  topology->set_cpubind = plix_win_set_cpubind;
  topology->set_thisproc_cpubind = plix_win_set_thisproc_cpubind;
  topology->set_thisthread_cpubind = plix_win_set_thisthread_cpubind;
  topology->set_proc_cpubind = plix_win_set_proc_cpubind;
  topology->set_thread_cpubind = plix_win_set_thread_cpubind;

  plix_win_glpi_fn glpi = NULL;
  HMODULE kernel32 = LoadLibraryA("kernel32.dll");
  if (kernel32) {
    /* Through void* because the looked-up address has no prototype. */
    void *address = reinterpret_cast<void *>(GetProcAddress(kernel32, "GetLogicalProcessorInformation"));
    glpi = reinterpret_cast<plix_win_glpi_fn>(address);
  }
  plix_win_look_with(topology, glpi);
  if (kernel32)
    FreeLibrary(kernel32);
}

/* The affinity services take a pointer-wide mask. */
static int cpuset_to_mask(const plix_cpuset_t *set, DWORD_PTR *mask)
{
  constexpr int mask_words = (int)(sizeof(DWORD_PTR) * CHAR_BIT / PLIX_CPUSET_WORD_BITS);
  for (int i = mask_words; i < PLIX_CPUSET_WORDS; i++) {
    if (set->s[i]) {
      errno = EXDEV; /* a processor that no affinity mask can name */
      return -1;
    }
  }
  DWORD_PTR value = set->s[0];
  if constexpr (mask_words > 1)
    value |= (DWORD_PTR)((unsigned long long)set->s[1] << 32);
  *mask = value;
  return 0;
}

static int errno_of_last_error(void)
{
  switch (GetLastError()) {
  case ERROR_ACCESS_DENIED:
    return EPERM;
  case ERROR_INVALID_HANDLE:
    return ESRCH;
  case ERROR_INVALID_PARAMETER:
  default:
    return EINVAL;
  }
}

int plix_win_set_thread_cpubind(plix_topology_t topology, plix_thread_t thread, const plix_cpuset_t *set, int strict)
{
  (void)topology;
  (void)strict;
  DWORD_PTR mask;
  if (cpuset_to_mask(set, &mask) < 0)
    return -1;
  if (!SetThreadAffinityMask((HANDLE)thread, mask)) {
    errno = errno_of_last_error();
    return -1;
  }
  return 0;
}

int plix_win_set_thisthread_cpubind(plix_topology_t topology, const plix_cpuset_t *set, int strict)
{
  return plix_win_set_thread_cpubind(topology, GetCurrentThread(), set, strict);
}

int plix_win_set_proc_cpubind(plix_topology_t topology, plix_pid_t proc, const plix_cpuset_t *set, int strict)
{
  (void)topology;
  (void)strict;
  DWORD_PTR mask;
  if (cpuset_to_mask(set, &mask) < 0)
    return -1;
  if (!SetProcessAffinityMask((HANDLE)proc, mask)) {
    errno = errno_of_last_error();
    return -1;
  }
  return 0;
}

int plix_win_set_thisproc_cpubind(plix_topology_t topology, const plix_cpuset_t *set, int strict)
{
  return plix_win_set_proc_cpubind(topology, GetCurrentProcess(), set, strict);
}

int plix_win_set_cpubind(plix_topology_t topology, const plix_cpuset_t *set, int strict)
{
  /* By default the whole current process is bound. */
  return plix_win_set_thisproc_cpubind(topology, set, strict);
}

#endif /* _WIN32 */
