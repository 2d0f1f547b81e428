// The writer of the JSON document.
#include <cerrno>

#include "core/document.h"
#include "core/internal.h"

int plix__document_write(plix_topology_t topology, std::string &out)
{
  out.clear();
  if (!topology || !topology->is_loaded) {
    errno = EINVAL;
    return -1;
  }
  errno = ENOSYS;
  return -1;
}
