// What the tests of plixbind share: its usage text, plixbind run with
// arguments (and with only the given launcher variables), the machine's
// processors and a command that exists wherever the tests run.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "run_program.h"
#include "tool_environment.h"
#include "topology.h"
#include "tree_builder.h"

using plix_test::ProgramResult;
using plix_test::run_program;
using plix_test::set_text;
using plix_test::tool_path;

const std::string usage_text =
    "Usage: plixbind [options] <cpuset> -- command ...\n"
    "       plixbind [options] --pid <pid> <cpuset>\n"
    "       plixbind --get [--pid <pid>]\n"
    "<cpuset> may also be a location as plixmask takes it: socket:1.core:0-3, dev:mlx5_0\n"
    "Options:\n"
    "   --single\tbind on a single CPU to prevent migration\n"
    "   --strict\trequire strict binding\n"
    "   -v\t\tverbose messages\n"
    "   --rank [TYPE]\tbind on this rank's share of the node, from the launcher\n"
    "   --version\tshow the versions of the tool and of the library\n"
    "   --input FILE\t\tplace by the topology of a JSON document (- for standard input)\n"
    "   --restrict SET\tcut the topology to SET before --rank or a location is placed\n"
    "   --get\t\tprint the current binding instead of binding\n"
    "   --pid <pid>\tbind or print every thread of process <pid> instead of this one\n"
    "   --membind <nodes>\tallocate the command's memory on these NUMA nodes only\n"
    "   --interleave <nodes>\tspread the command's memory page by page over these nodes\n"
    "   --preferred <node>\tallocate the command's memory on this node first\n"
    "   --localalloc\tallocate the command's memory on the node of the thread that touches it\n"
    "   --get-membind\tprint the current memory policy and its nodes instead of binding\n";

inline ProgramResult plixbind(const std::vector<std::string> &args)
{
  return run_program(tool_path("plixbind"), args);
}

// The machine's processors, as the library sees them.
inline plix_cpuset_t machine_set()
{
  plix_topology_t topology;
  EXPECT_EQ(plix_topology_init(&topology), 0);
  EXPECT_EQ(plix_topology_load(topology), 0);
  plix_cpuset_t set = plix_get_top_obj(topology)->cpuset;
  plix_topology_destroy(topology);
  return set;
}

// A command that exists wherever the tests run: plixbind itself.
inline std::vector<std::string> help_command()
{
  return {tool_path("plixbind"), "--help"};
}

inline std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// plixbind with only the given launcher variables set, whatever the test's
// own environment holds.
inline ProgramResult plixbind_in(const std::vector<std::pair<std::string, std::string>> &env,
                                 const std::vector<std::string> &args)
{
  ProgramResult r = run_program(tool_path("plixbind"), args, plix_test::launcher_options(env));
  r.out = plix_test::unix_lines(r.out);
  r.err = plix_test::unix_lines(r.err);
  return r;
}
