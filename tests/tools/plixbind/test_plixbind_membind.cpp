// plixbind's memory options: the policy a command starts with, read back by
// a peer tool (numactl --show) and by the kernel's own report of it
// (/proc/self/numa_maps); refusals reported as a refused CPU binding is;
// --get-membind of this process and of another; and, in-process, the texts
// the module reads and writes.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "plixbind/membind.h"
#include "run_program.h"
#include "tree_builder.h"

using plix_test::Context;
using plix_test::cpu_list;
using plix_test::ProgramResult;
using plix_test::run_program;
using plix_test::tool_path;

namespace {

ProgramResult plixbind(const std::vector<std::string> &args)
{
  // The arguments go as a list, one element each, so an empty string stays an argument of its own,
  // which MalformedNodeLists needs for its "" case.
  return run_program(tool_path("plixbind"), args);
}

// Whether node `node` is one this process may place memory on.
bool node_allowed(unsigned node)
{
  // A failed load is recorded as a test failure but does not stop the function, since EXPECT only
  // notes it.
  Context ctx;
  EXPECT_EQ(plix_topology_load(ctx), 0);
  plix_nodeset_t nodes;
  plix_topology_get_allowed_nodeset(ctx, &nodes);
  // An empty set is read as node 0 alone: with no nodes reported, node_allowed(0) is true and
  // node_allowed(1) is false.
  return plix_cpuset_isset(&nodes, node) || (node == 0 && plix_cpuset_iszero(&nodes));
}

bool have_numactl()
{
#ifdef _WIN32
  return false;
#else
  // Running the tool, instead of looking for its file, also rules out a numactl that is present
  // but fails here.
  return run_program("numactl", {"--show"}).status == 0;
#endif
}

// The line of numactl --show that starts with key, without its end of line.
std::string show_line(const std::string &out, const std::string &key)
{
  // The newline before key ties the match to the start of a line, so a search for "bind:" does not
  // stop inside "membind:".
  const size_t at = out.find("\n" + key);
  // The first line has no newline before it and is tried on its own, giving 0. Otherwise the start
  // is one past the newline found, or npos when no line has the key.
  const size_t start = out.rfind(key, 0) == 0 ? 0 : at == std::string::npos ? at : at + 1;
  if (start == std::string::npos)
    return "";
  // On a last line without a newline, find gives npos; the length is then far too large and substr
  // cuts it at the end of the text.
  std::string line = out.substr(start, out.find('\n', start) - start);
  // Spaces that end the line are dropped, so "membind: 0 " compares equal to the expected
  // "membind: 0".
  while (!line.empty() && line.back() == ' ')
    line.pop_back();
  return line;
}

TEST(PlixbindMembind, ReadBackByNumactl)
{
  if (!have_numactl())
    GTEST_SKIP() << "numactl is not installed";
  if (!node_allowed(0))
    GTEST_SKIP() << "node 0 is not this process's";
  struct Case {
    std::vector<std::string> options;
    const char *policy;
    // A whole expected line, not always the membind one: its key may also be "preferred:" or
    // "physcpubind:".
    const char *membind;
  } cases[] = {
      {{"--membind", "0"}, "policy: bind", "membind: 0"},
      {{"--interleave", "0"}, "policy: interleave", "membind: 0"},
      {{"--preferred", "0"}, "policy: preferred", "preferred: 0"},
      {{"--localalloc"}, "policy: default", "preferred:"},
      {{"--membind", "node:0"}, "policy: bind", "membind: 0"},
      {{"0x1", "--membind", "0"}, "policy: bind", "physcpubind: 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options[0] + (c.options.size() > 1 ? " " + c.options[1] : ""));
    std::vector<std::string> args = c.options;
    // Everything after "--" is the command, so numactl reports the policy it inherited at its
    // start.
    args.insert(args.end(), {"--", "numactl", "--show"});
    ProgramResult r = plixbind(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(show_line(r.out, "policy:"), c.policy) << r.out;
    // The key is the expected line up to and including its colon: in "physcpubind: 0" the colon is
    // at 11, so the first 12 characters, "physcpubind:", are looked up.
    const std::string key = std::string(c.membind).substr(0, std::string(c.membind).find(':') + 1);
    EXPECT_EQ(show_line(r.out, key), c.membind) << r.out;
  }
}

// The best node near the command's processors, on this machine: where it
// has one node, that node whatever figures the system gives.
TEST(PlixbindMembind, BestNodeOnThisMachine)
{
  if (!have_numactl())
    GTEST_SKIP() << "numactl is not installed";
  Context ctx;
  ASSERT_EQ(plix_topology_load(ctx), 0);
  plix_nodeset_t allowed;
  plix_topology_get_allowed_nodeset(ctx, &allowed);
  // Stricter than node_allowed(0): the allowed set must be exactly node 0, because with a second
  // node the best one would depend on the machine's figures.
  if (cpu_list(allowed) != "0")
    GTEST_SKIP() << "the expected node is that of a machine of one node";
  for (const char *attr : {"best:latency", "best:bandwidth", "best:capacity"})
    for (const char *option : {"--membind", "--interleave"}) {
      SCOPED_TRACE(std::string(option) + " " + attr);
      ProgramResult r = plixbind({option, attr, "--", "numactl", "--show"});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(show_line(r.out, "membind:"), "membind: 0") << r.out;
    }
  // The processor set comes after the memory option here, yet its message is expected first, since
  // the choice of node is made for that set.
  ProgramResult r = plixbind({"-v", "--membind", "best:capacity", "0x1", "--", "numactl", "--show"});
  ASSERT_EQ(r.status, 0) << r.err;
  // rfind from position 0 asks whether the text starts so. The expected part ends at the open
  // parenthesis, because what follows is not compared.
  EXPECT_EQ(
      r.err.rfind("Will bind on cpu set 00000001\nChose node 0 for best:capacity of cpu set 00000001 (", 0),
      0u)
      << r.err;
  EXPECT_EQ(show_line(r.out, "membind:"), "membind: 0") << r.out;
}

TEST(PlixbindMembind, ReadBackByTheKernel)
{
#ifdef _WIN32
  GTEST_SKIP() << "numa_maps is Linux's";
#else
  if (!node_allowed(0))
    GTEST_SKIP() << "node 0 is not this process's";
  struct Case {
    const char *option;
    // The spaces on both sides make the match a whole field: " bind:0 " is not found in a line
    // with "bind:0-1 ".
    const char *shown;
  } cases[] = {
      {"--membind", " bind:0 "},
      {"--interleave", " interleave:0 "},
      {"--preferred", " prefer:0 "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.option);
    ProgramResult r = plixbind({c.option, "0", "--", "cat", "/proc/self/numa_maps"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the line of the stack mapping is checked; the other mappings of cat are left aside.
    const size_t stack = r.out.find(" stack");
    ASSERT_NE(stack, std::string::npos) << r.out;
    // Goes back to the newline before the match. If the stack is on the first line, rfind gives
    // npos, and npos + 1 wraps to 0, the start of the text.
    const size_t line = r.out.rfind('\n', stack) + 1;
    // The + 1 keeps the space in front of "stack", which the closing space of c.shown needs when
    // the policy is the field just before it.
    EXPECT_NE(r.out.substr(line, stack - line + 1).find(c.shown), std::string::npos) << r.out;
  }
#endif
}

// A policy that cannot be set: the message, and the command starts without
// it; with --strict, status 1 and nothing starts.
TEST(PlixbindMembind, Refusals)
{
  // Node 1 is refused only where this process may not use it, so that case is left out on a
  // machine that allows it. The node:7 and socket:9 cases always run and count on a machine
  // without those objects.
  const bool one_is_outside = !node_allowed(1);
  struct Case {
    std::vector<std::string> options;
    // The message repeats the list as it was typed, "node:7" and not a number, as the text names
    // no node here.
    const char *message;
  } cases[] = {
      {{"--membind", "1"}, "plix_set_membind bind 1 failed (errno 22 Invalid argument)\n"},
      {{"--membind", "node:7"}, "plix_set_membind bind node:7 failed (errno 22 Invalid argument)\n"},
      {{"--interleave", "socket:9"},
       "plix_set_membind interleave socket:9 failed (errno 22 Invalid argument)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    if (c.options[1] == "1" && !one_is_outside)
      continue;
    for (bool strict : {false, true}) {
      std::vector<std::string> args = c.options;
      if (strict)
        args.insert(args.begin(), "--strict");
      // The command is plixbind --version because it prints a line: standard output then tells
      // whether the command started.
      args.insert(args.end(), {"--", tool_path("plixbind"), "--version"});
      ProgramResult r = plixbind(args);
      EXPECT_EQ(r.err, c.message);
      EXPECT_EQ(r.status, strict ? 1 : 0);
      // Output must be empty exactly when strict is set. Without it the version line appears and
      // the status is 0, although the same message was printed.
      EXPECT_EQ(r.out.empty(), strict) << r.out;
    }
  }
}

// A list that does not parse is a usage error of every memory option, with
// or without --strict: the message names it, and nothing starts.
TEST(PlixbindMembind, MalformedNodeLists)
{
  // "1024" is one past the highest node number, 1023, and the twenty nines overflow 64 bits. "-1"
  // must be taken as the option's value and not as another option, and "0x1" is a processor mask,
  // not a list.
  const char *lists[] = {
      "abc", "0,,1", "0-", "-1", "1024", "99999999999999999999", "", "3-1", "0,", ",0", "0x1",
      // The nodes by what they are, with a word or number that is none.
      "best:", "best:speed", "best:latency,1", "tier:", "tier:x", "tier:-1", "tier:99999999999"};
  for (const char *option : {"--membind", "--interleave", "--preferred"})
    for (const char *list : lists)
      for (bool strict : {false, true}) {
        SCOPED_TRACE(std::string(option) + " \"" + list + "\"" + (strict ? " --strict" : ""));
        std::vector<std::string> args = {option, list, "--", tool_path("plixbind"), "--version"};
        if (strict)
          args.insert(args.begin(), "--strict");
        ProgramResult r = plixbind(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The message must open the error output and quote the list unchanged, even when it is
        // empty; the usage text comes after it.
        const std::string message = std::string("invalid node list \"") + list + "\" for " + option + "\n";
        EXPECT_EQ(r.err.rfind(message, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("Usage: plixbind"), std::string::npos);
      }
}

TEST(PlixbindMembind, OptionsThatCannotGoTogether)
{
  // Each case is refused while the command line is read, so "--pid 1" never touches process 1. A
  // policy given twice is refused even when both are the same.
  struct Case {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{"--membind", "0", "--interleave", "0"}, "more than one memory policy\n"},
      {{"--localalloc", "--localalloc"}, "more than one memory policy\n"},
      {{"--membind"}, "--membind needs an argument\n"},
      {{"--get-membind", "0x1"}, "--get-membind takes no cpuset nor memory policy\n"},
      {{"--get-membind", "--localalloc"}, "--get-membind takes no cpuset nor memory policy\n"},
      {{"--get-membind", "--get"}, "--get-membind takes no cpuset nor memory policy\n"},
      {{"--get-membind", "--", "true"}, "--get-membind starts no command\n"},
      {{"--pid", "1", "--membind", "0", "0x1"}, "--pid takes no memory policy\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    ProgramResult r = plixbind(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Usage: plixbind"), std::string::npos);
  }
}

TEST(PlixbindMembind, GetMembind)
{
  if (!node_allowed(0))
    GTEST_SKIP() << "node 0 is not this process's";
  // plixbind is used twice in each case: the outer run sets the policy, and the inner one, started
  // as its command, prints the policy it inherited.
  const std::string get = tool_path("plixbind");
  struct Case {
    std::vector<std::string> args;
    const char *out;
  } cases[] = {
      {{"--membind", "0", "--", get, "--get-membind"}, "bind 0\n"},
      {{"--interleave", "socket:0", "--", get, "--get-membind"}, "interleave 0\n"},
      {{"--preferred", "0", "--", get, "--get-membind"}, "preferred 0\n"},
      {{"--localalloc", "--", get, "--get-membind"}, "default 0\n"},
  };
#ifdef _WIN32
  GTEST_SKIP() << "Windows sets no memory policy";
#endif
  Context ctx;
  ASSERT_EQ(plix_topology_load(ctx), 0);
  plix_nodeset_t allowed;
  plix_topology_get_allowed_nodeset(ctx, &allowed);
  // On a machine of more nodes, "socket:0" could stand for several of them and the default policy
  // would list all that are allowed, so the expected "0" would not hold.
  if (cpu_list(allowed) != "0")
    GTEST_SKIP() << "the expected texts are those of a machine of one node";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.out);
    ProgramResult r = plixbind(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
  }
}

// Another process's policy, from its numa_maps.
TEST(PlixbindMembind, GetMembindOfAnotherProcess)
{
#ifdef _WIN32
  ProgramResult r = plixbind({"--get-membind", "--pid", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plix_get_membind on process 1 failed (errno 40 Function not implemented)\n");
#else
  if (!node_allowed(0))
    GTEST_SKIP() << "node 0 is not this process's";
  for (const char *policy : {"--interleave", "--membind"}) {
    SCOPED_TRACE(policy);
    const std::string tool = tool_path("plixbind");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // plixbind and then sleep take over this process in turn, so the child's number stays valid
      // for --pid and for the kill below. execl returns only on failure, and _exit then leaves
      // without running the test program's exit handlers in the copy.
      execl(tool.c_str(), tool.c_str(), policy, "0", "--", "sleep", "30", (char *)nullptr);
      _exit(127);
    }
    // Until the command has started, the process is still plixbind.
    ProgramResult r;
    // Up to 200 tries with pauses of 10 ms, about 2 seconds of waiting in all. If the policy never
    // shows, r keeps the last answer and the checks after the loop fail with it.
    for (int attempt = 0; attempt < 200; attempt++) {
      r = plixbind({"--get-membind", "--pid", std::to_string(child)});
      // policy is a char pointer, so it is compared through std::string to compare the text and
      // not the address.
      if (r.out == std::string(policy == std::string("--membind") ? "bind" : "interleave") + " 0\n")
        break;
      usleep(10000);
    }
    // The child is ended and reaped before the results are checked, so a failed check leaves no
    // sleep behind.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(policy == std::string("--membind") ? "bind" : "interleave") + " 0\n");
  }
  // The number is above the largest process id Linux can give out, 4194304, so no such process can
  // exist.
  ProgramResult r = plixbind({"--get-membind", "--pid", "999999999"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plix_get_membind on process 999999999 failed (errno 3 No such process)\n");
#endif
}

TEST(PlixbindMembindModule, NumaMapsPolicies)
{
  // The answer expected for texts that name no nodes: "default", "local" and "prefer=relative"
  // give all of 0-3.
  const plix_nodeset_t allowed = plix_test::cpus({0, 1, 2, 3});
  // The policy must match as a whole word, so "binding:0" is refused. A flag after "=" is skipped,
  // as in "bind=static:2", and two names contain a space, so cutting the text at its first space
  // would break them. "bind" without nodes is refused, and so is "local" with them.
  struct Case {
    const char *text;
    bool parsed;
    plix_membind_policy_t policy;
    const char *nodes;
  } cases[] = {
      {"default file=/bin/cat mapped=3", true, PLIX_MEMBIND_DEFAULT, "0-3"},
      {"bind:0-1 stack anon=3", true, PLIX_MEMBIND_BIND, "0-1"},
      {"bind=static:2 heap", true, PLIX_MEMBIND_BIND, "2"},
      {"interleave:0,2 anon=1", true, PLIX_MEMBIND_INTERLEAVE, "0,2"},
      {"weighted interleave:1-3 anon=1", true, PLIX_MEMBIND_INTERLEAVE, "1-3"},
      {"prefer:1 anon=1", true, PLIX_MEMBIND_PREFERRED, "1"},
      {"prefer (many):1-2 anon=1", true, PLIX_MEMBIND_PREFERRED, "1-2"},
      {"prefer=relative anon=1", true, PLIX_MEMBIND_DEFAULT, "0-3"},
      {"local stack", true, PLIX_MEMBIND_DEFAULT, "0-3"},
      {"local:0", false, PLIX_MEMBIND_DEFAULT, ""},
      {"bind", false, PLIX_MEMBIND_DEFAULT, ""},
      {"bind:", false, PLIX_MEMBIND_DEFAULT, ""},
      {"bind:1024", false, PLIX_MEMBIND_DEFAULT, ""},
      {"bind:5-2", false, PLIX_MEMBIND_DEFAULT, ""},
      {"binding:0", false, PLIX_MEMBIND_DEFAULT, ""},
      {"", false, PLIX_MEMBIND_DEFAULT, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    plix_membind_policy_t policy = PLIX_MEMBIND_DEFAULT;
    plix_nodeset_t nodes;
    plix_cpuset_zero(&nodes);
    ASSERT_EQ(plixbind_membind::parse_numa_maps_policy(c.text, allowed, &policy, &nodes), c.parsed);
    // For a refused text the policy and nodes are not looked at, so the entries in the table are
    // only fillers.
    if (!c.parsed)
      continue;
    EXPECT_EQ(policy, c.policy);
    EXPECT_EQ(cpu_list(nodes), c.nodes);
  }
}

TEST(PlixbindMembindModule, NodeTextsBothWays)
{
  Context ctx;
  // A made-up machine keeps the results the same everywhere. Two sockets of two nodes give nodes 0
  // and 1 to socket 0 and nodes 2 and 3 to socket 1; core 1 of socket 0 is the second core of node
  // 0, hence "0" for "socket:0.core:1".
  ASSERT_EQ(plix_topology_set_synthetic(ctx, "socket:2 node:2 core:2 proc:1"), 0);
  ASSERT_EQ(plix_topology_load(ctx), 0);
  struct Case {
    const char *text;
    // Tells only whether the text is well formed. "1023" parses though the machine has four nodes,
    // and "node:9" parses to an empty set.
    bool parsed;
    const char *nodes;
  } cases[] = {
      {"0", true, "0"},      {"0,2-3", true, "0,2-3"},  {"1023", true, "1023"},
      {"node:1", true, "1"}, {"socket:1", true, "2-3"}, {"socket:0.core:1", true, "0"},
      {"node:9", true, ""},  {"1024", false, ""},       {"0,", false, ""},
      {",0", false, ""},     {"3-1", false, ""},        {"0-", false, ""},
      {"a", false, ""},      {"", false, ""},           {"99999999999999999999", false, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    plix_nodeset_t nodes;
    ASSERT_EQ(plixbind_membind::parse_nodes(ctx, c.text, &nodes), c.parsed);
    if (c.parsed) {
      EXPECT_EQ(cpu_list(nodes), c.nodes);
    }
  }
  struct Shown {
    plix_membind_policy_t policy;
    plix_nodeset_t nodes;
    const char *text;
  } shown[] = {
      {PLIX_MEMBIND_BIND, plix_test::cpus({0, 2, 3}), "bind 0,2-3"},
      {PLIX_MEMBIND_INTERLEAVE, plix_test::cpu_range(0, 1023), "interleave 0-1023"},
      {PLIX_MEMBIND_PREFERRED, plix_test::cpus({1023}), "preferred 1023"},
      {PLIX_MEMBIND_DEFAULT, plix_test::cpus({}), "default"},
  };
  for (const Shown &s : shown) {
    char text[plixbind_membind::kPolicyTextMax];
    plixbind_membind::format_policy(text, sizeof text, s.policy, s.nodes);
    EXPECT_EQ(std::string(text), s.text);
  }
  // Every other node: the longest list there is.
  plix_nodeset_t every_other;
  // No two of these 512 nodes are neighbours, so no range can shorten the list: 1493 digits and
  // 511 commas, 2009 characters with "bind " in front.
  plix_cpuset_zero(&every_other);
  for (unsigned node = 0; node < PLIX_CPUSET_MAX_CPUS; node += 2)
    plix_cpuset_set(&every_other, node);
  char text[plixbind_membind::kPolicyTextMax];
  plixbind_membind::format_policy(text, sizeof text, PLIX_MEMBIND_BIND, every_other);
  // The last two numbers are there only if kPolicyTextMax leaves room for the whole text.
  EXPECT_TRUE(std::string(text).ends_with(",1020,1022")) << text;
  // Eight bytes hold seven characters and the closing zero, so the text is cut to "bind 0," and
  // still ends properly.
  char small[8];
  plixbind_membind::format_policy(small, sizeof small, PLIX_MEMBIND_BIND, every_other);
  EXPECT_EQ(std::string(small), "bind 0,");
}

} // namespace
