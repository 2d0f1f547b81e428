// The tools' shared module. plixbind links it too and starts often, so
// nothing here may need the C++ runtime library: no allocation, no
// exception, no object that needs unwinding.
#include "tool.h"

#include <topology/helper.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace tool {

namespace {

// The common options by name; a tool reads only those its policy accepts.
const struct {
  const char *name;
  Option option;
} kCommonOptions[] = {
    {"-v", kVerbose},
    {"--help", kHelp},
    {"--synthetic", kSynthetic},
    {"--fsys-root", kFsysRoot},
};

int help_status(const Policy &policy)
{
  switch (policy.help) {
  case HelpFailure::kIgnored:
    return 0;
  case HelpFailure::kStatus:
    return std::fflush(stdout) == 0 ? 0 : 1;
  case HelpFailure::kReported:
    return finish_output();
  }
  return 0;
}

void load_failed(const Policy &policy, const char *fatal, const char *what)
{
  if (policy.load_failure == LoadFailure::kFatal)
    std::fprintf(stderr, "%s\n", fatal);
  else
    std::fprintf(stderr, "%s: cannot %s the topology, running the command unbound\n", policy.name, what);
}

bool is_regular_file(const char *path)
{
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

Step take_option(const Policy &policy, int argc, char *const *argv, int &i, Options &options, int *status)
{
  for (const auto &common : kCommonOptions) {
    if (!(policy.options & common.option) || std::strcmp(argv[i], common.name) != 0)
      continue;
    switch (common.option) {
    case kVerbose:
      options.verbose = true;
      return Step::kTaken;
    case kHelp:
      policy.usage(stdout);
      *status = help_status(policy);
      return Step::kExit;
    case kSynthetic:
    case kFsysRoot: {
      const char *value = option_value(policy, argc, argv, i);
      if (!value) {
        *status = 1;
        return Step::kExit;
      }
      (common.option == kSynthetic ? options.synthetic : options.fsys_root) = value;
      return Step::kTaken;
    }
    }
  }
  return Step::kOther;
}

const char *option_value(const Policy &policy, int argc, char *const *argv, int &i)
{
  switch (policy.value) {
  case Value::kNamed:
    if (i + 1 < argc)
      return argv[++i];
    std::fprintf(stderr, "%s needs an argument\n", argv[i]);
    policy.usage(stderr);
    return nullptr;
  case Value::kBeforeOperand:
    if (i + 2 < argc)
      return argv[++i];
    policy.usage(stdout);
    return nullptr;
  }
  return nullptr;
}

int unknown_argument(const Policy &policy)
{
  policy.usage(stderr);
  return 1;
}

plix_topology_t load(const Policy &policy, const Options &options, std::span<const plix_obj_type_t> unneeded)
{
  plix_topology_t topology = nullptr;
  if (plix_topology_init(&topology) != 0 || !topology) {
    load_failed(policy, "cannot create a topology context", "create");
    return nullptr;
  }
  for (plix_obj_type_t type : unneeded)
    plix_topology_ignore_type(topology, type);
  if (options.fsys_root && plix_topology_set_fsys_root(topology, options.fsys_root) != 0) {
    std::fprintf(stderr, "cannot read %s: %s\n", options.fsys_root, std::strerror(errno));
    plix_topology_destroy(topology);
    return nullptr;
  }
  if (options.synthetic && plix_topology_set_synthetic(topology, options.synthetic) != 0 &&
      policy.refused == Refused::kFails) {
    plix_topology_destroy(topology);
    return nullptr;
  }
  struct plix_topology_info info {};
  if (plix_topology_load(topology) != 0 || plix_topology_get_info(topology, &info) != 0 || info.depth == 0 ||
      !plix_get_top_obj(topology)) {
    load_failed(policy, "cannot load the topology", "load");
    plix_topology_destroy(topology);
    return nullptr;
  }
  // A captured tree without processor files describes no machine: every
  // answer about it would be empty.
  if (options.fsys_root && !options.synthetic && plix_cpuset_iszero(&plix_get_top_obj(topology)->cpuset)) {
    std::fprintf(stderr, "no processor found below %s\n", options.fsys_root);
    plix_topology_destroy(topology);
    return nullptr;
  }
  return topology;
}

int write(FILE *stream, std::string_view text)
{
  errno = 0;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stream) != text.size())
    return errno ? errno : EIO;
  return 0;
}

int flush(FILE *stream)
{
  // errno is not cleared first: the error flag outlives the write that set
  // it (stdio drops a buffer it could not write), and errno may still hold
  // that write's reason.
  if (std::fflush(stream) != 0 || std::ferror(stream))
    return errno ? errno : EIO;
  return 0;
}

int report_write_error(const char *what, int error)
{
  std::fprintf(stderr, "cannot write %s: %s\n", what, std::strerror(error));
  return 1;
}

int finish_output(int error)
{
  if (!error)
    error = flush(stdout);
  return error ? report_write_error("the output", error) : 0;
}

int write_document(const char *path, std::string_view document)
{
  const bool to_stdout = !std::strcmp(path, "-");
  FILE *file = to_stdout ? stdout : std::fopen(path, "wb");
  if (!file) {
    std::fprintf(stderr, "cannot write %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  int error = write(file, document);
  if (to_stdout) {
    if (!error)
      error = flush(file);
  } else {
    errno = 0;
    if (std::fclose(file) != 0 && !error)
      error = errno ? errno : EIO;
    // Only a regular file is ours to remove: a device such as /dev/full, or
    // a pipe, is not.
    if (error && is_regular_file(path))
      std::remove(path);
  }
  return error ? report_write_error(to_stdout ? "the output" : path, error) : 0;
}

} // namespace tool
