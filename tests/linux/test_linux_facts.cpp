// What the Linux discovery learns besides the processor records: the memory
// and huge pages of the machine and of its nodes, the board, and the
// processor kinds, from trees of described machines, with files missing,
// garbage or absurd.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "linux/sysfs.h"
#include "memory_sysfs.h"
#include "sysfs_fixture.h"
#include "tree_builder.h"

using plix_test::CacheShape;
using plix_test::CacheType;
using plix_test::Context;
using plix_test::MachineShape;
using plix_test::MemorySysfs;

namespace {

// Builds described machines as in-memory file trees, runs the Linux discovery on them and compares
// what a context then reports with one expected line of text. A test starts from a machine shape,
// turns it into a tree and may then overwrite or remove single files, so edits to the shape must
// come before the tree is made and edits to files after it. The tree's source is handed to the
// discovery inside the context's load, and the result is read back through the public calls. The
// tests share no state beyond the constant path prefixes, since each table row gets a tree and a
// context of its own.
const std::string kCpu = "sys/devices/system/cpu/";
const std::string kNode = "sys/devices/system/node/";
const std::string kDmi = "sys/class/dmi/id/";

// Two sockets of two cores of two threads, one node per socket.
MachineShape two_nodes()
{
  // The processors are 0-7, with 0-3 in the first socket and 4-7 in the second. The two nodes add
  // up to 2 * 4194304 = 8388608 kB, the System memory that most expected lines carry.
  MachineShape shape;
  shape.sockets = 2;
  shape.cores = 2;
  shape.threads = 2;
  shape.numa_nodes = 2;
  shape.node_memory_kB = 4194304;
  shape.caches = {
      {1, CacheType::Data, 32, 1}, {1, CacheType::Instruction, 32, 1}, {2, CacheType::Unified, 1024, 1}};
  return shape;
}

// The quotes keep a missing string, printed as a bare NULL, apart from an empty or blank one,
// which would show as a quoted text.
std::string text_or_null(const char *text)
{
  return text ? "\"" + std::string(text) + "\"" : "NULL";
}

// Every fact of a loaded machine beyond its tree, as one line:
// "System <memory>kB HP <free>*<size>kB board <vendor> <name> | Node#K <memory>kB HP <free> | kinds <set>:<eff> ...".
std::string facts(plix_topology_t topology)
{
  // The root is the one object at depth 0. Its attributes hold the memory, huge pages and board of
  // the machine as a whole, while the nodes carry their own figures.
  const plix_obj_t root = plix_get_obj_by_depth(topology, 0, 0);
  const plix_machine_attr_u &system = root->attr->system;
  std::string out = "System " + std::to_string(system.memory_kB) + "kB HP " +
                    std::to_string(system.huge_page_free) + "*" + std::to_string(system.huge_page_size_kB) +
                    "kB board " + text_or_null(system.dmi_board_vendor) + " " +
                    text_or_null(system.dmi_board_name);
  // Nodes are searched for in all levels rather than at a fixed depth, so a machine without nodes
  // adds nothing here and the line goes straight on to the kinds.
  for (unsigned d = 0; d < topology->nb_levels; d++)
    for (unsigned i = 0; i < topology->level_nbobjects[d]; i++) {
      plix_obj_t node = topology->levels[d][i];
      if (node->type == PLIX_OBJ_NODE)
        out += " | Node#" + std::to_string(node->os_index) + " " +
               std::to_string(node->attr->node.memory_kB) + "kB HP " +
               std::to_string(node->attr->node.huge_page_free);
    }
  out += " | kinds";
  // Kinds are printed in index order, so the expected text also pins their ranking. With no kinds
  // the loop does not run and the line ends in a bare "kinds".
  for (int k = 0; k < plix_get_nbcpukinds(topology); k++) {
    plix_cpuset_t set;
    int efficiency = 0;
    // This has to be an EXPECT, because gtest's ASSERT macros return without a value and so cannot
    // stand in a function that returns a string.
    EXPECT_EQ(plix_get_cpukind(topology, static_cast<unsigned>(k), &set, &efficiency), 0);
    out += " " + plix_test::cpu_list(set) + ":" + std::to_string(efficiency);
  }
  return out;
}

std::string load_facts(MemorySysfs &tree)
{
  // The discovery gets a pointer to this source from within the load, so the source has to live
  // until load_with returns.
  plix_sysfs_source_s source = tree.source();
  Context ctx;
  EXPECT_EQ(ctx.load_with([&](plix_topology_t t) { plix_linux_look_sysfs(t, &source); }), 0);
  // The general consistency check runs on every machine loaded here, so a row can fail even when
  // its line of facts is right.
  EXPECT_TRUE(plix_test::loaded_consistently(ctx));
  return facts(ctx);
}

// One row of a table. An empty describe leaves the shape of two_nodes() as it is, and an empty
// spoil leaves the tree as it was built from the shape.
struct Case {
  const char *name;
  std::function<void(MachineShape &)> describe;
  std::function<void(MemorySysfs &)> spoil;
  std::string facts;
};

void run(const Case &c)
{
  SCOPED_TRACE(c.name);
  MachineShape shape = two_nodes();
  // The order matters: describe changes the shape that the tree is built from, and spoil then
  // replaces files that no shape could produce, such as garbage. A shape changed after from_shape
  // would not reach this tree.
  if (c.describe)
    c.describe(shape);
  MemorySysfs tree = MemorySysfs::from_shape(shape);
  if (c.spoil)
    c.spoil(tree);
  EXPECT_EQ(load_facts(tree), c.facts);
}

TEST(LinuxFacts, MemoryAndHugePages)
{
  // The size in kB is part of the directory's name, so this path holds the count of 2048 kB pages
  // only.
  const std::string node0_hp = kNode + "node0/hugepages/hugepages-2048kB/free_hugepages";
  const Case cases[] = {
      {"MemTotal, the default huge pages and the nodes' own", nullptr, nullptr,
       "System 8388608kB HP 0*2048kB board NULL NULL | Node#0 4194304kB HP 0 | Node#1 4194304kB HP 0 | "
       "kinds"},
      {"free huge pages of the machine and of each node",
       [](MachineShape &s) {
         // This differs on purpose from the nodes' sum of 8388608 kB, which shows that MemTotal is
         // preferred where both are known.
         s.mem_total_kB = 8000000;
         s.huge_pages_free = 12;
         s.node_huge_pages_free = 6;
       },
       nullptr,
       "System 8000000kB HP 12*2048kB board NULL NULL | Node#0 4194304kB HP 6 | Node#1 4194304kB HP 6 | "
       "kinds"},
      {"1 GiB pages by default: the nodes' pages of that size",
       [](MachineShape &s) {
         // The default size is now 1048576 kB, and a node's count is for that size. The line shows
         // 2*1048576kB for the machine and 1 for each node.
         s.huge_page_size_kB = 1048576;
         s.huge_pages_free = 2;
         s.node_huge_pages_free = 1;
       },
       nullptr,
       "System 8388608kB HP 2*1048576kB board NULL NULL | Node#0 4194304kB HP 1 | Node#1 4194304kB HP 1 | "
       "kinds"},
      {"no proc/meminfo: the nodes' sum, no huge pages known", [](MachineShape &s) { s.meminfo = false; },
       nullptr,
       "System 8388608kB HP 0*0kB board NULL NULL | Node#0 4194304kB HP 0 | Node#1 4194304kB HP 0 | kinds"},
      {"no proc/meminfo and no nodes: nothing known",
       [](MachineShape &s) {
         // Without meminfo the memory would be the sum over the nodes, and without nodes that sum
         // is 0. No Node# part is printed either.
         s.meminfo = false;
         s.numa_nodes = 0;
       },
       nullptr, "System 0kB HP 0*0kB board NULL NULL | kinds"},
      {"meminfo garbage: the nodes' sum", nullptr,
       [](MemorySysfs &t) {
         // None of the three values is a plain number, so all are treated as absent: the memory
         // falls back to 2 * 4194304 = 8388608 kB and the huge pages print as 0*0kB.
         t.write("proc/meminfo", "MemTotal: lots\nHugepagesize: big kB\nHugePages_Free: -3\n");
       },
       "System 8388608kB HP 0*0kB board NULL NULL | Node#0 4194304kB HP 0 | Node#1 4194304kB HP 0 | kinds"},
      {"meminfo of other keys only, one of them ending in MemTotal", nullptr,
       [](MemorySysfs &t) { t.write("proc/meminfo", "Node MemTotal: 5 kB\nMemFree: 7 kB\n"); },
       "System 8388608kB HP 0*0kB board NULL NULL | Node#0 4194304kB HP 0 | Node#1 4194304kB HP 0 | kinds"},
      {"each line stands alone", nullptr,
       [](MemorySysfs &t) {
         // The digits in "99x" do not count, as the whole value has to be a number. The bad first
         // line costs only its own key, so 4*2048kB is still read, although here the free count
         // comes before the size.
         t.write("proc/meminfo", "MemTotal: 99x kB\nHugePages_Free:  4\nHugepagesize:  2048 kB\n");
       },
       "System 8388608kB HP 4*2048kB board NULL NULL | Node#0 4194304kB HP 0 | Node#1 4194304kB HP 0 | "
       "kinds"},
      {"MemTotal beyond 32 bits of kB is held whole", [](MachineShape &s) { s.mem_total_kB = 6442450944ull; },
       nullptr,
       "System 6442450944kB HP 0*2048kB board NULL NULL | Node#0 4194304kB HP 0 | Node#1 4194304kB HP 0 | "
       "kinds"},
      {"an absurd MemTotal is lost", nullptr,
       [](MemorySysfs &t) {
         // Twenty nines exceed the largest 64-bit number, 18446744073709551615. The value is
         // dropped rather than wrapped or capped, and the nodes' sum takes its place.
         t.write("proc/meminfo", "MemTotal: 99999999999999999999 kB\nHugepagesize: 2048 kB\n");
       },
       "System 8388608kB HP 0*2048kB board NULL NULL | Node#0 4194304kB HP 0 | Node#1 4194304kB HP 0 | "
       "kinds"},
      {"nodes' sum past 32 bits is held whole",
       [](MachineShape &s) {
         // With meminfo gone the sum must be used. One node's 3000000000 kB still fits 32 unsigned
         // bits, but 2 * 3000000000 = 6000000000 does not, so the addition itself has to be done
         // in a wider type.
         s.meminfo = false;
         s.node_memory_kB = 3000000000ull;
       },
       nullptr,
       "System 6000000000kB HP 0*0kB board NULL NULL | Node#0 3000000000kB HP 0 | Node#1 3000000000kB HP 0 | "
       "kinds"},
      {"a node's free huge pages garbage, the other's missing",
       [](MachineShape &s) { s.node_huge_pages_free = 3; },
       [=](MemorySysfs &t) {
         // The shape gave both nodes 3 free pages. Node 0 now holds a word and node 1 has no
         // directory at all, and both come out as 0 without disturbing the nodes' memory.
         t.write(node0_hp, "three\n");
         t.remove(kNode + "node1/hugepages");
       },
       "System 8388608kB HP 0*2048kB board NULL NULL | Node#0 4194304kB HP 0 | Node#1 4194304kB HP 0 | "
       "kinds"},
      {"free huge pages past 32 bits are held whole", nullptr,
       [=](MemorySysfs &t) {
         // MemTotal is used even though 1024 kB is far below what the nodes add up to. The count
         // of 5000000000 exceeds 4294967295, so it would be cut in a 32-bit field, both here and
         // in node 0. Node 1 keeps the 0 of the shape.
         t.write("proc/meminfo", "MemTotal: 1024 kB\nHugePages_Free: 5000000000\nHugepagesize: 2048 kB\n");
         t.write(node0_hp, "5000000000\n");
       },
       "System 1024kB HP 5000000000*2048kB board NULL NULL | Node#0 4194304kB HP 5000000000 | Node#1 "
       "4194304kB HP 0 "
       "| kinds"},
  };
  for (const Case &c : cases)
    run(c);
}

TEST(LinuxFacts, Board)
{
  // Longer than the 255 bytes that are kept, so the expected name is the first 255 of these 300
  // letters.
  const std::string long_name(300, 'n');
  const Case cases[] = {
      {"vendor and name",
       [](MachineShape &s) {
         s.board_vendor = "ACME Corp.";
         s.board_name = "X99 Deluxe";
       },
       nullptr,
       "System 8388608kB HP 0*2048kB board \"ACME Corp.\" \"X99 Deluxe\" | Node#0 4194304kB HP 0 | "
       "Node#1 4194304kB HP 0 | kinds"},
      {"only a name", [](MachineShape &s) { s.board_name = "X99"; }, nullptr,
       "System 8388608kB HP 0*2048kB board NULL \"X99\" | Node#0 4194304kB HP 0 | Node#1 4194304kB HP 0 | "
       "kinds"},
      {"trailing white space cut, leading kept, first line only", nullptr,
       [=](MemorySysfs &t) {
         // Only the end of the first line is trimmed: the blanks, tab and carriage return after
         // ACME go, while the two leading spaces stay.
         t.write(kDmi + "board_vendor", "  ACME \t \r\nsecond line\n");
         // The length of 11 is given because a plain literal would end at the NUL. The file thus
         // really holds the bytes after it, and the name still stops at "X9".
         t.write(kDmi + "board_name", std::string("X9\0garbage\n", 11));
       },
       "System 8388608kB HP 0*2048kB board \"  ACME\" \"X9\" | Node#0 4194304kB HP 0 | Node#1 4194304kB HP 0 "
       "| kinds"},
      {"at most 255 bytes", nullptr, [=](MemorySysfs &t) { t.write(kDmi + "board_name", long_name + "\n"); },
       ("System 8388608kB HP 0*2048kB board NULL \"" + long_name.substr(0, 255) +
        "\" | Node#0 4194304kB HP 0 | Node#1 4194304kB HP 0 | kinds")},
      {"empty or blank strings are absent", nullptr,
       [=](MemorySysfs &t) {
         // Both strings are empty once trimmed, and they are reported as NULL rather than as "".
         t.write(kDmi + "board_vendor", "\n");
         t.write(kDmi + "board_name", "   \n");
       },
       "System 8388608kB HP 0*2048kB board NULL NULL | Node#0 4194304kB HP 0 | Node#1 4194304kB HP 0 | "
       "kinds"},
      {"a directory in place of a file", nullptr,
       [=](MemorySysfs &t) {
         // The vendor cannot be read as a file and is NULL, but this must not keep the name beside
         // it from being read.
         t.make_directory(kDmi + "board_vendor");
         t.write(kDmi + "board_name", "X99\n");
       },
       "System 8388608kB HP 0*2048kB board NULL \"X99\" | Node#0 4194304kB HP 0 | Node#1 4194304kB HP 0 | "
       "kinds"},
  };
  for (const Case &c : cases)
    run(c);
}

TEST(LinuxFacts, ProcessorKinds)
{
  // The memory part is the same in all rows of this test, so a row spells out only the kinds that
  // follow.
  const std::string memory = "System 8388608kB HP 0*2048kB board NULL NULL | Node#0 4194304kB HP 0 | "
                             "Node#1 4194304kB HP 0 | kinds";
  // Makes a describe function from pairs of processor and capacity. The inner lambda copies the
  // list, because it is called after this one has returned and its parameter is gone.
  auto capacities = [](std::vector<std::pair<unsigned, unsigned>> list) {
    return [=](MachineShape &s) {
      for (auto [cpu, capacity] : list)
        s.capacities[cpu] = capacity;
    };
  };
  // Both threads of a core get the same value: cores 0-1 and 2-3 are the weak ones, 4-5 and 6-7
  // the strong ones.
  const std::vector<std::pair<unsigned, unsigned>> big_little = {{0, 446},  {1, 446},  {2, 446},  {3, 446},
                                                                 {4, 1024}, {5, 1024}, {6, 1024}, {7, 1024}};
  const Case cases[] = {
      {"hybrid PMUs: the efficient cores first",
       [](MachineShape &s) {
         // The atom processors 4-7 come first although their numbers are higher. The PMU lists
         // give an order but no figure, hence the efficiency of -1.
         s.pmu_core_cpus = {0, 1, 2, 3};
         s.pmu_atom_cpus = {4, 5, 6, 7};
       },
       nullptr, memory + " 4-7:-1 0-3:-1"},
      {"hybrid PMUs win over capacities",
       [&](MachineShape &s) {
         // Capacities alone would give the same sets in the same order, as 0-3:446 4-7:1024. Only
         // the efficiency of -1 shows that the PMU lists were used.
         s.pmu_core_cpus = {4, 5, 6, 7};
         s.pmu_atom_cpus = {0, 1, 2, 3};
         capacities(big_little)(s);
       },
       nullptr, memory + " 0-3:-1 4-7:-1"},
      {"only the big cores' PMU: one kind is none",
       [](MachineShape &s) { s.pmu_core_cpus = {0, 1, 2, 3, 4, 5, 6, 7}; }, nullptr, memory},
      {"a PMU list garbage: the capacities", capacities(big_little),
       [](MemorySysfs &t) {
         // "0-" is a range without an end and is refused, and the other list is empty. No usable
         // PMU list remains, so the capacities decide.
         t.write("sys/devices/cpu_core/cpus", "0-\n");
         t.write("sys/devices/cpu_atom/cpus", "\n");
       },
       memory + " 0-3:446 4-7:1024"},
      {"PMU lists naming processors the machine lacks",
       [](MachineShape &s) {
         // Processors 40, 41 and 1023 are cut from the kinds, as the machine has only 0-7. The
         // rest of each list still counts.
         s.pmu_core_cpus = {0, 1, 2, 3, 40, 41};
         s.pmu_atom_cpus = {4, 5, 6, 7, 1023};
       },
       nullptr, memory + " 4-7:-1 0-3:-1"},
      {"capacities: from the least to the most powerful", capacities(big_little), nullptr,
       memory + " 0-3:446 4-7:1024"},
      {"capacities in another order",
       capacities({{0, 1024}, {1, 1024}, {2, 512}, {3, 512}, {4, 768}, {5, 768}, {6, 512}, {7, 512}}),
       nullptr, memory + " 2-3,6-7:512 4-5:768 0-1:1024"},
      {"equal capacities make no kinds",
       capacities({{0, 1024}, {1, 1024}, {2, 1024}, {3, 1024}, {4, 1024}, {5, 1024}, {6, 1024}, {7, 1024}}),
       nullptr, memory},
      // A core's capacity is its first thread's: the threads share the kernel's value.
      {"garbage and negative capacities leave their core out", capacities(big_little),
       [](MemorySysfs &t) {
         // Processors 2 and 6 are the first threads of their cores, so 2-3 and 6-7 drop out as
         // pairs, and each kind keeps its other core.
         t.write(kCpu + "cpu2/cpu_capacity", "-5\n");
         t.write(kCpu + "cpu6/cpu_capacity", "lots\n");
       },
       memory + " 0-1:446 4-5:1024"},
      {"an absurd capacity or none leaves its core out", capacities(big_little),
       [](MemorySysfs &t) {
         // The number is over 32 bits and must not wrap into a plausible capacity. A missing file
         // has the same effect as a bad one: only the core concerned loses its kind.
         t.write(kCpu + "cpu2/cpu_capacity", "99999999999\n");
         t.remove(kCpu + "cpu6/cpu_capacity");
       },
       memory + " 0-1:446 4-5:1024"},
      {"a core's other threads are not read", capacities(big_little),
       [](MemorySysfs &t) {
         // Processors 1, 3 and 5 are second threads. Garbage, a negative value and a missing file
         // there leave the kinds whole, as the value comes from 0, 2 and 4.
         t.write(kCpu + "cpu1/cpu_capacity", "lots\n");
         t.write(kCpu + "cpu3/cpu_capacity", "-5\n");
         t.remove(kCpu + "cpu5/cpu_capacity");
       },
       memory + " 0-3:446 4-7:1024"},
      {"no capacity on the first processor: none looked for", capacities(big_little),
       [](MemorySysfs &t) { t.remove(kCpu + "cpu0/cpu_capacity"); }, memory},
      {"offline processors are in no kind",
       [&](MachineShape &s) {
         // Each offline processor is the second thread of its core, so the first thread still
         // supplies the capacity, and the kinds shrink to 0-2 and 4-6.
         capacities(big_little)(s);
         s.offline = {3, 7};
       },
       nullptr, memory + " 0-2:446 4-6:1024"},
  };
  for (const Case &c : cases)
    run(c);
}

// Processors of one kind share a cache layout, but kinds need not: here the
// efficient cores number their L3 before their L2, or the fast ones have a
// fourth level that the others lack (a kind that is left out, but read).
TEST(LinuxFacts, KindsWithCacheLayoutsOfTheirOwn)
{
  // The four processors 0-3 are one core each, the first two with capacity 400 and the others with
  // 1024. The L3 is shared by all four, as the expected line shows.
  MachineShape shape;
  shape.cores = 4;
  shape.caches = {{1, CacheType::Data, 32, 1},
                  {1, CacheType::Instruction, 32, 1},
                  {2, CacheType::Unified, 512, 1},
                  {3, CacheType::Unified, 4096, 0}};
  shape.capacities = {{0, 400}, {1, 400}, {2, 1024}, {3, 1024}};
  // The same tree is expected of every layout: neither the order of the index directories nor a
  // cache that only some cores have may change the levels.
  const char *whole = "System{0-3} | Socket#0{0-3} | L3#0{0-3} | L2{0} L2{1} L2{2} L2{3} | "
                      "L1{0} L1{1} L1{2} L1{3} | Core#0{0} Core#1{1} Core#2{2} Core#3{3} | "
                      "P#0{0} P#1{1} P#2{2} P#3{3}";
  // One way to rearrange the cache files, and the levels reported as left out because of it.
  struct Layout {
    const char *name;
    std::function<void(MemorySysfs &)> reshape;
    std::string dropped;
  } cases[] = {
      {"one layout", nullptr, ""},
      {"the efficient cores' L3 before their L2",
       [](MemorySysfs &t) {
         // Swaps the contents of index2 and index3 for the two slow cores, so the reader has to go
         // by the level file and not by the directory's number.
         for (unsigned cpu : {0u, 1u}) {
           const std::string dir = kCpu + "cpu" + std::to_string(cpu) + "/cache/";
           for (const char *file : {"level", "type", "size", "shared_cpu_map", "id"}) {
             // Copied before the next line overwrites the file, as otherwise the L2 text would be
             // lost and both directories would describe the L3.
             const std::string l2 = *t.file(dir + "index2/" + file);
             t.write(dir + "index2/" + file, *t.file(dir + "index3/" + file));
             t.write(dir + "index3/" + file, l2);
           }
         }
       },
       ""},
      {"the fast cores with a fourth level",
       [](MemorySysfs &t) {
         // The mask "c" is binary 1100, so processors 2 and 3 share this cache. It does not cover
         // 0 and 1, which is why it is reported as "L4 {0-1}" and not made a level.
         for (unsigned cpu : {2u, 3u}) {
           const std::string dir = kCpu + "cpu" + std::to_string(cpu) + "/cache/index4/";
           t.write(dir + "level", "4\n");
           t.write(dir + "type", "Unified\n");
           t.write(dir + "size", "65536K\n");
           t.write(dir + "shared_cpu_map", "c\n");
           t.write(dir + "id", "0\n");
         }
       },
       "L4 {0-1}"},
  };
  for (const Layout &c : cases) {
    SCOPED_TRACE(c.name);
    MemorySysfs tree = MemorySysfs::from_shape(shape);
    if (c.reshape)
      c.reshape(tree);
    plix_sysfs_source_s source = tree.source();
    Context ctx;
    ASSERT_EQ(ctx.load_with([&](plix_topology_t t) { plix_linux_look_sysfs(t, &source); }), 0);
    EXPECT_TRUE(plix_test::loaded_consistently(ctx));
    EXPECT_EQ(plix_test::levels(ctx), whole);
    // The kinds still come from the capacities, so odd cache files must not affect them.
    EXPECT_EQ(plix_get_nbcpukinds(ctx), 2);
    // The kinds left out: type, depth, and the processors they miss.
    std::string dropped;
    plix_dropped_kind_s kind;
    // There is no count to ask for: the index goes up until the call returns something other than
    // 0.
    for (unsigned i = 0; plix_topology_get_dropped_kind(ctx, i, &kind) == 0; i++)
      dropped += (dropped.empty() ? "" : " ") + std::string(kind.type == PLIX_OBJ_CACHE ? "L" : "type") +
                 std::to_string(kind.depth) + " {" + plix_test::cpu_list(kind.cpuset) + "}";
    EXPECT_EQ(dropped, c.dropped);
  }
}

// Where the kernel says that cores have one thread each, the cores come from
// the processors alone; elsewhere from the thread lists.
TEST(LinuxFacts, SmtControl)
{
  // The row with "on" and one thread is the telling one: its tree equals that of "off", yet the
  // sibling files must be read, as only the control text permits skipping them.
  struct Row {
    const char *control;
    unsigned threads;
    bool reads_siblings;
  } rows[] = {
      {"notsupported", 1, false},
      {"off", 1, false},
      {"forceoff", 1, false},
      {"on", 2, true},
      {"on", 1, true},
      {"notimplemented", 2, true},
      {"garbage", 2, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.control) + " " + std::to_string(row.threads));
    MachineShape shape;
    shape.sockets = 2;
    shape.cores = 2;
    shape.threads = row.threads;
    shape.smt_control = row.control;
    MemorySysfs tree = MemorySysfs::from_shape(shape);
    // Recording starts before the load, since the paths that the discovery opens are checked
    // afterwards.
    tree.record_reads();
    plix_sysfs_source_s source = tree.source();
    Context ctx;
    ASSERT_EQ(ctx.load_with([&](plix_topology_t t) { plix_linux_look_sysfs(t, &source); }), 0);
    EXPECT_TRUE(plix_test::loaded_consistently(ctx));
    // Core numbers start again at 0 in each socket, so with one thread processors 0 and 2 are both
    // Core#0.
    EXPECT_EQ(plix_test::levels(ctx),
              row.threads == 1
                  ? "System{0-3} | Socket#0{0-1} Socket#1{2-3} | Core#0{0} Core#1{1} Core#0{2} Core#1{3} "
                    "| P#0{0} P#1{1} P#2{2} P#3{3}"
                  : "System{0-7} | Socket#0{0-3} Socket#1{4-7} | Core#0{0-1} Core#1{2-3} Core#0{4-5} "
                    "Core#1{6-7} | P#0{0} P#1{1} P#2{2} P#3{3} P#4{4} P#5{5} P#6{6} P#7{7}");
    // Any path with this text counts, whichever processor it belongs to, so a single such read is
    // enough to fail a row that expects none.
    bool siblings = false;
    for (const std::string &path : tree.reads())
      siblings |= path.find("thread_siblings") != std::string::npos;
    EXPECT_EQ(siblings, row.reads_siblings);
  }
}

// The processors kept apart: isolated and nohz_full together, offline and
// what is possible but not online; a file missing or garbage counts for
// nothing, and nothing is read under PLIX_FLAGS_PROCESSORS_ONLY.
TEST(LinuxFacts, IsolatedAndOfflineProcessors)
{
  // The last two fields are the sets expected back, in the kernel's list form, with "" for an
  // empty set.
  struct Row {
    const char *name;
    std::function<void(MachineShape &)> describe;
    std::function<void(MemorySysfs &)> spoil;
    unsigned long flags;
    const char *isolated;
    const char *offline;
  } rows[] = {
      {"none", nullptr, nullptr, 0, "", ""},
      {"isolated and offline",
       [](MachineShape &s) {
         // isolated is the raw text of a file, newline included, whereas offline is a list of
         // numbers that the tree turns into files.
         s.isolated = "2-3\n";
         s.offline = {8, 9, 10, 11, 12, 13, 14, 15};
       },
       nullptr, 0, "2-3", "8-15"},
      {"nohz_full joins isolated",
       [](MachineShape &s) {
         // The result is the union of the two files, 2 and 5-6, printed as one list.
         s.isolated = "2\n";
         s.nohz_full = "5-6\n";
       },
       nullptr, 0, "2,5-6", ""},
      {"nohz_full of a kernel without it", [](MachineShape &s) { s.nohz_full = "(null)\n"; }, nullptr, 0, "",
       ""},
      {"garbage",
       [](MachineShape &s) {
         // One list has a letter for its end and the other runs backwards. Each is dropped whole,
         // so not even processor 2 is taken from "2-x".
         s.isolated = "2-x\n";
         s.nohz_full = "3-1\n";
       },
       [](MemorySysfs &t) { t.write(kCpu + "offline", "8-\n"); }, 0, "", ""},
      {"isolated beyond the processors", [](MachineShape &s) { s.isolated = "6-40\n"; }, nullptr, 0, "6-15",
       ""},
      {"possible beyond online, no offline list", nullptr,
       [](MemorySysfs &t) {
         // The offline set is worked out as possible minus online: 0-19 without 0-15 leaves 16-19.
         t.remove(kCpu + "offline");
         t.write(kCpu + "possible", "0-19\n");
       },
       0, "", "16-19"},
      {"an offline list beyond possible", nullptr,
       [](MemorySysfs &t) {
         // The offline list is cut to what is possible, so of 16-63 only 16-19 remain.
         t.write(kCpu + "offline", "16-63\n");
         t.write(kCpu + "possible", "0-19\n");
       },
       0, "", "16-19"},
      {"an empty possible list", nullptr, [](MemorySysfs &t) { t.write(kCpu + "possible", "\n"); }, 0, "",
       ""},
      {"an empty possible list beside an offline one", nullptr,
       [](MemorySysfs &t) {
         // An empty possible list sets no bound. Otherwise it would cut 16-17 away to nothing.
         t.write(kCpu + "possible", "\n");
         t.write(kCpu + "offline", "16-17\n");
       },
       0, "", "16-17"},
      {"an offline list naming online processors", nullptr,
       [](MemorySysfs &t) {
         // Processor 0 is online and in the tree, so it is taken out of the list and only 17
         // remains.
         t.remove(kCpu + "possible");
         t.write(kCpu + "offline", "0,17\n");
       },
       0, "", "17"},
      {"processors only",
       [](MachineShape &s) {
         s.isolated = "2-3\n";
         s.offline = {8, 9};
       },
       nullptr, PLIX_FLAGS_PROCESSORS_ONLY, "", ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // 16 processors, 0-15.
    MachineShape shape = two_nodes();
    // two_nodes() has two sockets, so eight cores of one thread make 16. This precedes describe,
    // which could still change it.
    shape.cores = 8;
    shape.threads = 1;
    if (row.describe)
      row.describe(shape);
    MemorySysfs tree = MemorySysfs::from_shape(shape);
    if (row.spoil)
      row.spoil(tree);
    plix_sysfs_source_s source = tree.source();
    Context ctx;
    // The flags must be set before the load, as the discovery runs within it.
    plix_topology_set_flags(ctx, row.flags);
    ASSERT_EQ(ctx.load_with([&](plix_topology_t t) { plix_linux_look_sysfs(t, &source); }), 0);
    plix_cpuset_t isolated, offline;
    ASSERT_EQ(plix_topology_get_isolated_cpuset(ctx, &isolated), 0);
    ASSERT_EQ(plix_topology_get_offline_cpuset(ctx, &offline), 0);
    EXPECT_EQ(plix_test::cpu_list(isolated), row.isolated);
    EXPECT_EQ(plix_test::cpu_list(offline), row.offline);
  }
}

} // namespace

#else

// Stands in for the whole suite on Windows, where it reports a skip instead of leaving the file
// without a test.
TEST(LinuxFacts, NotOnWindows)
{
  GTEST_SKIP() << "the sysfs discovery is Linux's";
}

#endif
