#include "util/stdout_line.hpp"

#include <cstdio>
#include <memory>

#include "util/guarded.hpp"

namespace corvane::util {
namespace {

// Made on first use and never destroyed: threads outliving main still print.
Guarded<std::shared_ptr<const StdoutLineWriter>>& WRITER() {
  static auto* cell = new Guarded<std::shared_ptr<const StdoutLineWriter>>();
  return *cell;
}

}  // namespace

void set_stdout_line_writer(StdoutLineWriter writer) {
  WRITER().set(writer ? std::make_shared<const StdoutLineWriter>(std::move(writer)) : nullptr);
}

void stdout_line(std::string_view line) {
  // Called outside the cell's lock: the writer may take locks of its own.
  if (const auto writer = WRITER().get()) {
    (*writer)(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace corvane::util
