/*
 * What the Linux discovery learns beyond the processor records: the memory
 * and huge pages (meminfo.cpp), the board (dmi.cpp), the
 * processor kinds (cpukinds.cpp) and the processors kept apart (cpus-apart.cpp). Each reader takes the discovery's
 * seam and its scratch buffer of PLIX_SYSFS_FILE_MAX bytes, reads its own
 * files once, and loses only its own fact to a file that is missing,
 * unreadable or garbage. Library-internal.
 */
#ifndef PLIX_LINUX_FACTS_H
#define PLIX_LINUX_FACTS_H

#include "linux/sysfs.h"

/* The machine's memory as proc/meminfo gives it; a field that could not be read is 0. */
struct plix__linux_memory {
  int has_total;                        /* total_kB was read */
  unsigned long long total_kB;          /* MemTotal */
  unsigned long long huge_page_size_kB; /* Hugepagesize: the default size */
  unsigned long long huge_pages_free;   /* HugePages_Free */
};

void plix__linux_read_memory(const struct plix_sysfs_source_s *source, char *buf,
                             struct plix__linux_memory *memory);

/*
 * Gives the System object its memory and huge pages: MemTotal, or without it
 * nodes_kB, the memory of the nodes found.
 */
void plix__linux_set_memory(plix_topology_t topology, const struct plix__linux_memory *memory,
                            unsigned long long nodes_kB);

/* Gives the System object its huge pages alone: their default size and how many are free. */
void plix__linux_set_huge_pages(plix_topology_t topology, const struct plix__linux_memory *memory);

/* The System object's board vendor and name, from the DMI files. */
void plix__linux_read_board(plix_topology_t topology, const struct plix_sysfs_source_s *source, char *buf);

/* Registers the processor kinds of the hybrid PMUs; 0 when there are no such PMUs. */
int plix__linux_read_pmu_kinds(plix_topology_t topology, const struct plix_sysfs_source_s *source, char *buf);

/*
 * Registers the processors of set as a kind by their capacity, a
 * cpu_capacity file read into buf (len, or -1 when it could not be read);
 * a file missing or garbage registers nothing.
 */
void plix__linux_add_capacity(plix_topology_t topology, const char *buf, long len, const plix_cpuset_t *set);

/*
 * The context's isolated processors (isolated and nohz_full, within online)
 * and offline ones (the offline list and what is possible, less online).
 */
void plix__linux_read_cpus_apart(plix_topology_t topology, const struct plix_sysfs_source_s *source,
                                 char *buf, const plix_cpuset_t *online);

#endif /* PLIX_LINUX_FACTS_H */
