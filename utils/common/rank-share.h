// The share of one work item among n: set r of plix_partition over the
// tree, item r of plix_distribute over it, or, spread over the objects of
// one type, object r mod count of them. plixdistrib prints every share,
// plixbind --rank binds to one. Like all that
// plixbind runs, this uses the C library only, not the C++ runtime library.
#pragma once

#include <topology.h>

#include <cstddef>

namespace rank_share {

// Where items go: the whole tree (plix_distribute from the root), the
// objects of one type (a cache type also names its level), or the devices
// of one kind, each item on the processors near its device.
struct Spread {
  bool whole_tree = true;
  plix_obj_type_t type = PLIX_OBJ_SYSTEM;
  unsigned cache_level = 0; // 1 for L1, ... when type is PLIX_OBJ_CACHE
  int device_kind = 0;      // a plix_device_kind_t: the devices of that kind instead of a type
};

// The words a TYPE may be, for messages.
extern const char *const kSpreadWords;

// Reads a TYPE: "socket", "node", "core", "proc", a cache level "L1" to
// "L999", or a device kind "gpu", "network", "storage", "fabric",
// "accelerator"; compared whole and case-sensitively. False for anything
// else.
bool parse_spread(const char *word, Spread *spread);

// "1 core", "4 L3 caches", ...: count objects of a spread (processors for
// the whole tree), for messages; cut to fit size bytes.
void counted(const Spread &spread, long long count, char *text, size_t size);

// The objects of the spread's type that hold processors, in tree order
// (left to right), with their sets. They lie in disjoint subtrees, so there
// is at most one per processor. For a device kind: the devices of that kind
// in PCI address order (at most as many), each with the object near it and
// its own set; the topology must have been loaded with its devices.
struct SpreadObjects {
  plix_obj_t objects[PLIX_CPUSET_MAX_CPUS];
  plix_cpuset_t sets[PLIX_CPUSET_MAX_CPUS];
  unsigned count = 0;
};
void spread_objects(plix_topology_t topology, const Spread &spread, SpreadObjects *objects);

struct Share {
  plix_cpuset_t set;
  long long holders = 1; // items of the n given this very set (more than 1 when they overlap)
};

// The processors that plix_partition deals out below root: 0 when root is
// NULL, holds none, or more than a CPU set holds.
unsigned partition_processors(plix_obj_t root);

// Item `item` of `count` (0 <= item < count) as plix_partition(topology,
// root, sets, count) writes it into sets[item], found without an array of
// count sets: past one per processor the sets repeat. False when root holds
// no processor.
bool partition_item(plix_topology_t topology, plix_obj_t root, int item, int count, Share *share);

// Item `item` of `count` (0 <= item < count) as plix_distribute(topology,
// root, sets, count) writes it into sets[item], found without the array of
// count sets: one walk down the tree.
Share distribute_item(plix_obj_t root, int item, int count);

// Item `item` of `count` spread over objects (at least one): the set of
// object (or device) item mod their count.
Share spread_item(const SpreadObjects &objects, int item, int count);

} // namespace rank_share
