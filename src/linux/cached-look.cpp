/*
 * A load through the node's topology cache (topology-cache.h). The cached
 * document is of the whole machine, whatever part the writer could use, so
 * that every process of the node can take it: each one then cuts it to its
 * own allowed part, which it reads fresh with its quota, as a discovery
 * would. The free huge pages change from minute to minute and are read
 * fresh too. Everything else comes from the document.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unistd.h>

#include "linux/discovery.h"
#include "linux/facts.h"
#include "linux/text.h"
#include "linux/topology-cache.h"
#include "core/devices.h"
#include "core/document.h"

namespace plix__cache {

namespace {

/* The cache always holds the whole machine with its devices: a load that
 * asks for either less takes the same file, and the load cuts the tree and
 * drops the devices. */
constexpr unsigned kAlwaysCached = PLIX_FLAGS_WHOLE_SYSTEM | PLIX_FLAGS_IO_DEVICES;

/* What shapes the cached tree besides the machine: the other load flags
 * (PLIX_FLAGS_THIS_SYSTEM aside, which only binds by a document's numbers)
 * and how each type is ignored. */
std::string key(plix_topology_t topology)
{
  const unsigned other = topology->flags & ~(kAlwaysCached | PLIX_FLAGS_THIS_SYSTEM);
  std::string text = "f" + std::to_string(other) + "-i";
  for (int t = 0; t < PLIX_OBJ_TYPE_NONE; t++)
    text += static_cast<char>('0' + topology->ignored_types[t]);
  return text;
}

/* Takes the white space between the document's tokens out: every load of
 * the node parses the cached document, nobody reads it. */
void drop_layout(std::string &doc)
{
  size_t kept = 0;
  bool in_string = false, escaped = false;
  for (char c : doc) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      continue;
    } else if (c == '"') {
      in_string = true;
    }
    doc[kept++] = c;
  }
  doc.resize(kept);
}

void discover_into(plix_topology_t topology, void *data)
{
  plix_linux_look_sysfs(topology, static_cast<const plix_sysfs_source_s *>(data));
}

/* The document of the whole machine below the source, discovered now, for
 * loads with the context's flags and ignored types: 0, or -1 with errno. */
int discover_document(plix_topology_t topology, const plix_sysfs_source_s *source, std::string &doc)
{
  plix_topology_t whole = nullptr;
  if (plix_topology_init(&whole) != 0)
    return -1;
  whole->flags = (topology->flags & ~PLIX_FLAGS_THIS_SYSTEM) | kAlwaysCached;
  memcpy(whole->ignored_types, topology->ignored_types, sizeof(whole->ignored_types));
  plix_topology_set_test_discovery(whole, discover_into, const_cast<plix_sysfs_source_s *>(source));
  int rc = plix_topology_load(whole);
  if (rc == 0)
    rc = plix__document_write(whole, doc);
  if (rc == 0)
    drop_layout(doc);
  const int saved = errno;
  plix_topology_destroy(whole);
  errno = saved;
  return rc;
}

/* The free huge pages of the default size of a node, 0 where not known. */
unsigned long long node_free_huge_pages(const plix_sysfs_source_s *source, char *buf, int node,
                                        unsigned long long size_kB)
{
  char path[128];
  snprintf(path, sizeof(path), "sys/devices/system/node/node%d/hugepages/hugepages-%llukB/free_hugepages",
           node, size_kB);
  long len = source->read_file(source->data, path, buf, PLIX_SYSFS_FILE_MAX);
  unsigned long long value;
  return len >= 0 && plix__parse_decimal(buf, static_cast<size_t>(len), &value) ? value : 0;
}

/* The processors below obj into procs, and the nodes' huge pages refreshed on
 * the way. The walk's depth is bounded by the reader's nesting bound. */
void refresh_nodes(plix_obj_t obj, const plix_sysfs_source_s *source, char *buf, unsigned long long size_kB,
                   plix_cpuset_t *procs)
{
  if (obj->type == PLIX_OBJ_PROC)
    plix_cpuset_orset(procs, &obj->cpuset);
  if (obj->type == PLIX_OBJ_NODE && obj->os_index >= 0 && size_kB)
    obj->attr->node.huge_page_free = node_free_huge_pages(source, buf, obj->os_index, size_kB);
  for (plix_obj_t child = obj->first_child; child; child = child->next_sibling)
    refresh_nodes(child, source, buf, size_kB, procs);
}

enum class Taken {
  kYes,
  kNotForThisPart, /* a sound document, but not for the part this process may use */
  kBad,            /* a document that does not hold */
};

void clear_for_discovery(plix_topology_t topology)
{
  plix__topology_clear(topology);
  plix__topology_setup_defaults(topology);
}

/*
 * Builds the tree from a document and reads fresh what belongs to this
 * process and moment. The context is left clear for a discovery unless
 * taken; *found receives the number of processors.
 */
Taken from_document(plix_topology_t topology, const plix_sysfs_source_s *source, char *buf, const char *doc,
                    size_t len, unsigned *found)
{
  if (plix__document_read(topology, doc, len) != 0) {
    clear_for_discovery(topology);
    return Taken::kBad;
  }
  if (!(topology->flags & PLIX_FLAGS_IO_DEVICES))
    plix__devices_clear(topology);
  plix_cpuset_fill(&topology->allowed_cpuset);
  plix_cpuset_fill(&topology->allowed_nodeset);
  topology->cpu_quota = -1;
  plix__linux::read_allowed(topology, source);
  unsigned long long size_kB = 0;
  if (!(topology->flags & PLIX_FLAGS_PROCESSORS_ONLY)) {
    plix__linux_memory memory{};
    plix__linux_read_memory(source, buf, &memory);
    plix__linux_set_huge_pages(topology, &memory);
    size_kB = memory.huge_page_size_kB;
    for (unsigned i = 0; i < topology->nb_nodes_outside && size_kB; i++)
      if (topology->nodes_outside[i].os_index >= 0)
        topology->nodes_outside[i].memory.huge_page_free =
            node_free_huge_pages(source, buf, topology->nodes_outside[i].os_index, size_kB);
  }
  plix_cpuset_t procs;
  plix_cpuset_zero(&procs);
  refresh_nodes(plix__root(topology), source, buf, size_kB, &procs);
  /* The kinds of a discovery are chosen for the processors this process may
   * use. A whole machine whose kinds all nest gives the same kinds to any
   * part of it; one that left a kind out may have kept it for the part. */
  plix_cpuset_t held = procs;
  plix_cpuset_andset(&held, &topology->allowed_cpuset);
  if (!(topology->flags & PLIX_FLAGS_WHOLE_SYSTEM) && topology->nb_dropped_kinds &&
      !plix_cpuset_iszero(&held) && !plix_cpuset_isequal(&held, &procs)) {
    clear_for_discovery(topology);
    return Taken::kNotForThisPart;
  }
  /* The allowed nodes are kept within the machine's: its online nodes. */
  long n = source->read_file(source->data, "sys/devices/system/node/online", buf, PLIX_SYSFS_FILE_MAX);
  plix_cpuset_t nodes;
  if (n >= 0 && plix_linux_parse_list(buf, static_cast<size_t>(n), &nodes) >= 0) {
    plix_cpuset_orset(&topology->discovered_nodes, &nodes);
    topology->has_discovered_nodes = 1;
  }
  *found = plix__cpuset_weight(&procs);
  return Taken::kYes;
}

} // namespace

unsigned look(plix_topology_t topology, const plix_sysfs_source_s *source, const std::string &root_identity)
{
  /* A load of the processors alone reads about as few files as the
   * fingerprint does, and parses nothing: the cache would only cost it. */
  if (topology->flags & PLIX_FLAGS_PROCESSORS_ONLY)
    return plix_linux_look_sysfs(topology, source);
  try {
    const std::vector<Place> where = places_from_environment();
    std::unique_ptr<char[]> buf(new char[PLIX_SYSFS_FILE_MAX]);
    if (!where.empty()) {
      const std::string shape = key(topology);
      const std::string print = fingerprint(source, buf.get(), root_identity, shape);
      const std::string name = file_name(root_identity, shape);
      std::string content;
      unsigned found = 0;
      for (const Place &place : where) {
        if (!read_trusted(place.dir, name, content) || content.compare(0, print.size(), print) != 0)
          continue;
        switch (from_document(topology, source, buf.get(), content.data() + print.size(),
                              content.size() - print.size(), &found)) {
        case Taken::kYes:
          return found;
        case Taken::kNotForThisPart:
          return plix_linux_look_sysfs(topology, source);
        case Taken::kBad:
          break;
        }
      }
      std::string doc;
      if (discover_document(topology, source, doc) == 0) {
        for (const Place &place : where)
          if (place.writable) {
            write_trusted(place.dir, name, print + doc);
            break;
          }
        if (from_document(topology, source, buf.get(), doc.data(), doc.size(), &found) == Taken::kYes)
          return found;
      }
    }
  } catch (const std::bad_alloc &) {
    /* Without memory for the cache, the discovery goes on without it. */
  }
  return plix_linux_look_sysfs(topology, source);
}

int refresh(plix_topology_t topology, const plix_sysfs_source_s *source, const std::string &root_identity,
            std::string &path)
{
  try {
    const char *setting = getenv("PLIX_CACHE");
    const bool off = !setting || !*setting || strcmp(setting, "0") == 0;
    const std::vector<Place> where = places(off ? "1" : setting, geteuid() == 0, getenv("XDG_RUNTIME_DIR"));
    std::unique_ptr<char[]> buf(new char[PLIX_SYSFS_FILE_MAX]);
    const std::string shape = key(topology);
    const std::string print = fingerprint(source, buf.get(), root_identity, shape);
    const std::string name = file_name(root_identity, shape);
    std::string doc;
    if (discover_document(topology, source, doc) != 0)
      return -1;
    for (const Place &place : where) {
      if (!place.writable)
        continue;
      if (!write_trusted(place.dir, name, print + doc))
        return -1;
      path = place.dir + "/" + name;
      return 0;
    }
    errno = EACCES;
    return -1;
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return -1;
  }
}

} // namespace plix__cache
