/*
 * A program written against the installed interface only, in the common
 * subset of C11 and C++: it is built once as C (the ABI's first users) and
 * once as C++ (c_abi_cxx.cpp), both with -pedantic. It uses the header-only
 * CPU-set and helper functions and a load of a small synthetic machine.
 */
#include <topology.h>
#include <topology/helper.h>

#include <stdio.h>
#include <string.h>

#ifdef __cplusplus
/* C++ and C11 spell the keyword differently; both spellings work without a further include. */
#define PLIX_C_ABI_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define PLIX_C_ABI_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* The set is the same plain value of 1024 bits on every platform. */
PLIX_C_ABI_STATIC_ASSERT(sizeof(plix_cpuset_t) == 128, "a CPU set is 32 words of 32 bits");
PLIX_C_ABI_STATIC_ASSERT(sizeof(((struct plix_memory_attr_u *)0)->memory_kB) == 8 &&
                             sizeof(((struct plix_memory_attr_u *)0)->huge_page_free) == 8 &&
                             sizeof(((struct plix_machine_attr_u *)0)->memory_kB) == 8 &&
                             sizeof(((struct plix_machine_attr_u *)0)->huge_page_free) == 8,
                         "memory amounts and page counts are 64-bit, past 4 TiB");
PLIX_C_ABI_STATIC_ASSERT(sizeof(((struct plix_cache_attr_u *)0)->memory_kB) == 4, "cache sizes stay 32-bit");
PLIX_C_ABI_STATIC_ASSERT(PLIX_CPUSET_STRING_LENGTH == 288, "9 characters per word");

static int failures = 0;

/* A failed check is counted and the run goes on, so later code must guard any pointer it needs
   itself. The do/while makes the macro a single statement under an unbraced if. */
#define CHECK(cond)                                                                                          \
  do {                                                                                                       \
    if (!(cond)) {                                                                                           \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                               \
      failures++;                                                                                            \
    }                                                                                                        \
  } while (0)

/* Checks the text form both ways: the set must print as expected, and that text must read back as
   an equal set. */
static void check_text(const plix_cpuset_t *set, const char *expected)
{
  char text[PLIX_CPUSET_STRING_LENGTH + 1];
  plix_cpuset_t back;
  int ret = plix_cpuset_snprintf(text, sizeof(text), set);

  if (strcmp(text, expected) != 0) {
    fprintf(stderr, "printed \"%s\", expected \"%s\"\n", text, expected);
    failures++;
  }
  /* The printer's result counts the terminating null, unlike the standard snprintf: "0" gives 2. */
  CHECK(ret == (int)strlen(expected) + 1);
  plix_cpuset_from_string(text, &back);
  CHECK(plix_cpuset_isequal(&back, set));
}

static void check_cpusets(void)
{
  plix_cpuset_t a, b, c;

  plix_cpuset_zero(&a);
  CHECK(plix_cpuset_iszero(&a));
  check_text(&a, "0");

  plix_cpuset_cpu(&a, 0);
  plix_cpuset_set(&a, 64);
  plix_cpuset_set(&a, 1024); /* no such CPU: ignored */
  CHECK(plix_cpuset_isset(&a, 0) && plix_cpuset_isset(&a, 64));
  CHECK(!plix_cpuset_isset(&a, 1) && !plix_cpuset_isset(&a, 1024));
  /* The highest word comes first and an empty word between others prints as nothing. CPU 64 is bit
     0 of word 2, word 1 is empty, and CPU 0 is in word 0. */
  check_text(&a, "00000001,,00000001");

  plix_cpuset_from_ulong(&b, 0xf0UL);
  CHECK(plix_cpuset_to_ulong(&b) == 0xf0UL);
  check_text(&b, "000000f0");
  CHECK(!plix_cpuset_intersects(&a, &b));

  /* Plain assignment copies the set. Since a and b share no CPU, the union cut down to b must be
     exactly b, and clearing b must then leave nothing. */
  c = a;
  plix_cpuset_orset(&c, &b);
  CHECK(plix_cpuset_isincluded(&a, &c) && plix_cpuset_isincluded(&b, &c));
  plix_cpuset_andset(&c, &b);
  CHECK(plix_cpuset_isequal(&c, &b));
  plix_cpuset_clearset(&c, &b);
  CHECK(plix_cpuset_iszero(&c));

  plix_cpuset_fill(&c);
  CHECK(plix_cpuset_isfull(&c));
  plix_cpuset_singlify(&c);
  /* b still holds 0xf0, so the comparison passes only if this call replaces the whole content. It
     also fixes which CPU singlify keeps of a full set: the lowest. */
  plix_cpuset_cpu(&b, 0);
  CHECK(plix_cpuset_isequal(&c, &b));
}

static void check_library(void)
{
  plix_topology_t topology = NULL;
  struct plix_topology_info info;
  plix_cpuset_t sets[3];
  plix_obj_t root;
  char text[PLIX_CPUSET_STRING_LENGTH + 1];

  CHECK(plix_get_api_version() == PLIX_API_VERSION);

  CHECK(plix_topology_init(&topology) == 0);
  if (!topology)
    return;
  CHECK(plix_topology_set_synthetic(topology, "2 2") == 0);
  CHECK(plix_topology_load(topology) == 0);
  CHECK(plix_topology_get_info(topology, &info) == 0);
  CHECK(info.depth == 3);
  CHECK(info.is_fake != 0);
  /* A description has no machine's files to cache. */
  CHECK(plix_topology_write_cache(topology, text, sizeof(text)) == -1);

  /* The document, from C: written, then loaded back as the next source. */
  {
    char *doc = NULL;
    size_t length = 0;
    CHECK(plix_topology_export_json(topology, 0, &doc, &length) == 0);
    CHECK(doc != NULL && strlen(doc) == length);
    if (doc) {
      CHECK(plix_topology_set_json_buffer(topology, doc, length) == 0);
      CHECK(plix_topology_load(topology) == 0);
      CHECK(plix_topology_get_json_error(topology) == NULL);
    }
    plix_free_buffer(doc);
    CHECK(plix_topology_set_json(topology, "no/such/document.json") == -1);
    CHECK(plix_topology_set_flags(topology, PLIX_FLAGS_THIS_SYSTEM) == 0);
    CHECK(plix_topology_set_flags(topology, 0) == 0);
  }

  root = plix_get_top_obj(topology);
  CHECK(root != NULL);
  if (root) {
    CHECK(root->type == PLIX_OBJ_SYSTEM);
    CHECK(root->arity == 2);
    plix_cpuset_snprintf(text, sizeof(text), &root->cpuset);
    CHECK(strcmp(text, "0000000f") == 0);

    /* Three items over two cores: the first core takes two. */
    plix_distribute(topology, root, sets, 3);
    plix_cpuset_snprintf(text, sizeof(text), &sets[0]);
    CHECK(strcmp(text, "00000001") == 0);
    plix_cpuset_snprintf(text, sizeof(text), &sets[1]);
    CHECK(strcmp(text, "00000002") == 0);
    plix_cpuset_snprintf(text, sizeof(text), &sets[2]);
    CHECK(strcmp(text, "0000000c") == 0);

    /* Three sets over two cores of two: the processors cut 2, 1, 1. */
    CHECK(plix_partition(topology, root, sets, 3) == 0);
    plix_cpuset_snprintf(text, sizeof(text), &sets[0]);
    CHECK(strcmp(text, "00000003") == 0);
    plix_cpuset_snprintf(text, sizeof(text), &sets[2]);
    CHECK(strcmp(text, "00000008") == 0);
  }
  CHECK(plix_get_depth_nbobjs(topology, 2) == 4);
  CHECK(plix_get_next_at_depth(topology, 2, NULL) == plix_get_obj_by_depth(topology, 2, 0));

  /* A simulated machine has no devices, asked for or not. */
  {
    struct plix_device_info device;
    device.near = root;
    CHECK(plix_get_nbdevices(topology) == 0);
    CHECK(plix_get_device(topology, 0, &device) == -1);
    CHECK(device.near == root);
    CHECK(plix_get_device_by_name(topology, "0000:00:00.0") == -1);
  }

  /* Nothing is kept apart in a simulated machine; a cut to the second core
   * leaves one core, numbered 0. */
  {
    plix_cpuset_t set;
    CHECK(plix_topology_get_isolated_cpuset(topology, &set) == 0);
    CHECK(plix_cpuset_iszero(&set));
    CHECK(plix_topology_get_offline_cpuset(topology, &set) == 0);
    CHECK(plix_cpuset_iszero(&set));
    plix_cpuset_zero(&set);
    plix_cpuset_set(&set, 2);
    plix_cpuset_set(&set, 3);
    CHECK(plix_topology_restrict(topology, &set, PLIX_RESTRICT_KEEP_IO) == 0);
    CHECK(plix_get_depth_nbobjs(topology, 1) == 1);
    CHECK(plix_get_obj_by_depth(topology, 1, 0)->logical_index == 0);
    plix_cpuset_zero(&set);
    CHECK(plix_topology_restrict(topology, &set, 0) == -1);
  }

  /* Nothing runs on a simulated machine. */
  {
    struct plix_process_info *list = NULL;
    unsigned count = 7;
    CHECK(plix_get_processes(topology, PLIX_PROCESSES_THREADS, &list, &count) == -1);
    CHECK(list == NULL && count == 0);
    plix_free_processes(list, count);
    CHECK(plix_get_last_cpu_location(topology, &sets[0], PLIX_CPUBIND_THREAD) == -1);
    CHECK(plix_get_proc_last_cpu_location(topology, 1, &sets[0], 0) == -1);
  }
  plix_topology_destroy(topology);

  /* The machine itself lists processes, this one among them. */
  topology = NULL;
  CHECK(plix_topology_init(&topology) == 0);
  if (!topology)
    return;
  CHECK(plix_topology_load(topology) == 0);
  {
    struct plix_process_info *list = NULL;
    unsigned count = 0;
    CHECK(plix_get_processes(topology, PLIX_PROCESSES_LAST_CPU | PLIX_PROCESSES_MEMORY, &list, &count) == 0);
    CHECK(count > 0 && list != NULL && list[0].command != NULL);
    plix_free_processes(list, count);
  }
  plix_topology_destroy(topology);

#ifdef _WIN32
  /* Windows finds no device yet: the same functions answer for none. */
  topology = NULL;
  CHECK(plix_topology_init(&topology) == 0);
  if (!topology)
    return;
  CHECK(plix_topology_set_flags(topology, PLIX_FLAGS_IO_DEVICES) == 0);
  CHECK(plix_topology_load(topology) == 0);
  CHECK(plix_get_nbdevices(topology) == 0);
  CHECK(plix_get_device_by_name(topology, "eth0") == -1);
  /* Nor does it tell of processors kept apart. */
  {
    plix_cpuset_t set;
    CHECK(plix_topology_get_isolated_cpuset(topology, &set) == 0);
    CHECK(plix_cpuset_iszero(&set));
    CHECK(plix_topology_get_offline_cpuset(topology, &set) == 0);
    CHECK(plix_cpuset_iszero(&set));
  }
  plix_topology_destroy(topology);
#endif
}

int main(void)
{
  check_cpusets();
  check_library();
  /* The count is printed but not returned: where an exit status keeps only 8 bits, 256 failures
     would read as success. */
  if (failures) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("C interface: all checks passed\n");
  return 0;
}
