/*
 * Copies a file's bytes into a string through one stream insertion.
 */
#include "read_file.h"

#include <fstream>
#include <sstream>

namespace plix_test {

std::string read_file(const std::filesystem::path &path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // An unopened or empty file only sets failbit here; nothing throws.
  text << in.rdbuf();
  return text.str();
}

} // namespace plix_test
