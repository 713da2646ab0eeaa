#include "app/uuid.hpp"

#include <sys/random.h>

#include <cerrno>

#include "util/io_error.hpp"

namespace velmora_studio_lib {

std::string format_uuid_v4(std::array<uint8_t, 16> bytes) {
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0f];
  }
  return out;
}

corvane::Result<std::string, std::string> random_uuid_v4() {
  std::array<uint8_t, 16> bytes{};
  size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return corvane::err("the random source failed: " + corvane::os_error_text(errno));
    }
    filled += static_cast<size_t>(got);
  }
  return format_uuid_v4(bytes);
}

}  // namespace velmora_studio_lib
