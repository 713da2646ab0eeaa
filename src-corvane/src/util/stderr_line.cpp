#include "util/stderr_line.hpp"

#include <cstdio>
#include <string>

namespace corvane::util {

void stderr_line(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 1);
  out.append(line);
  out += '\n';
  // stderr is unbuffered: one fwrite is one write(2) under the stream lock.
  std::fwrite(out.data(), 1, out.size(), stderr);
}

}  // namespace corvane::util
