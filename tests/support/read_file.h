// A file's whole content, for the tests that compare what was written.
#pragma once

#include <filesystem>
#include <string>

namespace plix_test {

// The bytes of the file as they are (no line ends turned); "" when it
// cannot be read.
std::string read_file(const std::filesystem::path &path);

} // namespace plix_test
