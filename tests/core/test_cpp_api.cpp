// The C++ layer: the topology handle and its errors, the cpuset value type,
// and the ranges over levels, types, children and cousins.
#include <gtest/gtest.h>

#include <plix.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif
#include <ranges>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace {

static_assert(std::forward_iterator<plix::cpuset::iterator>);
static_assert(std::ranges::forward_range<plix::cpuset>);
static_assert(std::forward_iterator<plix::cousin_range::iterator>);
static_assert(std::forward_iterator<plix::type_range::iterator>);
static_assert(std::ranges::forward_range<plix::cousin_range>);
static_assert(std::ranges::forward_range<plix::type_range>);
static_assert(std::is_base_of_v<std::runtime_error, plix::error>);
static_assert(!std::is_copy_constructible_v<plix::topology>);
static_assert(!std::is_copy_assignable_v<plix::topology>);
static_assert(std::is_nothrow_move_constructible_v<plix::topology>);
static_assert(std::is_nothrow_move_assignable_v<plix::topology>);

std::vector<unsigned> cpus_of(const plix::cpuset &set)
{
  return {set.begin(), set.end()};
}

plix::topology synthetic(const char *description)
{
  plix::topology topo;
  topo.set_synthetic(description).load();
  return topo;
}

// Texts of a sequence of objects, blank-separated.
template <class Range>
std::string texts(const Range &objects)
{
  std::string out;
  for (plix::object obj : objects)
    out += (out.empty() ? "" : " ") + plix::to_string(obj);
  return out;
}

// --------------------------------------------------------------- cpuset

TEST(CppCpuset, OperatorsMatchTheCSetAlgebra)
{
  const plix::cpuset a{0, 1, 2, 40};
  const plix::cpuset b{2, 3, 40, 1023};
  EXPECT_EQ(cpus_of(a | b), (std::vector<unsigned>{0, 1, 2, 3, 40, 1023}));
  EXPECT_EQ(cpus_of(a & b), (std::vector<unsigned>{2, 40}));
  EXPECT_EQ(cpus_of(a - b), (std::vector<unsigned>{0, 1}));
  EXPECT_EQ(cpus_of(b - a), (std::vector<unsigned>{3, 1023}));

  plix::cpuset c = a;
  c |= b;
  EXPECT_EQ(c, a | b);
  c &= b;
  EXPECT_EQ(c, b);
  c -= a;
  EXPECT_EQ(c, b - a);
  const plix::cpuset &same = c; // through a reference: clang warns on a literal self-assignment
  c -= same;                    // the same set on both sides, as the C operations allow
  EXPECT_TRUE(c.empty());

  EXPECT_TRUE(a == plix::cpuset({40, 2, 1, 0}));
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a != b);
  // The operands are values: nothing above changed them.
  EXPECT_EQ(cpus_of(a), (std::vector<unsigned>{0, 1, 2, 40}));
}

TEST(CppCpuset, MembersAndPredicates)
{
  plix::cpuset s;
  EXPECT_TRUE(s.empty());
  EXPECT_FALSE(s.full());
  EXPECT_EQ(s.count(), 0u);
  s.set(5).set(37).set(1023).set(1024); // 1024 names no CPU: ignored
  EXPECT_TRUE(s.isset(5));
  EXPECT_TRUE(s.isset(1023));
  EXPECT_FALSE(s.isset(6));
  EXPECT_FALSE(s.isset(1024));
  EXPECT_EQ(s.count(), 3u);
  EXPECT_FALSE(s.empty());

  EXPECT_TRUE(plix::cpuset::filled().full());
  EXPECT_EQ(plix::cpuset::filled().count(), 1024u);
  EXPECT_TRUE(plix::cpuset({5}).is_included_in(s));
  EXPECT_FALSE(s.is_included_in(plix::cpuset({5})));
  EXPECT_TRUE(s.intersects(plix::cpuset({37, 38})));
  EXPECT_FALSE(s.intersects(plix::cpuset({38})));

  plix::cpuset single = s;
  EXPECT_EQ(single.singlify(), plix::cpuset({5}));

  // The wrapped value is the C value: C calls on native() are seen by C++.
  plix_cpuset_set(&s.native(), 6);
  EXPECT_TRUE(s.isset(6));
}

TEST(CppCpuset, TextBothWays)
{
  struct Case {
    std::vector<unsigned> cpus;
    std::string text;
  } cases[] = {
      {{}, "0"},
      {{0}, "00000001"},
      {{4, 5, 6, 7}, "000000f0"},
      {{32}, "00000001,0"},
      {{0, 64}, "00000001,,00000001"},
  };
  for (const auto &c : cases) {
    plix::cpuset s;
    for (unsigned cpu : c.cpus)
      s.set(cpu);
    EXPECT_EQ(s.to_string(), c.text);
    EXPECT_EQ(plix::cpuset::from_string(c.text), s) << c.text;
    std::ostringstream stream;
    stream << s;
    EXPECT_EQ(stream.str(), c.text);
  }
  EXPECT_EQ(plix::cpuset::filled().to_string().size(), 287u);
  EXPECT_EQ(plix::cpuset::from_string(plix::cpuset::filled().to_string()), plix::cpuset::filled());
}

TEST(CppCpuset, FromStringReadsOnlyTheViewedCharacters)
{
  // A view into a longer text is not NUL-terminated where it ends: the
  // characters after it must not be read.
  const std::string text = "f,3,ffff";
  EXPECT_EQ(plix::cpuset::from_string(std::string_view(text).substr(0, 3)).to_string(), "0000000f,00000003");
  EXPECT_EQ(plix::cpuset::from_string(std::string_view(text).substr(0, 1)).to_string(), "0000000f");
  EXPECT_TRUE(plix::cpuset::from_string(std::string_view(text).substr(0, 0)).empty());
  // As in C, the text ends at a NUL.
  EXPECT_EQ(plix::cpuset::from_string(std::string_view("3\0ff", 4)).to_string(), "00000003");
}

TEST(CppCpuset, IterationVisitsEachCpuOnceInOrder)
{
  struct Case {
    const char *what;
    std::vector<unsigned> cpus;
  } cases[] = {
      {"empty", {}},
      {"first and last", {0, 1023}},
      {"across word boundaries", {31, 32, 63, 64, 95}},
      {"last bit of a word only", {31}},
      {"one high cpu", {1000}},
  };
  for (const auto &c : cases) {
    plix::cpuset s;
    for (unsigned cpu : c.cpus)
      s.set(cpu);
    EXPECT_EQ(cpus_of(s), c.cpus) << c.what;
    std::vector<unsigned> seen;
    for (unsigned cpu : s)
      seen.push_back(cpu); // range-for
    EXPECT_EQ(seen, c.cpus) << c.what;
    EXPECT_EQ(std::ranges::distance(s), static_cast<std::ptrdiff_t>(s.count())) << c.what;
  }

  const plix::cpuset full = plix::cpuset::filled();
  unsigned expected = 0;
  for (unsigned cpu : full)
    EXPECT_EQ(cpu, expected++);
  EXPECT_EQ(expected, 1024u);

  // A forward iterator: copies walk on independently.
  const plix::cpuset s{3, 9};
  auto it = s.begin();
  auto copy = it++;
  EXPECT_EQ(*copy, 3u);
  EXPECT_EQ(*it, 9u);
  EXPECT_EQ(++it, s.end());
  // Iterating a temporary works in range-for (its lifetime is extended).
  unsigned total = 0;
  for (unsigned cpu : plix::cpuset::from_string("0000000a"))
    total += cpu;
  EXPECT_EQ(total, 1u + 3u);
}

// -------------------------------------------------------------- topology

TEST(CppTopology, LevelsAndQueries)
{
  plix::topology topo = synthetic("sockets:2 cores:2 procs:2");
  EXPECT_EQ(topo.depth(), 4u);
  EXPECT_TRUE(topo.info().is_fake);
  EXPECT_EQ(topo.type_depth(PLIX_OBJ_SOCKET), 1);
  EXPECT_EQ(topo.type_depth(PLIX_OBJ_PROC), 3);
  EXPECT_EQ(topo.type_depth(PLIX_OBJ_NODE), PLIX_TYPE_DEPTH_UNKNOWN);
  EXPECT_EQ(topo.depth_type(2), PLIX_OBJ_CORE);
  EXPECT_EQ(topo.depth_type(4), PLIX_OBJ_TYPE_NONE);
  EXPECT_EQ(topo.width(3), 8u);
  EXPECT_EQ(topo.width(4), 0u);
  EXPECT_EQ(topo.object_at(2, 3)->os_index, 3);
  EXPECT_EQ(topo.object_at(2, 4), nullptr);
  ASSERT_NE(topo.root(), nullptr);
  EXPECT_EQ(topo.root()->type, PLIX_OBJ_SYSTEM);
  EXPECT_EQ(plix::cpuset_of(topo.root()).to_string(), "000000ff");
  EXPECT_NE(topo.native(), nullptr);

  EXPECT_EQ(texts(topo.objects_at_depth(0)), "System(0KB)");
  EXPECT_EQ(texts(topo.objects_at_depth(1)), "Socket#0 Socket#1");
  EXPECT_EQ(texts(topo.objects_at_depth(2)), "Core#0 Core#1 Core#2 Core#3");
  EXPECT_EQ(texts(topo.objects_at_depth(3)), "P#0 P#1 P#2 P#3 P#4 P#5 P#6 P#7");
  EXPECT_TRUE(topo.objects_at_depth(4).empty());
  EXPECT_EQ(texts(topo.objects_at_depth(4)), "");
  unsigned index = 0;
  for (plix::object obj : topo.objects_at_depth(3))
    EXPECT_EQ(obj->logical_index, index++);
  EXPECT_EQ(index, 8u);
}

TEST(CppTopology, ObjectsOfTypeWalkEveryLevelOfTheType)
{
  plix::topology topo = synthetic("sockets:2 caches:1 caches:2 procs:2");
  // Caches sit on two levels: the type's depth is "multiple", and the range
  // gives the upper level first, then the lower one.
  EXPECT_EQ(topo.type_depth(PLIX_OBJ_CACHE), PLIX_TYPE_DEPTH_MULTIPLE);
  EXPECT_EQ(texts(topo.objects_of_type(PLIX_OBJ_CACHE)),
            "L2#0(4096MB) L2#1(4096MB) L1#0(32MB) L1#1(32MB) L1#2(32MB) L1#3(32MB)");
  EXPECT_EQ(texts(topo.objects_of_type(PLIX_OBJ_SOCKET)), "Socket#0 Socket#1");
  EXPECT_EQ(texts(topo.objects_of_type(PLIX_OBJ_SYSTEM)), "System(0KB)");
  EXPECT_EQ(std::ranges::distance(topo.objects_of_type(PLIX_OBJ_PROC)), 8);
  EXPECT_EQ(texts(topo.objects_of_type(PLIX_OBJ_NODE)), "");
  EXPECT_EQ(texts(topo.objects_of_type(PLIX_OBJ_MISC)), "");
}

TEST(CppTopology, ChildrenAndCousins)
{
  plix::topology topo = synthetic("sockets:2 cores:2 procs:2");
  plix::object root = topo.root();
  EXPECT_EQ(texts(plix::children(root)), "Socket#0 Socket#1");
  plix::object socket1 = plix::children(root)[1];
  EXPECT_EQ(texts(plix::children(socket1)), "Core#2 Core#3");
  // A leaf, and no object at all, have no children.
  plix::object proc = topo.object_at(3, 5);
  EXPECT_TRUE(plix::children(proc).empty());
  EXPECT_TRUE(plix::children(nullptr).empty());

  // Cousins start at the object itself and run to the end of its level,
  // across parents.
  EXPECT_EQ(texts(plix::cousins(proc)), "P#5 P#6 P#7");
  EXPECT_EQ(texts(plix::cousins(topo.object_at(2, 1))), "Core#1 Core#2 Core#3");
  EXPECT_EQ(texts(plix::cousins(root)), "System(0KB)");
  EXPECT_EQ(texts(plix::cousins(nullptr)), "");

  // Nested ranges over the whole tree.
  std::string walk;
  for (plix::object socket : plix::children(root))
    for (plix::object core : plix::children(socket))
      for (plix::object p : plix::children(core))
        walk += plix::to_string(socket) + "/" + plix::to_string(core) + "/" + plix::to_string(p) + " ";
  EXPECT_EQ(walk.substr(0, 38), "Socket#0/Core#0/P#0 Socket#0/Core#0/P#");
  EXPECT_NE(walk.find("Socket#1/Core#3/P#7 "), std::string::npos);
}

TEST(CppTopology, ObjectTextAndTypeNames)
{
  plix::topology topo = synthetic("machines:2 nodes:2 procs:2");
  plix::object machine = topo.object_at(1, 0);
  plix::object node = topo.object_at(2, 1);
  EXPECT_EQ(plix::to_string(machine), "Machine#0(2048MB)");
  EXPECT_EQ(plix::to_string(machine, true), "Machine(2048MB HP=0*0kB  )");
  EXPECT_EQ(plix::to_string(node), "Node#1(1024MB)");
  EXPECT_EQ(plix::to_string(node, true), "NUMANode#1(1024MB)");
  EXPECT_EQ(plix::to_string(node, false, "@"), "Node@1(1024MB)");
  EXPECT_EQ(plix::type_name(PLIX_OBJ_NODE), "NUMANode");
  EXPECT_EQ(plix::type_name(static_cast<plix_obj_type_t>(PLIX_OBJ_TYPE_NONE)), "Unknown");

  // A text longer than the first buffer that is tried comes out whole.
  plix::object root = topo.root();
  std::string vendor(150, 'v');
  std::string board(90, 'b');
  root->attr->system.dmi_board_vendor = vendor.data();
  root->attr->system.dmi_board_name = board.data();
  const std::string text = plix::to_string(root, true);
  root->attr->system.dmi_board_vendor = nullptr; // the library would free them
  root->attr->system.dmi_board_name = nullptr;
  EXPECT_EQ(text, "System(4096MB HP=0*0kB " + vendor + " " + board + ")");
}

TEST(CppTopology, DistributeAsTheCHelper)
{
  plix::topology topo = synthetic("sockets:2 cores:2 procs:2");
  for (std::size_t n : {0u, 1u, 3u, 5u, 10u}) {
    std::vector<plix_cpuset_t> expected(n);
    plix_distribute(topo.native(), topo.root(), expected.data(), static_cast<int>(n));
    const std::vector<plix::cpuset> got = topo.distribute(n);
    ASSERT_EQ(got.size(), n);
    for (std::size_t i = 0; i < n; i++)
      EXPECT_EQ(got[i], plix::cpuset(expected[i])) << "n " << n << " item " << i;
  }
  const auto in_socket = topo.distribute(2, topo.object_at(1, 1));
  EXPECT_EQ(in_socket[0].to_string(), "00000030");
  EXPECT_EQ(in_socket[1].to_string(), "000000c0");
  EXPECT_THROW(topo.distribute(static_cast<std::size_t>(INT_MAX) + 1), plix::error);
}

TEST(CppTopology, RefusalsThrowOneErrorTypeNamingTheCall)
{
  plix::topology topo;
  struct Case {
    const char *call;
    std::function<void()> action;
  } cases[] = {
      {"plix_topology_set_synthetic", [&] { topo.set_synthetic("2 sockets:2"); }},
      {"plix_topology_set_synthetic", [&] { topo.set_synthetic(""); }},
      {"plix_topology_set_synthetic", [&] { topo.set_synthetic(std::string_view("2\0 2", 4)); }},
      // A description is its own source: there is no machine's cache to write.
      {"plix_topology_write_cache", [&] { synthetic("2 2").write_cache(); }},
      {"plix_topology_ignore_type", [&] { topo.ignore_type(PLIX_OBJ_PROC); }},
      {"plix_topology_ignore_type", [&] { topo.ignore_type(PLIX_OBJ_SYSTEM); }},
      {"plix_topology_ignore_type_keep_structure",
       [&] { topo.ignore_type_keep_structure(static_cast<plix_obj_type_t>(PLIX_OBJ_TYPE_NONE)); }},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStderr(); // the library's own reason goes there
    try {
      c.action();
      ADD_FAILURE() << c.call << " did not throw";
    } catch (const plix::error &e) {
      EXPECT_EQ(e.call(), c.call);
      EXPECT_EQ(std::string(e.what()).rfind(std::string(c.call) + ": ", 0), 0u) << e.what();
    }
    testing::internal::GetCapturedStderr();
  }

#ifndef _WIN32
  // A root that names no processor loads nothing: the error carries ENOENT,
  // and the handle loads another source afterwards.
  {
    std::string dir = (std::filesystem::temp_directory_path() / "plix-empty-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    plix::topology bare;
    bare.set_fsys_root(dir);
    try {
      bare.load();
      ADD_FAILURE() << "a load of no processor did not throw";
    } catch (const plix::error &e) {
      EXPECT_EQ(e.call(), "plix_topology_load");
      EXPECT_EQ(e.code(), ENOENT);
    }
    EXPECT_EQ(bare.depth(), 1u);
    bare.set_synthetic("2 2").load();
    EXPECT_EQ(bare.depth(), 3u);
    std::filesystem::remove(dir);
  }
#endif

  testing::internal::CaptureStderr();
  EXPECT_THROW(topo.set_synthetic("procs:2 procs:2"), plix::error);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "synthetic string can only have processors at the last level\n");

  // Accepted settings chain, and a handle is usable after refusals.
  topo.ignore_type(PLIX_OBJ_CACHE)
      .ignore_type_keep_structure(PLIX_OBJ_MISC)
      .set_flags(PLIX_FLAGS_WHOLE_SYSTEM);
  topo.set_synthetic("2 2 2").load(); // Cache, Core and Proc levels
  EXPECT_EQ(texts(topo.objects_at_depth(1)), "Core#0 Core#1 Core#2 Core#3");
  EXPECT_EQ(topo.type_depth(PLIX_OBJ_CACHE), PLIX_TYPE_DEPTH_UNKNOWN);
}

TEST(CppTopology, IgnoreAllKeepStructureDropsLevelsThatAddNothing)
{
  plix::topology topo;
  topo.ignore_all_keep_structure().set_synthetic("sockets:1 cores:1 caches:2 procs:2").load();
  // The lone socket and core cover what the root covers and go; the caches,
  // which split the processors, stay.
  EXPECT_EQ(topo.type_depth(PLIX_OBJ_SOCKET), PLIX_TYPE_DEPTH_UNKNOWN);
  EXPECT_EQ(topo.type_depth(PLIX_OBJ_CORE), PLIX_TYPE_DEPTH_UNKNOWN);
  EXPECT_EQ(topo.width(topo.type_depth(PLIX_OBJ_CACHE)), 2u);
}

TEST(CppTopology, MovesTransferTheContext)
{
  plix::topology a = synthetic("2 2");
  plix_topology_t raw = a.native();
  plix::topology b(std::move(a));
  EXPECT_EQ(b.native(), raw);
  EXPECT_EQ(a.native(), nullptr); // NOLINT(bugprone-use-after-move): the state is defined
  EXPECT_EQ(b.width(2), 4u);

  // Every use of a moved-from handle throws instead of passing NULL to C.
  try {
    a.load();
    ADD_FAILURE() << "no throw";
  } catch (const plix::error &e) {
    EXPECT_EQ(e.call(), "plix_topology_load");
    EXPECT_NE(std::string(e.what()).find("moved from"), std::string::npos);
  }
  EXPECT_THROW(a.depth(), plix::error);
  EXPECT_THROW(a.objects_at_depth(0), plix::error);
  EXPECT_THROW(a.bind(plix::cpuset{0}), plix::error);

  // Assignment releases the context it held (sanitizer builds see a leak
  // otherwise) and takes the other one; a moved-from handle can be reused.
  plix::topology c = synthetic("4");
  c = std::move(b);
  EXPECT_EQ(c.native(), raw);
  a = synthetic("3");
  EXPECT_EQ(a.width(1), 3u);
  plix::topology &self = c; // through a reference: compilers warn on a literal self-move
  c = std::move(self);      // self-move keeps the context
  EXPECT_EQ(c.native(), raw);
}

TEST(CppTopology, BindThrowsWithTheErrnoText)
{
  plix::topology topo = synthetic("2 2");
  // Synthetic binding succeeds without binding anything.
  EXPECT_NO_THROW(topo.bind(plix::cpuset{0, 1}));
  EXPECT_NO_THROW(topo.bind(plix::cpuset{3}, PLIX_CPUBIND_THREAD | PLIX_CPUBIND_STRICT));
  // A processor beyond the machine's is refused with EINVAL.
  try {
    topo.bind(plix::cpuset{0, 9});
    ADD_FAILURE() << "no throw";
  } catch (const plix::error &e) {
    EXPECT_EQ(e.call(), "plix_set_cpubind");
    EXPECT_EQ(e.code(), EINVAL);
    EXPECT_EQ(std::string(e.what()), std::string("plix_set_cpubind: 00000201: ") + std::strerror(EINVAL));
  }
}

TEST(CppTopology, BindingAndAllowedPartAsTheCCalls)
{
  plix::topology topo = synthetic("nodes:2 cores:2 procs:1");
  EXPECT_EQ(topo.binding().to_string(), "0000000f");
  topo.bind(plix::cpuset{1, 2});
  EXPECT_EQ(topo.binding(PLIX_CPUBIND_THREAD).to_string(), "00000006");
  EXPECT_EQ(topo.allowed_cpuset().to_string(), "0000000f");
  EXPECT_EQ(topo.allowed_nodeset().to_string(), "00000003");
  EXPECT_EQ(topo.cpu_quota(), -1);
  // Before a load nothing can read a binding.
  plix::topology unloaded;
  try {
    unloaded.binding();
    ADD_FAILURE() << "no throw";
  } catch (const plix::error &e) {
    EXPECT_EQ(e.call(), "plix_get_cpubind");
    EXPECT_EQ(e.code(), ENOSYS);
  }
}

// The memory nodes as the C calls give them; what the system does not give
// is an empty optional, other refusals throw.
TEST(CppTopology, MemoryNodesAsTheCCalls)
{
  plix::topology topo = synthetic("nodes:2 cores:2 procs:1");
  const std::vector<plix_memory_node_info> nodes = topo.memory_nodes();
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[1].os_index, 1u);
  EXPECT_EQ(nodes[1].kind, PLIX_MEMORY_DRAM);
  EXPECT_EQ(plix::cpuset(nodes[1].cpuset).to_string(), "0000000c");
  EXPECT_EQ(topo.memattr(1, PLIX_MEMATTR_LOCALITY), 2u);
  EXPECT_EQ(topo.memattr(1, PLIX_MEMATTR_BANDWIDTH, plix::cpuset{2}), std::nullopt);
  EXPECT_EQ(topo.local_memory_nodes(plix::cpuset{3}).to_string(), "00000002");
  EXPECT_EQ(topo.local_memory_nodes(plix::cpuset{3}, PLIX_LOCAL_MEMORY_ALL).to_string(), "00000003");
  const auto best = topo.best_memory_node(PLIX_MEMATTR_LOCALITY, plix::cpuset{2});
  ASSERT_TRUE(best);
  EXPECT_EQ(best->first, 1u);
  EXPECT_EQ(best->second, 2u);
  EXPECT_EQ(topo.best_memory_node(PLIX_MEMATTR_LATENCY), std::nullopt);
  try {
    topo.memattr(7, PLIX_MEMATTR_CAPACITY);
    ADD_FAILURE() << "no throw";
  } catch (const plix::error &e) {
    EXPECT_EQ(e.call(), "plix_get_memattr");
    EXPECT_EQ(e.code(), EINVAL);
  }
}

TEST(CppTopology, TheMachineItself)
{
  plix::topology topo;
  topo.load();
  EXPECT_FALSE(topo.info().is_fake);
  ASSERT_GE(topo.depth(), 1u);
  const unsigned procs = static_cast<unsigned>(std::ranges::distance(topo.objects_of_type(PLIX_OBJ_PROC)));
  EXPECT_GE(procs, 1u);
  EXPECT_EQ(plix::cpuset_of(topo.root()).count(), procs);
}

} // namespace

namespace {

// The process table and last processors, as the C calls give them.
TEST(CppTopology, ProcessesAndLastProcessor)
{
  plix::topology topo;
  topo.load();
#ifdef _WIN32
  const int self = static_cast<int>(GetCurrentProcessId());
#else
  const int self = static_cast<int>(getpid());
#endif
  bool found = false;
  for (const plix::topology::process &p : topo.processes(PLIX_PROCESSES_THREADS)) {
    if (p.pid != self)
      continue;
    found = true;
    EXPECT_FALSE(p.threads.empty());
    EXPECT_FALSE(p.command.empty());
  }
  EXPECT_TRUE(found);
  // Last processors without threads asked for: the processes alone.
  for (const plix::topology::process &p : topo.processes(PLIX_PROCESSES_LAST_CPU))
    EXPECT_TRUE(p.threads.empty()) << p.pid;
#ifndef _WIN32
  const plix::cpuset where = topo.last_cpu_location(self, PLIX_CPUBIND_PROCESS);
  EXPECT_GE(where.count(), 1u);
  EXPECT_EQ(topo.last_cpu_location(PLIX_CPUBIND_THREAD).count(), 1u);
#else
  EXPECT_EQ(topo.last_cpu_location().count(), 1u);
#endif
  plix::topology fake = synthetic("2 2");
  try {
    fake.processes();
    ADD_FAILURE() << "no throw";
  } catch (const plix::error &e) {
    EXPECT_EQ(e.call(), "plix_get_processes");
    EXPECT_EQ(e.code(), ENOSYS);
  }
}

// The document in C++: written, read back whole, and refused with the
// reason the reader gives.
TEST(CppTopology, Documents)
{
  plix::topology source = synthetic("node:2 core:2 pu:2");
  const std::string doc = source.to_json();
  plix::topology copy;
  copy.set_json_buffer(doc).load();
  EXPECT_EQ(copy.to_json(), doc);
  EXPECT_EQ(copy.depth(), source.depth());

  plix::topology bad;
  bad.set_json_buffer("{\"format\": \"plix-topology\"}");
  try {
    bad.load();
    ADD_FAILURE() << "a malformed document did not throw";
  } catch (const plix::error &e) {
    EXPECT_EQ(e.call(), "plix_topology_load");
    EXPECT_EQ(e.code(), EINVAL);
    EXPECT_EQ(std::string(e.what()), "plix_topology_load: no member \"version\"");
  }
  try {
    bad.set_json("no/such/document.json");
    ADD_FAILURE() << "a missing document did not throw";
  } catch (const plix::error &e) {
    EXPECT_EQ(e.code(), ENOENT);
  }
}

} // namespace
