/*
 * What the job object of this process lets it use: the processors of its
 * affinity limit and its CPU rate. Windows only; library-internal, never
 * installed.
 */
#ifndef PLIX_JOB_WINDOWS_H
#define PLIX_JOB_WINDOWS_H

#include <windows.h>

#include "topology/cpuset.h"

#ifdef __cplusplus
extern "C" {
#endif

struct plix__job_limits {
  int has_cpus; /* cpus holds the processors of the job's affinity limit */
  plix_cpuset_t cpus;
  double cpu_quota; /* the CPU rate in processors, -1 without one */
};

/*
 * The limits that the job's records give: basic (NULL when it could not be
 * read) limits processors only with JOB_OBJECT_LIMIT_AFFINITY; rate (NULL
 * likewise) limits CPU time when enabled and not weight-based, its rate
 * (CpuRate, or MaxRate with JOB_OBJECT_CPU_RATE_CONTROL_MIN_MAX_RATE) being
 * hundredths of a percent of all nb_processors of the machine.
 */
void plix__job_limits_of(const JOBOBJECT_BASIC_LIMIT_INFORMATION *basic,
                         const JOBOBJECT_CPU_RATE_CONTROL_INFORMATION *rate, unsigned nb_processors,
                         struct plix__job_limits *limits);

/* The limits of the job that holds this process; none outside a job. */
void plix__job_read(struct plix__job_limits *limits);

#ifdef __cplusplus
}
#endif

#endif /* PLIX_JOB_WINDOWS_H */
