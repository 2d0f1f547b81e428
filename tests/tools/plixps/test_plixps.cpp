// plixps as a user runs it on a process table below an fsys root, which
// says every fact: the names of bindings, the columns, the selection, the
// JSON document against its schema, the check and its status, garbage
// files; and the printable form of commands, in-process.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json.h"
#include "plixps/table.h"
#include "read_file.h"
#include "run_program.h"
#include "sysfs_fixture.h"

using plix_test::Json;
using plix_test::JsonSchema;
using plix_test::parse_json;
using plix_test::ProgramResult;
using plix_test::read_file;
using plix_test::run_tool;

namespace {

TEST(PlixpsEscape, CommandsBecomePrintable)
{
  const struct {
    std::string raw, shown;
  } cases[] = {
      {"sleep 60", "sleep 60"},
      {"a\tb\nc", "a\\x09b\\x0ac"},
      {"x\x1b[31m", "x\\x1b[31m"},
      {"del\x7f", "del\\x7f"},
      {"C:\\dir", "C:\\x5cdir"},                                // backslash too, so the text reads back
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"}, // well-formed UTF-8 kept
      {"\xff\xfe", "\\xff\\xfe"},
      {"\xc3", "\\xc3"},                   // cut sequence
      {"\xc0\x80", "\\xc0\\x80"},          // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"}, // surrogate
      {"\xc2\x85", "\\xc2\\x85"},          // a C1 control
      {std::string("a\0b", 3), "a\\x00b"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(plixps::escape(c.raw), c.shown);
  }
  // Cuts keep escapes and sequences whole.
  EXPECT_EQ(plixps::cut_escaped("ab\\x09cd", 4), "ab");
  EXPECT_EQ(plixps::cut_escaped("ab\\x09cd", 6), "ab\\x09");
  EXPECT_EQ(plixps::cut_escaped("ab\xc3\xa9", 3), "ab");
  EXPECT_EQ(plixps::cut_escaped("abc", 5), "abc");
}

TEST(Plixps, OptionsAndRefusals)
{
  ProgramResult r = run_tool("plixps", {"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Usage: plixps [options]\n", 0), 0u) << r.out;
  EXPECT_EQ(run_tool("plixps", {"-h"}).out, r.out);
  r = run_tool("plixps", {"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("plixps ", 0), 0u) << r.out;
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{"--bogus"},
                                             {"--pid"},
                                             {"--pid", "x"},
                                             {"--pid", "0"},
                                             {"--pid", "99999999999"},
                                             {"--name"},
                                             {"extra"},
                                             {"--fsys-root"},
                                             {"--input", "topology.json"},
                                             {"--synthetic", "2"}}) {
    SCOPED_TRACE(args[0]);
    r = run_tool("plixps", args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(r.err.empty());
  }
}

#ifndef _WIN32

// Two sockets of two cores of two threads, a node a socket, and a made-up
// process table. The cores are numbered within their socket, as the kernel
// does: Core#0 {0,1}, Core#1 {2,3}, then Core#0 {4,5}, Core#1 {6,7}.
class PlixpsTable : public ::testing::Test {
protected:
  static plix_test::MachineShape shape()
  {
    plix_test::MachineShape s;
    s.sockets = 2;
    s.cores = 2;
    s.threads = 2;
    s.numa_nodes = 2;
    s.caches = {{1, plix_test::CacheType::Data, 32, 1}, {3, plix_test::CacheType::Unified, 8192, 0}};
    return s;
  }

  PlixpsTable() : fixture_(shape())
  {
    add("100", "server", "0-1", "1",
        std::string("server\0--port\0"
                    "80\0",
                    18));
    fixture_.write("proc/100/numa_maps",
                   "7f00 default N0=10 N1=20\n7f01 bind:1 anon=10 N1=10 kernelpagesize_kB=4\n");
    add("101", "db", "0-3", "2", std::string("db\0", 3));
    fixture_.write("proc/101/numa_maps", "7f00 default N0=40\n");
    add("102", "pinned", "2", "2", std::string("pinned\0", 7));
    add("103", "init", "0-7", "5", std::string("/sbin/init\0", 11));
    add("104", "stray", "3,8", "3", std::string("stray\0", 6));
    add("105", "odd", "2-5", "4", std::string("a\tb\nc\xff\0x\0", 10));
    add("106", "kworker/0:1", "0", "0", "");
    add("107", "twin", "2-3", "garbage", std::string("twin\0", 5));
    fixture_.write("proc/107/numa_maps", "garbage line\nN0=x\n");
    // 109: bound to the whole machine, a thread bound apart and one beside it.
    add("109", "pool", "0-7", "0", std::string("pool\0", 5));
    task("109", "109", "pool", "0-7", "0");
    task("109", "110", "a\tthread", "6", "6");
    task("109", "111", "helper", "6-7", "7");
    add("112", "neighbour", "7", "7", std::string("neighbour\0", 10));
    // 113: a status whose line is garbage, and a stat cut short.
    add("113", "broken", "", "", std::string("broken\0", 7));
    fixture_.write("proc/113/status", "Cpus_allowed_list:\t1-0\n");
    fixture_.write("proc/113/stat", "113 (broken) S 1");
    // 114: a command far past a line.
    add("114", "long", "4", "4", std::string(3000, '\x01') + std::string(1, '\0'));
  }

  void add(const std::string &pid, const std::string &comm, const std::string &cpus, const std::string &cpu,
           const std::string &cmdline)
  {
    const std::string dir = "proc/" + pid + "/";
    fixture_.write(dir + "cmdline", cmdline);
    fixture_.write(dir + "comm", comm + "\n");
    fixture_.write(dir + "status", "Name:\t" + comm + "\nCpus_allowed_list:\t" + cpus + "\n");
    fixture_.write(dir + "stat", stat(pid, comm, cpu));
  }
  void task(const std::string &pid, const std::string &tid, const std::string &comm, const std::string &cpus,
            const std::string &cpu)
  {
    const std::string dir = "proc/" + pid + "/task/" + tid + "/";
    fixture_.write(dir + "comm", comm + "\n");
    fixture_.write(dir + "status", "Cpus_allowed_list:\t" + cpus + "\n");
    fixture_.write(dir + "stat", stat(tid, comm, cpu));
  }
  static std::string stat(const std::string &pid, const std::string &comm, const std::string &cpu)
  {
    std::string line = pid + " (" + comm + ") S";
    for (int field = 4; field < 39; field++)
      line += " 1";
    return line + " " + cpu + " 0 0\n";
  }

  ProgramResult plixps(std::vector<std::string> args)
  {
    args.insert(args.begin(), {"--fsys-root", fixture_.root()});
    return run_tool("plixps", args);
  }

  plix_test::SysfsFixture fixture_;
};

TEST_F(PlixpsTable, ListsTheBoundProcesses)
{
  ProgramResult r = plixps({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "100\tCore#0\tserver --port 80\n"
                   "101\tNode#0\tdb\n"
                   "102\tP#2\tpinned\n"
                   "104\tP#3 P#8\tstray\n"
                   "105\tCore#1 Core#0\ta\\x09b\\x0ac\\xff x\n"
                   "106\tP#0\t[kworker/0:1]\n"
                   "107\tCore#1\ttwin\n"
                   "112\tP#7\tneighbour\n" +
                       r.out.substr(r.out.find("114\t")));
  // The long command is cut to a line of 4096 bytes, its escapes whole.
  const std::string last = r.out.substr(r.out.find("114\t"));
  EXPECT_LE(last.size(), 4096u);
  EXPECT_GE(last.size(), 4093u);
  EXPECT_EQ(last.rfind("114\tP#4\t\\x01\\x01", 0), 0u);
  EXPECT_EQ(last.substr(last.size() - 5), "\\x01\n");

  r = plixps({"-a", "--cpuset", "--pid", "100", "--pid", "103", "--pid", "999"});
  EXPECT_EQ(r.out, "100\t00000003\tserver --port 80\n"
                   "103\t000000ff\t/sbin/init\n");
  r = plixps({"-a", "--name", "init", "--name", "stra", "--last-cpu", "--memory"});
  EXPECT_EQ(r.out, "103\tSystem\tP#5\t-\t/sbin/init\n"
                   "104\tP#3 P#8\tP#3\t-\tstray\n");
  r = plixps({"--last-cpu", "--memory", "--pid", "100", "--pid", "101", "--pid", "107", "--pid", "113"});
  EXPECT_EQ(r.out, "100\tCore#0\tP#1\tN0=10 N1=30\tserver --port 80\n"
                   "101\tNode#0\tP#2\tN0=40\tdb\n"
                   "107\tCore#1\t-\t-\ttwin\n"
                   "113\t-\t-\t-\tbroken\n");
  // With threads, a process shows when one of its threads is bound apart.
  r = plixps({"-t", "--last-cpu", "--name", "pool"});
  EXPECT_EQ(r.out, "109\tSystem\tP#0\tpool\n"
                   "  109\tSystem\tP#0\tpool\n"
                   "  110\tP#6\tP#6\ta\\x09thread\n"
                   "  111\tCore#1\tP#7\thelper\n");
  EXPECT_EQ(plixps({"-t"}).out.find("109\t"), plixps({"-t"}).out.find("109\tSystem\tpool\n"));
  EXPECT_EQ(plixps({}).out.find("109\t"), std::string::npos);
  // The whole machine: the same names.
  EXPECT_EQ(plixps({"--whole-system", "--pid", "105"}).out, "105\tCore#1 Core#0\ta\\x09b\\x0ac\\xff x\n");
  // A binding the status does not tell shows with --pid, not by default.
  EXPECT_EQ(plixps({"--pid", "113"}).out, "113\t-\tbroken\n");
}

// Restricted to socket 1 (processors 4-7), a binding is named in the part's
// terms, with the processors the part lacks as P#N; by default a process
// shows when its binding meets the part and, within it, differs from it.
TEST_F(PlixpsTable, RestrictedToPartOfTheMachine)
{
  ProgramResult r = plixps({"--restrict", "socket:1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("114\t")), "105\tCore#0 P#2 P#3\ta\\x09b\\x0ac\\xff x\n"
                                                  "112\tP#7\tneighbour\n");
  EXPECT_EQ(r.out.substr(r.out.find("114\t"), 12), "114\tP#4\t\\x01");
  EXPECT_EQ(plixps({"--restrict", "4-7", "--cpuset", "--pid", "101", "--pid", "103"}).out,
            "101\t0000000f\tdb\n103\t000000ff\t/sbin/init\n");
  EXPECT_EQ(plixps({"--restrict", "socket:1", "--pid", "103"}).out,
            "103\tSystem P#0 P#1 P#2 P#3\t/sbin/init\n");
  r = plixps({"--restrict", "socket:7"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "plixps: --restrict socket:7 selects no processor\n");
}

TEST_F(PlixpsTable, ChecksWhatIsMisplaced)
{
  ProgramResult r = plixps({"--check", "-a"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "overlap: 102 107 share Core#1\n"
                   "overlap: 109 112 share Core#1\n"
                   "remote memory: 100 has 75% of its pages on nodes 1 away from its binding on node 0\n"
                   "outside allowed: 104 bound to P#8 outside the allowed set\n");
  // The same among the processes selected by default; nothing among others.
  EXPECT_EQ(plixps({"--check"}).out, r.out);
  r = plixps({"--check", "--pid", "101", "--pid", "112", "--pid", "105"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

TEST_F(PlixpsTable, JsonFollowsItsSchema)
{
  JsonSchema schema;
  std::string error;
  ASSERT_TRUE(
      schema.load(read_file(std::string(PLIX_TEST_SOURCE_DIR) + "/../docs/plixps.schema.json"), &error))
      << error;
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"--json"}, {"--json", "-a", "-t", "--last-cpu", "--memory"}, {"--json", "--pid", "999"}}) {
    ProgramResult r = plixps(args);
    EXPECT_EQ(r.status, 0);
    Json doc;
    ASSERT_TRUE(parse_json(r.out, &doc, &error)) << error << "\n" << r.out;
    EXPECT_TRUE(schema.validate(doc, &error)) << error;
    // Commands are printable: no control character even once decoded.
    for (const Json &process : doc.items)
      for (unsigned char c : process.find("command")->text)
        EXPECT_TRUE(c >= 0x20 && c != 0x7f) << process.find("pid")->integer;
  }
  ProgramResult r = plixps({"--json", "-t", "--pid", "100", "--pid", "105", "--pid", "109"});
  Json doc;
  ASSERT_TRUE(parse_json(r.out, &doc, &error)) << error;
  ASSERT_EQ(doc.items.size(), 3u);
  const Json &server = doc.items[0];
  EXPECT_EQ(server.find("pid")->integer, 100);
  EXPECT_EQ(server.find("binding")->text, "00000003");
  EXPECT_EQ(server.find("objects")->items[0].text, "Core#0");
  EXPECT_EQ(server.find("last_cpu")->integer, 1);
  EXPECT_EQ(server.find("memory")->find("1")->integer, 30);
  EXPECT_EQ(doc.items[1].find("command")->text, "a\\x09b\\x0ac\\xff x");
  EXPECT_EQ(doc.items[1].find("objects")->items.size(), 2u);
  const Json &threads = *doc.items[2].find("threads");
  ASSERT_EQ(threads.items.size(), 3u);
  EXPECT_EQ(threads.items[1].find("pid")->integer, 110);
  EXPECT_EQ(threads.items[1].find("command")->text, "a\\x09thread");
  EXPECT_TRUE(threads.items[1].find("memory")->is(Json::Kind::kNull));
}

TEST_F(PlixpsTable, NoProcessTable)
{
  fixture_.remove("proc");
  fixture_.write("proc/meminfo", "MemTotal:        8388608 kB\n");
  fixture_.write("proc/cpuinfo", "");
  ProgramResult r = plixps({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  fixture_.remove("proc");
  r = plixps({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("cannot read the processes below ", 0), 0u) << r.err;
}

#else

// Windows: the processes of the system's snapshot, this one among them.
TEST(PlixpsWindows, ListsTheSnapshot)
{
  ProgramResult r = run_tool("plixps", {"-a", "--last-cpu", "--memory", "-t"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("plixps.exe"), std::string::npos) << r.out;
  r = run_tool("plixps", {"--json", "-a"});
  EXPECT_EQ(r.status, 0) << r.err;
  Json doc;
  std::string error;
  EXPECT_TRUE(parse_json(r.out, &doc, &error)) << error;
  JsonSchema schema;
  ASSERT_TRUE(
      schema.load(read_file(std::string(PLIX_TEST_SOURCE_DIR) + "/../docs/plixps.schema.json"), &error))
      << error;
  EXPECT_TRUE(schema.validate(doc, &error)) << error;
  r = run_tool("plixps", {"--check"});
  EXPECT_NE(r.status, 1) << r.err;
}

#endif

} // namespace
