// Text rendering: type names, object lines, memory units, index text and
// the union of objects' sets.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/internal.h"
#include "tree_builder.h"

namespace {

using plix_test::cpu_range;
using plix_test::cpus;

// An object made by hand for rendering, released at the end of the scope.
class Obj {
public:
  // Takes the type as an int so that tests can also make objects with values outside the
  // enumeration.
  explicit Obj(int type, int os_index = -1)
      : obj_(plix_alloc_object(static_cast<plix_obj_type_t>(type), os_index))
  {
  }
  ~Obj()
  {
    // Puts a dropped attribute record back before the release, so that it goes with its object.
    // attr_ is null when drop_attr was not called, and the object then keeps the record it has.
    obj_->attr = attr_ ? attr_ : obj_->attr;
    plix_test::release_object(obj_);
  }
  // A copy would hold the same object and release it a second time.
  Obj(const Obj &) = delete;
  Obj &operator=(const Obj &) = delete;

  plix_obj_t operator->() const
  {
    return obj_;
  }
  plix_obj_t get() const
  {
    return obj_;
  }

  // Socket, Core and Proc lines must not need the attribute record.
  void drop_attr()
  {
    // The record is only set aside, for the destructor to restore. Call this at most once for an
    // object: a second call would overwrite the kept pointer with null.
    attr_ = obj_->attr;
    obj_->attr = nullptr;
  }

private:
  plix_obj_t obj_;
  union plix_obj_attr_u *attr_ = nullptr;
};

// Renders into a buffer of the given size and checks that the result is the length of the text.
// That holds only for text that fits, as a cut one reports its full length; tests of cutting call
// plix_obj_snprintf themselves.
std::string render(plix_obj_t obj, const char *prefix, int verbose, size_t size = 256)
{
  std::vector<char> buf(size + 8, 'X');
  int ret = plix_obj_snprintf(buf.data(), size, nullptr, obj, prefix, verbose);
  std::string text = size ? std::string(buf.data()) : std::string();
  EXPECT_EQ(ret, static_cast<int>(text.size())) << "result is not the text length for " << text;
  return text;
}

TEST(TypeNames, ForwardAndBack)
{
  struct Case {
    int type;
    const char *name;
  } cases[] = {
      {PLIX_OBJ_SYSTEM, "System"}, {PLIX_OBJ_MACHINE, "Machine"}, {PLIX_OBJ_NODE, "NUMANode"},
      {PLIX_OBJ_SOCKET, "Socket"}, {PLIX_OBJ_CACHE, "Cache"},     {PLIX_OBJ_CORE, "Core"},
      {PLIX_OBJ_PROC, "Proc"},     {PLIX_OBJ_MISC, "Misc"},
  };
  for (const auto &c : cases) {
    EXPECT_STREQ(plix_obj_type_string(static_cast<plix_obj_type_t>(c.type)), c.name);
    EXPECT_EQ(static_cast<int>(plix_obj_type_of_string(c.name)), c.type) << c.name;
  }
  // Values outside the table, negative ones included, must still give a printable name.
  for (int bad : {8, 9, 100, -1})
    EXPECT_STREQ(plix_obj_type_string(static_cast<plix_obj_type_t>(bad)), "Unknown") << bad;
}

TEST(TypeNames, OnlyExactNamesAreRead)
{
  // Wrong case, missing or extra letters and surrounding white space are all refused. So are
  // "Node", "P" and "L2", which object lines print but which are not type names, and "Unknown",
  // which does not lead back to a type.
  const char *refused[] = {"system",  "SOCKET", "socket", "Socke", "Sockets", "Cor", "Cores",    "Node",
                           "Unknown", "",       " Core",  "Core ", "Proc\n",  "P",   "NUMAnode", "L2"};
  for (const char *name : refused)
    EXPECT_EQ(static_cast<int>(plix_obj_type_of_string(name)), PLIX_OBJ_TYPE_NONE) << "'" << name << "'";
}

TEST(ObjectLines, ExampleTable)
{
  struct Case {
    const char *name;
    int type;
    int os_index;
    std::function<void(plix_obj_t)> fill;
    int verbose;
    std::string text;
  };
  // The helpers return functions that fill in an object later, when the loop has made it. They
  // capture by value because their own parameters are gone by then.
  auto node_mem = [](unsigned long long kB) { return [kB](plix_obj_t o) { o->attr->node.memory_kB = kB; }; };
  auto cache = [](unsigned depth, unsigned kB) {
    return [depth, kB](plix_obj_t o) {
      o->attr->cache.depth = depth;
      o->attr->cache.memory_kB = kB;
    };
  };
  auto machine = [](unsigned long long kB, unsigned long long hp_free, unsigned hp_size, const char *vendor,
                    const char *board) {
    return [=](plix_obj_t o) {
      o->attr->machine.memory_kB = kB;
      o->attr->machine.huge_page_free = hp_free;
      o->attr->machine.huge_page_size_kB = hp_size;
      // The fields are plain char pointers while the table holds literals, so nothing may write
      // through them.
      o->attr->machine.dmi_board_vendor = const_cast<char *>(vendor);
      o->attr->machine.dmi_board_name = const_cast<char *>(board);
    };
  };
  auto misc = [](unsigned depth) { return [depth](plix_obj_t o) { o->attr->misc.depth = depth; }; };
  auto none = [](plix_obj_t) {};
  // The short form of a machine shows its index and the verbose one does not; a system shows none
  // in either form. Missing board texts leave their separating blanks, hence the two blanks before
  // the closing parenthesis. Any verbosity other than 0 counts as verbose, as the 7 checks for a
  // processor. Sizes are divided down: 2097152 kB / 1024 = 2048MB.
  const Case cases[] = {
      {"socket", PLIX_OBJ_SOCKET, 1, none, 0, "Socket#1"},
      {"socket verbose", PLIX_OBJ_SOCKET, 1, none, 1, "Socket#1"},
      {"core without index", PLIX_OBJ_CORE, -1, none, 0, "Core"},
      {"core without index verbose", PLIX_OBJ_CORE, -1, none, 1, "Core"},
      {"proc", PLIX_OBJ_PROC, 3, none, 0, "P#3"},
      {"proc verbose", PLIX_OBJ_PROC, 3, none, 7, "P#3"},
      {"node", PLIX_OBJ_NODE, 0, node_mem(2097152), 0, "Node#0(2048MB)"},
      {"node verbose", PLIX_OBJ_NODE, 0, node_mem(2097152), 1, "NUMANode#0(2048MB)"},
      {"cache", PLIX_OBJ_CACHE, -1, cache(2, 256), 0, "L2(256KB)"},
      {"cache verbose", PLIX_OBJ_CACHE, -1, cache(2, 256), 1, "L2Cache(256KB)"},
      {"cache with index", PLIX_OBJ_CACHE, 4, cache(1, 32), 0, "L1#4(32KB)"},
      {"machine", PLIX_OBJ_MACHINE, 0, machine(4194304, 0, 0, nullptr, nullptr), 0, "Machine#0(4096MB)"},
      {"machine verbose without board texts", PLIX_OBJ_MACHINE, 0, machine(4194304, 0, 0, nullptr, nullptr),
       1, "Machine(4096MB HP=0*0kB  )"},
      {"machine verbose with board texts", PLIX_OBJ_MACHINE, 2, machine(4194304, 5, 2048, "Acme", "Board X"),
       1, "Machine(4096MB HP=5*2048kB Acme Board X)"},
      {"machine verbose with vendor only", PLIX_OBJ_MACHINE, -1, machine(512, 1, 4, "Acme", nullptr), 1,
       "Machine(512KB HP=1*4kB Acme )"},
      {"system", PLIX_OBJ_SYSTEM, 0, machine(16777216, 0, 0, nullptr, nullptr), 0, "System(16GB)"},
      {"system with an index shows none", PLIX_OBJ_SYSTEM, 5, machine(1024, 0, 0, nullptr, nullptr), 0,
       "System(1024KB)"},
      {"system verbose", PLIX_OBJ_SYSTEM, 0, machine(16777216, 3, 1048576, nullptr, "B"), 1,
       "System(16GB HP=3*1048576kB  B)"},
      // Past 32 bits: 8 TiB, and free huge pages beyond what 32 bits count.
      {"system of 8 TiB", PLIX_OBJ_SYSTEM, 0, machine(8589934592ull, 0, 0, nullptr, nullptr), 0,
       "System(8192GB)"},
      {"system of 8 TiB verbose", PLIX_OBJ_SYSTEM, 0, machine(8589934592ull, 5000000000ull, 2048, "A", "B"),
       1, "System(8192GB HP=5000000000*2048kB A B)"},
      {"machine of 6 TiB", PLIX_OBJ_MACHINE, 1, machine(6442450944ull, 0, 0, nullptr, nullptr), 0,
       "Machine#1(6144GB)"},
      {"node of 4.5 TiB", PLIX_OBJ_NODE, 3, node_mem(4831838208ull), 0, "Node#3(4608GB)"},
      {"node of 4.5 TiB verbose", PLIX_OBJ_NODE, 3, node_mem(4831838208ull), 1, "NUMANode#3(4608GB)"},
      {"misc", PLIX_OBJ_MISC, 2, misc(0), 0, "Misc0#2"},
      {"misc verbose", PLIX_OBJ_MISC, 2, misc(0), 1, "Misc0#2"},
      {"misc deeper, no index", PLIX_OBJ_MISC, -1, misc(3), 0, "Misc3"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, so that no attribute is left over from the one before.
    Obj o(c.type, c.os_index);
    c.fill(o.get());
    EXPECT_EQ(render(o.get(), "#", c.verbose), c.text);
  }
}

TEST(ObjectLines, SocketsCoresAndProcsNeedNoAttributes)
{
  for (int type : {PLIX_OBJ_SOCKET, PLIX_OBJ_CORE, PLIX_OBJ_PROC}) {
    SCOPED_TRACE(type);
    Obj o(type, 4);
    // With the record gone, any read of an attribute while rendering would go through a null
    // pointer.
    o.drop_attr();
    // A processor is printed as "P", not by its type name "Proc"; sockets and cores use the type
    // name in both forms.
    std::string expected = type == PLIX_OBJ_PROC ? "P#4" : std::string(plix_obj_type_string(o->type)) + "#4";
    EXPECT_EQ(render(o.get(), "#", 0), expected);
    EXPECT_EQ(render(o.get(), "#", 1), expected);
  }
}

TEST(ObjectLines, MemoryUnits)
{
  // Each unit is kept up to ten of the next: MB starts at 10 * 1024 = 10240 kB and GB at 10 * 1024
  // * 1024 = 10485760 kB. The division rounds down, so 10241 kB is still 10MB and 10485759 kB is
  // 10239MB. The cases around 4294967296 and the largest value show that no step narrows the size
  // to 32 bits.
  struct Case {
    unsigned long long kB;
    const char *text;
  } cases[] = {
      {0, "Node(0KB)"},
      {10239, "Node(10239KB)"},
      {10240, "Node(10MB)"},
      {10241, "Node(10MB)"},
      {10485759, "Node(10239MB)"},
      {10485760, "Node(10GB)"},
      {4294967295u, "Node(4095GB)"},
      {4294967296u, "Node(4096GB)"},
      {~0ull, "Node(17592186044415GB)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kB);
    // Index -1 leaves the number out, so the text depends on the size alone.
    Obj o(PLIX_OBJ_NODE, -1);
    o->attr->node.memory_kB = c.kB;
    EXPECT_EQ(render(o.get(), "#", 0), c.text);
  }
}

TEST(ObjectLines, IndexText)
{
  // Prefix and number together are cut to 11 characters, just enough for "-2147483648" with an
  // empty prefix. "abcdefghij" with 42 has 12, so the 2 is lost; "##" with the smallest int keeps
  // "##-21474836". An index of -1 drops the prefix too. The smallest int is written as a
  // subtraction because 2147483648 does not fit an int.
  struct Case {
    const char *prefix;
    int os_index;
    const char *text;
  } cases[] = {
      {"#", -1, "Socket"},
      {"anything", -1, "Socket"},
      {"#", 0, "Socket#0"},
      {"", 7, "Socket7"},
      {":", 1234567890, "Socket:1234567890"},
      {"", -2147483647 - 1, "Socket-2147483648"},
      {"##", -2147483647 - 1, "Socket##-21474836"},
      {"abcdefghijklmnopqrst", 5, "Socketabcdefghijk"},
      {"abcdefghij", 42, "Socketabcdefghij4"},
      {"abcdefghijk", 42, "Socketabcdefghijk"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.prefix) + " " + std::to_string(c.os_index));
    Obj o(PLIX_OBJ_SOCKET, c.os_index);
    EXPECT_EQ(render(o.get(), c.prefix, 0), c.text);
  }
}

TEST(ObjectLines, CutTextReportsTheFullLength)
{
  Obj o(PLIX_OBJ_NODE, 12);
  o->attr->node.memory_kB = 2097152;
  const std::string whole = "NUMANode#12(2048MB)";
  // The text has 19 characters, so the sizes run from 1, which holds only the terminator, to 21.
  // Size 20 is the first that holds it whole.
  for (size_t size = 1; size <= whole.size() + 2; size++) {
    SCOPED_TRACE(size);
    char buf[64];
    std::memset(buf, 'X', sizeof(buf));
    int ret = plix_obj_snprintf(buf, size, nullptr, o.get(), "#", 1);
    EXPECT_EQ(ret, static_cast<int>(whole.size()));
    // One byte of the size goes to the terminator, so size 5 leaves "NUMA".
    EXPECT_EQ(std::string(buf), whole.substr(0, size - 1));
    // The bytes from size on must still hold the fill, which shows that nothing was written past
    // the limit.
    for (size_t k = size; k < sizeof(buf); k++)
      ASSERT_EQ(buf[k], 'X');
  }
  // With size 0 there is no room even for a terminator, yet the full length is still returned, so
  // a caller can measure first and allocate after.
  char untouched[4] = {'X', 'X', 'X', 'X'};
  EXPECT_EQ(plix_obj_snprintf(untouched, 0, nullptr, o.get(), "#", 0),
            static_cast<int>(std::strlen("Node#12(2048MB)")));
  // The length is given because the array has no terminator.
  EXPECT_EQ(std::string(untouched, 4), "XXXX");
}

TEST(ObjectLines, UnknownTypes)
{
  for (int type : {8, 9, 1000, -1}) {
    SCOPED_TRACE(type);
    Obj o(type, 3);
    char buf[16];
    std::memset(buf, 'X', sizeof(buf));
    // An unknown type is not an error: the result is 0 and the text is empty but terminated.
    EXPECT_EQ(plix_obj_snprintf(buf, sizeof(buf), nullptr, o.get(), "#", 0), 0);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(plix_obj_snprintf(buf, sizeof(buf), nullptr, o.get(), "#", 1), 0);
    EXPECT_EQ(buf[0], '\0');
    // Size 0 writes nothing at all.
    std::memset(buf, 'X', sizeof(buf));
    // The fill is set again just before, since the calls above have put a terminator in the first
    // byte.
    EXPECT_EQ(plix_obj_snprintf(buf, 0, nullptr, o.get(), "#", 0), 0);
    EXPECT_EQ(buf[0], 'X');
  }
}

TEST(CpusetUnion, OfSeveralObjects)
{
  Obj a(PLIX_OBJ_CORE, 0), b(PLIX_OBJ_CORE, 1), c(PLIX_OBJ_CORE, 2);
  a->cpuset = cpu_range(0, 3);
  b->cpuset = cpus({32});
  c->cpuset = cpu_range(2, 5);
  char buf[PLIX_CPUSET_STRING_LENGTH + 1];

  // No objects give the empty set, and the array may then be null. The result counts the
  // terminator, so "0" returns 2, unlike plix_obj_snprintf, which leaves it out.
  EXPECT_EQ(plix_obj_cpuset_snprintf(buf, sizeof(buf), 0, nullptr), 2);
  EXPECT_STREQ(buf, "0");

  const plix_obj_t two[] = {a.get(), b.get()};
  // The text has one group of 8 hex digits for 32 processors, the highest group first. Processor
  // 32 is bit 0 of the second group and 0-3 are the f of the first: 17 characters and the
  // terminator make 18.
  EXPECT_EQ(plix_obj_cpuset_snprintf(buf, sizeof(buf), 2, two), 18);
  EXPECT_STREQ(buf, "00000001,0000000f");

  // Processors 2 and 3 are in both sets and count once: 0-3 with 2-5 is 0-5, or 3f.
  const plix_obj_t overlapping[] = {a.get(), c.get()};
  EXPECT_EQ(plix_obj_cpuset_snprintf(buf, sizeof(buf), 2, overlapping), 9);
  EXPECT_STREQ(buf, "0000003f");

  const plix_obj_t all[] = {a.get(), b.get(), c.get()};
  // The whole text would return 18. Cut to 10 bytes, it keeps 9 characters and returns 10, so the
  // result here is what was written and not the full length.
  EXPECT_EQ(plix_obj_cpuset_snprintf(buf, 10, 3, all), 10);
  EXPECT_STREQ(buf, "00000001,");
  // The count decides how much of the array is read: with 1, only the first object's 0-3 is shown.
  EXPECT_EQ(plix_obj_cpuset_snprintf(buf, sizeof(buf), 1, all), 9);
  EXPECT_STREQ(buf, "0000000f");
}

} // namespace
