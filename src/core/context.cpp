// The topology context: creation, configuration, information and release,
// and the release of objects.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/devices.h"
#include "core/document.h"
#include "core/memory-nodes.h"
#include "core/internal.h"
#include "core/os.h"
#include "core/record-kinds.h"
#include "core/util.h"

namespace {

void backend_exit(plix_topology_t topology)
{
  if (topology->backend_type == PLIX_BACKEND_SYNTHETIC)
    plix_backend_synthetic_exit(topology);
  if (topology->backend_type == PLIX_BACKEND_DOCUMENT) {
    free(topology->document);
    free(topology->document_path);
    topology->document = nullptr;
    topology->document_path = nullptr;
    topology->document_length = 0;
    topology->backend_type = PLIX_BACKEND_NONE;
  }
  PLIX_ASSERT(topology->backend_type == PLIX_BACKEND_NONE);
}

bool settable_ignore_type(plix_obj_type_t type)
{
  return plix__valid_type(type) && type != PLIX_OBJ_SYSTEM && type != PLIX_OBJ_PROC;
}

} // namespace

extern "C" {

void plix__free_object(plix_obj_t obj)
{
  if (obj->attr && (obj->type == PLIX_OBJ_SYSTEM || obj->type == PLIX_OBJ_MACHINE)) {
    free(obj->attr->machine.dmi_board_vendor);
    free(obj->attr->machine.dmi_board_name);
  }
  // A creator may have given the object an attribute record of its own.
  if (obj->attr != &plix__record(obj)->attr_storage)
    free(obj->attr);
  if (!plix__record(obj)->children_in_block)
    free(obj->children);
  if (!plix__record(obj)->in_pool)
    free(plix__record(obj));
}

void plix__free_subtree(plix_obj_t obj)
{
  plix_obj_t child = obj->first_child;
  while (child) {
    plix_obj_t next = child->next_sibling;
    plix__free_subtree(child);
    child = next;
  }
  plix__free_object(obj);
}

void plix__topology_setup_defaults(plix_topology_t topology)
{
  for (unsigned i = 0; i < PLIX_DEPTH_MAX; i++) {
    topology->level_nbobjects[i] = 0;
    topology->levels[i] = nullptr;
  }
  for (int t = 0; t < PLIX_OBJ_TYPE_NONE; t++)
    topology->type_depth[t] = PLIX_TYPE_DEPTH_UNKNOWN;

  topology->nb_linked = 0;
  topology->children_block = nullptr;
  // Until a back end says otherwise, this process may use everything.
  plix_cpuset_fill(&topology->allowed_cpuset);
  plix_cpuset_fill(&topology->allowed_nodeset);
  topology->cpu_quota = -1;
  topology->has_discovered_nodes = 0;
  plix_cpuset_zero(&topology->discovered_nodes);
  topology->has_synthetic_binding = 0;
  topology->has_synthetic_membind = 0;
  plix_cpuset_zero(&topology->isolated_cpuset);
  plix_cpuset_zero(&topology->offline_cpuset);
  topology->nb_levels = 1;
  topology->levels[0] = static_cast<plix_obj_t *>(malloc(2 * sizeof(plix_obj_t)));
  PLIX_ASSERT(topology->levels[0]);
  topology->level_nbobjects[0] = 1;
  topology->type_depth[PLIX_OBJ_SYSTEM] = 0;

  // At depth 0, index 0, rank 0 and with cleared attributes, as allocated.
  plix_obj_t root = plix_alloc_object(PLIX_OBJ_SYSTEM, 0);
  plix_cpuset_fill(&root->cpuset);
  plix__cpuset_bounds(&root->cpuset, &plix__record(root)->first_cpu, &plix__record(root)->last_cpu);
  topology->levels[0][0] = root;
  topology->levels[0][1] = nullptr;
}

// The tree is walked through its insertion links, which hold every object
// whether or not levels were built.
void plix__topology_clear(plix_topology_t topology)
{
  if (topology->levels[0] && topology->levels[0][0])
    plix__free_subtree(topology->levels[0][0]);
  for (unsigned i = 0; i < topology->nb_levels && i < PLIX_DEPTH_MAX; i++) {
    free(topology->levels[i]);
    topology->levels[i] = nullptr;
  }
  free(topology->children_block);
  topology->children_block = nullptr;
  free(topology->cpu_owner);
  topology->cpu_owner = nullptr;
  // Last: the objects freed above may live in it.
  free(topology->object_pool);
  topology->object_pool = nullptr;
  topology->object_pool_size = topology->object_pool_used = 0;
  plix__clear_record_choice(topology);
  plix__cpukinds_clear(topology);
  plix__distances_clear(topology);
  plix__devices_clear(topology);
  plix__memory_nodes_clear(topology);
  plix__os_state_clear(topology);
}

unsigned plix_get_api_version(void)
{
  return PLIX_API_VERSION;
}

int plix_topology_init(plix_topology_t *topologyp)
{
  plix_topology_t topology = static_cast<plix_topology_t>(calloc(1, sizeof(struct plix_topology)));
  if (!topology)
    return -1;
  // calloc leaves a context that is not loaded, has no flags, no back end
  // (PLIX_BACKEND_NONE), no binding hooks and ignores no type
  // (PLIX_IGNORE_TYPE_NEVER); only Misc objects differ, merged by default.
  topology->ignored_types[PLIX_OBJ_MISC] = PLIX_IGNORE_TYPE_KEEP_STRUCTURE;
  // Any program can be pointed at a captured tree. The root is not checked
  // here: one that cannot be read loads no processor, never this machine.
  const char *root = getenv("PLIX_FSYS_ROOT");
  if (root && *root && !(topology->fsys_root = strdup(root))) {
    free(topology);
    return -1;
  }
  topology->fsys_root_named = root && *root;
  plix__topology_setup_defaults(topology);
  *topologyp = topology;
  return 0;
}

void plix_topology_destroy(plix_topology_t topology)
{
  if (!topology)
    return;
  plix__topology_clear(topology);
  backend_exit(topology);
  free(topology->fsys_root);
  free(topology->document_error);
  plix__os_close_capture(topology->capture);
  free(topology);
}

int plix_topology_set_flags(plix_topology_t topology, unsigned long flags)
{
  topology->flags = static_cast<unsigned>(flags);
  return 0;
}

int plix_topology_set_xml(plix_topology_t, const char *)
{
  return -1;
}

int plix_topology_set_fsys_root(plix_topology_t topology, const char *fsys_root_path)
{
  // A root that cannot be read would load a machine of no processor: refused
  // now, the context unchanged.
  if (fsys_root_path && plix__os_check_fsys_root(fsys_root_path) < 0)
    return -1;
  char *copy = nullptr;
  if (fsys_root_path) {
    copy = strdup(fsys_root_path);
    if (!copy) {
      errno = ENOMEM;
      return -1;
    }
  }
  free(topology->fsys_root);
  topology->fsys_root = copy;
  topology->fsys_root_named = 1;
  backend_exit(topology);
  return 0;
}

int plix_topology_set_capture_dir(plix_topology_t topology, const char *dir)
{
  struct plix__capture *capture = nullptr;
  if (dir && plix__os_open_capture(dir, &capture) < 0)
    return -1;
  plix__os_close_capture(topology->capture);
  topology->capture = capture;
  return 0;
}

int plix_topology_write_cache(plix_topology_t topology, char *path, size_t size)
{
  if (!topology || (!path && size)) {
    errno = EINVAL;
    return -1;
  }
  // Only the machine's own files are cached: a description is its own source.
  const char *document = getenv("PLIX_TOPOLOGY_FILE");
  if (topology->backend_type != PLIX_BACKEND_NONE || topology->test_look ||
      (document && *document && !topology->fsys_root_named)) {
    errno = EINVAL;
    return -1;
  }
  return plix__os_write_cache(topology, path, size);
}

int plix_topology_set_synthetic(plix_topology_t topology, const char *description)
{
  backend_exit(topology);
  return plix_backend_synthetic_init(topology, description);
}

int plix_topology_set_json_buffer(plix_topology_t topology, const char *buffer, size_t length)
{
  if (!topology || (!buffer && length)) {
    errno = EINVAL;
    return -1;
  }
  char *copy = static_cast<char *>(malloc(length ? length : 1));
  if (!copy) {
    errno = ENOMEM;
    return -1;
  }
  if (length)
    memcpy(copy, buffer, length);
  backend_exit(topology);
  topology->document = copy;
  topology->document_length = length;
  topology->backend_type = PLIX_BACKEND_DOCUMENT;
  return 0;
}

int plix_topology_set_json(plix_topology_t topology, const char *path)
{
  if (!topology || !path) {
    errno = EINVAL;
    return -1;
  }
  // Opened and read from now, so that a file that cannot be read is told
  // here; each load reads it whole, as it parses.
  FILE *file = fopen(path, "rb");
  if (!file)
    return -1;
  errno = 0;
  const int first = fgetc(file);
  const int error = first == EOF && ferror(file) ? (errno ? errno : EIO) : 0;
  fclose(file);
  if (error) {
    errno = error;
    return -1;
  }
  char *copy = strdup(path);
  if (!copy) {
    errno = ENOMEM;
    return -1;
  }
  backend_exit(topology);
  topology->document_path = copy;
  topology->backend_type = PLIX_BACKEND_DOCUMENT;
  return 0;
}

const char *plix_topology_get_json_error(plix_topology_t topology)
{
  return topology ? topology->document_error : nullptr;
}

int plix_topology_ignore_type(plix_topology_t topology, plix_obj_type_t type)
{
  if (!settable_ignore_type(type))
    return -1;
  topology->ignored_types[type] = PLIX_IGNORE_TYPE_ALWAYS;
  return 0;
}

int plix_topology_ignore_type_keep_structure(plix_topology_t topology, plix_obj_type_t type)
{
  if (!settable_ignore_type(type))
    return -1;
  topology->ignored_types[type] = PLIX_IGNORE_TYPE_KEEP_STRUCTURE;
  return 0;
}

int plix_topology_ignore_all_keep_structure(plix_topology_t topology)
{
  for (int t = 0; t < PLIX_OBJ_TYPE_NONE; t++)
    if (settable_ignore_type(static_cast<plix_obj_type_t>(t)))
      topology->ignored_types[t] = PLIX_IGNORE_TYPE_KEEP_STRUCTURE;
  return 0;
}

int plix_topology_get_info(plix_topology_t topology, struct plix_topology_info *info)
{
  info->depth = topology->nb_levels;
  info->is_fake = topology->is_fake;
  return 0;
}

int plix_topology_get_allowed_cpuset(plix_topology_t topology, plix_cpuset_t *set)
{
  if (!topology || !set) {
    errno = EINVAL;
    return -1;
  }
  *set = topology->allowed_cpuset;
  return 0;
}

int plix_topology_get_allowed_nodeset(plix_topology_t topology, plix_cpuset_t *set)
{
  if (!topology || !set) {
    errno = EINVAL;
    return -1;
  }
  *set = topology->allowed_nodeset;
  return 0;
}

int plix_topology_get_isolated_cpuset(plix_topology_t topology, plix_cpuset_t *set)
{
  if (!topology || !set) {
    errno = EINVAL;
    return -1;
  }
  *set = topology->isolated_cpuset;
  return 0;
}

int plix_topology_get_offline_cpuset(plix_topology_t topology, plix_cpuset_t *set)
{
  if (!topology || !set) {
    errno = EINVAL;
    return -1;
  }
  *set = topology->offline_cpuset;
  return 0;
}

double plix_topology_get_cpu_quota(plix_topology_t topology)
{
  return topology ? topology->cpu_quota : -1;
}

void plix_topology_set_test_discovery(plix_topology_t topology, void (*look)(plix_topology_t, void *),
                                      void *data)
{
  topology->test_look = look;
  topology->test_look_data = data;
}

} // extern "C"
