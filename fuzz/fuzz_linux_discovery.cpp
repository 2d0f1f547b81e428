// The Linux discovery on kernel files made of arbitrary bytes, served from
// memory through the file seam.
//
// The input is a list of files, each a line ">path" followed by the file's
// content up to the next line that starts with '>':
//
//   >cpu/online
//   0-3
//   >cpu/cpu0/topology/thread_siblings
//   3
//
// Paths starting with "cpu/" or "node/" stand for sys/devices/system/cpu/ and
// sys/devices/system/node/; any other path is taken as it is. Directories
// list what lies below them. The loaded tree is checked from the raw fields,
// by the library's checker when it is regular, and queried.
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "fuzz-checks.h"

#ifdef __linux__
#include "../src/linux-sysfs.h"

namespace {

struct Files {
  std::map<std::string, std::string, std::less<>> files;
  std::map<std::string, std::set<std::string>, std::less<>> dirs;

  void add(std::string path, std::string_view content)
  {
    if (path.rfind("cpu/", 0) == 0 || path.rfind("node/", 0) == 0)
      path = "sys/devices/system/" + path;
    // Every parent directory lists the next component.
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      size_t next = path.find('/', slash + 1);
      std::string name = path.substr(slash + 1, next == std::string::npos ? std::string::npos : next - slash - 1);
      if (!name.empty())
        dirs[path.substr(0, slash)].insert(name);
    }
    files.insert_or_assign(std::move(path), std::string(content));
  }

  static long read_file(void* data, const char* path, char* buf, size_t cap)
  {
    const Files* self = static_cast<const Files*>(data);
    auto it = self->files.find(std::string_view(path));
    if (it == self->files.end() || it->second.size() >= cap)
      return -1;
    std::memcpy(buf, it->second.data(), it->second.size());
    return static_cast<long>(it->second.size());
  }

  static int list_dir(void* data, const char* path, void (*fn)(void*, const char*), void* arg)
  {
    const Files* self = static_cast<const Files*>(data);
    auto it = self->dirs.find(std::string_view(path));
    if (it == self->dirs.end())
      return -1;
    for (const std::string& name : it->second)
      fn(arg, name.c_str());
    return 0;
  }
};

Files parse_input(std::string_view input)
{
  Files out;
  // Anything before the first header is no file.
  size_t pos = 0;
  if (input.empty() || input[0] != '>') {
    size_t header = input.find("\n>");
    pos = header == std::string_view::npos ? input.size() : header + 1;
  }
  while (pos < input.size()) {
    size_t header_end = std::min(input.find('\n', pos), input.size());
    std::string path(input.substr(pos + 1, header_end - pos - 1));
    size_t content = std::min(header_end + 1, input.size());
    size_t next = input.find("\n>", header_end);
    next = next == std::string_view::npos ? input.size() : next + 1;
    if (next < content)
      next = content;
    out.add(std::move(path), input.substr(content, next - content));
    pos = next;
  }
  return out;
}

struct Discovery {
  plix_sysfs_source_s source;

  static void look(plix_topology_t topology, void* data)
  {
    plix_linux_look_sysfs(topology, &static_cast<Discovery*>(data)->source);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Files files = parse_input(std::string_view(reinterpret_cast<const char*>(data), size));
  Discovery discovery{{&files, Files::read_file, Files::list_dir}};

  plix_topology_t topology;
  FUZZ_CHECK(plix_topology_init(&topology) == 0);
  plix_topology_set_test_discovery(topology, Discovery::look, &discovery);
  {
    // Objects that insertion refuses are reported on standard error.
    fuzz::QuietStderr quiet;
    FUZZ_CHECK(plix_topology_load(topology) == 0);
  }
  bool regular = fuzz::check_loaded(topology);
  if (regular)
    plix_topology_check(topology);

  // The processors are the online list's; without a list or cpuN
  // directories the machine's own count stands in.
  plix_obj_t root = plix_get_top_obj(topology);
  FUZZ_CHECK(fuzz::weight(root->cpuset) >= 1);
  auto online = files.files.find(std::string_view("sys/devices/system/cpu/online"));
  plix_cpuset_t listed;
  if (online != files.files.end() && online->second.size() < PLIX_SYSFS_FILE_MAX &&
      plix_linux_parse_list(online->second.data(), online->second.size(), &listed) == 0 &&
      !plix_cpuset_iszero(&listed))
    FUZZ_CHECK(plix_cpuset_isequal(&listed, &root->cpuset));

  fuzz::exercise_queries(topology, static_cast<unsigned>(size));

  // Loading again reads the same files into the same tree.
  const std::string first = fuzz::levels_text(topology);
  {
    fuzz::QuietStderr quiet;
    FUZZ_CHECK(plix_topology_load(topology) == 0);
  }
  FUZZ_CHECK(fuzz::levels_text(topology) == first);
  plix_topology_destroy(topology);
  return 0;
}

#else

extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t)
{
  return 0;
}

#endif
