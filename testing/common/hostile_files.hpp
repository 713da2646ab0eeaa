#pragma once
// What a user's folder (or the app data folder) may hold where we expect a
// file of our own: one table of hostile kinds that the tests of every reader
// and writer of such a file lay out in turn, so that each is tried against
// the same things. A named pipe holds a plain open for ever, a link to
// /dev/zero never ends, a file past the reader's bound would fill memory,
// and the kinds the user set up on purpose (a read-only file, a read-only
// folder, a link to a file of a very long name) must be respected.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace corvane::testing {

enum class Hostile {
  Fifo,                 // a named pipe without a writer
  LinkToDevZero,        // a symbolic link to /dev/zero
  Directory,            // a folder of that name
  Socket,               // a bound Unix socket
  DanglingLink,         // a symbolic link whose target is gone
  OverBound,            // a regular file one byte longer than the reader's bound
  ReadOnlyFile,         // the file, mode 0444
  ReadOnlyFolder,       // the file, writable, in a folder of mode 0555
  LongNamedLinkTarget,  // a link to a file whose name is 240 bytes long
};

struct HostileKind {
  Hostile kind;
  const char* name;
};

// Every kind, in the order above.
const std::vector<HostileKind>& hostile_kinds();

// True for the kinds in whose place a reader finds no regular file it may
// take in (the first six); the other three hold the content, readable.
bool holds_no_readable_file(Hostile kind);

// Lays `kind` out at `path`, creating its folder. The kinds that hold a
// file hold `content`; the over-bound file holds `content` followed by
// spaces up to `bound` + 1 bytes (spaces that every format here ignores, so
// only the bound can refuse it). The destructor gives a read-only folder its
// write right back, so that the test's folder can be removed.
class HostilePlacement {
 public:
  HostilePlacement(Hostile kind, const std::filesystem::path& path, const std::string& content = "",
                   size_t bound = 0);
  ~HostilePlacement();
  HostilePlacement(const HostilePlacement&) = delete;
  HostilePlacement& operator=(const HostilePlacement&) = delete;

  Hostile kind() const { return kind_; }
  const std::filesystem::path& path() const { return path_; }
  // Where the content lies: the link's target for LongNamedLinkTarget and
  // DanglingLink (which does not exist), else path().
  const std::filesystem::path& target() const { return target_; }
  // The mode bits of target() as laid out (0 when there is no file).
  mode_t mode() const;

 private:
  Hostile kind_;
  std::filesystem::path path_;
  std::filesystem::path target_;
};

// Runs `call` on a thread of its own and waits for it up to `limit`. A call
// still running then is reported as a test failure and, since a call caught
// in a pipe or an endless read cannot be stopped from outside, the test
// program ends there: a hang becomes a failure with its cause, never a
// suite that waits for ever.
void expect_returns_within(const std::function<void()>& call, const std::string& what,
                           std::chrono::seconds limit = std::chrono::seconds(10));

// For the calling thread (and the threads it starts), drops the
// capabilities that let root read and write what mode bits refuse, so that
// a read-only file or folder refuses a test run as root as it refuses the
// user. Restored on destruction; nothing to drop when not root.
class WithoutFileOverrides {
 public:
  WithoutFileOverrides();
  ~WithoutFileOverrides();
  WithoutFileOverrides(const WithoutFileOverrides&) = delete;
  WithoutFileOverrides& operator=(const WithoutFileOverrides&) = delete;

 private:
  bool dropped_ = false;
  unsigned effective_[2] = {0, 0};
};

// The pid of a process that has ended (started, reaped, not yet reused),
// for leftovers of a writer that is gone.
pid_t pid_of_ended_process();

}  // namespace corvane::testing
