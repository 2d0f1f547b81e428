#include "common/rank-share.h"

#include <topology/cpuset.h>
#include <topology/helper.h>

#include <cstdio>
#include <cstring>

namespace rank_share {

const char *const kSpreadWords = "socket, node, core, proc, a cache level such as L3, or a device kind: gpu, "
                                 "network, storage, fabric, accelerator";

namespace {

const struct {
  const char *word;
  plix_device_kind_t kind;
  const char *one, *many; // for counted()
} kDeviceWords[] = {
    {"gpu", PLIX_DEVICE_GPU, "GPU", "GPUs"},
    {"network", PLIX_DEVICE_NETWORK, "network device", "network devices"},
    {"storage", PLIX_DEVICE_STORAGE, "storage device", "storage devices"},
    {"fabric", PLIX_DEVICE_FABRIC, "fabric adapter", "fabric adapters"},
    {"accelerator", PLIX_DEVICE_ACCELERATOR, "accelerator", "accelerators"},
};

} // namespace

bool parse_spread(const char *word, Spread *spread)
{
  static const struct {
    const char *word;
    plix_obj_type_t type;
  } kWords[] = {
      {"socket", PLIX_OBJ_SOCKET},
      {"node", PLIX_OBJ_NODE},
      {"core", PLIX_OBJ_CORE},
      {"proc", PLIX_OBJ_PROC},
  };
  for (const auto &w : kWords)
    if (!std::strcmp(word, w.word)) {
      *spread = {false, w.type, 0, 0};
      return true;
    }
  for (const auto &w : kDeviceWords)
    if (!std::strcmp(word, w.word)) {
      *spread = {false, PLIX_OBJ_SYSTEM, 0, static_cast<int>(w.kind)};
      return true;
    }
  // L<level>: at most three digits, and no leading zero, so that one level
  // has one spelling and the number cannot overflow.
  if (word[0] != 'L' || word[1] < '1' || word[1] > '9')
    return false;
  unsigned level = 0;
  size_t i = 1;
  for (; word[i] >= '0' && word[i] <= '9' && i <= 3; ++i)
    level = level * 10 + static_cast<unsigned>(word[i] - '0');
  if (word[i])
    return false;
  *spread = {false, PLIX_OBJ_CACHE, level, 0};
  return true;
}

void counted(const Spread &spread, long long count, char *text, size_t size)
{
  for (const auto &w : kDeviceWords)
    if (!spread.whole_tree && spread.device_kind == static_cast<int>(w.kind)) {
      std::snprintf(text, size, "%lld %s", count, count == 1 ? w.one : w.many);
      return;
    }
  const char *name = "processor";
  if (!spread.whole_tree && spread.type == PLIX_OBJ_SOCKET)
    name = "socket";
  else if (!spread.whole_tree && spread.type == PLIX_OBJ_NODE)
    name = "node";
  else if (!spread.whole_tree && spread.type == PLIX_OBJ_CORE)
    name = "core";
  const char *plural = count == 1 ? "" : "s";
  if (!spread.whole_tree && spread.type == PLIX_OBJ_CACHE)
    std::snprintf(text, size, "%lld L%u cache%s", count, spread.cache_level, plural);
  else
    std::snprintf(text, size, "%lld %s%s", count, name, plural);
}

namespace {

bool matches(plix_obj_t obj, const Spread &spread)
{
  if (obj->type != spread.type)
    return false;
  return spread.type != PLIX_OBJ_CACHE || (obj->attr && obj->attr->cache.depth == spread.cache_level);
}

// Depth first, children in order: the objects come left to right. The tree
// is at most PLIX_DEPTH_MAX levels deep, which bounds the recursion. Below a
// match nothing is looked at: an object of the same type inside it would
// only repeat some of its processors.
void collect(plix_obj_t obj, const Spread &spread, SpreadObjects *objects)
{
  if (matches(obj, spread)) {
    if (!plix_cpuset_iszero(&obj->cpuset) && objects->count < PLIX_CPUSET_MAX_CPUS) {
      objects->sets[objects->count] = obj->cpuset;
      objects->objects[objects->count++] = obj;
    }
    return;
  }
  for (unsigned i = 0; i < obj->arity; ++i)
    collect(obj->children[i], spread, objects);
}

} // namespace

void spread_objects(plix_topology_t topology, const Spread &spread, SpreadObjects *objects)
{
  objects->count = 0;
  if (spread.device_kind) {
    const int nb = plix_get_nbdevices(topology);
    for (int i = 0; i < nb && objects->count < PLIX_CPUSET_MAX_CPUS; i++) {
      struct plix_device_info device;
      if (plix_get_device(topology, static_cast<unsigned>(i), &device) != 0 ||
          static_cast<int>(device.kind) != spread.device_kind)
        continue;
      objects->sets[objects->count] = device.cpuset;
      objects->objects[objects->count++] = device.near;
    }
    return;
  }
  plix_obj_t root = plix_get_obj_by_depth(topology, 0, 0);
  if (root)
    collect(root, spread, objects);
}

unsigned partition_processors(plix_obj_t root)
{
  unsigned units = 0, procs = 0;
  if (!root)
    return 0;
  plix__partition_count(root, 0, &units, &procs);
  return procs > PLIX_CPUSET_MAX_CPUS ? 0 : procs;
}

bool partition_item(plix_topology_t topology, plix_obj_t root, int item, int count, Share *share)
{
  // One set per processor at most: from there on set r is set r mod the
  // processors. Kept out of the stack, which a Windows thread has little
  // of; the tools are single-threaded.
  static plix_cpuset_t sets[PLIX_CPUSET_MAX_CPUS];
  const unsigned procs = partition_processors(root);
  if (procs == 0)
    return false;
  const unsigned n = static_cast<unsigned>(count), r = static_cast<unsigned>(item);
  if (n <= procs) {
    if (plix_partition(topology, root, sets, n) != 0)
      return false;
    *share = {sets[r], 1};
    return true;
  }
  if (plix_partition(topology, root, sets, procs) != 0)
    return false;
  const unsigned index = r % procs;
  *share = {sets[index], static_cast<long long>((n - index + procs - 1) / procs)};
  return true;
}

Share distribute_item(plix_obj_t root, int item, int count)
{
  // plix_distribute's split, followed down the one child whose run of items
  // holds `item`: the first complete_chunks children take chunk items each,
  // the others chunk - 1.
  plix_obj_t obj = root;
  unsigned long long n = static_cast<unsigned>(count), r = static_cast<unsigned>(item);
  while (obj->arity != 0 && n != 1) {
    const unsigned long long arity = obj->arity;
    const unsigned long long chunk = (n + arity - 1) / arity;
    const unsigned long long complete_chunks = n % arity ? n % arity : arity;
    const unsigned long long in_complete = complete_chunks * chunk;
    unsigned long long child;
    if (r < in_complete) {
      child = r / chunk;
      r %= chunk;
      n = chunk;
    } else {
      // r < n, so the items past the complete chunks exist and chunk > 1.
      r -= in_complete;
      child = complete_chunks + r / (chunk - 1);
      r %= chunk - 1;
      n = chunk - 1;
    }
    obj = obj->children[child];
  }
  return {obj->cpuset, static_cast<long long>(n)};
}

Share spread_item(const SpreadObjects &objects, int item, int count)
{
  const long long size = objects.count;
  const long long index = item % size;
  return {objects.sets[index], (count - index + size - 1) / size};
}

} // namespace rank_share
