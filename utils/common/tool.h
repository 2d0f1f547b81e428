// What the tools have in common: the options that every tool reads alike,
// creating and loading the topology, and reporting output that could not be
// written. Where the tools must behave differently, each one's Policy says
// how. A new common option is a bit here and a row in tool.cpp (and a line
// in load() when it changes what is loaded).
#pragma once

#include <topology.h>

#include <cstdio>
#include <span>
#include <string_view>

namespace tool {

// The common options, as bits of Policy::options: a tool accepts only those
// it names, and any other is left to its own loop.
enum Option : unsigned {
  kVerbose = 1u << 0,     // "-v"
  kHelp = 1u << 1,        // "--help" or "-h": the usage text on standard output
  kSynthetic = 1u << 2,   // "--synthetic DESCRIPTION": a fake hierarchy
  kVersion = 1u << 3,     // "--version": the tool's and the library's versions
  kFsysRoot = 1u << 4,    // "--fsys-root DIR": the kernel's files below DIR
  kCapture = 1u << 5,     // "--capture DIR": a copy of the files the load reads
  kWholeSystem = 1u << 6, // "--whole-system": the whole machine, not only what this process may use
  kRestrict = 1u << 7,    // "--restrict SET": the tree cut to SET (common/restrict.h applies it)
  kInput = 1u << 8,       // "--input FILE": the JSON document in FILE ("-": standard input)
};

// The common options that choose what a tool loads.
constexpr unsigned kSourceOptions = kSynthetic | kFsysRoot | kWholeSystem | kInput;

// What "--help" (and "--version") answers when its text cannot be written.
enum class HelpFailure {
  kIgnored,  // status 0 still
  kStatus,   // status 1 when standard output cannot be flushed, no message
  kReported, // reported as any other output is (finish_output)
};

// What an option that takes a value needs after it, and what a tool says
// when that is missing.
enum class Value {
  kNamed,         // the value; else "OPTION needs an argument" and the usage text on standard error
  kBeforeOperand, // the value and one more argument (the operand); else the usage text on standard output
};

// What a topology that cannot be created or loaded leads to.
enum class LoadFailure {
  kFatal,      // "cannot create a topology context" or "cannot load the topology"; the tool ends
  kRunUnbound, // "NAME: cannot create the topology, running the command unbound" (or load); it goes on
};

// A tool's policy, written in the order of its fields.
struct Policy {
  const char *name;  // the program's name, for messages that carry it
  const char *usage; // the tool's usage text
  unsigned options;  // the common options it accepts (Option bits)
  HelpFailure help;
  Value value;
  LoadFailure load_failure;
};

// A policy from its fields in their order, as one call.
constexpr Policy policy(const char *name, const char *usage, unsigned options, HelpFailure help, Value value,
                        LoadFailure load_failure)
{
  return {name, usage, options, help, value, load_failure};
}

// The common options as read so far.
struct Options {
  bool verbose = false;
  const char *synthetic = nullptr;    // the description; null without "--synthetic"
  const char *fsys_root = nullptr;    // null without "--fsys-root" (PLIX_FSYS_ROOT may give one)
  const char *capture = nullptr;      // null without "--capture"
  bool whole_system = false;          // "--whole-system"
  const char *restrict_set = nullptr; // the SET of "--restrict"; null without it
  const char *input = nullptr;        // the FILE of "--input"; null without it
  unsigned long load_flags = 0;       // PLIX_FLAGS_* the tool itself asks of the load, besides --whole-system
};

// What take_option did with an argument.
enum class Step {
  kOther, // not a common option of this tool: the tool's own loop reads it
  kTaken, // applied to options
  kExit,  // the tool ends now with the status given
};

// Offers argv[i] to the common options that policy accepts. An option with
// a value consumes it (i is left on the last argument consumed). kExit comes
// after "--help" and after a value that is missing, with its messages
// written and the exit status in *status.
Step take_option(const Policy &policy, int argc, char *const *argv, int &i, Options &options, int *status);

// A tool's walk over its arguments, taking the common options on the way:
// next() stops at each argument the tool reads itself, argv[index()], and
// returns false at the end, or where the tool must end (exit_status() >= 0).
class Arguments {
public:
  Arguments(const Policy &policy, int argc, char *const *argv, Options &options)
      : policy_(policy), argc_(argc), argv_(argv), options_(options)
  {
  }
  bool next()
  {
    while (++i_ < argc_) {
      int status = 0;
      const Step step = take_option(policy_, argc_, argv_, i_, options_, &status);
      if (step == Step::kOther)
        return true;
      if (step == Step::kExit) {
        status_ = status;
        return false;
      }
    }
    return false;
  }
  int &index()
  {
    return i_;
  }
  int exit_status() const
  {
    return status_;
  }

private:
  const Policy &policy_;
  int argc_;
  char *const *argv_;
  Options &options_;
  int i_ = 0;
  int status_ = -1;
};

// After a tool's own loop over args: the status to end with now (the
// walk's, or 1 for sources that conflict), or -1 to go on.
int end_of_arguments(const Policy &policy, const Arguments &args, const Options &options);

// The value of the option at argv[i], for a tool's own options: advances i
// onto it and returns it, or returns null when the policy finds it missing
// (its messages written; the tool then exits with status 1).
const char *option_value(const Policy &policy, int argc, char *const *argv, int &i);

// For a tool that loads its topology before it reads its arguments: reads
// ahead the options that decide what is loaded (those with a value, such as
// "--synthetic" and "--fsys-root", and "--whole-system"), up to a "--help"
// or "-h", after which
// nothing is looked at. What they lack is left to take_option to report.
void read_load_options(const Policy &policy, int argc, char *const *argv, Options &options);

// The fsys root that a load reads below: the option's, else PLIX_FSYS_ROOT's
// when it is not empty, else none (null, for /).
const char *fsys_root(const Options &options);

// Whether "--input" came with "--synthetic" or "--fsys-root": then says so
// and writes the usage text on standard error (the tool exits with status 1).
bool conflicting_sources(const Policy &policy, const Options &options);

// An argument the tool does not know: the usage text on standard error.
// Returns 1, the exit status.
int unknown_argument(const Policy &policy);

// An argument the tool does not know, where it takes no operand: an option
// as unknown_argument, anything else after "unexpected argument ARG".
// Returns 1, the exit status.
int stray_argument(const Policy &policy, const char *arg);

// Owns a topology context; empty when there is none. Defined here, not in
// tool.cpp: code that unwinds needs the C++ runtime library, which plixbind
// does not load.
class Topology {
public:
  Topology() = default;
  explicit Topology(plix_topology_t topology) : topology_(topology) {}
  ~Topology()
  {
    if (topology_)
      plix_topology_destroy(topology_);
  }
  Topology(const Topology &) = delete;
  Topology &operator=(const Topology &) = delete;

  plix_topology_t get() const
  {
    return topology_;
  }
  explicit operator bool() const
  {
    return topology_ != nullptr;
  }

private:
  plix_topology_t topology_ = nullptr;
};

// Creates and loads the topology that options select, leaving out the types
// in unneeded; the caller destroys it (a Topology can own it). Null after a
// failure, with the message of the policy written. A loaded topology always
// has its root.
//
// A synthetic description that the library refuses fails (the library has
// written why): showing this machine would answer another question. The
// fsys root comes from "--fsys-root" or else PLIX_FSYS_ROOT; one that is no
// directory the library can open ("cannot read DIR: REASON"), or below which
// a load finds no processor ("no processor found below DIR"), fails. So does
// a "--capture" directory that cannot be used or written ("cannot capture
// into DIR: REASON"), or given with a description ("cannot capture a
// synthetic topology").
//
// "--input FILE" (kept for every later load of the process, as plixbind
// loads more than once; standard input is read once) loads the document
// instead, and so does a PLIX_TOPOLOGY_FILE of the environment when no
// other source is named. A document that cannot be read or is malformed
// ends the tool, whatever the policy, with "NAME: FILE: WHAT" on standard
// error and status 1: a command bound by a wrong document would run
// somewhere nobody asked for.
plix_topology_t load(const Policy &policy, const Options &options,
                     std::span<const plix_obj_type_t> unneeded = {});

// Writes text to stream. Returns 0 when all of it went out, else the reason
// (errno, or EIO when the system gave none).
int write(FILE *stream, std::string_view text);

// Flushes stream. Returns 0 when everything written to it went out, else
// the reason, which may be that of an earlier failed write.
int flush(FILE *stream);

// "cannot write WHAT: REASON" on standard error. Returns 1, the exit status.
int report_write_error(const char *what, int error);

// Ends the tool's output on standard output: flushes it and reports the
// first failure, error (a write that failed before, 0 for none) or the
// flush's, as "cannot write the output: REASON". Returns the exit status.
int finish_output(int error = 0);

// Writes a whole document to the file at path, replacing it, or to standard
// output for "-"; a regular file whose writing failed is removed, so that
// no cut document is left. Reports a failure. Returns the exit status.
int write_document(const char *path, std::string_view document);

} // namespace tool
