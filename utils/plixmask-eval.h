// plixmask's whole command line, evaluated on a topology that the caller has
// loaded: the tool's main() and its fuzz target both run it, so that the
// evaluation can be exercised in-process, without spawning the tool.
#pragma once

#include <topology.h>

#include <cstdio>

namespace plixmask {

// Handles the arguments after the program name exactly as the tool does,
// writing its results to out and its messages to err. Returns the exit
// status: 0, also after "--help", or 1 after an unrecognised option. When
// final_set is given it receives the CPU set built from the strings (left
// empty after "--help" or an unrecognised option).
int run(plix_topology_t topology, int argc, const char* const* argv, FILE* out, FILE* err,
        plix_cpuset_t* final_set = nullptr);

}  // namespace plixmask
