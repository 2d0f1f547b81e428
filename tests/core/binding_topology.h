// What the binding tests share: a context loaded on a synthetic description
// or on the machine itself, destroyed with the test, and every policy.
#pragma once

#include <gtest/gtest.h>

#include "topology.h"

// A context for the life of a test.
class Topology {
public:
  // description: a synthetic description, or nullptr for the machine itself.
  explicit Topology(const char *description, bool load = true)
  {
    EXPECT_EQ(plix_topology_init(&topology_), 0);
    if (description) {
      EXPECT_EQ(plix_topology_set_synthetic(topology_, description), 0);
    }
    if (load) {
      EXPECT_EQ(plix_topology_load(topology_), 0);
    }
  }
  ~Topology()
  {
    plix_topology_destroy(topology_);
  }
  Topology(const Topology &) = delete;
  Topology &operator=(const Topology &) = delete;
  operator plix_topology_t() const
  {
    return topology_;
  }
  plix_topology_t operator->() const
  {
    return topology_;
  }
  const plix_cpuset_t &root_set() const
  {
    return plix_get_top_obj(topology_)->cpuset;
  }

private:
  plix_topology_t topology_ = nullptr;
};

inline constexpr int all_policies[] = {0,
                                       PLIX_CPUBIND_PROCESS,
                                       PLIX_CPUBIND_THREAD,
                                       PLIX_CPUBIND_PROCESS | PLIX_CPUBIND_THREAD,
                                       PLIX_CPUBIND_STRICT,
                                       PLIX_CPUBIND_PROCESS | PLIX_CPUBIND_THREAD | PLIX_CPUBIND_STRICT};
