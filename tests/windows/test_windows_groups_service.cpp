// On Windows, the extended logical-processor service is asked first, and
// the older one only where the extended one fails.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <string>
#include <vector>

#include "windows/records-ex.h"
#include "tree_builder.h"
#include "windows_groups.h"

using plix_test::Context;

namespace {

// A fake extended service that answers with a buffer, or fails, as scripted.
struct FakeExService {
  std::vector<unsigned char> bytes;
  DWORD error = ERROR_INSUFFICIENT_BUFFER; // another error fails every call
  bool forever = false;                    // always too small
  int relationship = -1;                   // what it was asked for
  int calls = 0;
};
// Plain service functions carry no context, so the fake and the test share this one object; the
// loop puts a fresh one in before each case, which starts calls at 0 again.
FakeExService fake_ex;

int __stdcall fake_glpi_ex(int relationship, void *buffer, unsigned long *length)
{
  fake_ex.calls++;
  fake_ex.relationship = relationship;
  unsigned long size = static_cast<unsigned long>(fake_ex.bytes.size());
  // A null buffer or too short a length is refused with the size needed, so a caller measures
  // first and copies on its second call. Another error or forever refuses even a buffer that is
  // large enough, and under forever the length asked for grows by a byte a call.
  if (fake_ex.error != ERROR_INSUFFICIENT_BUFFER || fake_ex.forever || !buffer || *length < size) {
    *length = size + (fake_ex.forever ? static_cast<unsigned long>(fake_ex.calls) : 0);
    SetLastError(fake_ex.error);
    return FALSE;
  }
  std::memcpy(buffer, fake_ex.bytes.data(), size);
  *length = size;
  return TRUE;
}

// The current service: one core of processors 0 and 1, to tell its trees.
int __stdcall fake_glpi(plix_win_slpi_s *buffer, unsigned long *length)
{
  if (!buffer || *length < sizeof(plix_win_slpi_s)) {
    *length = sizeof(plix_win_slpi_s);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  *buffer = {};
  buffer->ProcessorMask = 0x3;
  buffer->Relationship = PLIX_WIN_RELATION_PROCESSOR_CORE;
  *length = sizeof(plix_win_slpi_s);
  return TRUE;
}

TEST(WindowsGroupsService, TheExtendedServiceFirst)
{
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  // What a load through the older service shows: the processors that the system counts, not the
  // two of the fake record, and no group starts. With 8 processors this is "processors 0-7, groups
  // " with nothing after it.
  const std::string current = "processors 0-" + std::to_string(system.dwNumberOfProcessors - 1) + ", groups ";
  struct Case {
    const char *name;
    bool present;
    std::vector<unsigned char> bytes;
    DWORD error;
    bool forever;
    // Calls expected of the extended service: 0 when it is absent, 1 when it fails for good, 2 to
    // measure and then fetch, 16 when the caller stops asking.
    int calls;
    std::string found;
  } cases[] = {
      {"2 groups of 64", true, smt_machine(2, 64, 1), ERROR_INSUFFICIENT_BUFFER, false, 2,
       "processors 0-127, groups 0 64 128"},
      {"the system has no extended service", false, {}, ERROR_INSUFFICIENT_BUFFER, false, 0, current},
      {"the extended service fails", true, smt_machine(2, 64, 1), ERROR_INVALID_PARAMETER, false, 1, current},
      {"the extended service always asks for more", true, smt_machine(2, 64, 1), ERROR_INSUFFICIENT_BUFFER,
       true, 16, current},
      {"records that number nothing", true, Records().core({{0, 0x3}}).bytes, ERROR_INSUFFICIENT_BUFFER,
       false, 2, current},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake_ex = FakeExService{c.bytes, c.error, c.forever, -1, 0};
    Context ctx;
    ASSERT_EQ(ctx.load_with([&](plix_topology_t t) {
      plix_win_look_groups_with(t, c.present ? fake_glpi_ex : nullptr, fake_glpi);
    }),
              0);
    EXPECT_TRUE(plix_test::loaded_consistently(ctx));
    const plix__proc_groups &groups = *plix__proc_groups_of(ctx);
    std::string found = "processors " + plix_test::cpu_list(plix_get_obj_by_depth(ctx, 0, 0)->cpuset) +
                        ", groups " + (groups.nb_groups ? group_starts(groups) : "");
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(fake_ex.calls, c.calls);
    // A service that was not called leaves relationship at -1, so only the cases with calls can
    // tell what was asked for.
    if (c.calls) {
      EXPECT_EQ(fake_ex.relationship, PLIX_WIN_RELATION_ALL);
    }
  }
}

} // namespace

#endif // _WIN32
