// What Windows tells of the machine beyond its processor records: the
// physical memory, the large-page size, the nodes' memory and the board of
// the SMBIOS table, from services that the tests script, and from the
// system's own, which under wine must agree with the Linux host's files.
#include <gtest/gtest.h>

#ifdef _WIN32

#include <windows.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "windows/firmware.h"
#include "core/smbios.h"
#include "windows/records.h"
#include "tree_builder.h"

using plix_test::Context;

namespace {

// What the scripted services answer; plain functions cannot carry a context.
struct Script {
  int total_status = 0;
  unsigned long long total_bytes = 0;
  unsigned long long large_page = 0;
  int node_status = 0;
  unsigned long long node_bytes_per_number = 0; // node K has (K + 1) times this
  std::vector<unsigned char> smbios;            // the raw data, header included
  unsigned smbios_growth = 0;                   // bytes the table grows by at each call
  unsigned smbios_calls = 0;
};
Script script;

int scripted_total(unsigned long long *bytes)
{
  *bytes = script.total_bytes;
  return script.total_status;
}

unsigned long long scripted_large_page(void)
{
  return script.large_page;
}

int scripted_node(unsigned node, unsigned long long *bytes)
{
  *bytes = (node + 1) * script.node_bytes_per_number;
  return script.node_status;
}

unsigned scripted_smbios(void *buffer, unsigned size)
{
  script.smbios_calls++;
  const unsigned needed = (unsigned)script.smbios.size() + script.smbios_growth * script.smbios_calls;
  if (script.smbios.empty())
    return 0;
  if (buffer && size >= needed)
    memcpy(buffer, script.smbios.data(), script.smbios.size());
  return needed;
}

Script scripted(int total_status, unsigned long long total_bytes, unsigned long long large_page,
                int node_status, unsigned long long node_bytes_per_number, std::vector<unsigned char> smbios)
{
  Script s;
  s.total_status = total_status;
  s.total_bytes = total_bytes;
  s.large_page = large_page;
  s.node_status = node_status;
  s.node_bytes_per_number = node_bytes_per_number;
  s.smbios = std::move(smbios);
  return s;
}

// The raw data of a table holding one baseboard structure, with the length
// that its header states.
std::vector<unsigned char> raw_smbios(const std::string &vendor, const std::string &name, unsigned stated = 0)
{
  std::vector<unsigned char> table = {2, 8, 0, 1, 1, 2, 0, 0};
  table.insert(table.end(), vendor.begin(), vendor.end());
  table.push_back(0);
  table.insert(table.end(), name.begin(), name.end());
  table.push_back(0);
  table.push_back(0);
  const unsigned char end[] = {127, 4, 0, 2, 0, 0};
  table.insert(table.end(), end, end + sizeof(end));
  const unsigned length = stated ? stated : (unsigned)table.size();
  std::vector<unsigned char> raw = {0, 3, 4, 0};
  for (int i = 0; i < 4; i++)
    raw.push_back((unsigned char)(length >> (8 * i)));
  raw.insert(raw.end(), table.begin(), table.end());
  return raw;
}

std::string text_or_null(const char *text)
{
  return text ? "\"" + std::string(text) + "\"" : "NULL";
}

// The facts of a machine of two NUMA nodes that the scripted services describe.
std::string scripted_facts(const plix_win_machine_services_s &services)
{
  Context ctx;
  std::string out;
  ctx.load_with([&](plix_topology_t t) {
    plix_win_slpi_s nodes[2] = {};
    for (unsigned n = 0; n < 2; n++) {
      nodes[n].ProcessorMask = n ? 0xc : 0x3;
      nodes[n].Relationship = PLIX_WIN_RELATION_NUMA_NODE;
      nodes[n].u.NumaNode.NodeNumber = n;
    }
    plix_win_insert_machine_records(t, nodes, 2, 4);
    plix__win_read_machine_with(t, &services);
  });
  const plix_machine_attr_u &system = plix_get_obj_by_depth(ctx, 0, 0)->attr->system;
  out = "System " + std::to_string(system.memory_kB) + "kB HP " + std::to_string(system.huge_page_free) +
        "*" + std::to_string(system.huge_page_size_kB) + "kB board " + text_or_null(system.dmi_board_vendor) +
        " " + text_or_null(system.dmi_board_name);
  for (unsigned i = 0; i < plix_get_depth_nbobjs(ctx, 1); i++) {
    plix_obj_t node = plix_get_obj_by_depth(ctx, 1, i);
    out +=
        " | Node#" + std::to_string(node->os_index) + " " + std::to_string(node->attr->node.memory_kB) + "kB";
  }
  return out;
}

TEST(WindowsMachine, ScriptedServices)
{
  const plix_win_machine_services_s all = {scripted_total, scripted_large_page, scripted_node,
                                           scripted_smbios};
  const plix_win_machine_services_s none = {nullptr, nullptr, nullptr, nullptr};
  struct Case {
    const char *name;
    Script script;
    const plix_win_machine_services_s *services;
    std::string facts;
  } cases[] = {
      {"every service answers",
       scripted(0, 17179869184ull, 2097152, 0, 4294967296ull, raw_smbios("ACME Corp.", "X99 Deluxe")), &all,
       "System 16777216kB HP 0*2048kB board \"ACME Corp.\" \"X99 Deluxe\" | Node#0 4194304kB | Node#1 "
       "8388608kB"},
      {"no service", Script{}, &none, "System 0kB HP 0*0kB board NULL NULL | Node#0 0kB | Node#1 0kB"},
      {"every service fails", scripted(-1, 17179869184ull, 0, -1, 4294967296ull, {}), &all,
       "System 0kB HP 0*0kB board NULL NULL | Node#0 0kB | Node#1 0kB"},
      // The large-page size alone is 32-bit.
      {"memory past 32 bits of kB is held whole", scripted(0, 1ull << 45, 1ull << 45, 0, 1ull << 44, {}),
       &all,
       "System 34359738368kB HP 0*4294967295kB board NULL NULL | Node#0 17179869184kB | Node#1 "
       "34359738368kB"},
      {"8 TiB, a node of 4.5 TiB", scripted(0, 8ull << 40, 2097152, 0, 9ull << 39, {}), &all,
       "System 8589934592kB HP 0*2048kB board NULL NULL | Node#0 4831838208kB | Node#1 9663676416kB"},
      {"sizes below a kilobyte", scripted(0, 1023, 1000, 0, 512, {}), &all,
       "System 0kB HP 0*0kB board NULL NULL | Node#0 0kB | Node#1 1kB"},
      {"blank board strings", scripted(0, 0, 0, -1, 0, raw_smbios(" ", "")), &all,
       "System 0kB HP 0*0kB board NULL NULL | Node#0 0kB | Node#1 0kB"},
      {"a table that states more than it has", scripted(0, 0, 0, -1, 0, raw_smbios("ACME", "X99", 100000)),
       &all, "System 0kB HP 0*0kB board \"ACME\" \"X99\" | Node#0 0kB | Node#1 0kB"},
      {"a table that states less than its baseboard", scripted(0, 0, 0, -1, 0, raw_smbios("ACME", "X99", 9)),
       &all, "System 0kB HP 0*0kB board NULL NULL | Node#0 0kB | Node#1 0kB"},
      {"a header without a table", scripted(0, 0, 0, -1, 0, {0, 3, 4, 0, 0, 0}), &all,
       "System 0kB HP 0*0kB board NULL NULL | Node#0 0kB | Node#1 0kB"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    script = c.script;
    EXPECT_EQ(scripted_facts(*c.services), c.facts);
  }

  // A table that grows at every call is given up after a few attempts.
  script = Script{};
  script.smbios = raw_smbios("ACME", "X99");
  script.smbios_growth = 16;
  EXPECT_EQ(scripted_facts(all), "System 0kB HP 0*0kB board NULL NULL | Node#0 0kB | Node#1 0kB");
  EXPECT_LE(script.smbios_calls, 8u);
}

// Under wine the services answer from the Linux host, whose files the Linux
// build reads: the host's root is the drive Z:.
bool under_wine()
{
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

bool host_file(const char *path, std::string *content)
{
  std::ifstream in(std::string("Z:") + path, std::ios::binary);
  if (!in)
    return false;
  std::stringstream text;
  text << in.rdbuf();
  *content = text.str();
  return true;
}

// The number after key in the host's /proc/meminfo, in kB; -1 when absent.
long long host_meminfo(const std::string &meminfo, const char *key)
{
  size_t at = meminfo.find(std::string("\n") + key);
  if (meminfo.compare(0, strlen(key), key) == 0)
    at = 0;
  else if (at != std::string::npos)
    at++;
  else
    return -1;
  return std::strtoll(meminfo.c_str() + at + strlen(key), nullptr, 10);
}

// The board string as the Linux build keeps the host's DMI file; NULL without one.
std::string host_board(const char *path)
{
  std::string content;
  if (!host_file(path, &content))
    return "NULL";
  char *kept = plix__board_text(content.data(), content.size());
  std::string out = text_or_null(kept);
  free(kept);
  return out;
}

TEST(WindowsMachine, TheSystemsServicesAgreeWithTheLinuxHost)
{
  if (!under_wine())
    GTEST_SKIP() << "not under wine: there is no Linux host to compare with";
  std::string meminfo;
  if (!host_file("/proc/meminfo", &meminfo))
    GTEST_SKIP() << "the host's files are not reachable through Z:";

  Context ctx;
  ASSERT_EQ(ctx.load(), 0);
  const plix_machine_attr_u &system = plix_get_obj_by_depth(ctx, 0, 0)->attr->system;

  // Wine counts the memory in pages from the kernel's own total: they differ
  // by less than a page per gigabyte.
  const long long total_kB = host_meminfo(meminfo, "MemTotal:");
  ASSERT_GT(total_kB, 0);
  const long long expected_kB = total_kB;
  EXPECT_NEAR(static_cast<double>(system.memory_kB), static_cast<double>(expected_kB),
              16.0 + static_cast<double>(expected_kB) / (1 << 18));

  const long long huge_page_kB = host_meminfo(meminfo, "Hugepagesize:");
  if (huge_page_kB > 0) {
    EXPECT_EQ(system.huge_page_size_kB, static_cast<unsigned>(huge_page_kB));
  }

  EXPECT_EQ(text_or_null(system.dmi_board_vendor), host_board("/sys/class/dmi/id/board_vendor"));
  EXPECT_EQ(text_or_null(system.dmi_board_name), host_board("/sys/class/dmi/id/board_name"));
}

} // namespace

#else

TEST(WindowsMachine, NotOnLinux)
{
  GTEST_SKIP() << "the memory, large-page and firmware services are Windows's";
}

#endif
