// make-sysfs-fixture: writes the kernel files that Linux shows of a machine's
// processors, for a machine described on the command line, so that tests can
// point the discovery (or mount the tree) at a machine we do not have.
//
//   make-sysfs-fixture DIR [OPTION]...
//
// writes DIR/sys/devices/system/cpu/..., DIR/sys/devices/system/node/...
// (only with --nodes) and DIR/proc/cpuinfo; DIR is created if needed and may
// then serve as an fsys root, or DIR/sys/devices/system be bind-mounted over
// /sys/devices/system.
//
//   --sockets N          sockets (default 1)
//   --cores N            cores per socket (default 1)
//   --threads N          hardware threads per core (default 1)
//   --nodes N            NUMA nodes, each an equal run of consecutive cores;
//                        N must divide sockets * cores (default 0: no node
//                        directory at all)
//   --node-memory KB     memory of each node in kB (default 4194304)
//   --cache L:TYPE:KB[:CORES]
//                        one cache index per option, in index order: level L,
//                        TYPE data, instruction or unified, size in kB,
//                        shared by CORES consecutive cores of a socket
//                        (default 1; 0 for the whole socket)
//   --interleave         thread t of core k is processor k + t * (sockets * cores)
//                        instead of k * threads + t
//   --numbering LIST     processor numbers by position, e.g. 0,2,4-9
//   --offline LIST       offline processors, e.g. 3,5-6
//   --mask-bits N        width of every mask in bits (default: the highest
//                        processor number + 1)
//   --no-package-cpus    write topology/core_siblings only, as older kernels
//   --machine NAME       start from a machine of memory_machines.h, which the
//                        options after it change: hbm-two-sockets,
//                        cxl-expander, gpu-superchip, pmem-dax
//
// Example, the 2-socket, 2-core, 2-thread machine without NUMA node:
//   make-sysfs-fixture /tmp/m --sockets 2 --cores 2 --threads 2
// Exit status 0 when written, 1 for a bad command line (usage on standard
// error), 2 when the description makes no machine or a file cannot be written.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "memory_machines.h"
#include "sysfs_fixture.h"

namespace {

const char usage_text[] =
    "Usage: make-sysfs-fixture DIR [--sockets N] [--cores N] [--threads N] [--nodes N]\n"
    "       [--node-memory KB] [--cache L:TYPE:KB[:CORES]]... [--interleave]\n"
    "       [--numbering LIST] [--offline LIST] [--mask-bits N] [--no-package-cpus]\n"
    "       [--machine hbm-two-sockets|cxl-expander|gpu-superchip|pmem-dax]\n";

int usage(FILE *out, int status)
{
  std::fputs(usage_text, out);
  return status;
}

bool to_unsigned(const char *text, unsigned long long max, unsigned long long *value)
{
  if (!*text || *text < '0' || *text > '9')
    return false;
  char *end;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (*end || errno || v > max)
    return false;
  *value = v;
  return true;
}

bool parse_cache(const std::string &text, plix_test::CacheShape *cache)
{
  size_t a = text.find(':');
  size_t b = a == std::string::npos ? a : text.find(':', a + 1);
  if (b == std::string::npos)
    return false;
  size_t c = text.find(':', b + 1);
  unsigned long long level, size, cores = 1;
  std::string type = text.substr(a + 1, b - a - 1);
  if (!to_unsigned(text.substr(0, a).c_str(), 255, &level) ||
      !to_unsigned(text.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1).c_str(),
                   1u << 30, &size) ||
      (c != std::string::npos && !to_unsigned(text.substr(c + 1).c_str(), 65536, &cores)))
    return false;
  if (type == "data")
    cache->type = plix_test::CacheType::Data;
  else if (type == "instruction")
    cache->type = plix_test::CacheType::Instruction;
  else if (type == "unified")
    cache->type = plix_test::CacheType::Unified;
  else
    return false;
  cache->level = static_cast<unsigned>(level);
  cache->size_kB = static_cast<unsigned>(size);
  cache->cores = static_cast<unsigned>(cores);
  return true;
}

} // namespace

int main(int argc, char **argv)
{
  if (argc >= 2 && std::strcmp(argv[1], "--help") == 0)
    return usage(stdout, 0);
  if (argc < 2 || argv[1][0] == '-')
    return usage(stderr, 1);

  plix_test::MachineShape shape;
  for (int i = 2; i < argc; i++) {
    std::string opt = argv[i];
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    unsigned long long n;
    auto number = [&](unsigned long long max, unsigned &field) {
      if (!value || !to_unsigned(value, max, &n))
        return false;
      field = static_cast<unsigned>(n);
      i++;
      return true;
    };
    bool ok = true;
    if (opt == "--sockets")
      ok = number(65536, shape.sockets);
    else if (opt == "--cores")
      ok = number(65536, shape.cores);
    else if (opt == "--threads")
      ok = number(65536, shape.threads);
    else if (opt == "--nodes")
      ok = number(65536, shape.numa_nodes);
    else if (opt == "--mask-bits")
      ok = number(1u << 20, shape.mask_bits);
    else if (opt == "--node-memory") {
      ok = value && to_unsigned(value, 1ULL << 50, &n);
      shape.node_memory_kB = n;
      i++;
    } else if (opt == "--cache") {
      plix_test::CacheShape cache;
      ok = value && parse_cache(value, &cache);
      shape.caches.push_back(cache);
      i++;
    } else if (opt == "--numbering" || opt == "--offline") {
      try {
        if (!value)
          throw std::invalid_argument("missing list");
        if (opt == "--offline") {
          shape.offline = plix_test::parse_kernel_list(value);
        } else {
          // Positions keep the order given: each item in turn, ranges upwards.
          shape.numbering.clear();
          std::string list = value;
          for (size_t start = 0; start <= list.size();) {
            size_t end = list.find(',', start);
            if (end == std::string::npos)
              end = list.size();
            auto item = plix_test::parse_kernel_list(list.substr(start, end - start));
            if (item.empty())
              throw std::invalid_argument("empty item");
            shape.numbering.insert(shape.numbering.end(), item.begin(), item.end());
            start = end + 1;
          }
        }
      } catch (const std::invalid_argument &) {
        ok = false;
      }
      i++;
    } else if (opt == "--machine") {
      const std::string name = value ? value : "";
      if (name == "hbm-two-sockets")
        shape = plix_test::hbm_two_sockets();
      else if (name == "cxl-expander")
        shape = plix_test::cxl_expander();
      else if (name == "gpu-superchip")
        shape = plix_test::gpu_superchip();
      else if (name == "pmem-dax")
        shape = plix_test::pmem_dax();
      else
        ok = false;
      i++;
    } else if (opt == "--interleave") {
      shape.interleave_threads = true;
    } else if (opt == "--no-package-cpus") {
      shape.package_cpus = false;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "make-sysfs-fixture: bad option or value: %s\n", opt.c_str());
      return usage(stderr, 1);
    }
  }

  try {
    plix_test::write_sysfs_tree(argv[1], shape);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "make-sysfs-fixture: %s\n", e.what());
    return 2;
  }
  return 0;
}
