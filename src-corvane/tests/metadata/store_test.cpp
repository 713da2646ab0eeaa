/*
 * Exercises the metadata store, which keeps the backend's process record and its environments in
 * one JSON file, .corvane-metadata, inside the app data directory given to init_global_state. Each
 * StoreTest case gets a fresh TempDir as that directory, so read_env_data, write_env_data,
 * remove_env_data and update_env_data act on a file the case can seed, read back and list
 * directly. The cases cover missing, empty and unreadable files, merge rules and logging, lock
 * timeouts and back-off, and failed rewrites through FaultyFs. They also cover links and planted
 * temporary names, and races between threads, forked writers and killed writers. StoreOptions lets
 * a case swap the lock schedule or the file system the store calls.
 */
#include "metadata/store.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "app/lib.hpp"
#include "fs/temporary_files.hpp"
#include "metadata/json.hpp"
#include "metadata/messages.hpp"
#include "metadata/metadata_file.hpp"
#include "metadata/startup.hpp"
#include "support/faulty_fs.hpp"
#include "support/test_support.hpp"
#include "util/logging.hpp"

namespace corvane::metadata {
namespace {

using corvane::testing::FaultyFs;
using corvane::testing::read_file;
using corvane::testing::TempDir;
using corvane::testing::write_file;
using namespace std::chrono_literals;

// Builds an environment at `path` with one Preview service and its other fields empty, so cases
// can make distinct environments by path alone and compare them by value.
EnvDetails details(const std::string& path, EnvType type = EnvType::Project) {
  return EnvDetails{path, type, std::vector<Service>{{ServiceType::Preview, std::nullopt, "", std::nullopt, std::nullopt}}};
}

class StoreTest : public ::testing::Test {
 protected:
  // Points the global app data directory at this case's TempDir; the store derives its file path
  // from that state, so without this the cases would act on another directory.
  void SetUp() override { corvane::app::init_global_state(dir_.str(), "", "", 0, "127.0.0.1"); }

  // The path the store is expected to use; content() reads it raw, so checks do not depend on the
  // store's own parsing.
  std::filesystem::path file() const { return dir_.path() / ".corvane-metadata"; }
  std::string content() const { return read_file(file()); }
  // Sorted names in the app data directory, used to check that no temporary file is left beside
  // the metadata file.
  std::vector<std::string> directory_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
};

// A missing file reads as NotFound rather than as an empty record, yet a write creates it, and the
// stored text must equal the compact JSON of what was written.
TEST_F(StoreTest, MissingFileFailsToReadButIsCreatedByAWrite) {
  auto read = read_env_data();
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind(), IoErrorKind::NotFound);

  EnvData data;
  data.corvane.pid = 42;
  data.environments["a"] = details("/a");
  ASSERT_TRUE(write_env_data(data).ok());
  EXPECT_EQ(content(), to_compact_json(data));
  auto back = read_env_data();
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, data);
}

// An empty file, unlike a missing one, reads successfully as a default EnvData, and a later write
// starts from that record.
TEST_F(StoreTest, EmptyFileIsTheEmptyRecord) {
  write_file(file(), "");
  auto read = read_env_data();
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, EnvData{});

  EnvData data;
  data.corvane.ssl_strategy = SslStrategy::NativeTlsSystemCerts;
  data.environments["a"] = details("/a");
  ASSERT_TRUE(write_env_data(data).ok());
  EXPECT_EQ(*read_env_data(), data);
}

TEST_F(StoreTest, UnreadableContentFailsEveryOperationAndStaysAsItWas) {
  // Three bad inputs: whitespace only, truncated JSON, and bytes that the store rejects as not
  // UTF-8, which is checked after the loop.
  for (const std::string& bad : {std::string(" \n"), std::string("{\"corvane\":"), std::string("\xff\xfe")}) {
    write_file(file(), bad);
    auto read = read_env_data();
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind(), IoErrorKind::InvalidData);
    // Writes and removes fail too instead of replacing the bad content, so the file keeps its
    // exact bytes.
    EXPECT_FALSE(write_env_data(EnvData{}).ok());
    EXPECT_FALSE(remove_env_data("a").ok());
    EXPECT_EQ(content(), bad);
  }
  // The file still holds the loop's last input, so this checks the message for that case.
  EXPECT_EQ(read_env_data().error().to_string(), kNotUtf8Message);
}

// A write replaces each named environment whole and keeps the stored environments it does not
// name, while the process record comes entirely from the new data.
TEST_F(StoreTest, WriteMergesWholeEnvironmentsAndTakesTheProcessRecord) {
  EnvData first;
  first.corvane = Corvane{5, SslStrategy::UvDefaultTls};
  first.environments["a"] = details("/a");
  first.environments["b"] = details("/b");
  ASSERT_TRUE(write_env_data(first).ok());

  // An earlier read of the process record without a strategy puts "none" back.
  EnvData second;
  second.corvane = Corvane{6, std::nullopt};
  // Services are nullopt here; because "a" is replaced whole, the stored entry loses the Preview
  // service from the first write.
  second.environments["a"] = EnvDetails{"/a2", EnvType::DataView, std::nullopt};
  ASSERT_TRUE(write_env_data(second).ok());

  EnvData expected;
  expected.corvane = Corvane{6, std::nullopt};
  expected.environments["a"] = second.environments["a"];
  expected.environments["b"] = first.environments["b"];
  EXPECT_EQ(*read_env_data(), expected);

  // No environments: only the process record changes.
  ASSERT_TRUE(write_env_data(EnvData{Corvane{7, SslStrategy::NativeTlsWithCertFile}, {}}).ok());
  expected.corvane = Corvane{7, SslStrategy::NativeTlsWithCertFile};
  EXPECT_EQ(*read_env_data(), expected);
}

// The seed is indented, ends in a newline and carries an unknown key; after a remove the file must
// be compact JSON of the known fields only.
TEST_F(StoreTest, RemoveRewritesCompactlyAndLogs) {
  auto* logs = log::capture();
  ASSERT_NE(logs, nullptr);
  EnvData data;
  data.environments["a"] = details("/a");
  data.environments["b"] = details("/b");
  std::string indented = to_indented_json(data);
  // Index 1 is just after the opening brace, so the unknown key becomes the object's first member.
  indented.insert(1, "\"extra\": 1,");
  write_file(file(), indented + "\n");

  ASSERT_TRUE(remove_env_data("a").ok());
  data.environments.erase("a");
  EXPECT_EQ(content(), to_compact_json(data));
  EXPECT_TRUE(logs->contains("Environment a found and removed from metadata"));

  logs->clear();
  // Removing an absent name still succeeds and rewrites the same content, logging exactly three
  // records in order: start, not found, success.
  ASSERT_TRUE(remove_env_data("zzz").ok());
  EXPECT_EQ(content(), to_compact_json(data));
  const auto records = logs->records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].message, "Removing environment zzz from metadata");
  EXPECT_EQ(records[1].message, "Environment zzz not found in metadata, nothing to remove");
  EXPECT_EQ(records[2].message, "Successfully removed environment zzz from metadata file");
  EXPECT_EQ(records[2].target, kLogTarget);
}

// With the app data directory absent the write fails with NotFound, and the directory is not
// created as a side effect.
TEST_F(StoreTest, MissingAppDataDirectoryIsAnOpenError) {
  corvane::app::init_global_state((dir_.path() / "absent").string(), "", "", 0, "");
  auto written = write_env_data(EnvData{});
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().kind(), IoErrorKind::NotFound);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "absent"));
}

// A lock that is not obtained in time is an error the caller sees, and the
// file is untouched.
TEST_F(StoreTest, LockHeldElsewhereTimesOutWithAnError) {
  write_file(file(), "{\"corvane\":{\"pid\":1},\"environments\":{}}");
  // A separate open file description holds the exclusive flock, so the store's attempts on its own
  // descriptor keep failing until holder is closed.
  const int holder = ::open(file().c_str(), O_RDWR);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  StoreOptions options;
  // Short timeout for speed; the elapsed check expects the store to keep trying at least this long
  // before reporting TimedOut.
  options.lock.timeout = 150ms;
  const auto start = std::chrono::steady_clock::now();
  auto written = write_env_data(EnvData{}, options);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().kind(), IoErrorKind::TimedOut);
  EXPECT_EQ(written.error().to_string(), kLockTimeoutMessage);
  EXPECT_GE(took, 150ms);

  auto removed = remove_env_data("a", options);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().kind(), IoErrorKind::TimedOut);
  EXPECT_EQ(content(), "{\"corvane\":{\"pid\":1},\"environments\":{}}");
  ::close(holder);
  // Closing holder releases its lock, so the same options now succeed.
  EXPECT_TRUE(write_env_data(EnvData{}, options).ok());
}

// A clock that only moves when the lock loop sleeps; every attempt fails.
class RecordingClockFs : public files::FileSystem {
 public:
  // Records the fake clock at each attempt and fails it with EWOULDBLOCK, the errno of a held
  // non-blocking flock, so the loop retries until its schedule runs out.
  int try_lock_exclusive(int) const override {
    attempts.push_back(elapsed);
    errno = EWOULDBLOCK;
    return -1;
  }
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::time_point{} + elapsed; }
  void sleep_for(std::chrono::milliseconds d) const override { elapsed += d; }

  // Mutable because the overrides are const; only sleep_for advances elapsed, so each recorded
  // time is the sum of the delays requested so far.
  mutable std::chrono::milliseconds elapsed{0};
  mutable std::vector<std::chrono::milliseconds> attempts;
};

// With the default schedule the gaps double from 10ms (10, 20, 40, 80, 160, 320) and are then
// capped at 500ms: 310 + 320 = 630, 630 + 500 = 1130. The list ends at 4630ms, so no attempt is
// made at 5130ms.
TEST(LockSchedule, AttemptsBackOffFromTenMillisecondsToHalfASecond) {
  RecordingClockFs fs;
  // The fake ignores its descriptor argument, so -1 is passed.
  EXPECT_FALSE(acquire_metadata_lock(-1, LockSchedule{}, fs));
  const std::vector<std::chrono::milliseconds> expected{0ms,    10ms,   30ms,   70ms,   150ms,  310ms,
                                                        630ms, 1130ms, 1630ms, 2130ms, 2630ms, 3130ms,
                                                        3630ms, 4130ms, 4630ms};
  EXPECT_EQ(fs.attempts, expected);
}

// Write, fsync and rename are each made to fail in turn; every rewriting entry point must return
// that errno, log the path with the reason, keep the old bytes and remove its temporary file.
TEST_F(StoreTest, FailedRewriteKeepsTheOldContentAndReportsTheError) {
  auto* logs = log::capture();
  ASSERT_NE(logs, nullptr);
  EnvData data;
  data.environments["a"] = details("/a");
  ASSERT_TRUE(write_env_data(data).ok());
  const std::string before = content();

  EnvData change;
  change.environments["b"] = details("/b");
  for (auto [op, error_number] : {std::pair{FaultyFs::Op::Write, ENOSPC}, std::pair{FaultyFs::Op::Fsync, EIO},
                                  std::pair{FaultyFs::Op::Rename, EXDEV}}) {
    FaultyFs fs(op, error_number);
    StoreOptions options;
    options.fs = &fs;
    logs->clear();
    auto written = write_env_data(change, options);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().os_error(), error_number);
    // Logged where it happened, with the system's reason.
    EXPECT_TRUE(logs->contains("Failed to write environment data to " + file().string() + ": " +
                               written.error().to_string()));
    logs->clear();
    EXPECT_FALSE(remove_env_data("a", options).ok());
    EXPECT_TRUE(logs->contains("Failed to write environment data to "));
    const auto add_c = [](EnvData& stored) {
      stored.environments["c"] = details("/c");
      return true;
    };
    EXPECT_FALSE(update_env_data(add_c, options).ok());
    // update_metadata_file takes the directory as an argument; here it is the same directory the
    // global state names.
    EXPECT_FALSE(update_metadata_file(dir_.str(), add_c, options).ok());
    EXPECT_EQ(content(), before);
    EXPECT_EQ(directory_entries(), std::vector<std::string>{".corvane-metadata"}) << "no temporary file is left";
  }
}

// The file is the backend's own: a link put in its place is replaced by a
// file of the backend's, and what the link pointed to is never written.
TEST_F(StoreTest, ALinkInPlaceOfTheFileIsReplacedNotWrittenThrough) {
  TempDir outside;
  const auto target = outside.path() / "elsewhere";
  EnvData linked;
  linked.environments["a"] = details("/a");
  write_file(target, to_compact_json(linked));
  // The metadata path becomes a symbolic link to a valid file outside the app data directory,
  // holding environment "a".
  std::filesystem::create_symlink(target, file());

  ASSERT_TRUE(update_env_data([](EnvData& data) {
                data.environments["b"] = details("/b");
                return true;
              }).ok());
  EXPECT_FALSE(std::filesystem::is_symlink(file()));
  EXPECT_EQ(read_file(target), to_compact_json(linked));
  auto stored = read_env_data();
  ASSERT_TRUE(stored.ok());
  // Two environments show that the linked content was still read as the starting point, while the
  // target's own bytes stay unchanged.
  EXPECT_EQ(stored->environments.size(), 2u);
}

// Names planted where a rewrite might put its temporary file (links pointing
// outside the app data directory, plain files) neither get written through
// nor block the rewrite: the old fixed name, and every name of the form
// "<folder>/.corvane-tmp-<pid>-<start>-<n>" for the counter values this
// process comes to next.
TEST_F(StoreTest, PlantedTemporaryNamesNeitherLeakNorBlockRewrites) {
  TempDir outside;
  const auto victim = outside.path() / "victim";
  write_file(victim, "precious");
  // Owner read and write only, so a later check can tell whether a write through a link changed
  // the mode as well as the bytes.
  std::filesystem::permissions(victim, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EnvData data;
  data.environments["a"] = details("/a");
  ASSERT_TRUE(write_env_data(data).ok());

  // The counter part of a name taken now tells where this process's
  // counter stands; plant ahead of it, far past any number of retries.
  const std::string probe = files::temporary_path_in(dir_.str());
  const std::string prefix = dir_.str() + "/" + std::string(files::kTemporaryPrefix) + std::to_string(::getpid()) +
                             "-" + std::to_string(files::process_start_time(::getpid()).value_or(0)) + "-";
  ASSERT_EQ(probe.rfind(prefix, 0), 0u) << probe;
  // stoul reads the counter digits and stops at the next dash, so a suffix after the counter does
  // not matter; the planted range starts one past it.
  const unsigned next = std::stoul(probe.substr(prefix.size())) + 1;
  std::vector<std::string> planted_links = {file().string() + ".tmp"};
  std::vector<std::string> planted_files;
  // Two hundred counters ahead, alternating: even counters get links to the victim and odd ones
  // get empty plain files, besides the fixed ".tmp" link.
  for (unsigned n = next; n < next + 200; ++n) {
    (n % 2 == 0 ? planted_links : planted_files).push_back(prefix + std::to_string(n));
  }
  for (const auto& link : planted_links) std::filesystem::create_symlink(victim, link);
  for (const auto& planted : planted_files) write_file(planted, "");

  // Each of these writes and the remove below rewrites the file, so each has to get past the
  // planted names.
  for (int round = 0; round < 3; ++round) {
    data.environments["b" + std::to_string(round)] = details("/b");
    ASSERT_TRUE(write_env_data(data).ok()) << round;
  }
  ASSERT_TRUE(remove_env_data("a").ok());
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(std::filesystem::status(victim).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto stored = read_env_data();
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->environments.count("b2"), 1u);
  EXPECT_EQ(stored->environments.count("a"), 0u);
  // Planted names are left as they were: links still links, files still empty.
  for (const auto& link : planted_links) EXPECT_TRUE(std::filesystem::is_symlink(link)) << link;
  for (const auto& planted : planted_files) EXPECT_EQ(read_file(planted), "") << planted;
}

// Two names asked for in a row share nothing a planter could work out from
// the first.
TEST(TemporaryPath, NamesCarryAnUnguessablePart) {
  const std::string first = files::temporary_path_in("/d");
  const std::string second = files::temporary_path_in("/d");
  // Only the part after the last dash is checked: sixteen lowercase hex digits, differing between
  // two calls.
  const auto random_part = [](const std::string& name) { return name.substr(name.rfind('-') + 1); };
  EXPECT_EQ(random_part(first).size(), 16u) << first;
  EXPECT_EQ(random_part(first).find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_NE(random_part(first), random_part(second));
}

// A writer that waited on a file which another writer then replaced must not
// merge into the replaced one.
TEST_F(StoreTest, WaitingWriterFollowsAFileRenamedOverThePath) {
  // The writer opens this file and blocks on its lock; another file is then renamed over the path,
  // so after the lock frees the writer must merge into the replacement rather than the inode it
  // waited on.
  EnvData old_data;
  old_data.environments["old"] = details("/old");
  write_file(file(), to_compact_json(old_data));
  const int holder = ::open(file().c_str(), O_RDWR);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  EnvData mine;
  mine.environments["mine"] = details("/mine");
  std::atomic<bool> done{false};
  Result<void, IoError> result;
  std::thread writer([&] {
    StoreOptions options;
    // A 5ms cap on the back-off makes the writer retry soon after holder closes.
    options.lock.max_delay = 5ms;
    result = write_env_data(mine, options);
    done = true;
  });
  // Let the writer open the old file and start waiting on its lock.
  std::this_thread::sleep_for(50ms);
  // Still blocked on the held lock after 50ms, so it has opened the old file.
  ASSERT_FALSE(done);

  EnvData replacement;
  replacement.environments["new"] = details("/new");
  write_file(file().string() + ".other", to_compact_json(replacement));
  // The rename swaps the path to a new inode at once, while the old inode stays locked by holder
  // until it closes.
  ASSERT_EQ(::rename((file().string() + ".other").c_str(), file().c_str()), 0);
  ::close(holder);
  writer.join();

  ASSERT_TRUE(result.ok());
  auto stored = read_env_data();
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->environments.count("new"), 1u);
  EXPECT_EQ(stored->environments.count("mine"), 1u);
  EXPECT_EQ(stored->environments.count("old"), 0u);
}

// Children merge-write environments of their own at once; none is lost.
TEST_F(StoreTest, ConcurrentProcessesLoseNoEnvironment) {
  // Six forked children each merge fifteen uniquely named environments; 6 * 15 = 90 must be stored
  // at the end, so a lost read-modify-write would show as a lower count.
  constexpr int kProcesses = 6;
  constexpr int kWrites = 15;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      StoreOptions options;
      // Short delays keep the children contending often instead of waiting out long back-offs.
      options.lock.first_delay = 1ms;
      options.lock.max_delay = 4ms;
      for (int i = 0; i < kWrites; ++i) {
        EnvData data;
        data.corvane.pid = static_cast<uint32_t>(::getpid());
        data.environments["p" + std::to_string(p) + "-" + std::to_string(i)] = details("/x");
        // _exit skips atexit handlers and static destructors copied from the parent; status 1
        // marks a failed write.
        if (!write_env_data(data, options).ok()) ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto stored = read_env_data();
  ASSERT_TRUE(stored.ok()) << stored.error().to_string();
  EXPECT_EQ(stored->environments.size(), static_cast<size_t>(kProcesses * kWrites));
}

// A writer killed at any moment leaves the old or the new content.
TEST_F(StoreTest, WriterKilledAtAnyMomentLeavesAReadableFile) {
  EnvData seed;
  // Two hundred seed environments make each rewrite large enough for a kill to land during it.
  for (int i = 0; i < 200; ++i) seed.environments["seed-" + std::to_string(i)] = details("/seed/" + std::to_string(i));
  ASSERT_TRUE(write_env_data(seed).ok());

  // Fixed seed, so the kill delays repeat from run to run.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 12000);
  for (int round = 0; round < 60; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      // Each write replaces seed-(i % 200) with a path of i % 500 characters, so the count stays
      // 200 while the size changes; for example i = 201 rewrites seed-1 with a 201-character path.
      for (uint32_t i = 1;; ++i) {
        EnvData data;
        data.corvane.pid = i;
        data.environments["seed-" + std::to_string(i % 200)] = details(std::string(i % 500, 'x'));
        (void)write_env_data(data);
        // Signals after the first write has returned, so the kill comes after at least one
        // rewrite; (void)! discards write's result.
        if (i == 1) (void)!::write(ready[1], "r", 1);
      }
    }
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);  // the child is in its write loop
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    auto stored = read_env_data();
    ASSERT_TRUE(stored.ok()) << "round " << round << ": " << stored.error().to_string();
    ASSERT_EQ(stored->environments.size(), 200u);
    // The seed has pid 0 and the child's first write stores pid 1 before it signals, so the file
    // must hold a child's record, at least 1.
    ASSERT_GE(stored->corvane.pid, 1u);
  }
  // The killed writers' leftovers do not stop the next writer, and the next
  // load under the lock clears them away.
  EXPECT_TRUE(write_env_data(seed).ok());
  // init_metadata_file loads under the lock, which is expected to clear the killed writers'
  // temporary files, leaving only the metadata file.
  ASSERT_TRUE(init_metadata_file(dir_.str()).ok());
  EXPECT_EQ(directory_entries(), std::vector<std::string>{".corvane-metadata"});
}

}  // namespace
}  // namespace corvane::metadata
