// Binding over processor groups on Windows: through doubles of the binding
// services, every call that changes a binding as it is logged, and through
// the system's own services, what is bound is what is read back.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "windows/bind.h"
#include "windows/cpu-sets.h"
#include "windows/records-ex.h"
#include "tree_builder.h"
#include "windows_groups.h"

using plix_test::Context;

namespace {

// Doubles of the binding services: the calls that change a binding are
// logged, and every call answers as the test scripted.
struct Doubles {
  // Only calls that change a binding are written here, in the order made, so a case checks both
  // which services are used and which comes first. Calls that read leave no entry.
  std::string log;
  bool refuse = false;                 // the services that change a binding fail, access denied
  std::vector<USHORT> process_groups;  // the groups of the process's threads
  GROUP_AFFINITY thread = {};          // the thread's affinity, read back
  DWORD_PTR process_mask = 0x3;        // in the process's group
  std::vector<ULONG> default_sets;     // the process's default CPU sets
  std::vector<unsigned char> cpu_sets; // the system's CPU-set records
  DWORD cpu_set_error = 0;             // the CPU-set information fails with it
};
// Global because the services are plain function pointers with no argument through which a test
// could pass its state.
Doubles doubles;

void log_call(const std::string &call)
{
  doubles.log += (doubles.log.empty() ? "" : " ") + call;
}

std::string hex(unsigned long long value)
{
  // Room for "0x", the sixteen digits of a 64-bit value and the closing zero, 19 characters in
  // all.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", value);
  return text;
}

BOOL refused()
{
  // The error is set as the real service would leave it. The cases expect it to come out of the
  // library as EPERM.
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

DWORD_PTR WINAPI fake_set_thread_affinity_mask(HANDLE, DWORD_PTR mask)
{
  // Logged before the refusal is looked at, so a refused call is in the log as well.
  log_call("SetThreadAffinityMask(" + hex(mask) + ")");
  // The real service returns the thread's previous mask, where zero means failure, so any non-zero
  // value stands for success.
  return doubles.refuse ? refused() : 1;
}

BOOL WINAPI fake_set_thread_group_affinity(HANDLE, const GROUP_AFFINITY *affinity, PGROUP_AFFINITY)
{
  // The log has the group first and then the mask within it: processor 65 alone would read
  // "1,0x2".
  log_call("SetThreadGroupAffinity(" + std::to_string(affinity->Group) + "," + hex(affinity->Mask) + ")");
  return doubles.refuse ? refused() : TRUE;
}

BOOL WINAPI fake_get_thread_group_affinity(HANDLE, PGROUP_AFFINITY affinity)
{
  *affinity = doubles.thread;
  return TRUE;
}

BOOL WINAPI fake_set_process_affinity_mask(HANDLE, DWORD_PTR mask)
{
  log_call("SetProcessAffinityMask(" + hex(mask) + ")");
  return doubles.refuse ? refused() : TRUE;
}

BOOL WINAPI fake_get_process_affinity_mask(HANDLE, PDWORD_PTR mask, PDWORD_PTR system)
{
  *mask = doubles.process_mask;
  *system = ~DWORD_PTR{0};
  // The system mask is reported as full, so only the process mask distinguishes the cases.
  return TRUE;
}

BOOL WINAPI fake_get_process_group_affinity(HANDLE, PUSHORT count, PUSHORT groups)
{
  // With too little room the double reports the count needed and fails, as the real service does,
  // so the caller has to ask again with a larger array.
  if (*count < doubles.process_groups.size()) {
    *count = static_cast<USHORT>(doubles.process_groups.size());
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  *count = static_cast<USHORT>(doubles.process_groups.size());
  std::copy(doubles.process_groups.begin(), doubles.process_groups.end(), groups);
  return TRUE;
}

BOOL WINAPI fake_get_system_cpu_set_information(void *information, ULONG length, PULONG returned, HANDLE,
                                                ULONG)
{
  // A scripted error comes before the size is reported, so the caller cannot mistake it for a
  // buffer that is too small.
  if (doubles.cpu_set_error) {
    SetLastError(doubles.cpu_set_error);
    return FALSE;
  }
  *returned = static_cast<ULONG>(doubles.cpu_sets.size());
  // A first call without a buffer fails with the size filled in, and the second call, given that
  // much room, gets the records.
  if (!information || length < doubles.cpu_sets.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(information, doubles.cpu_sets.data(), doubles.cpu_sets.size());
  return TRUE;
}

BOOL WINAPI fake_set_process_default_cpu_sets(HANDLE, const ULONG *ids, ULONG count)
{
  // An empty list is logged as "SetProcessDefaultCpuSets()", the call that clears the default
  // sets.
  std::string list;
  for (ULONG i = 0; i < count; i++)
    list += (i ? "," : "") + hex(ids[i]);
  log_call("SetProcessDefaultCpuSets(" + list + ")");
  return doubles.refuse ? refused() : TRUE;
}

BOOL WINAPI fake_get_process_default_cpu_sets(HANDLE, PULONG ids, ULONG count, PULONG needed)
{
  *needed = static_cast<ULONG>(doubles.default_sets.size());
  // Fails when the array is too short, after the number needed has been stored, which is what
  // drives the case of 128 default sets.
  if (count < doubles.default_sets.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::copy(doubles.default_sets.begin(), doubles.default_sets.end(), ids);
  return TRUE;
}

// Filled by position, so the order here has to follow the order of the fields in
// `plix__win_services`.
const plix__win_services kDoubles = {
    fake_set_thread_affinity_mask,       fake_set_thread_group_affinity,    fake_get_thread_group_affinity,
    fake_set_process_affinity_mask,      fake_get_process_affinity_mask,    fake_get_process_group_affinity,
    fake_get_system_cpu_set_information, fake_set_process_default_cpu_sets, fake_get_process_default_cpu_sets,
};

// The CPU-set ids of a machine of two groups of 64: 0x27f for processor 0
// down to 0x200 for processor 127, so that no id is its processor's number.
std::vector<unsigned char> cpu_sets_of_two_groups(unsigned leave_out = ~0u)
{
  // The id is 0x200 + 127 - cpu, so processor 64, the first of group 1, has 0x23f. The default of
  // `leave_out` matches no processor and keeps all 128.
  CpuSets c;
  for (unsigned cpu = 0; cpu < 128; cpu++)
    if (cpu != leave_out)
      c.add(cpu / 64, cpu % 64, 0x200 + 127 - cpu);
  return c.bytes;
}

// Selects the library function that a case calls. The two binding calls are judged by the log, the
// two reading calls by the set they return.
enum Call { kBindThread, kBindProcess, kReadThread, kReadProcess };

TEST(WindowsGroupsBinding, OverGroupsThroughTheServices)
{
  // The full 64-bit mask as `hex` writes it. It is expected before the CPU sets when a process
  // with a narrower mask is to run beyond its group.
  const std::string all = std::string("0x") + std::string(16, 'f');
  auto none = [](plix__win_services &) {};
  // Null pointers stand for a system that lacks these services. Binding across groups is then
  // refused with EXDEV, and binding within the process's group uses the affinity mask alone.
  auto no_cpu_sets = [](plix__win_services &s) {
    s.get_system_cpu_set_information = nullptr;
    s.set_process_default_cpu_sets = nullptr;
    s.get_process_default_cpu_sets = nullptr;
  };
  struct Case {
    const char *name;
    Call call;
    bool groups; // the machine was discovered in groups, else by the current service
    // Holds processor numbers of the whole machine, so 64 is the first processor of group 1. The
    // calls that read leave it empty.
    plix_cpuset_t set;
    // Called without a check for every case, so a row with nothing to change has to give `none`
    // and not an empty function.
    std::function<void(plix__win_services &)> services;
    // May be empty, in which case the doubles keep the state that the loop below gives them.
    std::function<void(Doubles &)> script;
    int result;
    int error;
    std::string log; // or, for the calls that read, the set read
  } cases[] = {
      {"a thread in group 0",
       kBindThread,
       true,
       plix_test::cpus({0, 1}),
       none,
       {},
       0,
       0,
       "SetThreadGroupAffinity(0,0x3)"},
      {"a thread in group 1",
       kBindThread,
       true,
       plix_test::cpus({64, 65}),
       none,
       {},
       0,
       0,
       "SetThreadGroupAffinity(1,0x3)"},
      {"a thread across groups is refused",
       kBindThread,
       true,
       plix_test::cpus({63, 64}),
       none,
       {},
       -1,
       EXDEV,
       ""},
      {"a thread to no processor", kBindThread, true, plix_test::cpus({}), none, {}, -1, EINVAL, ""},
      {"a thread the system refuses to bind", kBindThread, true, plix_test::cpus({127}), none,
       [](Doubles &d) { d.refuse = true; }, -1, EPERM, "SetThreadGroupAffinity(1,0x8000000000000000)"},
      {"a thread on a machine without groups",
       kBindThread,
       false,
       plix_test::cpus({0, 2}),
       none,
       {},
       0,
       0,
       "SetThreadAffinityMask(0x5)"},
      {"a thread past the mask on a machine without groups",
       kBindThread,
       false,
       plix_test::cpus({64}),
       none,
       {},
       -1,
       EXDEV,
       ""},
      {"a process in its own group",
       kBindProcess,
       true,
       plix_test::cpu_range(0, 3),
       none,
       {},
       0,
       0,
       "SetProcessAffinityMask(0xf) SetProcessDefaultCpuSets()"},
      {"a process in its own group, group 1", kBindProcess, true, plix_test::cpu_range(64, 67), none,
       [](Doubles &d) { d.process_groups = {1}; }, 0, 0,
       "SetProcessAffinityMask(0xf) SetProcessDefaultCpuSets()"},
      {"a process in its group without CPU sets",
       kBindProcess,
       true,
       plix_test::cpu_range(0, 3),
       no_cpu_sets,
       {},
       0,
       0,
       "SetProcessAffinityMask(0xf)"},
      {"a process in another group: its CPU sets",
       kBindProcess,
       true,
       plix_test::cpus({64}),
       none,
       {},
       0,
       0,
       "SetProcessAffinityMask(" + all + ") SetProcessDefaultCpuSets(0x23f)"},
      {"a process across groups: its CPU sets",
       kBindProcess,
       true,
       plix_test::cpus({0, 127}),
       none,
       {},
       0,
       0,
       "SetProcessAffinityMask(" + all + ") SetProcessDefaultCpuSets(0x27f,0x200)"},
      {"a process of the whole machine's mask keeps it", kBindProcess, true, plix_test::cpus({63, 64}), none,
       [](Doubles &d) { d.process_mask = ~DWORD_PTR{0}; }, 0, 0, "SetProcessDefaultCpuSets(0x240,0x23f)"},
      {"a process whose threads span groups: its CPU sets", kBindProcess, true, plix_test::cpus({1}), none,
       [](Doubles &d) {
         // Processor 1 lies in group 0, yet the process is not in that group alone, so the
         // affinity mask cannot bind it. The mask is widened and the CPU set 0x27e does the
         // binding.
         d.process_groups = {0, 1};
       },
       0, 0, "SetProcessAffinityMask(" + all + ") SetProcessDefaultCpuSets(0x27e)"},
      {"a process across groups without CPU sets is refused",
       kBindProcess,
       true,
       plix_test::cpus({63, 64}),
       no_cpu_sets,
       {},
       -1,
       EXDEV,
       ""},
      {"a processor without a CPU set is refused", kBindProcess, true, plix_test::cpus({63, 64}), none,
       [](Doubles &d) { d.cpu_sets = cpu_sets_of_two_groups(64); }, -1, EXDEV, ""},
      {"the CPU-set information refused", kBindProcess, true, plix_test::cpus({63, 64}), none,
       [](Doubles &d) { d.cpu_set_error = ERROR_ACCESS_DENIED; }, -1, EPERM, ""},
      {"the CPU sets refused", kBindProcess, true, plix_test::cpus({63, 64}), none,
       [](Doubles &d) {
         d.refuse = true;
         // With the mask already full there is no widening to do, so the refused call is the one
         // for the CPU sets and the log holds nothing else.
         d.process_mask = ~DWORD_PTR{0};
       },
       -1, EPERM, "SetProcessDefaultCpuSets(0x240,0x23f)"},
      {"a process to no processor", kBindProcess, true, plix_test::cpus({}), none, {}, -1, EINVAL, ""},
      {"a process on a machine without groups",
       kBindProcess,
       false,
       plix_test::cpus({1}),
       none,
       {},
       0,
       0,
       "SetProcessAffinityMask(0x2)"},
      {"a thread's binding in group 1",
       kReadThread,
       true,
       {},
       none,
       [](Doubles &d) {
         // Mask 0x5 in group 1 means bits 0 and 2 above the group's start at 64, hence "64,66".
         d.thread = {0x5, 1, {}};
       },
       0,
       0,
       "64,66"},
      {"a thread's binding without groups",
       kReadThread,
       false,
       {},
       none,
       [](Doubles &d) {
         d.thread = {0x5, 0, {}};
       },
       0,
       0,
       "0,2"},
      {"a process's default CPU sets",
       kReadProcess,
       true,
       {},
       none,
       [](Doubles &d) {
         // The ids are given in the reverse order of their processors: 0x23f is processor 64 and
         // 0x27f is processor 0. The set read back is the same in any order.
         d.default_sets = {0x23f, 0x27f};
       },
       0,
       0,
       "0,64"},
      {"more default CPU sets than first asked for",
       kReadProcess,
       true,
       {},
       none,
       [](Doubles &d) {
         // All 128 ids, 0x200 to 0x27f, are more than the first request has room for. The read
         // must ask again with the number reported, or processors would be missing.
         for (ULONG id = 0x200; id < 0x280; id++)
           d.default_sets.push_back(id);
       },
       0,
       0,
       "0-127"},
      {"a process in group 1",
       kReadProcess,
       true,
       {},
       none,
       [](Doubles &d) { d.process_groups = {1}; },
       0,
       0,
       "64-65"},
      {"a process whose threads span groups",
       kReadProcess,
       true,
       {},
       none,
       [](Doubles &d) {
         // No default CPU sets are in force and the threads are in both groups. The answer is then
         // the whole machine, although the process mask of the doubles is still 0x3.
         d.process_groups = {0, 1};
       },
       0,
       0,
       "0-127"},
      {"a process without CPU sets", kReadProcess, true, {}, no_cpu_sets, {}, 0, 0, "0-1"},
      {"a process on a machine without groups", kReadProcess, false, {}, none, {}, 0, 0, "0-1"},
  };
  const std::vector<unsigned char> records = smt_machine(2, 64, 1);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Context ctx;
    // A machine without groups is set up as 64 processors with no group records, which sends the
    // calls to the services that know no groups.
    ASSERT_EQ(ctx.load_with([&](plix_topology_t t) {
      if (c.groups)
        plix__win_insert_records_ex(t, records.data(), records.size());
      else
        plix_setup_proc_level(t, 64, nullptr);
    }),
              0);
    // Every case starts from fresh doubles, so no log or refusal carries over: one thread group,
    // 0, and a CPU set for each processor. The script runs after this and may replace any of it.
    doubles = Doubles{};
    doubles.process_groups = {0};
    doubles.cpu_sets = cpu_sets_of_two_groups();
    if (c.script)
      c.script(doubles);
    // A copy, so that the pointers one case sets to null are back for the next.
    plix__win_services services = kDoubles;
    c.services(services);
    // The doubles ignore the handle, so its value names no real thread or process.
    HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x1234));
    plix_cpuset_t read;
    // Cleared because a case that succeeds expects errno to be 0 afterwards.
    errno = 0;
    int result = c.call == kBindThread    ? plix__win_bind_thread(&services, ctx, handle, &c.set)
                 : c.call == kBindProcess ? plix__win_bind_process(&services, ctx, handle, &c.set)
                 : c.call == kReadThread  ? plix__win_get_thread_binding(&services, ctx, handle, &read)
                                          : plix__win_get_process_binding(&services, ctx, handle, &read);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(errno, c.error);
    // For a case that reads, the set is compared and the log is not looked at. For a case that
    // binds, the empty log of a refused request shows that nothing was changed before the refusal.
    EXPECT_EQ(c.call == kReadThread || c.call == kReadProcess ? plix_test::cpu_list(read) : doubles.log,
              c.log);
  }
}

// The system's own services: what is bound is what is read back.
TEST(WindowsGroupsBinding, ReadBackFromTheSystem)
{
  Context ctx;
  ASSERT_EQ(ctx.load(), 0);
  const plix_cpuset_t machine = plix_get_obj_by_depth(ctx, 0, 0)->cpuset;
  // Processors 0 and 2 make a set with a gap, which a result rounded to a range would not match.
  if (!plix_cpuset_isset(&machine, 2))
    GTEST_SKIP() << "binding to processors 0 and 2 needs 3 processors";
  // `before` is kept for the end of the test. The service asks for a place for the system mask as
  // well, though nothing here uses it.
  DWORD_PTR before, system;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &before, &system));
  // One processor, a set with a gap, and the whole machine, the last of which has to widen the
  // binding again after the narrow ones.
  const plix_cpuset_t sets[] = {plix_test::cpus({2}), plix_test::cpus({0, 2}), machine};
  for (const plix_cpuset_t &set : sets) {
    SCOPED_TRACE(plix_test::cpu_list(set));
    plix_cpuset_t read;
    // The process is bound before the thread because Windows takes a thread's mask only within
    // that of its process. With the same set for both, the thread's request always fits.
    ASSERT_EQ(plix_set_cpubind(ctx, &set, PLIX_CPUBIND_PROCESS), 0);
    ASSERT_EQ(plix_get_cpubind(ctx, &read, PLIX_CPUBIND_PROCESS), 0);
    EXPECT_EQ(plix_test::cpu_list(read), plix_test::cpu_list(set));
    ASSERT_EQ(plix_set_cpubind(ctx, &set, PLIX_CPUBIND_THREAD), 0);
    ASSERT_EQ(plix_get_cpubind(ctx, &read, PLIX_CPUBIND_THREAD), 0);
    EXPECT_EQ(plix_test::cpu_list(read), plix_test::cpu_list(set));
  }
  // Puts back the mask that the process had on entry, since other tests of the same program may
  // run after this one.
  SetProcessAffinityMask(GetCurrentProcess(), before);
}

} // namespace

#endif // _WIN32
