// plixmask: turns topology locations (socket:1.core:0-1, ~proc:3) and CPU-set
// strings into one CPU set, printed as text or as a processor or node list.
// The evaluation lives in plixmask-eval.cpp; this is the program around it.
#include <topology.h>
#include <topology/helper.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "plixmask-eval.h"

namespace {

int finish_output() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    int error = errno ? errno : EIO;
    std::fprintf(stderr, "cannot write the output: %s\n", std::strerror(error));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  plix_topology_t topology = nullptr;
  if (plix_topology_init(&topology) != 0 || !topology) {
    std::fputs("cannot create a topology context\n", stderr);
    return 1;
  }
  struct plix_topology_info plixinfo {};
  if (plix_topology_load(topology) != 0 || plix_topology_get_info(topology, &plixinfo) != 0 || plixinfo.depth == 0 ||
      !plix_get_top_obj(topology)) {
    std::fputs("cannot load the topology\n", stderr);
    plix_topology_destroy(topology);
    return 1;
  }

  const int status = plixmask::run(topology, argc - 1, argv + 1, stdout, stderr);
  plix_topology_destroy(topology);
  return status == 0 ? finish_output() : status;
}
