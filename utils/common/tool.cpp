// The tools' shared module. plixbind links it too and starts often, so
// nothing here may need the C++ runtime library: no allocation, no
// exception, no object that needs unwinding.
#include "common/tool.h"

#include <topology/helper.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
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
    {"-h", kHelp},
    {"--synthetic", kSynthetic},
    {"--version", kVersion},
    {"--fsys-root", kFsysRoot},
    {"--capture", kCapture},
    {"--whole-system", kWholeSystem},
    {"--restrict", kRestrict},
    {"--input", kInput},
};

// The "--input" of this process, for every load it makes.
const char *g_input = nullptr;

// Standard input's document, read at the first load that needs it.
char *g_stdin_document = nullptr;
size_t g_stdin_length = 0;
bool g_stdin_read = false;

// The bound a document file has in the library.
constexpr size_t kMaxDocument = size_t{64} << 20;

// Reads standard input whole: 0, or the reason.
int read_stdin()
{
  size_t capacity = 1 << 16;
  char *data = static_cast<char *>(std::malloc(capacity));
  size_t size = 0;
  if (!data)
    return ENOMEM;
  for (;;) {
    if (size == capacity) {
      char *bigger =
          capacity > kMaxDocument ? nullptr : static_cast<char *>(std::realloc(data, capacity * 2));
      if (!bigger) {
        std::free(data);
        return capacity > kMaxDocument ? EFBIG : ENOMEM;
      }
      data = bigger;
      capacity *= 2;
    }
    const size_t got = std::fread(data + size, 1, capacity - size, stdin);
    size += got;
    if (!got)
      break;
  }
  if (std::ferror(stdin)) {
    std::free(data);
    return errno ? errno : EIO;
  }
  g_stdin_document = data;
  g_stdin_length = size;
  return 0;
}

// "NAME: FILE: WHAT", then the tool ends.
[[noreturn]] void document_failed(const Policy &policy, const char *path, const char *what)
{
  std::fprintf(stderr, "%s: %s: %s\n", policy.name, path, what);
  std::fflush(stdout);
  std::exit(1);
}

// The options that take a value, and where it goes.
const char **value_slot(Option option, Options &options)
{
  switch (option) {
  case kSynthetic:
    return &options.synthetic;
  case kFsysRoot:
    return &options.fsys_root;
  case kCapture:
    return &options.capture;
  case kRestrict:
    return &options.restrict_set;
  case kInput:
    return &options.input;
  default:
    return nullptr;
  }
}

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

// A failure that names a path: "TEXT PATH[: REASON]", and for a tool that
// goes on without its topology, its name before and what it does after.
void path_failed(const Policy &policy, const char *text, const char *path, int error)
{
  const bool unbound = policy.load_failure == LoadFailure::kRunUnbound;
  std::fprintf(stderr, "%s%s%s %s%s%s%s\n", unbound ? policy.name : "", unbound ? ": " : "", text, path,
               error ? ": " : "", error ? std::strerror(error) : "",
               unbound ? ", running the command unbound" : "");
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
      std::fputs(policy.usage, stdout);
      *status = help_status(policy);
      return Step::kExit;
    case kVersion:
      std::printf("%s %s (libplix API 0x%08x)\n", policy.name, PLIX_TOOLS_VERSION, plix_get_api_version());
      *status = help_status(policy);
      return Step::kExit;
    case kSynthetic:
    case kFsysRoot:
    case kCapture:
    case kRestrict:
    case kInput: {
      const char **slot = value_slot(common.option, options);
      *slot = option_value(policy, argc, argv, i);
      if (!*slot) {
        *status = 1;
        return Step::kExit;
      }
      if (common.option == kInput)
        g_input = *slot;
      return Step::kTaken;
    }
    case kWholeSystem:
      options.whole_system = true;
      return Step::kTaken;
    }
  }
  return Step::kOther;
}

const char *fsys_root(const Options &options)
{
  if (options.fsys_root)
    return options.fsys_root;
  const char *root = std::getenv("PLIX_FSYS_ROOT");
  return root && *root ? root : nullptr;
}

void read_load_options(const Policy &policy, int argc, char *const *argv, Options &options)
{
  for (int i = 1; i < argc; i++) {
    for (const auto &common : kCommonOptions) {
      if (!(policy.options & common.option) || std::strcmp(argv[i], common.name) != 0)
        continue;
      if (common.option == kHelp)
        return;
      if (common.option == kWholeSystem)
        options.whole_system = true;
      if (const char **slot = value_slot(common.option, options)) {
        // A value that is missing (or, for kBeforeOperand, leaves no operand)
        // is reported by take_option; nothing is read ahead after it.
        const int needed = policy.value == Value::kBeforeOperand ? 2 : 1;
        if (i + needed >= argc)
          return;
        *slot = argv[++i];
      }
      break;
    }
  }
}

const char *option_value(const Policy &policy, int argc, char *const *argv, int &i)
{
  switch (policy.value) {
  case Value::kNamed:
    if (i + 1 < argc)
      return argv[++i];
    std::fprintf(stderr, "%s needs an argument\n", argv[i]);
    std::fputs(policy.usage, stderr);
    return nullptr;
  case Value::kBeforeOperand:
    if (i + 2 < argc)
      return argv[++i];
    std::fputs(policy.usage, stdout);
    return nullptr;
  }
  return nullptr;
}

bool conflicting_sources(const Policy &policy, const Options &options)
{
  if (!options.input || (!options.synthetic && !options.fsys_root))
    return false;
  std::fprintf(stderr, "--input cannot go with %s\n", options.synthetic ? "--synthetic" : "--fsys-root");
  std::fputs(policy.usage, stderr);
  return true;
}

int unknown_argument(const Policy &policy)
{
  std::fputs(policy.usage, stderr);
  return 1;
}

int stray_argument(const Policy &policy, const char *arg)
{
  if (arg[0] != '-')
    std::fprintf(stderr, "unexpected argument %s\n", arg);
  return unknown_argument(policy);
}

int end_of_arguments(const Policy &policy, const Arguments &args, const Options &options)
{
  if (args.exit_status() >= 0)
    return args.exit_status();
  return conflicting_sources(policy, options) ? 1 : -1;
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
  const char *input = options.input ? options.input : g_input;
  // A document is the whole source: PLIX_FSYS_ROOT does not apply.
  const char *root = input ? nullptr : fsys_root(options);
#ifdef _WIN32
  // The system's service, not a tree of files, describes a Windows machine:
  // showing this machine for another's files would be a wrong answer.
  if (root) {
    path_failed(policy, "cannot read", root, ENOSYS);
#else
  if (root && plix_topology_set_fsys_root(topology, root) != 0) {
    path_failed(policy, "cannot read", root, errno);
#endif
    plix_topology_destroy(topology);
    return nullptr;
  }
  if (options.whole_system || options.load_flags)
    plix_topology_set_flags(topology,
                            (options.whole_system ? PLIX_FLAGS_WHOLE_SYSTEM : 0) | options.load_flags);
  if (input && !std::strcmp(input, "-")) {
    const int error = g_stdin_read ? 0 : read_stdin();
    g_stdin_read = true;
    if (error || !g_stdin_document)
      document_failed(policy, input, std::strerror(error ? error : EIO));
    if (plix_topology_set_json_buffer(topology, g_stdin_document, g_stdin_length) != 0)
      document_failed(policy, input, std::strerror(errno));
  } else if (input && plix_topology_set_json(topology, input) != 0) {
    document_failed(policy, input, std::strerror(errno));
  }
  if (options.synthetic && plix_topology_set_synthetic(topology, options.synthetic) != 0) {
    plix_topology_destroy(topology);
    return nullptr;
  }
  if (options.capture && input) {
    std::fprintf(stderr, "cannot capture a document\n");
    plix_topology_destroy(topology);
    return nullptr;
  }
  if (options.capture) {
    // A description reads no file: its capture would be an empty directory.
    if (options.synthetic) {
      std::fprintf(stderr, "cannot capture a synthetic topology\n");
      plix_topology_destroy(topology);
      return nullptr;
    }
    if (plix_topology_set_capture_dir(topology, options.capture) != 0) {
      path_failed(policy, "cannot capture into", options.capture, errno);
      plix_topology_destroy(topology);
      return nullptr;
    }
  }
  struct plix_topology_info info {};
  const int loaded = plix_topology_load(topology);
  const int load_error = errno;
  if (loaded != 0 && plix_topology_get_json_error(topology)) {
    const char *env = std::getenv("PLIX_TOPOLOGY_FILE");
    document_failed(policy,
                    input ? input
                    : env ? env
                          : "PLIX_TOPOLOGY_FILE",
                    plix_topology_get_json_error(topology));
  }
  if (plix_topology_get_info(topology, &info) != 0 || info.depth == 0 || !plix_get_top_obj(topology)) {
    load_failed(policy, "cannot load the topology", "load");
    plix_topology_destroy(topology);
    return nullptr;
  }
  // A load that failed: one that found no processor (a tree without
  // processor files describes no machine) loaded nothing; one whose capture
  // could not be written loaded its topology all the same.
  if (loaded != 0) {
    if (load_error == ENOENT && info.depth == 1 && root)
      path_failed(policy, "no processor found below", root, 0);
    else if (options.capture)
      path_failed(policy, "cannot capture into", options.capture, load_error);
    else
      load_failed(policy, "cannot load the topology", "load");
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
