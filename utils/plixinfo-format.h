// What plixinfo's output formats share. Each format is a file of its own,
// plixinfo-<format>.cpp, with its entry point declared here and one row in
// the table of formats in plixinfo.cpp.
#pragma once

#include <topology.h>
#include <topology/cpuset.h>

#include <string>

namespace plixinfo {

// What a format is asked to write.
struct Request {
  plix_topology_t topology; // loaded
  plix_obj_t root;          // its top object
  bool verbose;             // -v: verbose object texts
  const char *path;         // the value of the format's option ("-" for standard output), or null
};

// Writes the topology in one format, and its own messages on standard error.
// Returns the exit status.
using Writer = int (*)(const Request &request);

int write_text(const Request &request); // plixinfo-text.cpp
int write_svg(const Request &request);  // plixinfo-svg.cpp

// The lines that follow the tree, each ending in a newline: the NUMA nodes
// without processors that stand outside it, and with -v every kind of object
// that the load left out and why (plixinfo-notes.cpp).
std::string notes(const Request &request);

// The object text as plix_obj_snprintf writes it (index prefix "#"), however
// long it is.
inline std::string object_text(plix_obj_t obj, bool verbose)
{
  char small[128];
  const int len = plix_obj_snprintf(small, sizeof small, nullptr, obj, "#", verbose ? 1 : 0);
  if (len < static_cast<int>(sizeof small))
    return small;
  std::string text(static_cast<size_t>(len) + 1, '\0');
  plix_obj_snprintf(text.data(), text.size(), nullptr, obj, "#", verbose ? 1 : 0);
  text.resize(static_cast<size_t>(len));
  return text;
}

// A CPU set in its text form.
inline std::string set_text(const plix_cpuset_t &set)
{
  char text[PLIX_CPUSET_STRING_LENGTH + 1];
  plix_cpuset_snprintf(text, sizeof text, &set);
  return text;
}

} // namespace plixinfo
