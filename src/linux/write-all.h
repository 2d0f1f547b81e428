/*
 * Writing a file's whole content through a descriptor, for the files plix
 * itself writes (captures, the topology cache). Library-internal, C++ only.
 */
#ifndef PLIX_LINUX_WRITE_ALL_H
#define PLIX_LINUX_WRITE_ALL_H

#include <errno.h>
#include <unistd.h>

#include <string>

/* Writes all of content to fd, retrying interrupted and short writes: 0, or
 * the error (EIO when a write takes nothing). errno is left as write set it. */
inline int plix__linux_write_all(int fd, const std::string &content)
{
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return n < 0 ? errno : EIO;
    done += (size_t)n;
  }
  return 0;
}

#endif /* PLIX_LINUX_WRITE_ALL_H */
