// The launchers' environment on arbitrary values.
//
// The first three bytes choose which of the variables are set (bit i of
// them for variable i of launcher_env::kVariables); the rest, split at each
// '\n', gives the values of the set ones in that order (the empty string when
// the input runs out). Every result must be a rank below a size of 1 or more,
// or one printable line that fits its buffer; and a valid override must give
// exactly its numbers, whatever else is set.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz-checks.h"
#include "common/launcher-env.h"

namespace {

struct Environment {
  const char *values[launcher_env::kVariableCount] = {};
};

const char *lookup(const char *name, void *context)
{
  const Environment &env = *static_cast<const Environment *>(context);
  for (size_t i = 0; i < launcher_env::kVariableCount; ++i)
    if (!std::strcmp(name, launcher_env::kVariables[i]))
      return env.values[i];
  return nullptr;
}

// A count as the override must be read: digits only, at most INT_MAX.
bool plain_count(const char *text, long long *value)
{
  if (!*text)
    return false;
  long long v = 0;
  for (const char *p = text; *p; ++p) {
    if (*p < '0' || *p > '9')
      return false;
    v = v * 10 + (*p - '0');
    if (v > INT_MAX)
      return false;
  }
  *value = v;
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 3)
    return 0;
  const uint32_t chosen = data[0] | (data[1] << 8) | (data[2] << 16);
  std::string values[launcher_env::kVariableCount];
  Environment env;
  const char *p = reinterpret_cast<const char *>(data) + 3,
             *end = reinterpret_cast<const char *>(data) + size;
  for (size_t i = 0; i < launcher_env::kVariableCount; ++i) {
    if (!(chosen & (1u << i)))
      continue;
    const char *stop = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!stop)
      stop = end;
    // The environment holds C strings: a value ends at its first NUL.
    values[i].assign(p, stop);
    values[i] = values[i].c_str();
    env.values[i] = values[i].c_str();
    p = stop < end ? stop + 1 : end;
  }

  launcher_env::Detection d;
  launcher_env::detect(lookup, &env, &d);
  const size_t length = strnlen(d.error, sizeof(d.error));
  FUZZ_CHECK(length < sizeof(d.error));
  if (d.found) {
    FUZZ_CHECK(length == 0);
    FUZZ_CHECK(d.local.launcher && *d.local.launcher);
    FUZZ_CHECK(d.local.size >= 1 && d.local.rank >= 0 && d.local.rank < d.local.size);
  } else {
    FUZZ_CHECK(length > 0);
    for (size_t i = 0; i < length; ++i)
      FUZZ_CHECK(d.error[i] >= ' ' && d.error[i] <= '~');
  }

  // The override comes first: valid, it is the answer.
  long long rank = 0, local_size = 0;
  if (env.values[0] && env.values[1] && plain_count(env.values[0], &rank) &&
      plain_count(env.values[1], &local_size) && rank < local_size) {
    FUZZ_CHECK(d.found);
    FUZZ_CHECK(!std::strcmp(d.local.launcher, "PLIX_LOCAL_RANK"));
    FUZZ_CHECK(d.local.rank == rank && d.local.size == local_size);
  }
  return 0;
}
