#include "common/launcher-env.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace launcher_env {

const char *const kVariables[kVariableCount] = {
    "PLIX_LOCAL_RANK",
    "PLIX_LOCAL_SIZE",
    "OMPI_COMM_WORLD_LOCAL_RANK",
    "OMPI_COMM_WORLD_LOCAL_SIZE",
    "MV2_COMM_WORLD_LOCAL_RANK",
    "MV2_COMM_WORLD_LOCAL_SIZE",
    "MPI_LOCALRANKID",
    "MPI_LOCALNRANKS",
    "PMI_LOCAL_RANK",
    "PMI_LOCAL_SIZE",
    "PMIX_LOCAL_RANK",
    "PMIX_LOCAL_SIZE",
    "SLURM_LOCALID",
    "SLURM_TASKS_PER_NODE",
    "SLURM_NODEID",
    "SLURM_NTASKS_PER_NODE",
    "PALS_LOCAL_RANKID",
    "PALS_LOCAL_SIZE",
    "FLUX_TASK_LOCAL_ID",
    "FLUX_JOB_SIZE",
    "FLUX_JOB_NNODES",
};

const char *process_environment(const char *name, void *)
{
  return std::getenv(name);
}

namespace {

constexpr long long kMaxCount = INT_MAX;

// Characters of a value shown in a message: a value can be as long as the
// environment allows, and a message stays one readable line.
constexpr size_t kShownLength = 64;

// A message built in place; what does not fit is cut, never written past.
class Message {
public:
  explicit Message(char *buffer, size_t size) : buffer_(buffer), size_(size)
  {
    buffer_[0] = '\0';
  }
  Message &operator<<(const char *text)
  {
    for (; *text; ++text)
      put(*text);
    return *this;
  }
  Message &operator<<(long long value)
  {
    char digits[24];
    std::snprintf(digits, sizeof(digits), "%lld", value);
    return *this << digits;
  }
  // NAME="value", as messages name a variable.
  Message &named(const char *name, const char *value)
  {
    *this << name << "=\"";
    size_t i = 0;
    for (; value[i] && i < kShownLength; ++i)
      put(value[i] >= ' ' && value[i] <= '~' ? value[i] : '?');
    return *this << (value[i] ? "...\"" : "\"");
  }

private:
  void put(char c)
  {
    if (length_ + 1 < size_) {
      buffer_[length_++] = c;
      buffer_[length_] = '\0';
    }
  }
  char *buffer_;
  size_t size_;
  size_t length_ = 0;
};

// Reads the decimal digits at p, saturating past kMaxCount so that a long
// run of digits stays bounded; false without any.
bool read_digits(const char *&p, long long *value)
{
  const char *start = p;
  long long v = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    if (v <= kMaxCount)
      v = v * 10 + (*p - '0');
  *value = v;
  return p != start;
}

enum class Outcome { kAbsent, kFound, kBroken };

// One launcher's variables, as read, and what they gave.
struct Step {
  Outcome outcome = Outcome::kAbsent;
  LocalRank local;
  Message *error;
};

// Reads a count of 0 to INT_MAX written in decimal digits only.
bool read_count(Step *step, const char *name, const char *text, long long *value)
{
  const char *p = text;
  long long v = 0;
  if (!read_digits(p, &v) || *p) {
    step->error->named(name, text) << " is not a decimal number of 0 or more";
    return false;
  }
  if (v > kMaxCount) {
    step->error->named(name, text) << " is larger than " << kMaxCount;
    return false;
  }
  *value = v;
  return true;
}

// Checks a rank against its size, both read; size_source names where the
// size came from, in the same words as the message.
template <typename SizeSource>
void finish(Step *step, const char *launcher, const char *rank_name, const char *rank_text, long long rank,
            long long size, SizeSource size_source)
{
  step->outcome = Outcome::kBroken;
  if (size == 0) {
    *step->error << "the local size is 0 (";
    size_source();
    *step->error << ")";
    return;
  }
  if (rank >= size) {
    *step->error << "the local rank ";
    step->error->named(rank_name, rank_text) << " is not below the local size " << size << " (";
    size_source();
    *step->error << ")";
    return;
  }
  step->outcome = Outcome::kFound;
  step->local = {launcher, static_cast<int>(rank), static_cast<int>(size)};
}

// The variables of one launcher, looked up once each.
struct Group {
  static constexpr size_t kMax = 4;
  const char *names[kMax] = {};
  const char *values[kMax] = {};
  size_t count = 0;

  // list: up to kMax names, the unused ones nullptr.
  Group(Lookup lookup, void *context, const char *const (&list)[kMax])
  {
    for (; count < kMax && list[count]; ++count) {
      names[count] = list[count];
      values[count] = lookup(list[count], context);
    }
  }
  const char *operator[](size_t i) const
  {
    return values[i];
  }
};

void pair(Step *step, const Group &g, const char *launcher)
{
  if (!g[0] || !g[1])
    return;
  long long rank = 0, size = 0;
  step->outcome = Outcome::kBroken;
  if (!read_count(step, g.names[0], g[0], &rank) || !read_count(step, g.names[1], g[1], &size))
    return;
  finish(step, launcher, g.names[0], g[0], rank, size, [&] { step->error->named(g.names[1], g[1]); });
}

// The task count of node `node` in a Slurm task list: comma-separated
// entries "count" or "count(xrepeat)", each repeat covering that many nodes
// in a row. The whole list must be well formed: a truncated or mangled
// variable is trusted for no node. One pass over the text, whose length
// bounds it.
bool slurm_tasks_of_node(Step *step, const char *list, long long node, const char *node_text,
                         long long *tasks)
{
  const char *p = list;
  bool matched = false;
  long long first = 0; // the first node of the current entry
  while (true) {
    long long count = 0, repeat = 1;
    bool ok = read_digits(p, &count);
    if (ok && *p == '(') {
      ok = p[1] == 'x';
      p += ok ? 2 : 0;
      ok = ok && read_digits(p, &repeat) && *p == ')' && repeat > 0;
      p += ok ? 1 : 0;
    }
    if (!ok || (*p && *p != ',')) {
      step->error->named("SLURM_TASKS_PER_NODE", list) << " is not a list of task counts such as 2(x3),1";
      return false;
    }
    // first stays at most node (below 2^31) and repeat saturates below 2^35:
    // the sum cannot overflow.
    if (!matched && node < first + repeat) {
      matched = true;
      *tasks = count;
    }
    first += matched ? 0 : repeat;
    if (!*p)
      break;
    ++p;
  }
  if (!matched) {
    step->error->named("SLURM_TASKS_PER_NODE", list) << " has no entry for ";
    step->error->named("SLURM_NODEID", node_text);
    return false;
  }
  if (*tasks > kMaxCount) {
    step->error->named("SLURM_TASKS_PER_NODE", list) << " gives a task count larger than " << kMaxCount;
    return false;
  }
  return true;
}

void slurm(Step *step, const Group &g)
{
  const char *local_id = g[0], *list = g[1], *node_id = g[2], *per_node = g[3];
  if (!local_id || !((list && node_id) || per_node))
    return;
  step->outcome = Outcome::kBroken;
  long long rank = 0, size = 0, node = 0;
  if (!read_count(step, "SLURM_LOCALID", local_id, &rank))
    return;
  if (list && node_id) {
    if (!read_count(step, "SLURM_NODEID", node_id, &node) ||
        !slurm_tasks_of_node(step, list, node, node_id, &size))
      return;
    finish(step, "Slurm", "SLURM_LOCALID", local_id, rank, size, [&] {
      step->error->named("SLURM_TASKS_PER_NODE", list) << " at ";
      step->error->named("SLURM_NODEID", node_id);
    });
    return;
  }
  if (!read_count(step, "SLURM_NTASKS_PER_NODE", per_node, &size))
    return;
  finish(step, "Slurm", "SLURM_LOCALID", local_id, rank, size,
         [&] { step->error->named("SLURM_NTASKS_PER_NODE", per_node); });
}

void flux(Step *step, const Group &g)
{
  if (!g[0] || !g[1] || !g[2])
    return;
  step->outcome = Outcome::kBroken;
  long long rank = 0, tasks = 0, nodes = 0;
  if (!read_count(step, "FLUX_TASK_LOCAL_ID", g[0], &rank) ||
      !read_count(step, "FLUX_JOB_SIZE", g[1], &tasks) || !read_count(step, "FLUX_JOB_NNODES", g[2], &nodes))
    return;
  auto source = [&] {
    step->error->named("FLUX_JOB_SIZE", g[1]) << " over ";
    step->error->named("FLUX_JOB_NNODES", g[2]);
  };
  if (nodes == 0) {
    step->error->named("FLUX_JOB_NNODES", g[2]) << " counts no node";
    return;
  }
  // Flux exports no local size; only an even spread tells it for certain.
  if (tasks % nodes != 0) {
    source();
    *step->error
        << " do not divide evenly, so the local size is unknown; set PLIX_LOCAL_RANK and PLIX_LOCAL_SIZE";
    return;
  }
  finish(step, "Flux", "FLUX_TASK_LOCAL_ID", g[0], rank, tasks / nodes, source);
}

const char *const kVariablesRead =
    "PLIX_LOCAL_RANK+PLIX_LOCAL_SIZE, OMPI_COMM_WORLD_LOCAL_RANK+OMPI_COMM_WORLD_LOCAL_SIZE, "
    "MV2_COMM_WORLD_LOCAL_RANK+MV2_COMM_WORLD_LOCAL_SIZE, MPI_LOCALRANKID+MPI_LOCALNRANKS, "
    "PMI_LOCAL_RANK+PMI_LOCAL_SIZE, PMIX_LOCAL_RANK+PMIX_LOCAL_SIZE, "
    "SLURM_LOCALID+SLURM_TASKS_PER_NODE+SLURM_NODEID, SLURM_LOCALID+SLURM_NTASKS_PER_NODE, "
    "PALS_LOCAL_RANKID+PALS_LOCAL_SIZE, FLUX_TASK_LOCAL_ID+FLUX_JOB_SIZE+FLUX_JOB_NNODES";

} // namespace

void detect(Lookup lookup, void *context, Detection *result)
{
  Message error(result->error, sizeof(result->error));
  result->found = false;
  result->local = {};
  const char *partial[kVariableCount];
  size_t partial_count = 0;

  struct Launcher {
    const char *name;
    void (*read)(Step *, const Group &, const char *);
    const char *variables[Group::kMax];
  };
  const auto plain = [](Step *step, const Group &g, const char *name) { pair(step, g, name); };
  const Launcher launchers[] = {
      {"PLIX_LOCAL_RANK", plain, {"PLIX_LOCAL_RANK", "PLIX_LOCAL_SIZE"}},
      {"Open MPI", plain, {"OMPI_COMM_WORLD_LOCAL_RANK", "OMPI_COMM_WORLD_LOCAL_SIZE"}},
      {"MVAPICH2", plain, {"MV2_COMM_WORLD_LOCAL_RANK", "MV2_COMM_WORLD_LOCAL_SIZE"}},
      {"MPICH", plain, {"MPI_LOCALRANKID", "MPI_LOCALNRANKS"}},
      {"PMI", plain, {"PMI_LOCAL_RANK", "PMI_LOCAL_SIZE"}},
      {"PMIx", plain, {"PMIX_LOCAL_RANK", "PMIX_LOCAL_SIZE"}},
      {"Slurm",
       [](Step *step, const Group &g, const char *) { slurm(step, g); },
       {"SLURM_LOCALID", "SLURM_TASKS_PER_NODE", "SLURM_NODEID", "SLURM_NTASKS_PER_NODE"}},
      {"PALS", plain, {"PALS_LOCAL_RANKID", "PALS_LOCAL_SIZE"}},
      {"Flux",
       [](Step *step, const Group &g, const char *) { flux(step, g); },
       {"FLUX_TASK_LOCAL_ID", "FLUX_JOB_SIZE", "FLUX_JOB_NNODES"}},
  };
  for (const Launcher &l : launchers) {
    const Group g(lookup, context, l.variables);
    Step step;
    step.error = &error;
    l.read(&step, g, l.name);
    if (step.outcome == Outcome::kFound) {
      result->found = true;
      result->local = step.local;
      return;
    }
    if (step.outcome == Outcome::kBroken)
      return;
    // Set variables of a group that gave nothing: a hint to the user.
    for (size_t i = 0; i < g.count; ++i)
      if (g.values[i] && partial_count < kVariableCount)
        partial[partial_count++] = g.names[i];
  }
  error << "no launcher's local rank and size in the environment (read " << kVariablesRead << ")";
  if (partial_count) {
    error << "; set without the rest of their group:";
    for (size_t i = 0; i < partial_count; ++i)
      error << " " << partial[i];
  }
}

} // namespace launcher_env
