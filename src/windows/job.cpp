// The limits of the job object that holds this process; see job.h.
#include "windows/job.h"

namespace {

// The rate record as a min-max pair: MinRate in the low half, MaxRate in the
// high half of the rate. Older SDK headers know neither the flag nor the pair.
constexpr DWORD kMinMaxRate = 0x10;

// Rates are hundredths of a percent of the whole machine.
constexpr double kFullRate = 10000.0;

} // namespace

void plix__job_limits_of(const JOBOBJECT_BASIC_LIMIT_INFORMATION *basic,
                         const JOBOBJECT_CPU_RATE_CONTROL_INFORMATION *rate, unsigned nb_processors,
                         struct plix__job_limits *limits)
{
  limits->has_cpus = 0;
  plix_cpuset_zero(&limits->cpus);
  limits->cpu_quota = -1;

  if (basic && (basic->LimitFlags & JOB_OBJECT_LIMIT_AFFINITY) && basic->Affinity) {
    // KAFFINITY is as wide as a pointer: processors 0-63 in a 64-bit build.
    unsigned long long mask = basic->Affinity;
    limits->cpus.s[0] = (plix_cpuset_word_t)mask;
    limits->cpus.s[1] = (plix_cpuset_word_t)(mask >> 32);
    limits->has_cpus = 1;
  }

  // A weight shares the machine with other jobs without limiting this one.
  if (rate && (rate->ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_ENABLE) &&
      !(rate->ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_WEIGHT_BASED)) {
    DWORD value = (rate->ControlFlags & kMinMaxRate) ? rate->CpuRate >> 16 : rate->CpuRate;
    if (value > 0 && value <= kFullRate && nb_processors > 0)
      limits->cpu_quota = value / kFullRate * nb_processors;
  }
}

void plix__job_read(struct plix__job_limits *limits)
{
  // A NULL job handle names the job of the calling process; outside a job
  // both queries fail, and nothing is limited.
  JOBOBJECT_BASIC_LIMIT_INFORMATION basic;
  JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate;
  const bool have_basic =
      QueryInformationJobObject(NULL, JobObjectBasicLimitInformation, &basic, sizeof(basic), NULL) != 0;
  const bool have_rate =
      QueryInformationJobObject(NULL, JobObjectCpuRateControlInformation, &rate, sizeof(rate), NULL) != 0;
  plix__job_limits_of(have_basic ? &basic : NULL, have_rate ? &rate : NULL,
                      GetActiveProcessorCount(ALL_PROCESSOR_GROUPS), limits);
}
