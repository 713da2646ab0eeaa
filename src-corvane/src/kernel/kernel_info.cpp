#include "kernel/kernel_info.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "util/logging.hpp"
#include "util/json_error.hpp"
#include "util/text.hpp"

namespace corvane::kernel {
namespace {

constexpr const char* kTarget = "corvane::utils::methods";
constexpr std::string_view kMessagePrefix = "thread message received: ";
constexpr std::string_view kParseErrorPrefix = "error parsing kernel info: ";

constexpr const char* kFieldNames[9] = {"shell_port", "iopub_port", "stdin_port",
                                        "control_port", "hb_port", "ip",
                                        "key", "transport", "signature_scheme"};
constexpr size_t kPortCount = 5;

// The reader's read size, and how much of a line without its end it holds
// before passing it on anyway.
constexpr size_t kReadSize = 1024;
constexpr size_t kMaxPendingLine = 64 * 1024;

using json = nlohmann::json;

std::string kind_name(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer";
    case json::value_t::number_float: return "floating point";
    case json::value_t::string: return "string";
    case json::value_t::array: return "array";
    case json::value_t::object: return "object";
    default: return "value";
  }
}

// " at line L column C" for the last character of the value.
std::string position_of_end(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && std::strchr(" \t\r\n", text[end - 1]) != nullptr) --end;
  size_t line = 1;
  size_t column = 0;
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The JSON reader's message without its exception tag and without the token
// it last read: that token may be part of the kernel's key.
std::string clean_reader_message(std::string_view what) {
  std::string message = util::without_json_exception_tag(what);
  const std::string last_read = "; last read: '";
  auto at = message.find(last_read);
  if (at != std::string::npos) {
    const auto end = message.find('\'', at + last_read.size());
    message.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
  }
  return message;
}

Result<void, std::string> read_port(const json& value, const char* field, int32_t& out) {
  if (value.is_number_integer()) {
    // Both signed and unsigned JSON integers land here.
    if (value.is_number_unsigned()) {
      const auto v = value.get<uint64_t>();
      if (v > static_cast<uint64_t>(INT32_MAX)) {
        return err("invalid value: integer `" + std::to_string(v) + "`, expected i32 for `" + field + "`");
      }
      out = static_cast<int32_t>(v);
      return {};
    }
    const auto v = value.get<int64_t>();
    if (v < INT32_MIN || v > INT32_MAX) {
      return err("invalid value: integer `" + std::to_string(v) + "`, expected i32 for `" + field + "`");
    }
    out = static_cast<int32_t>(v);
    return {};
  }
  return err("invalid type: " + kind_name(value) + ", expected i32 for `" + field + "`");
}

Result<void, std::string> read_text(const json& value, const char* field, std::string& out) {
  if (!value.is_string()) return err("invalid type: " + kind_name(value) + ", expected a string for `" + field + "`");
  out = value.get<std::string>();
  return {};
}

Result<void, std::string> fill_field(KernelConnectionInformation& info, size_t index, const json& value) {
  int32_t* ports[kPortCount] = {&info.shell_port, &info.iopub_port, &info.stdin_port, &info.control_port,
                                &info.hb_port};
  std::string* texts[4] = {&info.ip, &info.key, &info.transport, &info.signature_scheme};
  if (index < kPortCount) return read_port(value, kFieldNames[index], *ports[index]);
  return read_text(value, kFieldNames[index], *texts[index - kPortCount]);
}

Result<KernelConnectionInformation, std::string> from_value(const json& value) {
  KernelConnectionInformation info;
  if (value.is_object()) {
    for (size_t i = 0; i < 9; ++i) {
      auto it = value.find(kFieldNames[i]);
      if (it == value.end()) return err(std::string("missing field `") + kFieldNames[i] + "`");
      if (auto r = fill_field(info, i, *it); !r.ok()) return err(std::move(r).error());
    }
    return info;
  }
  if (value.is_array()) {
    if (value.size() != 9) {
      return err("invalid length " + std::to_string(value.size()) + ", expected 9 elements");
    }
    for (size_t i = 0; i < 9; ++i) {
      if (auto r = fill_field(info, i, value[i]); !r.ok()) return err(std::move(r).error());
    }
    return info;
  }
  return err("invalid type: " + kind_name(value) + ", expected struct KernelConnectionInformation");
}

void replace_all(std::string& text, std::string_view needle, std::string_view replacement) {
  if (needle.empty()) return;
  size_t at = 0;
  while ((at = text.find(needle, at)) != std::string::npos) {
    text.replace(at, needle.size(), replacement);
    at += replacement.size();
  }
}

std::string strip_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

// State of one reader between reads.
class KernelReader {
 public:
  KernelReader(std::shared_ptr<KernelInfoSlot> slot, KernelStream stream)
      : slot_(std::move(slot)), stream_(stream) {}

  void run(int fd) {
    char buffer[kReadSize];
    std::string pending;
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        report_failure(errno);
        break;
      }
      if (n == 0) break;
      pending.append(buffer, static_cast<size_t>(n));
      size_t start = 0;
      size_t newline;
      while ((newline = pending.find('\n', start)) != std::string::npos) {
        handle(std::string_view(pending).substr(start, newline + 1 - start));
        start = newline + 1;
      }
      pending.erase(0, start);
      // A record written without a line end, or a line too long to hold.
      if (!pending.empty() && (pending.size() > kMaxPendingLine || (!found_ && is_record(pending)))) {
        handle(pending);
        pending.clear();
      }
    }
    if (!pending.empty()) handle(pending);
  }

 private:
  static bool is_record(std::string_view bytes) {
    if (!text::is_valid_utf8(bytes)) return false;
    std::string text(bytes);
    std::replace(text.begin(), text.end(), '\'', '"');
    return parse_kernel_connection_information(text).ok();
  }

  // One line (with its line end, if it had one).
  void handle(std::string_view segment) {
    if (found_) {
      std::string masked = mask_kernel_key(segment);
      replace_all(masked, key_, kKernelKeyMask);
      echo(masked);
      return;
    }
    if (!text::is_valid_utf8(segment)) {
      echo(mask_kernel_key(segment));
      return;
    }
    std::string text(segment);
    std::replace(text.begin(), text.end(), '\'', '"');
    auto parsed = parse_kernel_connection_information(text);
    std::string masked = mask_kernel_key(segment);
    if (parsed.ok()) replace_all(masked, parsed->key, kKernelKeyMask);
    CORVANE_DEBUG(kTarget, kMessagePrefix, strip_line_end(masked));
    echo(masked);
    if (!parsed.ok()) {
      CORVANE_ERROR(kTarget, kParseErrorPrefix, parsed.error());
      return;
    }
    found_ = true;
    key_ = parsed->key;
    slot_->store(std::move(parsed).value());
  }

  void echo(std::string_view bytes) {
    if (!echo_works_ || bytes.empty()) return;
    flockfile(stream_.echo);
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), stream_.echo) == bytes.size() && fflush(stream_.echo) == 0;
    const int error = errno;
    funlockfile(stream_.echo);
    if (!ok) {
      // Keep draining the pipe all the same: the kernel must not meet a
      // closed pipe because our own stream went away.
      echo_works_ = false;
      report_failure(error);
    }
  }

  void report_failure(int error) {
    const std::string line = std::string(stream_.failure_text) + ": " + std::system_category().message(error) + "\n";
    fputs(line.c_str(), stderr);
    fflush(stderr);
  }

  std::shared_ptr<KernelInfoSlot> slot_;
  KernelStream stream_;
  bool found_ = false;
  bool echo_works_ = true;
  std::string key_;
};

}  // namespace

debug::Node KernelConnectionInformation::to_debug() const {
  return debug::Node::record("KernelConnectionInformation",
                             {{"shell_port", debug::of(shell_port)},
                              {"iopub_port", debug::of(iopub_port)},
                              {"stdin_port", debug::of(stdin_port)},
                              {"control_port", debug::of(control_port)},
                              {"hb_port", debug::of(hb_port)},
                              {"ip", debug::of(ip)},
                              {"transport", debug::of(transport)},
                              {"signature_scheme", debug::of(signature_scheme)}});
}

std::string KernelConnectionInformation::connection_text() const { return to_debug().compact(); }

Result<KernelConnectionInformation, std::string> parse_kernel_connection_information(std::string_view text) {
  std::set<std::string> seen;
  std::optional<std::string> duplicate;
  // nlohmann keeps the last of two equal keys; the callback sees each one.
  json::parser_callback_t note_keys = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && !duplicate) {
      const auto& name = parsed.get_ref<const std::string&>();
      if (!seen.insert(name).second && std::find(std::begin(kFieldNames), std::end(kFieldNames), name) != std::end(kFieldNames)) {
        duplicate = name;
      }
    }
    return true;
  };
  json value;
  try {
    value = json::parse(text.begin(), text.end(), note_keys);
  } catch (const json::exception& e) {
    return err(clean_reader_message(e.what()));
  }
  if (duplicate) return err("duplicate field `" + *duplicate + "`" + position_of_end(text));
  auto info = from_value(value);
  if (!info.ok()) return err(std::move(info).error() + position_of_end(text));
  return info;
}

std::string mask_kernel_key(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // A quoted `key` name ...
    const bool quote_open = (text[i] == '\'' || text[i] == '"');
    if (quote_open && text.substr(i + 1, 3) == "key" && i + 4 < text.size() && text[i + 4] == text[i]) {
      size_t j = i + 5;
      while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
      if (j < text.size() && text[j] == ':') {
        ++j;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
        if (j < text.size() && (text[j] == '\'' || text[j] == '"')) {
          // ... followed by a quoted value: keep the quotes, mask the inside.
          const char quote = text[j];
          size_t end = j + 1;
          while (end < text.size() && text[end] != quote && text[end] != '\n') {
            end += (text[end] == '\\' && end + 1 < text.size()) ? 2 : 1;
          }
          end = std::min(end, text.size());
          out.append(text.substr(i, j + 1 - i));
          out.append(kKernelKeyMask);
          i = end;
          continue;
        }
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

void KernelInfoSlot::store(KernelConnectionInformation info) {
  {
    std::lock_guard lock(mutex_);
    info_ = std::move(info);
  }
  stored_.notify_one();
}

std::optional<KernelConnectionInformation> KernelInfoSlot::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  stored_.wait_for(lock, timeout, [&] { return info_.has_value(); });
  return info_;
}

std::optional<KernelConnectionInformation> KernelInfoSlot::current() {
  std::lock_guard lock(mutex_);
  return info_;
}

void read_kernel_info(process::UniqueFd pipe, std::shared_ptr<KernelInfoSlot> slot, KernelStream stream) {
  KernelReader reader(std::move(slot), stream);
  reader.run(pipe.get());
}

void read_kernel_info_stdout(process::UniqueFd pipe, std::shared_ptr<KernelInfoSlot> slot) {
  read_kernel_info(std::move(pipe), std::move(slot), KernelStream{stdout, kKernelStdoutFailure});
}

void read_kernel_info_stderr(process::UniqueFd pipe, std::shared_ptr<KernelInfoSlot> slot) {
  read_kernel_info(std::move(pipe), std::move(slot), KernelStream{stderr, kKernelStderrFailure});
}

}  // namespace corvane::kernel
