// The reader of the JSON document.
#include <cerrno>

#include "core/document.h"
#include "core/internal.h"

int plix__document_read(plix_topology_t, const char *, size_t)
{
  errno = EINVAL;
  return -1;
}
