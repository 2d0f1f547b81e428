// plixps --json: an array with an object a selected process, in listing
// order: pid, command (the listing's printable text), binding (the CPU
// set's text form, null when unknown), objects (the binding's names),
// last_cpu (null when unknown), memory (node number to pages; null for
// threads and when unreadable) and threads (with -t, objects of the same shape, whose
// threads are empty; else empty). docs/plixps.schema.json describes it.
#include <string>

#include "plixps/table.h"
#include "common/tool.h"

namespace plixps {

namespace {

// The printable text holds no control byte: only quote and backslash need escapes.
void append_string(std::string &out, std::string_view text)
{
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  out += '"';
}

void append_entry(std::string &out, const Request &request, const Entry &entry,
                  const std::vector<Entry> *threads, const std::string &indent)
{
  const plix_process_info &info = *entry.info;
  const std::string in = indent + "  ";
  out += indent + "{\n";
  out += in + "\"pid\": " + std::to_string(info.pid) + ",\n";
  out += in + "\"command\": ";
  append_string(out, escape(info.command));
  out += ",\n" + in + "\"binding\": ";
  if (info.has_binding)
    append_string(out, set_text(info.binding));
  else
    out += "null";
  out += ",\n" + in + "\"objects\": [";
  if (info.has_binding) {
    std::string_view names = entry.objects;
    bool first = true;
    while (!names.empty()) {
      const size_t space = names.find(' ');
      if (!first)
        out += ", ";
      append_string(out, names.substr(0, space));
      first = false;
      names = space == std::string_view::npos ? std::string_view() : names.substr(space + 1);
    }
  }
  out += "],\n" + in + "\"last_cpu\": ";
  out += info.last_cpu >= 0 ? std::to_string(info.last_cpu) : "null";
  out += ",\n" + in + "\"memory\": ";
  if (info.has_memory) {
    out += '{';
    bool first = true;
    for (unsigned node = 0; node < info.nb_memory_nodes; node++) {
      if (!info.memory_pages[node])
        continue;
      out += first ? "" : ", ";
      out += "\"" + std::to_string(node) + "\": " + std::to_string(info.memory_pages[node]);
      first = false;
    }
    out += '}';
  } else {
    out += "null";
  }
  out += ",\n" + in + "\"threads\": [";
  if (threads && !threads->empty()) {
    out += '\n';
    for (size_t i = 0; i < threads->size(); i++) {
      append_entry(out, request, (*threads)[i], nullptr, in + "  ");
      out += i + 1 < threads->size() ? ",\n" : "\n";
    }
    out += in;
  }
  out += "]\n" + indent + "}";
}

} // namespace

int write_json(const Request &request, const std::vector<const Process *> &processes)
{
  std::string out = "[";
  int error = 0;
  for (size_t i = 0; i < processes.size(); i++) {
    out += i ? ",\n" : "\n";
    append_entry(out, request, processes[i]->self, request.threads ? &processes[i]->threads : nullptr, "  ");
    if (out.size() >= (1u << 16)) {
      if (!error)
        error = tool::write(stdout, out);
      out.clear();
    }
  }
  out += processes.empty() ? "]\n" : "\n]\n";
  if (!error)
    error = tool::write(stdout, out);
  return tool::finish_output(error);
}

} // namespace plixps
