// The reader of the JSON document: builds the tree it describes, and what a
// load keeps beside the tree, into the context, in place of a discovery.
//
// A document is outside input. Everything is checked as the tree is made,
// and a refusal gives the context back as the load started it: the tree
// must be one the load can take as it stands (each child inside its parent
// and of another kind, siblings disjoint, every leaf a processor or a NUMA node
// without processors, the parent's set the union of its children's), every
// number within its field, every set a CPU set. Nesting, objects and lists
// are bounded, so that neither the parser nor the walk can be driven past
// the stack or memory by a document.
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/devices.h"
#include "core/document-stream.h"
#include "core/document-tree.h"
#include "core/document-values.h"
#include "core/document.h"
#include "core/internal.h"

using namespace plix__document;

namespace {

// The document's handler, with a bound on nesting: the parser stops at the
// first array or object past it, so that its recursion stays shallow
// whatever the bytes.
class Nesting {
public:
  explicit Nesting(rapidjson::Document &doc) : doc_(doc) {}
  bool Null() { return doc_.Null(); }
  bool Bool(bool b) { return doc_.Bool(b); }
  bool Int(int i) { return doc_.Int(i); }
  bool Uint(unsigned i) { return doc_.Uint(i); }
  bool Int64(int64_t i) { return doc_.Int64(i); }
  bool Uint64(uint64_t i) { return doc_.Uint64(i); }
  bool Double(double d) { return doc_.Double(d); }
  bool RawNumber(const char *str, rapidjson::SizeType length, bool copy) { return doc_.RawNumber(str, length, copy); }
  bool String(const char *str, rapidjson::SizeType length, bool copy) { return doc_.String(str, length, copy); }
  bool Key(const char *str, rapidjson::SizeType length, bool copy) { return doc_.Key(str, length, copy); }
  bool StartObject() { return deeper() && doc_.StartObject(); }
  bool EndObject(rapidjson::SizeType members)
  {
    depth_--;
    return doc_.EndObject(members);
  }
  bool StartArray() { return deeper() && doc_.StartArray(); }
  bool EndArray(rapidjson::SizeType elements)
  {
    depth_--;
    return doc_.EndArray(elements);
  }
  bool too_deep() const { return too_deep_; }

private:
  bool deeper()
  {
    too_deep_ = ++depth_ > kMaxNesting;
    return !too_deep_;
  }
  rapidjson::Document &doc_;
  unsigned depth_ = 0;
  bool too_deep_ = false;
};

// Parses the document in stream into doc: true, or false with the error text.
template <class Stream>
bool parse(rapidjson::Document &doc, Stream &stream, std::string &error)
{
  rapidjson::ParseResult result;
  bool too_deep = false;
  auto generator = [&](rapidjson::Document &handler) {
    rapidjson::Reader reader;
    Nesting nesting(handler);
    result = reader.Parse<rapidjson::kParseDefaultFlags>(stream, nesting);
    too_deep = nesting.too_deep();
    return !result.IsError();
  };
  doc.Populate(generator);
  if (!result.IsError())
    return true;
  error = std::string("at byte ") + std::to_string(result.Offset()) + ": " +
          (too_deep ? "nested too deeply" : rapidjson::GetParseError_En(result.Code()));
  return false;
}

// The "cpus" list says the set once more; it must say the same.
void check_cpus(const Value &list, const plix_cpuset_t &set, const Place &place)
{
  array_at(list, place);
  plix_cpuset_t seen;
  plix_cpuset_zero(&seen);
  long previous = -1;
  for (rapidjson::SizeType i = 0; i < list.Size(); i++) {
    const Place at(&place, nullptr, i);
    const long cpu = static_cast<long>(integer(list[i], 0, PLIX_CPUSET_MAX_CPUS - 1, at));
    if (cpu <= previous)
      at.fail("processors not in ascending order");
    previous = cpu;
    plix_cpuset_set(&seen, static_cast<unsigned>(cpu));
  }
  if (!plix_cpuset_isequal(&seen, &set))
    place.fail("not the processors of the cpuset");
}

// The members of an object of the tree, each the first of its name (as
// member() finds it), found in one walk over the object rather than one
// search a name: the tree is most of a document.
enum ObjectKey { kType, kDepth, kLogicalIndex, kOsIndex, kCpuset, kCpus, kAttributes, kChildren, kObjectKeys };
constexpr std::string_view kObjectKeyNames[kObjectKeys] = {"type",   "depth", "logical_index", "os_index",
                                                           "cpuset", "cpus",  "attributes",    "children"};

struct ObjectMembers {
  const Value *found[kObjectKeys] = {};

  ObjectMembers(const Value &object, const Place &place)
  {
    object_at(object, place);
    for (const auto &m : object.GetObject()) {
      const std::string_view name(m.name.GetString(), m.name.GetStringLength());
      for (unsigned k = 0; k < kObjectKeys; k++)
        if (name == kObjectKeyNames[k]) {
          if (!found[k])
            found[k] = &m.value;
          break;
        }
    }
  }
  const Value &required(ObjectKey k, const Place &place) const
  {
    if (!found[k])
      place.fail("no member \"" + std::string(kObjectKeyNames[k]) + "\"");
    return *found[k];
  }
};

Parsed parse_object(const Value &object, unsigned levels, TypeNames &types, const Place &place)
{
  const ObjectMembers m(object, place);
  Parsed p{};
  p.type = type_of(m.required(kType, place), types, Place(&place, "type"));
  p.depth = static_cast<unsigned>(integer(m.required(kDepth, place), 0, levels - 1, Place(&place, "depth")));
  integer(m.required(kLogicalIndex, place), 0, kMaxObjects, Place(&place, "logical_index"));
  p.os_index = static_cast<int>(integer(m.required(kOsIndex, place), -1, INT32_MAX, Place(&place, "os_index")));
  p.cpuset = cpuset(m.required(kCpuset, place), Place(&place, "cpuset"));
  check_cpus(m.required(kCpus, place), p.cpuset, Place(&place, "cpus"));
  parse_attributes(m.found[kAttributes], p, place);
  p.children = &array_at(m.required(kChildren, place), Place(&place, "children"));
  return p;
}

// The objects below value, itself included: the size of the pool the tree
// is made in. The nesting of the parsed document is bounded, and so is
// this walk.
size_t count_objects(const Value &value)
{
  if (!value.IsObject())
    return 1;
  const auto children = value.FindMember("children");
  size_t n = 1;
  if (children != value.MemberEnd() && children->value.IsArray())
    for (const Value &child : children->value.GetArray())
      n += count_objects(child);
  return n;
}

// The tree, checked as it is made: objects in one pool, linked through
// first_child and next_sibling as insertion would leave them. A refusal
// leaves a part made, which the failed load clears with the rest.
class TreeReader {
public:
  TreeReader(plix_topology_t topology, unsigned levels) : topology_(topology), levels_(levels) {}

  void read(const Value &root, const Place &place)
  {
    const size_t count = count_objects(root);
    if (count > kMaxObjects)
      place.fail("too many objects");
    plix_reserve_object_pool(topology_, count);
    const Parsed p = parse_object(root, levels_, types_, place);
    make_root(topology_, p, place);
    read_below(p, &plix__root(topology_)->first_child, place);
  }

private:
  // Checks p's children and makes the objects of those the load keeps at
  // *tail (a child of a type it does not keep gives its place to its own
  // children); returns the new tail.
  plix_obj_t *read_below(const Parsed &p, plix_obj_t *tail, const Place &place)
  {
    const Value &children = *p.children;
    if (!check_leaf(p, children.Size(), place))
      return tail;
    Siblings siblings;
    for (rapidjson::SizeType i = 0; i < children.Size(); i++) {
      const Place at(&place, "children", i);
      const Parsed c = parse_object(children[i], levels_, types_, at);
      check_child(p, c, siblings, at);
      if (c.type != PLIX_OBJ_PROC && !plix__type_kept(topology_, c.type)) {
        tail = read_below(c, tail, at);
        continue;
      }
      plix_obj_t obj = make_object(topology_, c);
      *tail = obj;
      tail = &obj->next_sibling;
      read_below(c, &obj->first_child, at);
    }
    check_children(p, siblings, place);
    return tail;
  }

  plix_topology_t topology_;
  unsigned levels_;
  TypeNames types_;
};

plix_cpuset_t optional_set(const Value &doc, const char *key, const Place &place)
{
  const Value &v = member(doc, key, place);
  plix_cpuset_t set;
  if (v.IsNull())
    plix_cpuset_fill(&set);
  else
    set = cpuset(v, Place(&place, key));
  return set;
}

double quota_of(const Value &v, const Place &place)
{
  if (v.IsNull())
    return -1;
  if (!v.IsNumber() || !(v.GetDouble() > 0) || v.GetDouble() > 1e9)
    place.fail("not a positive number of processors");
  return v.GetDouble();
}

} // namespace

// What beside the tree (document-lists.cpp): checked first, then added.
namespace plix__document {
struct Lists;
Lists *check_lists(const Value &doc, int version, const Place &place);
void add_lists(plix_topology_t topology, const Lists *lists);
void free_lists(Lists *lists);
} // namespace plix__document

namespace {

// Reads the parsed document into the context.
// With streamed_levels, the tree was made as the document was parsed
// (read_tree_streamed), checked against those levels, and doc holds the
// rest: 1 when its levels are other ones, for the document to be read
// again the other way.
int read_document(plix_topology_t topology, const rapidjson::Document &doc, std::string &error,
                  const unsigned *streamed_levels = nullptr)
{
  const Place top(nullptr, nullptr);
  Lists *lists = nullptr;
  try {
    object_at(doc, top);
    const Value &format = member(doc, "format", top);
    if (!format.IsString() || std::strcmp(format.GetString(), "plix-topology") != 0)
      Place(nullptr, "format").fail("not \"plix-topology\"");
    const int version =
        static_cast<int>(integer(member(doc, "version", top), INT32_MIN, INT32_MAX, Place(nullptr, "version")));
    if (version < 1 || version > kPlixDocumentVersion)
      Place(nullptr, "version").fail("unknown version " + std::to_string(version));
    const Place info_place(nullptr, "info");
    const Value &info = object_at(member(doc, "info", top), info_place);
    const unsigned levels = static_cast<unsigned>(
        integer(member(info, "depth", info_place), 1, PLIX_DEPTH_MAX, Place(&info_place, "depth")));
    const bool is_fake = boolean(member(info, "is_fake", info_place), Place(&info_place, "is_fake"));
    const plix_cpuset_t allowed_cpus = optional_set(doc, "allowed_cpuset", top);
    const plix_cpuset_t allowed_nodes = optional_set(doc, "allowed_nodeset", top);
    const double quota = quota_of(member(doc, "cpu_quota", top), Place(nullptr, "cpu_quota"));
    // Version 1 documents gained them late: those without have none.
    plix_cpuset_t apart[2];
    const char *const apart_keys[2] = {"isolated_cpuset", "offline_cpuset"};
    for (int k = 0; k < 2; k++) {
      plix_cpuset_zero(&apart[k]);
      const Value *v = version >= 2 ? &member(doc, apart_keys[k], top) : optional_member(doc, apart_keys[k], top);
      if (v)
        apart[k] = cpuset(*v, Place(nullptr, apart_keys[k]));
    }
    lists = check_lists(doc, version, top);
    if (streamed_levels && *streamed_levels != levels) {
      free_lists(lists);
      return 1;
    }
    if (!streamed_levels) {
      TreeReader tree(topology, levels);
      tree.read(member(doc, "root", top), Place(nullptr, "root"));
    }
    // From here on nothing is refused.
    topology->is_fake = is_fake;
    topology->allowed_cpuset = allowed_cpus;
    topology->allowed_nodeset = allowed_nodes;
    // The allowed nodes stand as the document gives them, whichever nodes
    // the tree keeps.
    topology->has_discovered_nodes = 1;
    topology->discovered_nodes = allowed_nodes;
    topology->cpu_quota = quota;
    // Facts that a processors-only load does not read.
    if (!(topology->flags & PLIX_FLAGS_PROCESSORS_ONLY)) {
      topology->isolated_cpuset = apart[0];
      topology->offline_cpuset = apart[1];
    }
    add_lists(topology, lists);
    free_lists(lists);
    return 0;
  } catch (const Malformed &malformed) {
    free_lists(lists);
    error = malformed.what;
    return -1;
  }
}

// The longest document whose tree is made as it is parsed: its pool is
// sized by the text's length, not by the tree.
constexpr size_t kStreamedMax = size_t{4} << 20;

// Reads a document of length bytes: first with streamed(doc, levels), which
// makes the tree as it parses (read_tree_streamed) and is false when that
// gave up; for a document it gives up on, or one too long for it, with
// parse_into(doc, error, code), then the tree from the parsed document. 0,
// or -1 with errno EINVAL (or the errno that parse_into left, when it
// returned -1 for a file that could not be read), the context then as the
// load began it.
template <class Streamed, class ParseInto>
int read_with(plix_topology_t topology, size_t length, Streamed &&streamed, ParseInto &&parse_into)
{
  std::string error;
  int status = 1, code = EINVAL;
  if (length && length <= kStreamedMax) {
    try {
      rapidjson::Document doc;
      unsigned levels = 0;
      if (streamed(doc, levels))
        status = read_document(topology, doc, error, &levels);
    } catch (const std::bad_alloc &) {
      status = 1;
    }
    if (status == 1) {
      plix__topology_clear(topology);
      plix__topology_setup_defaults(topology);
    }
  }
  if (status == 1) {
    try {
      // The parsed document is about as large as its text: in chunks of
      // that size it takes a few allocations.
      rapidjson::MemoryPoolAllocator<> pool(std::max<size_t>(length, size_t{64} << 10));
      rapidjson::Document doc(&pool);
      status = parse_into(doc, error, code);
      if (status == 0)
        status = read_document(topology, doc, error);
    } catch (const std::bad_alloc &) {
      error = "out of memory";
      status = -1;
    }
  }
  free(topology->document_error);
  topology->document_error = nullptr;
  if (status == 0)
    return 0;
  // What was made of the tree goes; the context is as the load began it.
  plix__topology_clear(topology);
  plix__topology_setup_defaults(topology);
  topology->document_error = strdup(error.c_str());
  errno = code;
  return -1;
}

} // namespace

int plix__document_read(plix_topology_t topology, const char *buffer, size_t length)
{
  return read_with(
      topology, length,
      [&](rapidjson::Document &doc, unsigned &levels) {
        TextStream stream(buffer, length);
        return read_tree_streamed(topology, stream, length, doc, levels);
      },
      [&](rapidjson::Document &doc, std::string &error, int &) {
        TextStream stream(buffer, length);
        // Strings are checked for UTF-8 where they are read (text()); the
        // others are never looked at.
        return parse(doc, stream, error) ? 0 : -1;
      });
}

int plix__document_read_file(plix_topology_t topology, const char *path)
{
  std::FILE *file = std::fopen(path, "rb");
  if (!file) {
    const int code = errno;
    free(topology->document_error);
    topology->document_error = strdup((std::string("cannot read: ") + std::strerror(code)).c_str());
    errno = code;
    return -1;
  }
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    size = std::ftell(file);
    std::rewind(file);
  }
  const auto block = std::make_unique<char[]>(TextStream::kBlock);
  const int status = read_with(topology, size > 0 ? static_cast<size_t>(size) : 0,
                               [&](rapidjson::Document &doc, unsigned &levels) {
                                 TextStream stream(file, kPlixDocumentMaxBytes, block.get());
                                 const bool made = read_tree_streamed(topology, stream, static_cast<size_t>(size),
                                                                      doc, levels) &&
                                                   !stream.failed() && !stream.too_large();
                                 // Read again from the start the other way.
                                 if (!made)
                                   std::rewind(file);
                                 return made;
                               },
                               [&](rapidjson::Document &doc, std::string &error, int &code) {
                                 TextStream stream(file, kPlixDocumentMaxBytes, block.get());
                                 const bool parsed = parse(doc, stream, error);
                                 if (stream.failed()) {
                                   code = errno ? errno : EIO;
                                   error = std::string("cannot read: ") + std::strerror(code);
                                   return -1;
                                 }
                                 if (stream.too_large()) {
                                   error = "larger than 64 MiB";
                                   return -1;
                                 }
                                 return parsed ? 0 : -1;
                               });
  const int code = errno;
  std::fclose(file);
  errno = code;
  return status;
}
