// plixinfo: shows the topology, of this machine or of a synthetic
// description, as an indented text tree (one object per line) or as an SVG
// drawing of nested boxes; both renderings, and the line format of the
// tree, are in plixinfo-draw.h. -v makes the object texts verbose.
#include <topology.h>
#include <topology/cpuset.h>
#include <topology/helper.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "plixinfo-draw.h"

namespace {

void usage(FILE* where) {
  std::fputs("Usage: plixinfo [options]\n", where);
  std::fputs("Options:\n", where);
  std::fputs("   -v\t\t\tverbose object texts\n", where);
  std::fputs("   --synthetic \"2 2\"\tshow a fake hierarchy instead of this machine\n", where);
  std::fputs("   --svg FILE\t\tdraw the topology as nested boxes into FILE (- for standard output)\n", where);
}

// Writes text to stream; the errno of the failure, 0 when all went out.
int write_all(FILE* stream, const std::string& text) {
  errno = 0;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stream) != text.size()) return errno ? errno : EIO;
  return 0;
}

int finish(FILE* stream) {
  errno = 0;
  if (std::fflush(stream) != 0 || std::ferror(stream)) return errno ? errno : EIO;
  return 0;
}

int print_tree(plix_obj_t root, bool verbose) {
  std::string out;
  int error = 0;
  auto flush = [&](std::string& text) {
    if (!error) error = write_all(stdout, text);
    text.clear();
  };
  plixinfo::append_tree(out, root, 0, verbose, flush);
  flush(out);
  if (!error) error = finish(stdout);
  if (error) {
    std::fprintf(stderr, "cannot write the output: %s\n", std::strerror(error));
    return 1;
  }
  return 0;
}

int draw(plix_obj_t root, bool verbose, const char* path) {
  size_t objects = 0;
  const plixinfo::Drawing drawing = plixinfo::layout(root, verbose, &objects);
  if (drawing.boxes.empty()) {
    std::fprintf(stderr, "cannot draw %zu objects: a drawing holds at most %zu\n", objects,
                 plixinfo::kMaxDrawnObjects);
    return 1;
  }
  const std::string document = plixinfo::svg(drawing);

  const bool to_stdout = !std::strcmp(path, "-");
  FILE* file = to_stdout ? stdout : std::fopen(path, "wb");
  if (!file) {
    std::fprintf(stderr, "cannot write %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  int error = write_all(file, document);
  if (to_stdout) {
    if (!error) error = finish(file);
  } else {
    errno = 0;
    if (std::fclose(file) != 0 && !error) error = errno ? errno : EIO;
    // A cut drawing is worse than none; but only a regular file is ours to
    // remove (a device such as /dev/full, or a pipe, is not).
    std::error_code ec;
    if (error && std::filesystem::is_regular_file(path, ec)) std::remove(path);
  }
  if (error) {
    std::fprintf(stderr, "cannot write %s: %s\n", to_stdout ? "the output" : path, std::strerror(error));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  const char* synthetic = nullptr;
  const char* svg_path = nullptr;
  bool verbose = false;

  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!std::strcmp(arg, "-v")) {
      verbose = true;
    } else if (!std::strcmp(arg, "--help")) {
      usage(stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    } else if (!std::strcmp(arg, "--synthetic") || !std::strcmp(arg, "--svg")) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs an argument\n", arg);
        usage(stderr);
        return 1;
      }
      if (!std::strcmp(arg, "--synthetic"))
        synthetic = argv[++i];
      else
        svg_path = argv[++i];
    } else if (arg[0] == '-') {
      usage(stderr);
      return 1;
    } else {
      std::fprintf(stderr, "unexpected argument %s\n", arg);
      usage(stderr);
      return 1;
    }
  }

  plix_topology_t topology = nullptr;
  if (plix_topology_init(&topology) != 0 || !topology) {
    std::fputs("cannot create a topology context\n", stderr);
    return 1;
  }
  // A refused description has had its reason written by the library; showing
  // this machine instead would answer a question that was not asked.
  if (synthetic && plix_topology_set_synthetic(topology, synthetic) != 0) {
    plix_topology_destroy(topology);
    return 1;
  }
  plix_obj_t root = nullptr;
  if (plix_topology_load(topology) != 0 || !(root = plix_get_top_obj(topology))) {
    std::fputs("cannot load the topology\n", stderr);
    plix_topology_destroy(topology);
    return 1;
  }

  const int status = svg_path ? draw(root, verbose, svg_path) : print_tree(root, verbose);
  plix_topology_destroy(topology);
  return status;
}
