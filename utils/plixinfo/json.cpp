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
  // A document is never empty: empty is the export's failure, errno its reason.
  const std::string document = json_document(request.topology);
  if (document.empty()) {
    std::fprintf(stderr, "plixinfo: cannot write the document: %s\n", std::strerror(errno));
    return 1;
  }
  const int status = tool::finish_output(tool::write(stdout, document));
  std::fputs(notes(request).c_str(), stderr);
  return status;
}

} // namespace plixinfo
