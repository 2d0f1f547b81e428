// plixinfo's text tree: one line per object, depth-first with children in
// sibling order; each line is two blanks per ancestor of the object, the
// object text of plix_obj_snprintf (index prefix "#"), one blank, and the CPU
// set in its text form.
#include <string>

#include "plixinfo-format.h"
#include "tool.h"

namespace plixinfo {

namespace {

// Appends the lines of obj's subtree; `ancestors` is obj's number of
// ancestors. Calls flush(out) whenever out has grown large.
template <class Flush>
void append_tree(std::string &out, plix_obj_t obj, unsigned ancestors, bool verbose, Flush &&flush)
{
  out.append(2 * static_cast<size_t>(ancestors), ' ');
  out += object_text(obj, verbose);
  out += ' ';
  out += set_text(obj->cpuset);
  out += '\n';
  if (out.size() >= (1u << 16))
    flush(out);
  for (unsigned i = 0; i < obj->arity; i++)
    append_tree(out, obj->children[i], ancestors + 1, verbose, flush);
}

} // namespace

int write_text(const Request &request)
{
  std::string out;
  int error = 0;
  // After a failed write the rest is not written: the output is lost anyway.
  auto flush = [&](std::string &text) {
    if (!error)
      error = tool::write(stdout, text);
    text.clear();
  };
  append_tree(out, request.root, 0, request.verbose, flush);
  out += notes(request);
  flush(out);
  return tool::finish_output(error);
}

} // namespace plixinfo
