// What plixps's jobs share: the process table as the library reads it,
// grouped by process, with the names of each binding, and the entry points
// of the output forms (listing.cpp, json.cpp) and of the check (check.cpp).
#pragma once

#include <topology.h>

#include <string>
#include <string_view>
#include <vector>

namespace plixps {

// One process or thread, with its binding named in the tree's terms.
struct Entry {
  const plix_process_info *info; // owned by the Table
  std::string objects;           // the binding's names ("Core#2 Core#3"), "-" when unknown
};

struct Process {
  Entry self;
  std::vector<Entry> threads;
};

// The records of one plix_get_processes call, released with it.
class Table {
public:
  Table() = default;
  ~Table()
  {
    plix_free_processes(list_, count_);
  }
  Table(const Table &) = delete;
  Table &operator=(const Table &) = delete;

  // Reads the processes (flags as for plix_get_processes) and names their
  // bindings in topology's terms. 0, or -1 with errno.
  int read(plix_topology_t topology, int flags);

  std::vector<Process> processes;

private:
  plix_process_info *list_ = nullptr;
  unsigned count_ = 0;
};

// The highest objects of the tree, caches left out, whose sets together are
// exactly set, in tree order, separated by spaces, in plixinfo's names
// (Core#2, Socket#1, Node#0, P#5, System); processors that the tree lacks
// follow as P#N. Empty for the empty set.
std::string name_set(plix_topology_t topology, const plix_cpuset_t &set);

// An object's name as plixinfo shows it, without its memory.
std::string object_name(plix_obj_t obj);

// The CPU set's text form ("00000008").
std::string set_text(const plix_cpuset_t &set);

// The bytes of a command or name made printable: control characters,
// backslash and bytes that are not well-formed UTF-8 as \xHH, each byte of
// a C1 control character too; well-formed UTF-8 otherwise kept.
std::string escape(std::string_view text);

// Cuts text (from escape) to at most max bytes without splitting an escape
// or a UTF-8 sequence.
std::string_view cut_escaped(std::string_view text, size_t max);

// Which processes are shown and how.
struct Request {
  plix_topology_t topology;
  bool all = false;               // -a: every process, not only those bound to less than the allowed set
  std::vector<int> pids;          // --pid: only these
  std::vector<std::string> names; // --name: only those whose command holds one of these
  bool threads = false;           // -t
  bool cpuset = false;            // --cpuset: the set's text form instead of names
  bool last_cpu = false;          // --last-cpu
  bool memory = false;            // --memory
  // --restrict: the part of the machine the tree was cut to. A process
  // shows by default only when its binding meets the part, and is bound
  // when its binding within the part differs from the allowed set.
  const plix_cpuset_t *part = nullptr;
};

// The processes that request selects, in table order. By default those
// whose binding (or, where threads were read, one of whose threads') differs
// from the allowed set; --pid and --name select among all processes.
std::vector<const Process *> select(const Request &request, const Table &table);

// The output forms and the check: each writes to standard output and
// returns the exit status.
int write_listing(const Request &request, const std::vector<const Process *> &processes);
int write_json(const Request &request, const std::vector<const Process *> &processes);
int write_check(const Request &request, const std::vector<const Process *> &processes);

// The check's findings, one line each without the line end (check.cpp).
std::vector<std::string> findings(plix_topology_t topology, const std::vector<const Process *> &processes);

} // namespace plixps
