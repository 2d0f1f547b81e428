// plixmask's evaluation of its string arguments on a topology that the
// caller has loaded: the tool's main() and its fuzz target both run it, so
// that the evaluation can be exercised in-process, without spawning the tool.
#pragma once

#include <topology.h>

#include <cstdio>
#include <memory>

namespace plixmask {

// What the final output shows.
enum class Listing {
  kSet,        // the set in its text form
  kProcessors, // the os_index of every processor that the set touches
  kNodes,      // the os_index of every NUMA node that the set touches
};

// The set built from the string arguments, one after the other, starting
// empty. Results go to out, the reports of -v to err, as the tool writes
// them to its standard output and error.
class Evaluation {
public:
  Evaluation(plix_topology_t topology, FILE *out, FILE *err);
  ~Evaluation();
  Evaluation(const Evaluation &) = delete;
  Evaluation &operator=(const Evaluation &) = delete;

  // Adds to the set what one string argument names, or clears it from the
  // set when the argument starts with '~': a location when it holds a ':',
  // else a CPU-set string. A location may start with "dev:NAME", the
  // processors near a device by its system name or PCI address, which the
  // rest of the chain is then evaluated below ("dev:mlx5_0.core:0"); the
  // topology must have been loaded with PLIX_FLAGS_IO_DEVICES for it. The
  // whole word "isolated:" is the tree's isolated processors
  // (plix_topology_get_isolated_cpuset). Invalid
  // locations change nothing. With verbose (a -v before the argument) every
  // step is reported.
  void apply(const char *string, bool verbose);

  // Writes the final output and its newline to out.
  void print(Listing listing) const;

  const plix_cpuset_t &set() const;

private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether the argument is a location that starts at a device ("dev:..."),
// so that the topology must be loaded with its devices.
bool names_device(const char *arg);

} // namespace plixmask
