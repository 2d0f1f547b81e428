// The tree of a document made as the parser reads it, for documents in the
// writer's own form: the tree is most of a document, and held as a parsed
// document it costs more than the rest of the load (about a page of memory
// for every four processors, which a fresh process pays for in faults).
// Everything else still goes into the parsed document, whose "root" is then
// null. The tree is checked with the same pieces as the other reader
// (document-tree.h) and made in the same order; anything this reader does
// not expect, a refusal included, gives up, and the caller reads the
// document the other way, which says what is wrong.
#include <rapidjson/reader.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/document-tree.h"

namespace plix__document {

namespace {

// The members of a tree object, in the order the writer writes them;
// "attributes" is there for some types only.
constexpr std::string_view kKeys[] = {"type",   "depth", "logical_index", "os_index",
                                      "cpuset", "cpus",  "attributes",    "children"};
enum { kType, kDepth, kLogicalIndex, kOsIndex, kCpuset, kCpus, kAttributes, kChildren };

// A place for the checks, whose messages this reader never shows.
const Place kNowhere(nullptr, nullptr);

// Gives up on the document.
struct GiveUp {};

class TreeHandler {
public:
  TreeHandler(plix_topology_t topology, rapidjson::Document &doc, size_t length)
      : topology_(topology), doc_(doc), pool_bound_(length / 64 + 2), attr_alloc_(attr_buffer_, sizeof attr_buffer_)
  {
    frames_.reserve(kMaxFrames);
  }

  bool Null() { return value([&] { return doc_.Null(); }, Value()); }
  bool Bool(bool b) { return value([&] { return doc_.Bool(b); }, Value(b)); }
  bool Int(int i) { return value([&] { return doc_.Int(i); }, Value(i)); }
  bool Uint(unsigned i) { return value([&] { return doc_.Uint(i); }, Value(i)); }
  bool Int64(int64_t i) { return value([&] { return doc_.Int64(i); }, Value(i)); }
  bool Uint64(uint64_t i) { return value([&] { return doc_.Uint64(i); }, Value(i)); }
  bool Double(double d) { return value([&] { return doc_.Double(d); }, Value(d)); }
  bool RawNumber(const char *, rapidjson::SizeType, bool) { return false; }
  bool String(const char *str, rapidjson::SizeType length, bool copy)
  {
    return value([&] { return doc_.String(str, length, copy); }, Value(rapidjson::StringRef(str, length)));
  }
  bool Key(const char *str, rapidjson::SizeType length, bool copy);
  bool StartObject();
  bool EndObject(rapidjson::SizeType members);
  bool StartArray();
  bool EndArray(rapidjson::SizeType elements);

  // The tree was made whole, checked against levels.
  bool made(unsigned &levels) const
  {
    levels = levels_;
    return tree_done_;
  }

private:
  // Where a tree object is in its members.
  enum State { kMember, kValue, kInCpus, kInAttributes, kChildrenNext, kInChildren, kClosing };
  struct Frame {
    Parsed p{};
    unsigned next = kType, key = kType;
    State state = kMember;
    Siblings siblings;
    size_t nb_children = 0;
    bool has_attributes = false;
    long previous_cpu = -1;
    plix_cpuset_t cpus;
    plix_obj_t *own_tail = nullptr; // the next link among the children of a kept object
    plix_obj_t **tail = nullptr;    // where the children link: own_tail, or that of the nearest kept one above
  };
  static constexpr size_t kMaxFrames = kMaxNesting / 2 + 1;

  bool deeper()
  {
    return ++depth_ <= kMaxNesting;
  }

  template <class Forward>
  bool value(Forward &&forward, const Value &v)
  {
    if (!in_tree())
      return outside_value(v) && forward();
    return guarded([&] { tree_value(v); });
  }

  template <class Step>
  bool guarded(Step &&step)
  {
    try {
      step();
      return true;
    } catch (const GiveUp &) {
      return false;
    } catch (const Malformed &) {
      return false;
    }
  }

  bool in_tree() const
  {
    return !frames_.empty();
  }

  // A value outside the tree: the levels are taken from the first "depth"
  // of the first "info" on the way past.
  bool outside_value(const Value &v)
  {
    if (sniff_ == kInfoDepthNext) {
      if (v.IsInt64() && v.GetInt64() >= 1 && v.GetInt64() <= PLIX_DEPTH_MAX)
        levels_ = static_cast<unsigned>(v.GetInt64());
      sniff_ = kInfoSeen;
    } else if (sniff_ == kInfoNext) {
      sniff_ = kInfoSeen;
    }
    // Only an object is a tree this reader makes.
    return !root_next_;
  }

  void tree_value(const Value &v);
  void begin_children(Frame &f);
  void end_object(Frame &f);

  plix_topology_t topology_;
  rapidjson::Document &doc_;
  size_t pool_bound_;
  std::vector<Frame> frames_;
  TypeNames types_;
  unsigned depth_ = 0, levels_ = 0;
  enum { kNoInfo, kInfoNext, kInInfo, kInfoDepthNext, kInfoSeen } sniff_ = kNoInfo;
  bool root_seen_ = false, root_next_ = false, tree_done_ = false;
  size_t nb_objects_ = 0;
  // The attributes of the object being read, as a small parsed object for
  // parse_attributes; their memory is taken again by the next object.
  alignas(8) char attr_buffer_[4096];
  rapidjson::MemoryPoolAllocator<> attr_alloc_;
  Value attributes_;
  Value attr_key_;
};

bool TreeHandler::Key(const char *str, rapidjson::SizeType length, bool copy)
{
  const std::string_view key(str, length);
  if (!in_tree()) {
    if (depth_ == 1) {
      if (key == "root") {
        // A second root: the other reader takes the first and says so.
        if (root_seen_)
          return false;
        root_seen_ = root_next_ = true;
      } else if (key == "info" && sniff_ == kNoInfo) {
        sniff_ = kInfoNext;
      }
    } else if (depth_ == 2 && sniff_ == kInInfo && key == "depth") {
      sniff_ = kInfoDepthNext;
    }
    return doc_.Key(str, length, copy);
  }
  return guarded([&] {
    Frame &f = frames_.back();
    if (f.state == kInAttributes) {
      attr_key_.SetString(str, length, attr_alloc_);
      return;
    }
    if (f.state != kMember)
      throw GiveUp{};
    if (key == kKeys[f.next]) {
      f.key = f.next;
    } else if (f.next == kAttributes && key == kKeys[kChildren]) {
      f.key = kChildren;
    } else {
      throw GiveUp{};
    }
    if (f.key == kChildren)
      begin_children(f);
    else
      f.state = kValue;
  });
}

void TreeHandler::tree_value(const Value &v)
{
  Frame &f = frames_.back();
  if (f.state == kInCpus) {
    const long cpu = static_cast<long>(integer(v, 0, PLIX_CPUSET_MAX_CPUS - 1, kNowhere));
    if (cpu <= f.previous_cpu)
      throw GiveUp{};
    f.previous_cpu = cpu;
    plix_cpuset_set(&f.cpus, static_cast<unsigned>(cpu));
    return;
  }
  if (f.state == kInAttributes) {
    // A copy: the parser's strings last only as long as the call.
    Value copy;
    if (v.IsString())
      copy.SetString(v.GetString(), v.GetStringLength(), attr_alloc_);
    else
      copy.CopyFrom(v, attr_alloc_);
    attributes_.AddMember(attr_key_, copy, attr_alloc_);
    return;
  }
  if (f.state != kValue)
    throw GiveUp{};
  switch (f.key) {
  case kType:
    f.p.type = type_of(v, types_, kNowhere);
    break;
  case kDepth:
    f.p.depth = static_cast<unsigned>(integer(v, 0, levels_ - 1, kNowhere));
    break;
  case kLogicalIndex:
    integer(v, 0, kMaxObjects, kNowhere);
    break;
  case kOsIndex:
    f.p.os_index = static_cast<int>(integer(v, -1, INT32_MAX, kNowhere));
    break;
  case kCpuset:
    f.p.cpuset = cpuset(v, kNowhere);
    break;
  default: // cpus, attributes and children that are not lists and objects
    throw GiveUp{};
  }
  f.next = f.key + 1;
  f.state = kMember;
}

bool TreeHandler::StartObject()
{
  if (!deeper())
    return false;
  if (!in_tree()) {
    if (root_next_) {
      // The root: its objects come from a pool sized by the text's length
      // (no object of the tree is written in fewer than 64 bytes).
      root_next_ = false;
      if (!levels_ || pool_bound_ > kMaxObjects)
        return false;
      plix_reserve_object_pool(topology_, pool_bound_);
      frames_.emplace_back();
      frames_.back().own_tail = &plix__root(topology_)->first_child;
      frames_.back().tail = &frames_.back().own_tail;
      nb_objects_ = 1;
      return true;
    }
    if (sniff_ == kInfoNext)
      sniff_ = depth_ == 2 ? kInInfo : kInfoSeen;
    else if (sniff_ == kInfoDepthNext)
      sniff_ = kInfoSeen;
    return doc_.StartObject();
  }
  return guarded([&] {
    Frame &f = frames_.back();
    if (f.state == kValue && f.key == kAttributes) {
      attr_alloc_.Clear();
      attributes_.SetObject();
      f.has_attributes = true;
      f.state = kInAttributes;
      return;
    }
    if (f.state != kInChildren || frames_.size() == kMaxFrames || ++nb_objects_ > kMaxObjects)
      throw GiveUp{};
    f.nb_children++;
    frames_.emplace_back();
  });
}

bool TreeHandler::EndObject(rapidjson::SizeType members)
{
  depth_--;
  if (!in_tree()) {
    if (depth_ == 1 && sniff_ == kInInfo)
      sniff_ = kInfoSeen;
    return doc_.EndObject(members);
  }
  return guarded([&] {
    Frame &f = frames_.back();
    if (f.state == kInAttributes) {
      parse_attributes(&attributes_, f.p, kNowhere);
      f.next = kChildren;
      f.state = kMember;
      return;
    }
    if (f.state != kClosing)
      throw GiveUp{};
    end_object(f);
  });
}

bool TreeHandler::StartArray()
{
  if (!deeper())
    return false;
  if (!in_tree())
    return outside_value(Value(rapidjson::kArrayType)) && doc_.StartArray();
  return guarded([&] {
    Frame &f = frames_.back();
    if (f.state == kValue && f.key == kCpus) {
      plix_cpuset_zero(&f.cpus);
      f.state = kInCpus;
    } else if (f.state == kChildrenNext) {
      f.state = kInChildren;
    } else {
      throw GiveUp{};
    }
  });
}

bool TreeHandler::EndArray(rapidjson::SizeType elements)
{
  depth_--;
  if (!in_tree())
    return doc_.EndArray(elements);
  return guarded([&] {
    Frame &f = frames_.back();
    if (f.state == kInCpus) {
      if (!plix_cpuset_isequal(&f.cpus, &f.p.cpuset))
        throw GiveUp{};
      f.next = kAttributes;
      f.state = kMember;
    } else if (f.state == kInChildren) {
      f.state = kClosing;
    } else {
      throw GiveUp{};
    }
  });
}

// The object's own members are in: it is checked against its parent and
// made (or, of a type the load does not keep, gives its place to its
// children), as the other reader does before it reads the children.
void TreeHandler::begin_children(Frame &f)
{
  if (f.next != kAttributes && f.next != kChildren)
    throw GiveUp{};
  if (!f.has_attributes)
    parse_attributes(nullptr, f.p, kNowhere);
  f.state = kChildrenNext;
  if (frames_.size() == 1) {
    make_root(topology_, f.p, kNowhere);
    return;
  }
  Frame &parent = frames_[frames_.size() - 2];
  check_child(parent.p, f.p, parent.siblings, kNowhere);
  if (f.p.type != PLIX_OBJ_PROC && !plix__type_kept(topology_, f.p.type)) {
    f.tail = parent.tail;
    return;
  }
  if (topology_->object_pool_used >= topology_->object_pool_size)
    throw GiveUp{};
  plix_obj_t obj = make_object(topology_, f.p);
  **parent.tail = obj;
  *parent.tail = &obj->next_sibling;
  f.own_tail = &obj->first_child;
  f.tail = &f.own_tail;
}

void TreeHandler::end_object(Frame &f)
{
  if (check_leaf(f.p, f.nb_children, kNowhere))
    check_children(f.p, f.siblings, kNowhere);
  frames_.pop_back();
  if (frames_.empty()) {
    tree_done_ = true;
    // The parsed document keeps a member in the tree's place.
    if (!doc_.Null())
      throw GiveUp{};
  }
}

} // namespace

bool read_tree_streamed(plix_topology_t topology, TextStream &stream, size_t length, rapidjson::Document &doc,
                        unsigned &levels)
{
  TreeHandler handler(topology, doc, length);
  bool parsed = false;
  auto generator = [&](rapidjson::Document &) {
    rapidjson::Reader reader;
    parsed = !reader.Parse<rapidjson::kParseDefaultFlags>(stream, handler).IsError();
    return parsed;
  };
  doc.Populate(generator);
  return parsed && handler.made(levels);
}

} // namespace plix__document
