// A document file read whole, with a bound: a document is read once, when
// it is selected, so that a load neither blocks on it nor sees it change.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/document.h"

int plix__read_document_file(const char *path, char **buffer, size_t *length)
{
  FILE *file = std::fopen(path, "rb");
  if (!file)
    return -1;
  // A regular file says its size: one allocation then holds it, and one
  // more read finds its end.
  size_t size = 0, capacity = 1 << 16;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long end = std::ftell(file);
    if (end > 0 && static_cast<unsigned long>(end) <= kPlixDocumentMaxBytes)
      capacity = static_cast<size_t>(end) + 1;
    std::rewind(file);
  }
  char *data = static_cast<char *>(malloc(capacity));
  int error = data ? 0 : ENOMEM;
  while (!error) {
    if (size == capacity) {
      if (capacity > kPlixDocumentMaxBytes) {
        error = EFBIG;
        break;
      }
      char *bigger = static_cast<char *>(realloc(data, capacity * 2));
      if (!bigger) {
        error = ENOMEM;
        break;
      }
      data = bigger;
      capacity *= 2;
    }
    const size_t got = std::fread(data + size, 1, capacity - size, file);
    size += got;
    if (got == 0) {
      if (std::ferror(file))
        error = errno ? errno : EIO;
      break;
    }
  }
  std::fclose(file);
  if (!error && size > kPlixDocumentMaxBytes)
    error = EFBIG;
  if (error) {
    free(data);
    errno = error;
    return -1;
  }
  *buffer = data;
  *length = size;
  return 0;
}
