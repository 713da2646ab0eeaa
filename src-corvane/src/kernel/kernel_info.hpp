#pragma once
// A kernel's connection information and the readers that find it in the
// kernel's output.
//
// A kernel announces itself with one line in the style of a Python dict
// (single-quoted texts). Two reader threads, one per output stream, pass the
// kernel's output on to the backend's own stream of the same kind and hand the
// first record they recognise to the waiting CreateKernel through a shared
// KernelInfoSlot. The kernel's signing key never reaches a log record or the
// echoed output in the clear: it is written as kKernelKeyMask.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/debug.hpp"
#include "process/process.hpp"
#include "util/result.hpp"

namespace corvane::kernel {

inline constexpr std::string_view kKernelKeyMask = "********";
inline constexpr std::string_view kKernelStdoutFailure = "error communicating with child stdout";
inline constexpr std::string_view kKernelStderrFailure = "error communicating with child stderr";

struct KernelConnectionInformation {
  int32_t shell_port = 0;
  int32_t iopub_port = 0;
  int32_t stdin_port = 0;
  int32_t control_port = 0;
  int32_t hb_port = 0;
  std::string ip;
  std::string key;
  std::string transport;
  std::string signature_scheme;

  bool operator==(const KernelConnectionInformation&) const = default;
  // The debug text without the key, for logs and lines on the standard
  // streams: KernelConnectionInformation { shell_port: 1, ..., ip: "..",
  // transport: "..", signature_scheme: ".." }.
  std::string connection_text() const;
  debug::Node to_debug() const;
};

// Reads the JSON form: an object with the nine field names (each exactly
// once; other keys ignored), or an array of the nine values in field order.
// Ports are JSON integers within 32 bits, the rest JSON strings. The error
// names the problem and where it was found; it never quotes the text read.
Result<KernelConnectionInformation, std::string> parse_kernel_connection_information(std::string_view text);

// The text with the value of every "key" entry (single- or double-quoted,
// also one cut short at the end of the text) replaced by kKernelKeyMask.
std::string mask_kernel_key(std::string_view text);

// The meeting point of one kernel's two readers and CreateKernel.
class KernelInfoSlot {
 public:
  // Stores the record (replacing one stored before) and wakes a waiter.
  void store(KernelConnectionInformation info);
  // Waits until a record is stored or the timeout passes; looks before the
  // first wait, so a record stored earlier is answered at once.
  std::optional<KernelConnectionInformation> wait_for(std::chrono::milliseconds timeout);
  std::optional<KernelConnectionInformation> current();

 private:
  std::mutex mutex_;
  std::condition_variable stored_;
  std::optional<KernelConnectionInformation> info_;
};

// Which stream a reader serves: where it echoes, and what it says when the
// pipe or the echo fails.
struct KernelStream {
  FILE* echo;
  std::string_view failure_text;
};

// One reader, to the end of its pipe: echoes the kernel's output line by
// line (keys masked), recognises a record also when it arrives in several
// reads, stores the first one it finds, and goes on draining the pipe after
// that so the kernel never writes into a closed pipe.
void read_kernel_info(process::UniqueFd pipe, std::shared_ptr<KernelInfoSlot> slot, KernelStream stream);

// The two thread bodies: the reader echoing to the backend's own stdout, and
// the one echoing to its own stderr.
void read_kernel_info_stdout(process::UniqueFd pipe, std::shared_ptr<KernelInfoSlot> slot);
void read_kernel_info_stderr(process::UniqueFd pipe, std::shared_ptr<KernelInfoSlot> slot);

}  // namespace corvane::kernel
