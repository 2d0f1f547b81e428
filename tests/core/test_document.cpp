// The JSON document through the library's calls: what a load writes reads
// back into the same topology, every version written so far is read, a
// malformed document fails the load with EINVAL and leaves the context as
// never loaded, and a document's topology binds only when told it is this
// machine's.
#include <gtest/gtest.h>

#include <topology.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tree_builder.h"

using plix_test::as_never_loaded;
using plix_test::Context;
using plix_test::loaded_consistently;

namespace {

// Copies the library's buffer into a string and gives the buffer back, so callers own nothing but
// the copy. The checks are EXPECT_ since ASSERT_ returns without a value and so works only in
// functions returning void. A null buffer gives an empty string, because building a std::string
// from null is undefined.
std::string export_json(plix_topology_t topology)
{
  char *buffer = nullptr;
  size_t length = 0;
  EXPECT_EQ(plix_topology_export_json(topology, 0, &buffer, &length), 0);
  if (!buffer)
    return {};
  std::string text(buffer, length);
  // strlen stops at the first NUL, so equality shows two things: the length leaves out the
  // terminator, and no NUL sits inside the text.
  EXPECT_EQ(std::strlen(buffer), length);
  plix_free_buffer(buffer);
  return text;
}

// Gives the writer's text for a synthetic description, which the tests use both as input and as
// the expected export. The flags go in before the load, which is where they take effect.
std::string document_of(const char *description, unsigned long flags = 0)
{
  Context ctx;
  EXPECT_EQ(plix_topology_set_synthetic(ctx, description), 0);
  plix_topology_set_flags(ctx, flags);
  EXPECT_EQ(ctx.load(), 0);
  return export_json(ctx);
}

// Setting the buffer has to succeed even for malformed text: the parse error is expected from the
// load, whose result is returned. The string is the caller's and outlives both calls.
int load_document(plix_topology_t topology, const std::string &text)
{
  EXPECT_EQ(plix_topology_set_json_buffer(topology, text.data(), text.size()), 0);
  return plix_topology_load(topology);
}

// Edits a copy, so one good document can serve many cases. Only the first match changes: callers
// pick a text whose first occurrence is the place they mean, down to the writer's spaces and line
// breaks.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // EXPECT_NE records the failure but goes on, and replace at npos would throw std::out_of_range.
  // The text then comes back unchanged, with the missing piece named in the failure.
  if (at != std::string::npos)
    text.replace(at, from.size(), to);
  return text;
}

TEST(Document, RoundTripsThroughTheLibrary)
{
  // The descriptions vary the kinds and the number of levels, from a machine with two children up
  // to 1024 processors, whose set takes 32 words of 32 bits.
  for (const char *description : {"2", "node:2 core:2 pu:2", "machines:2 misc:2 2 2", "nodes:2 sockets:2 caches:2 cores:3 procs:2",
                                  "1024"}) {
    SCOPED_TRACE(description);
    const std::string doc = document_of(description);
    Context ctx;
    ASSERT_EQ(load_document(ctx, doc), 0) << plix_topology_get_json_error(ctx);
    EXPECT_TRUE(loaded_consistently(ctx));
    plix_topology_check(ctx);
    EXPECT_EQ(plix_topology_get_json_error(ctx), nullptr);
    struct plix_topology_info info;
    plix_topology_get_info(ctx, &info);
    // The synthetic origin travels in the document: a load from JSON reports is_fake as the
    // writer's topology had it.
    EXPECT_TRUE(info.is_fake);
    // Byte equality covers what the writer puts out at once, so a member lost or altered by the
    // reader shows up here even if no call above asks for it.
    EXPECT_EQ(export_json(ctx), doc);
  }
}

// The writer's own form is read on a way of its own; a document that says
// the same in another form (members in another order, members the reader
// does not know, the tree before the rest) builds the same topology.
TEST(Document, OtherFormsOfTheSameDocumentReadTheSame)
{
  const std::string doc = document_of("node:2 core:2 pu:2");
  const size_t root = doc.find("  \"root\": ");
  ASSERT_NE(root, std::string::npos);
  // Builds the reordered text from two slices. The first runs from the root member to the closing
  // brace, the second from behind the opening "{\n" up to the root member. That second slice ends
  // in a comma, so another member has to follow it; the unknown "unused" fills that place and is
  // itself to be skipped. This relies on root being the last member the writer gives.
  const std::string tree_first = "{\n" + doc.substr(root, doc.rfind('}') - root) + ",\n" + doc.substr(2, root - 2) +
                                 "  \"unused\": [1]\n}";
  struct Case {
    const char *what;
    std::string text;
  };
  // Each case changes the text but not its meaning. In the repeated member the type stays Core,
  // since the first value counts and the later Socket is passed over.
  const std::vector<Case> cases = {
      {"members in another order",
       replaced(doc, "    \"depth\": 0,\n    \"logical_index\": 0,", "    \"logical_index\": 0,\n    \"depth\": 0,")},
      {"an unknown member in the tree", replaced(doc, "\"type\": \"Core\",", "\"type\": \"Core\", \"unused\": {},")},
      {"a member twice, the first one taken",
       replaced(doc, "\"type\": \"Core\",", "\"type\": \"Core\", \"type\": \"Socket\",")},
      {"the tree before the rest", tree_first},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Context ctx;
    ASSERT_EQ(load_document(ctx, c.text), 0) << plix_topology_get_json_error(ctx);
    plix_topology_check(ctx);
    // The export is compared with the unedited document, so unknown members must not be carried
    // along and the writer's own order must come back.
    EXPECT_EQ(export_json(ctx), doc);
  }
}

TEST(Document, ReadsVersionOne)
{
  // Version 1 lacked the nodes outside the tree and the dropped kinds.
  std::string doc = document_of("node:2 core:2 pu:2");
  doc = replaced(doc, "\"version\": 2", "\"version\": 1");
  // Both lists have to go along with the version number: version 2 demands them, and the point
  // here is that version 1 loads without them.
  doc = replaced(doc, "  \"nodes_outside\": [],\n  \"dropped_kinds\": [],\n", "");
  Context ctx;
  ASSERT_EQ(load_document(ctx, doc), 0) << plix_topology_get_json_error(ctx);
  EXPECT_EQ(plix_get_depth_nbobjs(ctx, plix_get_type_depth(ctx, PLIX_OBJ_NODE)), 2u);
  // Written back, it is of the present version.
  EXPECT_EQ(export_json(ctx), document_of("node:2 core:2 pu:2"));
}

TEST(Document, FlagsApplyAsToADiscovery)
{
  const std::string doc = document_of("node:2 core:2 pu:2");
  Context ctx;
  // Set before the load, as for a discovery: the filter works while the topology is built from the
  // document.
  plix_topology_set_flags(ctx, PLIX_FLAGS_PROCESSORS_ONLY);
  ASSERT_EQ(load_document(ctx, doc), 0);
  struct plix_topology_info info;
  plix_topology_get_info(ctx, &info);
  // The document has four levels: machine, nodes, cores and processors. With processors only, the
  // machine and the processors remain, so the depth is 2 and level 1 holds the processors.
  EXPECT_EQ(info.depth, 2u);
  EXPECT_EQ(plix_get_depth_type(ctx, 1), PLIX_OBJ_PROC);
  EXPECT_EQ(plix_get_top_obj(ctx)->attr->machine.memory_kB, 0u);

  Context ignoring;
  plix_topology_ignore_type(ignoring, PLIX_OBJ_CORE);
  ASSERT_EQ(load_document(ignoring, doc), 0);
  EXPECT_EQ(plix_get_type_depth(ignoring, PLIX_OBJ_CORE), static_cast<unsigned>(PLIX_TYPE_DEPTH_UNKNOWN));
  // Dropping the core level must not drop what is below it: 2 nodes of 2 cores of 2 processors
  // still give 8.
  EXPECT_EQ(plix_get_depth_nbobjs(ignoring, plix_get_type_depth(ignoring, PLIX_OBJ_PROC)), 8u);
}

// A document is not this process's machine unless the load says so.
TEST(Document, BindsOnlyAsThisSystem)
{
  const std::string doc = document_of("2");
  plix_cpuset_t set = plix_test::cpus({0});
  plix_nodeset_t nodes = plix_test::cpus({0});
  {
    Context ctx;
    ASSERT_EQ(load_document(ctx, doc), 0);
    // A call that succeeds need not touch errno, so it is cleared before each call under test;
    // otherwise a value left by an earlier one could satisfy the check.
    errno = 0;
    EXPECT_EQ(plix_set_cpubind(ctx, &set, 0), -1);
    EXPECT_EQ(errno, ENOSYS);
    errno = 0;
    EXPECT_EQ(plix_get_cpubind(ctx, &set, 0), -1);
    EXPECT_EQ(errno, ENOSYS);
    errno = 0;
    EXPECT_EQ(plix_set_membind(ctx, &nodes, PLIX_MEMBIND_BIND, PLIX_MEMBIND_PROCESS), -1);
    EXPECT_EQ(errno, ENOSYS);
  }
  {
    // Loaded from this machine first: its hooks do not survive a document.
    Context ctx;
    // The load of the real machine comes first on purpose: the same context then takes a document,
    // and binding has to be refused again.
    ASSERT_EQ(ctx.load(), 0);
    ASSERT_EQ(load_document(ctx, doc), 0);
    errno = 0;
    EXPECT_EQ(plix_set_cpubind(ctx, &set, 0), -1);
    EXPECT_EQ(errno, ENOSYS);
  }
  {
    Context ctx;
    plix_topology_set_flags(ctx, PLIX_FLAGS_THIS_SYSTEM);
    ASSERT_EQ(load_document(ctx, doc), 0);
    plix_cpuset_t now;
    EXPECT_EQ(plix_get_cpubind(ctx, &now, 0), 0);
    // Only a set that is not empty is asked for, since the processors this process may run on
    // depend on the machine running the test, not on the two in the document.
    EXPECT_FALSE(plix_cpuset_iszero(&now));
  }
}

TEST(Document, RefusedArguments)
{
  Context ctx;
  errno = 0;
  EXPECT_EQ(plix_topology_set_json(ctx, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  // The missing file is reported when it is named, before any load.
  EXPECT_EQ(plix_topology_set_json(ctx, "no/such/document.json"), -1);
  EXPECT_EQ(errno, ENOENT);
  // A directory is no document.
  errno = 0;
  EXPECT_EQ(plix_topology_set_json(ctx, PLIX_TEST_SOURCE_DIR), -1);
  // Which error a directory gives is left open; the call only has to fail and set one.
  EXPECT_NE(errno, 0);
  errno = 0;
  EXPECT_EQ(plix_topology_set_json_buffer(ctx, nullptr, 3), -1);
  EXPECT_EQ(errno, EINVAL);
  // The context kept its source: a load still discovers this machine.
  ASSERT_EQ(ctx.load(), 0);
  struct plix_topology_info info;
  plix_topology_get_info(ctx, &info);
  EXPECT_FALSE(info.is_fake);

  char *buffer = nullptr;
  size_t length = 0;
  errno = 0;
  // The exports that succeed pass 0 as the second argument; 1 is refused even though this context
  // is loaded.
  EXPECT_EQ(plix_topology_export_json(ctx, 1, &buffer, &length), -1);
  EXPECT_EQ(errno, EINVAL);
  Context unloaded;
  errno = 0;
  EXPECT_EQ(plix_topology_export_json(unloaded, 0, &buffer, &length), -1);
  EXPECT_EQ(errno, EINVAL);
  // Freeing null must do nothing, so a caller can release its pointer without checking it.
  plix_free_buffer(nullptr);
}

TEST(Document, ReadFromAFile)
{
  const std::string doc = document_of("node:2 core:2 pu:2");
  const std::string path = (std::filesystem::temp_directory_path() / "plix-test-document.json").string();
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the library opens it. Binary mode keeps line ends as they are, so the bytes and the
  // error offsets match the string.
  std::ofstream(path, std::ios::binary) << doc;
  Context ctx;
  ASSERT_EQ(plix_topology_set_json(ctx, path.c_str()), 0);
  ASSERT_EQ(ctx.load(), 0);
  EXPECT_EQ(export_json(ctx), doc);
  // Each load reads the file: one that has gone fails the load, and one
  // that is back loads again.
  std::filesystem::remove(path);
  errno = 0;
  EXPECT_EQ(ctx.load(), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(as_never_loaded(ctx));
  // The context keeps the path through the failed load, so the file is only rewritten and not
  // named again. The first 100 bytes end where a member name should come, hence the error at byte
  // 100, the end of the text.
  std::ofstream(path, std::ios::binary) << doc.substr(0, 100);
  errno = 0;
  EXPECT_EQ(ctx.load(), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(std::string(plix_topology_get_json_error(ctx)), "at byte 100: Missing a name for object member.");
  std::ofstream(path, std::ios::binary) << doc;
  ASSERT_EQ(ctx.load(), 0);
  EXPECT_EQ(export_json(ctx), doc);
  std::filesystem::remove(path);
}

#ifndef _WIN32
TEST(Document, EnvironmentVariableForLoadsThatNameNoSource)
{
  const std::string doc = document_of("node:2 core:2 pu:2");
  const std::string path = (std::filesystem::temp_directory_path() / "plix-test-env-document.json").string();
  std::ofstream(path, std::ios::binary) << doc;
  // Both variables are taken in hand, and PLIX_FSYS_ROOT is unset, so that of the two only the
  // file variable is in force.
  plix_test::EnvGuard file("PLIX_TOPOLOGY_FILE"), root("PLIX_FSYS_ROOT");
  root.unset();
  file.set(path.c_str());
  {
    Context ctx;
    ASSERT_EQ(ctx.load(), 0);
    EXPECT_EQ(export_json(ctx), doc);
  }
  {
    // A synthetic description is another source.
    Context ctx;
    ASSERT_EQ(plix_topology_set_synthetic(ctx, "3"), 0);
    ASSERT_EQ(ctx.load(), 0);
    // Three objects tell the description apart from the document in the variable, which has two
    // nodes on that level.
    EXPECT_EQ(plix_get_depth_nbobjs(ctx, 1), 3u);
  }
  {
    Context ctx;
    ASSERT_EQ(plix_topology_set_fsys_root(ctx, "/"), 0);
    ASSERT_EQ(ctx.load(), 0);
    struct plix_topology_info info;
    plix_topology_get_info(ctx, &info);
    // The document in the variable would give is_fake true, so false shows that the root set on
    // the context won.
    EXPECT_FALSE(info.is_fake);
  }
  file.set("no/such/document.json");
  {
    Context ctx;
    errno = 0;
    // No setter runs here, so the bad path first shows at the load. It fails there and does not
    // fall back to discovering the machine.
    EXPECT_EQ(ctx.load(), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_NE(plix_topology_get_json_error(ctx), nullptr);
  }
  std::filesystem::remove(path);
}
#endif

// The sets are read in the text form the writer gives them, and no other.
TEST(Document, CpuSetTexts)
{
  const std::string good = document_of("node:2 core:2 pu:2");
  // A word is eight lowercase hex digits, and commas part the words. A zero word is left empty
  // between others and written 0 at the end, so "00000001,,000000ff" and "00000001,0" are taken.
  // The same zero spelled out, a leading zero or empty word, a trailing comma, a prefix or a blank
  // is refused, as is a 0 in the middle.
  const struct {
    const char *text;
    bool taken;
  } cases[] = {
      {"000000ff", true},         {"00000001,,000000ff", true}, {"00000001,0", true},
      {"0", true},                {"ff", false},                {"000000FF", false},
      {"00000000,000000ff", false}, {",000000ff", false},       {"000000ff,", false},
      {"00000001,00000000", false}, {"0x000000ff", false},      {" 000000ff", false},
      {"", false},                {"000000ff,0,000000ff", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    Context ctx;
    // Only the text form decides here: a set reaching past the eight processors of the tree loads,
    // and so does the empty set "0".
    const int loaded =
        load_document(ctx, replaced(good, "\"allowed_cpuset\": \"000000ff\"",
                                    std::string("\"allowed_cpuset\": \"") + c.text + "\""));
    EXPECT_EQ(loaded, c.taken ? 0 : -1);
  }
}

// Every kind of malformed document: the load fails with EINVAL and says
// why, the context answers as one never loaded, and takes another source.
TEST(Document, MalformedDocuments)
{
  const std::string good = document_of("node:2 core:2 pu:2");
  // The fields agree with each other, so that a later edit of one breaks a single rule: bus 59 is
  // the 3b of the address, and the set 0000000f is processors 0 to 3, those of the first node,
  // which "near" names as depth 1, index 0.
  const std::string devices =
      "  \"devices\": [\n    {\"kind\": \"gpu\", \"pci_address\": \"0000:3b:00.0\", \"pci_domain\": 0, \"pci_bus\": 59,"
      " \"pci_device\": 0, \"pci_function\": 0, \"vendor_id\": 4318, \"device_id\": 8240, \"class_id\": 770,"
      " \"numa_node\": 0, \"cpuset\": \"0000000f\", \"near\": {\"depth\": 1, \"logical_index\": 0}, \"names\": []}]";
  const std::string with_device = replaced(good, "  \"devices\": []", devices);
  {
    // The document with a device must load as it stands; otherwise the device cases below could
    // fail for a reason other than their edit.
    Context ctx;
    plix_topology_set_flags(ctx, PLIX_FLAGS_IO_DEVICES);
    ASSERT_EQ(load_document(ctx, with_device), 0) << plix_topology_get_json_error(ctx);
    EXPECT_EQ(plix_get_nbdevices(ctx), 1);
  }
  struct Case {
    const char *what;
    std::string text;
    const char *message; // the start of the error
  };
  // The brackets balance, so nothing but the nesting is wrong. The expected error at byte 273 of
  // 20000 shows that the reader stops on the way down and does not descend the whole text.
  const std::string deep_array = std::string(10000, '[') + std::string(10000, ']');
  // Most cases make one edit in a document that loads. The first "depth": 4 is the level count,
  // the first "depth": 3 the first processor, hence its path in the message. The set 00000013 adds
  // processor 4, which the first node lacks; 18446744073709551616 is 2 to the 64th and 4294967296
  // is 2 to the 32nd, each one past its range. For processors on two levels, the second processor
  // of "2" moves under a core, to level 2, while the first stays on level 1.
  const std::vector<Case> cases = {
      {"empty", "", "at byte 0: "},
      {"truncated", good.substr(0, 200), "at byte 200: "},
      {"not JSON", "<topology/>", "at byte 0: "},
      {"an array", "[]", "not an object"},
      {"no format", replaced(good, "\"format\": \"plix-topology\",", ""), "no member \"format\""},
      {"wrong format", replaced(good, "\"plix-topology\"", "\"plix-topology \""), "format: "},
      {"version 0", replaced(good, "\"version\": 2", "\"version\": 0"), "version: unknown version 0"},
      {"a later version", replaced(good, "\"version\": 2", "\"version\": 3"), "version: unknown version 3"},
      {"a version as text", replaced(good, "\"version\": 2", "\"version\": \"2\""), "version: not an integer"},
      {"a fractional depth", replaced(good, "\"depth\": 4", "\"depth\": 4.0"), "info.depth: not an integer"},
      {"levels past the bound", replaced(good, "\"depth\": 4", "\"depth\": 129"), "info.depth: number out of range"},
      {"an object's depth past the levels", replaced(good, "\"depth\": 3", "\"depth\": 4"),
       "root.children[0].children[0].children[0].depth: number out of range"},
      {"is_fake as a number", replaced(good, "\"is_fake\": true", "\"is_fake\": 1"), "info.is_fake: "},
      {"a set of words too many", replaced(good, "\"allowed_cpuset\": \"000000ff\"", "\"allowed_cpuset\": \"" +
                                                                                        std::string(33 * 9, 'f') + "\""),
       "allowed_cpuset: "},
      {"a set that is no set", replaced(good, "\"allowed_cpuset\": \"000000ff\"", "\"allowed_cpuset\": \"ff\""),
       "allowed_cpuset: not a CPU set"},
      {"a negative quota", replaced(good, "\"cpu_quota\": null", "\"cpu_quota\": -1"), "cpu_quota: "},
      {"cpus that are not the cpuset", replaced(good, "\"cpus\": [0, 1, 2, 3]", "\"cpus\": [0, 1, 2]"),
       "root.children[0].cpus: not the processors of the cpuset"},
      {"a child outside its parent", replaced(good, "\"cpuset\": \"00000003\"", "\"cpuset\": \"00000013\""), ""},
      {"a duplicate processor", replaced(good, "\"os_index\": 1,\n                \"cpuset\": \"00000002\",\n                \"cpus\": [1]",
                "\"os_index\": 0,\n                \"cpuset\": \"00000001\",\n                \"cpus\": [0]"), ""},
      {"a processor with children",
       replaced(good, "\"cpus\": [0],\n                \"children\": []",
                "\"cpus\": [0],\n \"children\": [{\"type\": \"Proc\", \"depth\": 3, \"logical_index\": 0, "
                "\"os_index\": 0, \"cpuset\": \"00000001\", \"cpus\": [0], \"children\": []}]"),
       ""},
      {"a core inside a core",
       replaced(good, "\"type\": \"NUMANode\"", "\"type\": \"Core\""), ""},
      {"an unknown type", replaced(good, "\"type\": \"Core\"", "\"type\": \"Thread\""), ""},
      {"attributes missing", replaced(good, "\"attributes\": {\n          \"memory_kB\": 1048576", "\"attr\": {\n          \"memory_kB\": 1048576"), ""},
      {"a memory size past 64 bits",
       replaced(good, "\"memory_kB\": 1048576", "\"memory_kB\": 18446744073709551616"), "memory_nodes[0].memory_kB: "},
      {"a negative memory size", replaced(good, "\"memory_kB\": 1048576", "\"memory_kB\": -1"), ""},
      {"an os_index past 32 bits", replaced(good, "\"os_index\": 0,\n  ", "\"os_index\": 4294967296,\n  "), ""},
      {"a name of bad UTF-8",
       replaced(good, "\"dmi_board_vendor\": null", "\"dmi_board_vendor\": \"\xc3\x28\""),
       "root.attributes.dmi_board_vendor: string is not UTF-8"},
      {"a name with NUL", replaced(good, "\"dmi_board_vendor\": null", "\"dmi_board_vendor\": \"a\\u0000b\""),
       "root.attributes.dmi_board_vendor: string holds a NUL"},
      {"a lone surrogate", replaced(good, "\"dmi_board_vendor\": null", "\"dmi_board_vendor\": \"\\udc00\""), ""},
      {"nesting past the bound", deep_array, "at byte 273: nested too deeply"},
      {"trailing garbage", good + "{}", "at byte "},
      {"a device of no kind", replaced(with_device, "\"class_id\": 770", "\"class_id\": 1540"), "devices[0].class_id: "},
      {"a device of another kind", replaced(with_device, "\"kind\": \"gpu\"", "\"kind\": \"network\""), ""},
      {"a device at another address", replaced(with_device, "\"pci_bus\": 59", "\"pci_bus\": 58"), ""},
      {"a device function past 7", replaced(with_device, "\"pci_function\": 0", "\"pci_function\": 8"), ""},
      {"distances of no matrix",
       replaced(good, "  \"devices\"", "  \"distances\": {\"nodes\": [0, 1], \"matrix\": [[10, 20]]},\n  \"devices\""),
       "distances.matrix: not one row a node"},
      {"distances of a node twice",
       replaced(good, "  \"devices\"",
                "  \"distances\": {\"nodes\": [0, 0], \"matrix\": [[10, 20], [20, 10]]},\n  \"devices\""),
       "distances.nodes[1]: a node named twice"},
      {"a dropped kind of no reason",
       replaced(good, "\"dropped_kinds\": []",
                "\"dropped_kinds\": [{\"type\": \"Core\", \"depth\": 0, \"reason\": \"why\", \"cpuset\": \"00000001\","
                " \"other_type\": null, \"other_depth\": 0}]"),
       "dropped_kinds[0].reason: unknown reason"},
      {"a node outside of no number",
       replaced(good, "\"nodes_outside\": []", "\"nodes_outside\": [{\"memory_kB\": 1, \"huge_page_free\": 0}]"),
       "nodes_outside[0]: no member \"os_index\""},
      {"processors on two levels",
       replaced(replaced(replaced(document_of("2"), "\"depth\": 2,\n    \"is_fake\"", "\"depth\": 3,\n    \"is_fake\""),
                         "\"type\": \"Proc\",\n        \"depth\": 1,\n        \"logical_index\": 1,",
                         "\"type\": \"Core\", \"depth\": 1, \"logical_index\": 0, \"os_index\": 0, \"cpuset\": "
                         "\"00000002\", \"cpus\": [1], \"children\": [{\"type\": \"Proc\", \"depth\": 2, "
                         "\"logical_index\": 1,"),
                "\"children\": []\n      }\n    ]", "\"children\": []}]}\n    ]"),
       "the tree does not make one level of processors"},
      {"a node without processors alone",
       replaced(good, "\"cpus\": [0, 1],\n            \"children\": [\n",
                "\"cpus\": [0, 1],\n            \"children\": [{\"type\": \"NUMANode\", \"depth\": 3, "
                "\"logical_index\": 2, \"os_index\": 5, \"cpuset\": \"0\", \"cpus\": [], \"attributes\": "
                "{\"memory_kB\": 1, \"huge_page_free\": 0}, \"children\": []},\n"),
       "root.children[0].children[0]: a NUMA node without processors"},
      {"version 2 without its lists", replaced(good, "  \"nodes_outside\": [],\n", ""), "no member \"nodes_outside\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Context ctx;
    // The same flag as in the check of the device document above, so the device cases run under
    // the conditions in which the unedited text loads.
    plix_topology_set_flags(ctx, PLIX_FLAGS_IO_DEVICES);
    errno = 0;
    EXPECT_EQ(load_document(ctx, c.text), -1);
    EXPECT_EQ(errno, EINVAL);
    const char *error = plix_topology_get_json_error(ctx);
    // An ASSERT_, because the next check builds a std::string from the pointer.
    ASSERT_NE(error, nullptr);
    // rfind with position 0 can match only at the start, which makes this a prefix test. An empty
    // message matches any error, so those cases ask just for a failure with some text.
    EXPECT_EQ(std::string(error).rfind(c.message, 0), 0u) << error;
    EXPECT_TRUE(as_never_loaded(ctx));
    // The context is reusable: the same document fails again, another loads.
    EXPECT_EQ(plix_topology_load(ctx), -1);
    // A good document on the same context replaces the source that failed twice, and its success
    // must clear the old error text.
    ASSERT_EQ(load_document(ctx, good), 0);
    EXPECT_EQ(plix_topology_get_json_error(ctx), nullptr);
    EXPECT_TRUE(loaded_consistently(ctx));
  }
}

} // namespace
