// The kernel connection reader: the JSON form, key masking and the readers.
#include "kernel/kernel_info.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "util/logging.hpp"

namespace corvane::kernel {
namespace {

using namespace std::chrono_literals;

// Written the way a Python dict prints, with single quotes and an extra kernel_name field the
// struct has no member for. The parse test turns the quotes into double quotes first, which shows
// the extra field is ignored, while the reader tests feed this text raw.
const std::string kRecord =
    "{'shell_port': 5001, 'iopub_port': 5002, 'stdin_port': 5003, 'control_port': 5004, 'hb_port': 5005, "
    "'ip': '127.0.0.1', 'key': 'a1b2-secret-c3d4', 'transport': 'tcp', 'signature_scheme': 'hmac-sha256', "
    "'kernel_name': ''}";

// Field order is shell, iopub, stdin, control and heartbeat ports, then ip, key, transport and
// signature scheme.
KernelConnectionInformation expected_record() {
  return {5001, 5002, 5003, 5004, 5005, "127.0.0.1", "a1b2-secret-c3d4", "tcp", "hmac-sha256"};
}

// Replaces every single quote, apostrophes inside values too; one error case below relies on that
// to build broken JSON.
std::string double_quoted(std::string text) {
  std::replace(text.begin(), text.end(), '\'', '"');
  return text;
}

TEST(KernelInfo, ParsesTheObjectAndArrayForms) {
  auto info = parse_kernel_connection_information(double_quoted(kRecord));
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(*info, expected_record());
  // Whitespace around the array and a trailing newline are accepted, and a negative port such as
  // -1 is not rejected.
  auto array = parse_kernel_connection_information(
      R"(  [1, 2, 3, 4, -1, "::1", "k", "ipc", "hmac-sha256"]  )" "\n");
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_EQ(*array, (KernelConnectionInformation{1, 2, 3, 4, -1, "::1", "k", "ipc", "hmac-sha256"}));
  // The key is left out of this text, so it can be logged.
  EXPECT_EQ(info->connection_text(),
            "KernelConnectionInformation { shell_port: 5001, iopub_port: 5002, stdin_port: 5003, control_port: 5004, "
            "hb_port: 5005, ip: \"127.0.0.1\", transport: \"tcp\", signature_scheme: \"hmac-sha256\" }");
}

// Each rejection must carry its expected reason and a position ("at line "), and must never
// contain the key value, even when the key sits right beside the error.
TEST(KernelInfo, RejectsWhatDoesNotFitWithAReasonThatNeverQuotesTheKey) {
  const std::string base = R"("iopub_port": 2, "stdin_port": 3, "control_port": 4, "hb_port": 5, "ip": "i", "key": "sekrit", "transport": "t", "signature_scheme": "s")";
  struct Case {
    std::string text;
    std::string reason;
  } cases[] = {
      {"{\"shell_port\": \"1\", " + base + "}", "invalid type: string, expected i32 for `shell_port`"},
      {"{\"shell_port\": 3000000000, " + base + "}", "invalid value: integer `3000000000`, expected i32"},
      {"{\"shell_port\": 1.0, " + base + "}", "invalid type: floating point"},
      {"{\"shell_port\": null, " + base + "}", "invalid type: null"},
      {"{" + base + "}", "missing field `shell_port`"},
      {"{\"shell_port\": 1, \"shell_port\": 1, " + base + "}", "duplicate field `shell_port`"},
      {"{\"shell_port\": 1, " + base + "}\nnext line", "end of input"},
      {R"([1, 2, 3, 4, 5, "i", "k", "t"])", "invalid length 8, expected 9 elements"},
      {R"("text")", "invalid type: string, expected struct KernelConnectionInformation"},
      {double_quoted("{'shell_port': 1, 'ip': 'it's', " + base.substr(0, 5) + "}"), "parse error"},
      {R"({"shell_port": 1, "key": "sekrit)", "parse error"},
      {R"({"key": "sekrit" "x"})", "parse error"},
  };
  for (const auto& c : cases) {
    auto r = parse_kernel_connection_information(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_NE(r.error().find(c.reason), std::string::npos) << c.text << " -> " << r.error();
    EXPECT_EQ(r.error().find("sekrit"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("at line "), std::string::npos) << r.error();
  }
}

// Every key value is masked, whether single or double quoted, with an escaped quote inside it, or
// with spaces around the colon. A value that runs to the end of the text or to a newline is masked
// up to there. Names that only contain "key", or a key that is not quoted, are left as they are.
TEST(KernelInfo, MasksEveryFormOfTheKey) {
  const std::string mask(kKernelKeyMask);
  struct Case {
    std::string in, out;
  } cases[] = {
      {"{'ip': 'x', 'key': 'abc', 'n': 1}", "{'ip': 'x', 'key': '" + mask + "', 'n': 1}"},
      {R"({"key":"a\"bc", "key" : "d"})", R"({"key":")" + mask + R"(", "key" : ")" + mask + R"("})"},
      {"{'key': 'cut sho", "{'key': '" + mask},
      {"{'key': 'cut\nnext", "{'key': '" + mask + "\nnext"},
      {"{'monkey': 'x', 'keys': 'y', key: 'z'}", "{'monkey': 'x', 'keys': 'y', key: 'z'}"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_kernel_key(c.in), c.out) << c.in;
}

// An empty slot gives nothing once the timeout passes. A stored record comes back at once, well
// under 1 s, even though the call would allow 10 s.
TEST(KernelInfo, SlotAnswersAStoredRecordAtOnceAndTimesOutOtherwise) {
  KernelInfoSlot slot;
  EXPECT_FALSE(slot.wait_for(10ms).has_value());
  slot.store(expected_record());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(slot.wait_for(10s), expected_record());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// A reader on a pipe, echoing into a temporary file.
class Reader {
 public:
  // The reader thread owns the pipe's read end and shares the slot, so a test can wait on the slot
  // while it keeps writing to the write end.
  Reader() : slot_(std::make_shared<KernelInfoSlot>()), echo_(std::tmpfile()) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    write_end_ = fds[1];
    thread_ = std::thread(read_kernel_info, process::UniqueFd(fds[0]), slot_,
                          KernelStream{echo_, kKernelStdoutFailure});
  }
  // The write end is closed and the thread joined before the echo file is closed, so the thread
  // never writes to a closed FILE.
  ~Reader() {
    close_input();
    std::fclose(echo_);
  }

  // Each call is one write; the pause lets the reader take it as a read of its own.
  void write(const std::string& bytes) {
    ASSERT_EQ(::write(write_end_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    std::this_thread::sleep_for(20ms);
  }
  // Closing the write end gives the reader end of stream, which lets the thread finish. Setting
  // the descriptor to -1 makes later calls, for example from the destructor, skip the close.
  void close_input() {
    if (write_end_ >= 0) ::close(write_end_);
    write_end_ = -1;
    if (thread_.joinable()) thread_.join();
  }
  // Joins the thread first, so every echoed byte has been written before the file is rewound and
  // read back.
  std::string echoed() {
    close_input();
    std::rewind(echo_);
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, echo_)) > 0) out.append(buffer, n);
    return out;
  }
  KernelInfoSlot& slot() { return *slot_; }

 private:
  std::shared_ptr<KernelInfoSlot> slot_;
  FILE* echo_;
  int write_end_ = -1;
  std::thread thread_;
};

TEST(KernelInfo, ReaderFindsTheRecordMasksItsKeyAndKeepsDraining) {
  auto* log = corvane::log::capture();
  log->clear();
  Reader reader;
  reader.write("starting kernel\n");
  reader.write(kRecord + "\n");
  ASSERT_EQ(reader.slot().wait_for(5s), expected_record());
  // Far more than a pipe holds: the reader must still be draining.
  const std::string after(256 * 1024, 'z');
  // If the reader had stopped after finding the record, this write would block, because the assert
  // needs the whole write to succeed.
  reader.write(after + "\nthe key again: a1b2-secret-c3d4\n");
  const std::string echoed = reader.echoed();

  EXPECT_EQ(echoed.find("a1b2-secret-c3d4"), std::string::npos);
  // The echo keeps the output in order and unchanged except for the key, which is masked inside
  // the record and in plain text that comes after the record was found.
  EXPECT_EQ(echoed.rfind("starting kernel\n{'shell_port': 5001", 0), 0u) << echoed.substr(0, 100);
  EXPECT_NE(echoed.find("'key': '********'"), std::string::npos);
  EXPECT_NE(echoed.find(after + "\nthe key again: ********\n"), std::string::npos);
  for (const auto& r : log->records()) EXPECT_EQ(r.message.find("a1b2-secret-c3d4"), std::string::npos) << r.message;
  EXPECT_TRUE(log->contains("thread message received: {'shell_port': 5001"));
  EXPECT_TRUE(log->contains("error parsing kernel info: "));  // the "starting kernel" line
}

TEST(KernelInfo, ReaderRecognisesARecordSplitAcrossReads) {
  const std::string with_line_end = kRecord + "\n";
  // The first split cuts the record at byte 70 and keeps its line end. The second cuts at byte 150
  // and has no line end at all. Neither half may be parsed, and so logged as an error, on its own.
  for (const auto& [first, second] : {std::pair{with_line_end.substr(0, 70), with_line_end.substr(70)},
                                      std::pair{kRecord.substr(0, 150), kRecord.substr(150)}}) {
    auto* log = corvane::log::capture();
    log->clear();
    Reader reader;
    reader.write(first);
    reader.write(second);
    EXPECT_EQ(reader.slot().wait_for(5s), expected_record()) << first;
    reader.close_input();
    EXPECT_FALSE(log->contains("error parsing kernel info")) << first;
  }
}

// An undecodable line is echoed but never logged. A line of the wrong shape logs its parse reason.
// The record then arrives in the same read as the output after it.
TEST(KernelInfo, ReaderSkipsBadLinesAndGoesOn) {
  auto* log = corvane::log::capture();
  log->clear();
  Reader reader;
  reader.write("\xff\xfe not text\n");
  reader.write("{'shell_port': '1'}\n");
  reader.write(kRecord + "\nand some more output\n");  // record and more in one read
  EXPECT_EQ(reader.slot().wait_for(5s), expected_record());
  const std::string echoed = reader.echoed();
  EXPECT_EQ(echoed.rfind("\xff\xfe not text\n", 0), 0u);
  EXPECT_NE(echoed.find("and some more output\n"), std::string::npos);
  EXPECT_FALSE(log->contains("not text"));
  EXPECT_TRUE(log->contains("error parsing kernel info: invalid type: string, expected i32 for `shell_port`"));
}

// Text without a line end is still echoed exactly at end of stream; current() looks at the slot
// without waiting.
TEST(KernelInfo, EndOfStreamWithoutARecordLeavesTheSlotEmpty) {
  Reader reader;
  reader.write("no record here");
  EXPECT_EQ(reader.echoed(), "no record here");
  EXPECT_FALSE(reader.slot().current().has_value());
}

TEST(KernelInfo, ARecordOnStderrIsFoundWhileStdoutOnlyEchoes) {
  // The script's $0 is kRecord, the first argument after the script, so the record goes only to
  // stderr and stdout gets just the chatter.
  auto child = process::spawn(process::Command("/bin/sh")
                                  .add_args({"-c", "echo chatter; echo \"$0\" >&2; echo more chatter", kRecord})
                                  .set_stdout(process::Stdio::Piped)
                                  .set_stderr(process::Stdio::Piped));
  ASSERT_TRUE(child.ok()) << child.error();
  auto slot = std::make_shared<KernelInfoSlot>();
  FILE* out_echo = std::tmpfile();
  FILE* err_echo = std::tmpfile();
  std::thread out(read_kernel_info, std::move(child->stdout_pipe), slot, KernelStream{out_echo, kKernelStdoutFailure});
  // Both readers share one slot, so the record found on stderr ends the wait.
  std::thread errs(read_kernel_info, std::move(child->stderr_pipe), slot, KernelStream{err_echo, kKernelStderrFailure});
  EXPECT_EQ(slot->wait_for(5s), expected_record());
  out.join();
  errs.join();
  EXPECT_TRUE(process::wait(child->pid, 5000ms).has_value());
  std::rewind(out_echo);
  // Zeroed and read to at most 255 bytes, so the buffer stays NUL-terminated for the string
  // comparison.
  char buffer[256] = {};
  EXPECT_GT(std::fread(buffer, 1, sizeof buffer - 1, out_echo), 0u);
  EXPECT_STREQ(buffer, "chatter\nmore chatter\n");
  std::fclose(out_echo);
  std::fclose(err_echo);
}

}  // namespace
}  // namespace corvane::kernel
