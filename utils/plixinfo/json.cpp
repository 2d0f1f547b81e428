// plixinfo --json: the library's JSON document of the topology
// (plix_topology_export_json), and the notes about what the tree leaves out
// on standard error, as beside a drawing.
#include <topology.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "plixinfo/format.h"
#include "common/tool.h"

namespace plixinfo {

std::string json_document(plix_topology_t topology)
{
  char *buffer = nullptr;
  size_t length = 0;
  if (plix_topology_export_json(topology, 0, &buffer, &length) < 0)
    return {};
  std::string text(buffer, length);
  plix_free_buffer(buffer);
  return text;
}

int write_json(const Request &request)
{
  char *buffer = nullptr;
  size_t length = 0;
  if (plix_topology_export_json(request.topology, 0, &buffer, &length) < 0) {
    std::fprintf(stderr, "plixinfo: cannot write the document: %s\n", std::strerror(errno));
    return 1;
  }
  const int error = tool::write(stdout, std::string_view(buffer, length));
  plix_free_buffer(buffer);
  const int status = tool::finish_output(error);
  std::fputs(notes(request).c_str(), stderr);
  return status;
}

} // namespace plixinfo
