// A captured machine of tests/captures (one file in the format of
// MemorySysfs::from_capture) written out as a kernel tree below a directory
// of its own, removed with the object, for the tools' --fsys-root.
#pragma once

#include <string>
#include <vector>

#include "sysfs_fixture.h"

namespace plix_test {

class CaptureOnDisk {
public:
  // path: the capture file.
  explicit CaptureOnDisk(const std::string &path);
  const SysfsFixture &dir() const
  {
    return dir_;
  }
  const std::string &root() const
  {
    return dir_.root();
  }

private:
  SysfsFixture dir_;
};

// The names of the captures in tests/captures, and the path of one.
std::vector<std::string> capture_names();
std::string capture_path(const std::string &name);

} // namespace plix_test
