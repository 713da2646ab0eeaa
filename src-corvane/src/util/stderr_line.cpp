#include "util/stderr_line.hpp"

#include <cstdio>
#include <memory>
#include <string>

#include "util/guarded.hpp"

namespace corvane::util {
namespace {

// Made on first use and never destroyed: threads outliving main still print.
Guarded<std::shared_ptr<const StderrLineWriter>>& WRITER() {
  static auto* cell = new Guarded<std::shared_ptr<const StderrLineWriter>>();
  return *cell;
}

}  // namespace

void set_stderr_line_writer(StderrLineWriter writer) {
  WRITER().set(writer ? std::make_shared<const StderrLineWriter>(std::move(writer)) : nullptr);
}

void stderr_line(std::string_view line) {
  // Called outside the cell's lock: the writer may take locks of its own.
  if (const auto writer = WRITER().get()) {
    (*writer)(line);
    return;
  }
  std::string out;
  out.reserve(line.size() + 1);
  out.append(line);
  out += '\n';
  // stderr is unbuffered: one fwrite is one write(2) under the stream lock.
  std::fwrite(out.data(), 1, out.size(), stderr);
}

}  // namespace corvane::util
