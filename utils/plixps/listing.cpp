// plixps's lines: "PID<TAB>BINDING<TAB>COMMAND", with --last-cpu and
// --memory a column each after BINDING, and with -t a line for each thread
// below its process, indented by two spaces. Every line, its line end
// included, fits in kLineMax bytes: the command is cut to make it so.
#include <string>

#include "plixps/table.h"
#include "common/tool.h"

namespace plixps {

namespace {

constexpr size_t kLineMax = 4096;

std::string memory_text(const plix_process_info &info)
{
  std::string out;
  if (info.has_memory)
    for (unsigned node = 0; node < info.nb_memory_nodes; node++)
      if (info.memory_pages[node]) {
        if (!out.empty())
          out += ' ';
        out += "N" + std::to_string(node) + "=" + std::to_string(info.memory_pages[node]);
      }
  return out.empty() ? "-" : out;
}

void append_line(std::string &out, const Request &request, const Entry &entry, bool thread)
{
  const plix_process_info &info = *entry.info;
  std::string line = thread ? "  " : "";
  line += std::to_string(info.pid);
  line += '\t';
  if (!info.has_binding)
    line += '-';
  else
    line += request.cpuset ? set_text(info.binding) : entry.objects;
  if (request.last_cpu) {
    line += '\t';
    line += info.last_cpu >= 0 ? "P#" + std::to_string(info.last_cpu) : "-";
  }
  if (request.memory) {
    line += '\t';
    line += thread ? "-" : memory_text(info); // memory belongs to the process
  }
  line += '\t';
  // A thread whose name the system does not give (Windows) shows "-".
  const std::string command = thread && !*info.command ? "-" : escape(info.command);
  if (line.size() + 1 < kLineMax)
    line += cut_escaped(command, kLineMax - 1 - line.size());
  else
    line.resize(kLineMax - 1); // an absurd binding: ASCII names only, cut anywhere
  out += line;
  out += '\n';
}

} // namespace

int write_listing(const Request &request, const std::vector<const Process *> &processes)
{
  std::string out;
  int error = 0;
  for (const Process *process : processes) {
    append_line(out, request, process->self, false);
    if (request.threads)
      for (const Entry &thread : process->threads)
        append_line(out, request, thread, true);
    if (out.size() >= (1u << 16)) {
      if (!error)
        error = tool::write(stdout, out);
      out.clear();
    }
  }
  if (!error)
    error = tool::write(stdout, out);
  return tool::finish_output(error);
}

} // namespace plixps
