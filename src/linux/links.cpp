// Symbolic links below the fsys root, for the seam over a real tree: the
// device classes name their entries by links into the device hierarchy.
#include <errno.h>
#include <unistd.h>

#include "linux/sysfs.h"

long plix__linux_disk_read_link(void *data, const char *path, char *buf, size_t cap)
{
  const int root = *static_cast<int *>(data);
  if (root < 0 || cap == 0)
    return -1;
  const ssize_t n = readlinkat(root, path, buf, cap);
  // A target that fills the buffer may have been cut.
  if (n < 0 || static_cast<size_t>(n) >= cap)
    return -1;
  return static_cast<long>(n);
}
