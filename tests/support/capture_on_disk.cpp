/*
 * Unpacks a one-file capture into a directory tree and lists the captures available in the test
 * source folder. The constructor empties the fixture's own tree first, then writes one file per
 * section.
 */
#include "capture_on_disk.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "read_file.h"

namespace plix_test {

CaptureOnDisk::CaptureOnDisk(const std::string &path) : dir_(MachineShape{})
{
  dir_.remove("sys");
  dir_.remove("proc");
  const std::string text = read_file(path);
  for (size_t pos = 0; pos < text.size();) {
    const size_t header_end = text.find('\n', pos);
    std::string file = text.substr(pos + 1, header_end - pos - 1);
    // The search starts at the newline ending the header, so a section without content is found
    // too: next becomes header_end + 1 and the body has length 0.
    size_t next = text.find("\n>", header_end);
    next = next == std::string::npos ? text.size() : next + 1;
    // Short names stand for paths below the system device folder.
    if (file.rfind("cpu/", 0) == 0 || file.rfind("node/", 0) == 0)
      file = "sys/devices/system/" + file;
    dir_.write(file, text.substr(header_end + 1, next - header_end - 1));
    pos = next;
  }
}

std::string capture_path(const std::string &name)
{
  return std::string(PLIX_TEST_SOURCE_DIR) + "/captures/" + name;
}

std::vector<std::string> capture_names()
{
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(std::string(PLIX_TEST_SOURCE_DIR) + "/captures"))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace plix_test
