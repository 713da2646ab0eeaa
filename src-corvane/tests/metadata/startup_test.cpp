/*
 * Drives the metadata startup path against real files in a temporary app data folder.
 * init_metadata_file creates a missing folder and file, reads the record and repairs missing
 * service types if the plain read fails. It then strips key suffixes and drops environments whose
 * path is gone, rewriting the file indented only when something changed, and rebuilds from the
 * uploads and environments folders if the repair fails too. update_metadata_file runs a change on
 * the repaired record. reset_services_after_restart claims the record for this process and clears
 * service pids and ports after another process, unless a former backend still runs or the lock
 * times out; the captured log lines show which branch each start took.
 */
#include "metadata/startup.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "app/lib.hpp"
#include "common/hostile_files.hpp"
#include "fs/temporary_files.hpp"
#include "metadata/json.hpp"
#include "metadata/messages.hpp"
#include "metadata/metadata_file.hpp"
#include "metadata/store.hpp"
#include "support/stopped_writer.hpp"
#include "support/test_support.hpp"
#include "util/logging.hpp"

namespace corvane::metadata {
namespace {

namespace fs = std::filesystem;
using corvane::testing::read_file;
using corvane::testing::TempDir;
using corvane::testing::write_file;
using namespace std::chrono_literals;

// What a fresh start writes: the compact default record plus a newline, unlike the indented layout
// used when migrations rewrite the file.
constexpr const char* kDefaultFile = "{\"corvane\":{\"pid\":0,\"ssl_strategy\":null},\"environments\":{}}\n";

class StartupTest : public ::testing::Test {
 protected:
  // Clearing the captured log first keeps messages from earlier tests from satisfying contains(),
  // and the global state is pointed at this test's own folder.
  void SetUp() override {
    logs_ = log::capture();
    ASSERT_NE(logs_, nullptr);
    logs_->clear();
    corvane::app::init_global_state(app(), "", "", 0, "127.0.0.1");
  }

  std::string app() const { return dir_.str(); }
  // The record's file sits directly inside the app data folder.
  fs::path file() const { return dir_.path() / ".corvane-metadata"; }
  // A directory that exists, for environment paths that must not look stale.
  std::string live(const std::string& name) const {
    // create_directories does nothing when the folder already exists, so asking twice for one name
    // returns the same path.
    fs::create_directories(dir_.path() / "live" / name);
    return (dir_.path() / "live" / name).string();
  }

  // Each test gets a folder of its own, so files and leftovers never carry over between tests.
  TempDir dir_;
  log::CapturingLogger* logs_ = nullptr;
};

TEST_F(StartupTest, CreatesAMissingDirectoryAndFile) {
  const std::string nested = (dir_.path() / "a" / "b").string();
  // Neither a nor a/b exists yet. The start creates both folders and the file, logs one message
  // for each, and returns the default record.
  auto data = init_metadata_file(nested);
  ASSERT_TRUE(data.ok()) << data.error().to_string();
  EXPECT_EQ(*data, EnvData{});
  EXPECT_EQ(read_file(fs::path(nested) / ".corvane-metadata"), kDefaultFile);
  EXPECT_TRUE(logs_->contains("application data folder not found; creating"));
  EXPECT_TRUE(logs_->contains(".corvane-metadata file not found; creating"));
}

TEST_F(StartupTest, ReadableFileWithNothingToMigrateIsNotWritten) {
  EnvData data;
  data.corvane.pid = 9;
  data.environments["p"] = EnvDetails{live("p"), EnvType::Project, std::nullopt};
  // A compact text and an indented one with trailing whitespace must both load and stay byte for
  // byte as they were, because no key has a suffix and the path exists.
  for (const std::string& text : {to_compact_json(data), to_indented_json(data) + "\n  "}) {
    write_file(file(), text);
    auto loaded = init_metadata_file(app());
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(*loaded, data);
    EXPECT_EQ(read_file(file()), text);
  }
}

// An empty file fails both the plain read and the repair, so the record is rebuilt from the
// folders. environments/application_backend with a .venv becomes an Internal environment with one
// Server service running src_backend through server, and the file is rewritten indented with a
// trailing newline.
TEST_F(StartupTest, EmptyFileIsRebuiltAndWrittenIndented) {
  write_file(file(), "");
  fs::create_directories(dir_.path() / "environments" / "application_backend" / ".venv");
  auto loaded = init_metadata_file(app());
  ASSERT_TRUE(loaded.ok());
  EXPECT_TRUE(logs_->contains("Migration failed: Failed to parse JSON: "));
  EXPECT_TRUE(logs_->contains("Reconstructed metadata with 1 environments from filesystem"));
  EXPECT_EQ(read_file(file()), to_indented_json(*loaded) + "\n");
  const auto& backend = loaded->environments.at("application_backend");
  EXPECT_EQ(backend.env_type, EnvType::Internal);
  EXPECT_EQ(*backend.services,
            (std::vector<Service>{{ServiceType::Server, "src_backend", "server", std::nullopt, std::nullopt}}));
}

// As the rows show, abc_internal_project loses _project and then _internal. abc_project_internal
// keeps its _project, because that ending is checked before _internal is taken off. _dataview on
// its own leaves an empty key.
TEST(SuffixMigration, StripsEveryEndingInOrder) {
  const std::pair<const char*, const char*> cases[] = {
      {"abc_project", "abc"},
      {"abc_project_project", "abc"},
      {"abc_internal_project", "abc"},
      {"abc_project_internal", "abc_project"},
      {"abc_internal_dataview", "abc_internal"},
      {"_dataview", ""},
      {"plain", "plain"},
  };
  for (auto [old_key, new_key] : cases) {
    EnvData data;
    data.environments[old_key] = EnvDetails{"/p", EnvType::Project, std::nullopt};
    Migrated migrated = migrate_suffixed_keys(data);
    // changed is set exactly when the key differs, and the new key must hold exactly one entry.
    EXPECT_EQ(migrated.changed, std::string(old_key) != new_key) << old_key;
    ASSERT_EQ(migrated.data.environments.count(new_key), 1u) << old_key;
  }
}

// abc_project is renamed abc first and only then found stale, so the removal message names the new
// key. A link whose target is missing counts as a path that no longer exists, and keep_project
// survives as keep.
TEST_F(StartupTest, MigratedKeyWithVanishedPathIsReKeyedThenRemoved) {
  EnvData data;
  data.environments["abc_project"] = EnvDetails{(dir_.path() / "gone").string(), EnvType::Project, std::nullopt};
  data.environments["keep_project"] = EnvDetails{live("keep"), EnvType::Project, std::nullopt};
  fs::create_symlink(dir_.path() / "missing-target", dir_.path() / "dangling");
  data.environments["link"] = EnvDetails{(dir_.path() / "dangling").string(), EnvType::Project, std::nullopt};
  write_file(file(), to_compact_json(data));

  auto loaded = init_metadata_file(app());
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->environments.size(), 1u);
  EXPECT_EQ(loaded->environments.count("keep"), 1u);
  EXPECT_TRUE(logs_->contains("Migrating key: 'abc_project' -> 'abc'"));
  EXPECT_TRUE(logs_->contains("Removing stale environment 'abc' from metadata (path no longer exists: "));
  EXPECT_TRUE(logs_->contains("Removing stale environment 'link'"));
  EXPECT_TRUE(logs_->contains("Metadata migrations written to file"));
  EXPECT_EQ(read_file(file()), to_indented_json(*loaded) + "\n");
}

// Answers stat for chosen paths with an error number.
class StatFaultFs : public files::FileSystem {
 public:
  // Maps a path to the errno its stat reports; paths not listed go to the real file system.
  std::map<std::string, int> errors;
  int stat(const std::string& path, struct stat* out) const override {
    auto it = errors.find(path);
    if (it == errors.end()) return FileSystem::stat(path, out);
    errno = it->second;
    return -1;
  }
};

// Only ENOENT and ENOTDIR drop an environment; EACCES, EIO and ELOOP leave it, since they do not
// show the path is absent. The keys equal the paths, and map order puts the names starting with
// "/" before "root".
TEST(StaleEnvironments, OnlyAPathThatIsNotThereIsDropped) {
  StatFaultFs fs;
  fs.errors = {{"/denied", EACCES}, {"/io", EIO}, {"/loop", ELOOP}, {"/absent", ENOENT}, {"/file/sub", ENOTDIR}};
  EnvData data;
  for (const auto& [path, _] : fs.errors) data.environments[path] = EnvDetails{path, EnvType::Project, std::nullopt};
  data.environments["root"] = EnvDetails{"/", EnvType::Project, std::nullopt};
  Migrated out = remove_stale_environments(data, fs);
  EXPECT_TRUE(out.changed);
  std::vector<std::string> kept;
  for (const auto& [key, _] : out.data.environments) kept.push_back(key);
  EXPECT_EQ(kept, (std::vector<std::string>{"/denied", "/io", "/loop", "root"}));
}

// k_project is Project, so its service becomes Preview; i is Internal, so its service becomes
// Server. gone is dropped later as stale, and the stray element 7 makes the first attempt fail.
TEST_F(StartupTest, ServiceWithoutTypeIsRepairedThenMigrated) {
  const std::string keep = live("k");
  const std::string text = R"({"corvane":{"pid":3,"ssl_strategy":"UvDefaultTls"},"environments":{
    "k_project":{"path":")" + keep + R"(","env_type":"Project","services":[{"uv_command":"","pid":null,"port":null},7]},
    "i":{"path":")" + keep + R"(","env_type":"Internal","services":[{"uv_command":"server","whl_file":"src_backend"}]},
    "gone":{"path":"/definitely/not/here","env_type":"DataView","services":[{"uv_command":""}]}}})";
  write_file(file(), text);
  // The element 7 is no object: left alone, and the record reader then refuses it.
  auto failing = migrate_service_type(text);
  ASSERT_FALSE(failing.ok());
  // rfind with position 0 is a prefix test: the error must start with this text.
  EXPECT_EQ(failing.error().rfind("Failed to deserialize after migration: ", 0), 0u) << failing.error();

  std::string fixed = text;
  // Deleting the non-object element lets the same text load. Every migration step then logs
  // success, and corvane keeps pid 3 and its strategy.
  fixed.replace(fixed.find(",7]"), 3, "]");
  write_file(file(), fixed);
  auto loaded = init_metadata_file(app());
  ASSERT_TRUE(loaded.ok());
  EXPECT_TRUE(logs_->contains("service_type migration successful"));
  EXPECT_TRUE(logs_->contains("Suffix migration was successful"));
  EXPECT_TRUE(logs_->contains("Stale project migration was successful"));
  EXPECT_TRUE(logs_->contains("Both migrations completed successfully"));
  ASSERT_EQ(loaded->environments.size(), 2u);
  EXPECT_EQ(loaded->environments.at("k").services->at(0).service_type, ServiceType::Preview);
  EXPECT_EQ(loaded->environments.at("i").services->at(0).service_type, ServiceType::Server);
  EXPECT_EQ(loaded->corvane, (Corvane{3, SslStrategy::UvDefaultTls}));
  EXPECT_EQ(read_file(file()), to_indented_json(*loaded) + "\n");
}

// The repair takes the service type from the environment's env_type: Internal gives Server,
// Project gives Preview, and DataView or anything else gives None.
TEST(ServiceTypeMigration, KindFollowsTheEnvironment) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("Internal")", "Server"}, {R"("Project")", "Preview"}, {R"("DataView")", "None"}, {R"("x")", "None"}};
  for (auto [env_type, kind] : cases) {
    const std::string text = std::string(R"({"corvane":{"pid":0},"environments":{"e":{"path":"/","env_type":)") +
                             env_type + R"(,"services":[{"uv_command":""}]}}})";
    auto repaired = migrate_service_type(text);
    if (std::string(env_type) == R"("x")") {
      // Repaired, but the unknown env_type still fails the record reader.
      ASSERT_FALSE(repaired.ok());
      continue;
    }
    ASSERT_TRUE(repaired.ok()) << repaired.error();
    EXPECT_EQ(variant_name(repaired->environments.at("e").services->at(0).service_type), kind);
  }
  // With no service lacking a type there is nothing to repair. The text still fails the reader
  // because pid is missing, so the repair reports this fixed message.
  EXPECT_EQ(migrate_service_type(R"({"corvane":{},"environments":{}})").error(),
            "No migration needed, but deserialization still failed");
}

// The service has a type but no uv_command, so the repair adds nothing and the reader still
// refuses it. The rebuild finds no uploads or environments folder here, so the loaded record is
// empty.
TEST_F(StartupTest, ValidJsonThatNeedsNoRepairIsRebuilt) {
  write_file(file(), R"({"corvane":{"pid":0},"environments":{"e":{"path":"/","env_type":"Project","services":[{"service_type":"Preview"}]}}})");
  auto loaded = init_metadata_file(app());
  ASSERT_TRUE(loaded.ok());
  EXPECT_TRUE(logs_->contains("Migration failed: No migration needed, but deserialization still failed"));
  EXPECT_TRUE(loaded->environments.empty());
}

// Only subfolders holding a .venv count: novenv and the plain file are skipped, and the link is
// not counted even though its target has a .venv. uploads gives Project with a Preview service and
// environments gives DataView with a None service. both appears in both folders and ends up with
// the environments path.
TEST_F(StartupTest, ReconstructionCountsDirectoriesWithAVenv) {
  const fs::path root = dir_.path();
  fs::create_directories(root / "uploads" / "proj" / ".venv");
  fs::create_directories(root / "uploads" / "novenv");
  fs::create_directories(root / "uploads" / "both" / ".venv");
  fs::create_directories(root / "environments" / "both" / ".venv");
  fs::create_directories(root / "environments" / "view" / ".venv");
  fs::create_directories(root / "elsewhere" / ".venv");
  fs::create_directory_symlink(root / "elsewhere", root / "uploads" / "link");
  write_file(root / "uploads" / "file", "");

  EnvData data = reconstruct_from_filesystem(app());
  std::vector<std::string> names;
  for (const auto& [name, _] : data.environments) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"both", "proj", "view"}));
  EXPECT_EQ(data.environments.at("proj"),
            (EnvDetails{app() + "/uploads/proj", EnvType::Project,
                        std::vector<Service>{{ServiceType::Preview, std::nullopt, "", std::nullopt, std::nullopt}}}));
  EXPECT_EQ(data.environments.at("both").path, app() + "/environments/both");
  EXPECT_EQ(data.environments.at("view").env_type, EnvType::DataView);
  EXPECT_EQ(data.environments.at("view").services->at(0).service_type, ServiceType::None);
  EXPECT_TRUE(logs_->contains("Reconstructed Project environment: proj"));
  EXPECT_TRUE(logs_->contains("Reconstructed DataView environment: view"));
  // A root folder that does not exist gives an empty record, not an error.
  EXPECT_TRUE(reconstruct_from_filesystem((root / "nothing").string()).environments.empty());
}

// A change loaded through the repairs is stored together with them, in one
// rewrite; a change that stores nothing still leaves the repairs stored.
TEST_F(StartupTest, UpdateStoresTheRepairsWithTheChange) {
  const std::string keep = live("k");
  const std::string needs_repair = R"({"corvane":{"pid":3,"ssl_strategy":null},"environments":{
    "k_project":{"path":")" + keep + R"(","env_type":"Project","services":null},
    "gone":{"path":"/definitely/not/here","env_type":"DataView","services":null}}})";
  // stores is what the change returns. indented is the expected layout afterwards: compact when
  // the change is stored with the repairs, indented when only the repairs are written.
  struct Case {
    const char* name;
    bool stores;
    bool indented;  // the layout the file then has
  } cases[] = {{"a change to store", true, false}, {"nothing to store", false, true}};
  for (const auto& c : cases) {
    write_file(file(), needs_repair);
    logs_->clear();
    bool ran = false;
    // The change runs on the repaired record, so it sees k instead of k_project and no gone.
    auto updated = update_metadata_file(app(), [&](EnvData& data) {
      ran = true;
      EXPECT_EQ(data.environments.count("k"), 1u) << c.name << ": the change sees the repaired record";
      EXPECT_EQ(data.environments.count("gone"), 0u) << c.name;
      data.environments.at("k").services = std::vector<Service>{};
      return c.stores;
    });
    ASSERT_TRUE(updated.ok()) << c.name << ": " << updated.error().to_string();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(logs_->contains("Metadata migrations written to file")) << c.name;
    const std::string text = read_file(file());
    // needs_repair already contains newlines, so a compact result proves the file was rewritten,
    // while an indented one comes from the repairs alone.
    EXPECT_EQ(text.find('\n') != std::string::npos, c.indented) << c.name << ": " << text;
    auto stored = read_env_data_in(app());
    ASSERT_TRUE(stored.ok()) << c.name;
    EXPECT_EQ(stored->environments.size(), 1u) << c.name;
    // A change that returns false is dropped: services stays none, yet the renamed key and the
    // removal of gone are still stored.
    EXPECT_EQ(stored->environments.at("k").services.has_value(), c.stores) << c.name;
  }

  // A record that cannot be loaded: the change never runs.
  fs::remove(file());
  // A folder under the file's name makes loading fail.
  fs::create_directory(file());
  bool ran = false;
  EXPECT_FALSE(update_metadata_file(app(), [&](EnvData&) { return ran = true; }).ok());
  EXPECT_FALSE(ran);
}

// Runs `call` on a thread with a stack of 256 KiB: far too small for any
// work that descends once per level of a text 100,000 levels deep.
void on_a_small_stack(const std::function<void()>& call) {
  // std::thread cannot set a stack size, so the thread is created through pthread attributes.
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer pthread_create needs, and the
  // argument carries the std::function.
  auto body = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  // const_cast only satisfies the void* parameter, since body calls through a const pointer.
  // Joining before returning keeps call alive for the whole run.
  ASSERT_EQ(pthread_create(&thread, &attributes, body, const_cast<std::function<void()>*>(&call)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// Builds levels copies of open, then inner, then levels copies of close, reserving the exact size;
// nested("[", "1", "]", 2) gives "[[1]]".
std::string nested(std::string_view open, std::string_view inner, std::string_view close, size_t levels) {
  std::string out;
  out.reserve(levels * (open.size() + close.size()) + inner.size());
  for (size_t i = 0; i < levels; ++i) out += open;
  out += inner;
  for (size_t i = 0; i < levels; ++i) out += close;
  return out;
}

// A file nested 100,000 levels deep (200 KB) is refused by the reader before
// any value is built; nothing of it is printed or copied level by level. It
// goes to the repair, which refuses it too, and the file is rebuilt.
TEST_F(StartupTest, DeepNestingIsRefusedThenRebuilt) {
  constexpr size_t kDeep = 100000;
  // Each text puts the depth in a different place: an ignored member, a required record, the
  // services list, or the top-level object itself.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"an unknown member of the process record",
       R"({"corvane":{"pid":0,"x":)" + nested("[", "", "]", kDeep) + R"(},"environments":{}})"},
      {"the process record itself", R"({"corvane":)" + nested("[", "1", "]", kDeep) + R"(,"environments":{}})"},
      {"a service", R"({"corvane":{"pid":0},"environments":{"e":{"path":"/e","env_type":"Project","services":)" +
                        nested("[", "{}", "]", kDeep) + "}}}"},
      {"the whole text", nested(R"({"a":)", "0", "}", kDeep)},
  };
  // A .venv under uploads/p gives the rebuild exactly one environment to find.
  fs::create_directories(dir_.path() / "uploads" / "p" / ".venv");
  for (const auto& c : cases) {
    write_file(file(), c.text);
    logs_->clear();
    // Both results start as successes, so a call that never assigns them fails the checks below.
    Result<EnvData, IoError> read = EnvData{};
    Result<EnvData, IoError> loaded = EnvData{};
    // Both calls run on the small stack, so any reader or repair that descended once per level
    // would overflow it.
    on_a_small_stack([&] {
      read = read_env_data_in(app());
      loaded = init_metadata_file(app());
    });
    ASSERT_FALSE(read.ok()) << c.name;
    EXPECT_EQ(read.error().kind(), IoErrorKind::InvalidData) << c.name;
    // The reader stops at 128 levels, and the size bound shows that the message does not quote the
    // deep text.
    EXPECT_NE(read.error().to_string().find(": nesting deeper than 128 levels"), std::string::npos)
        << c.name << ": " << read.error().to_string();
    EXPECT_LT(read.error().to_string().size(), 200u) << c.name;
    ASSERT_TRUE(loaded.ok()) << c.name << ": " << loaded.error().to_string();
    // The start logs the read failure, then the repair's parse failure, then the rebuild.
    EXPECT_TRUE(logs_->contains("Failed to parse metadata: parse error at line 1, column ")) << c.name;
    EXPECT_TRUE(logs_->contains("Migration failed: Failed to parse JSON: parse error at line 1, column ")) << c.name;
    EXPECT_TRUE(logs_->contains("Reconstructed metadata with 1 environments from filesystem")) << c.name;
    EXPECT_EQ(loaded->environments.count("p"), 1u) << c.name;
    // The next start reads the rebuilt file as it is.
    const std::string rebuilt = read_file(file());
    ASSERT_TRUE(init_metadata_file(app()).ok());
    EXPECT_EQ(read_file(file()), rebuilt) << c.name;
  }
}

// A link whose target is gone holds the file's name: the start replaces it
// with a new file and goes on, so that records can be stored again; two
// starts that meet the link at once both go on, and neither loses the
// other's record.
TEST_F(StartupTest, ALinkToNothingInPlaceOfTheFileIsReplaced) {
  const fs::path gone = dir_.path() / "gone" / "metadata";
  // The link points into a folder that does not exist either.
  fs::create_symlink(gone, file());
  ASSERT_TRUE(reset_services_after_restart(app()).ok());
  EXPECT_TRUE(logs_->contains(".corvane-metadata file not found; creating"));
  EXPECT_FALSE(fs::is_symlink(file()));
  // The start replaces the link itself and never creates the link's target.
  EXPECT_FALSE(fs::exists(gone));
  // The start claims the new record for this process.
  EXPECT_EQ(read_env_data_in(app())->corvane.pid, static_cast<uint32_t>(::getpid()));
  EnvData data = *read_env_data_in(app());
  data.environments["p"] = EnvDetails{live("p"), EnvType::Project, std::nullopt};
  ASSERT_TRUE(write_env_data_in(app(), data).ok());

  const std::map<std::string, std::string> paths = {{"a", live("a")}, {"b", live("b")}};
  // Twenty rounds give the two threads repeated chances to meet the link at the same moment.
  for (int round = 0; round < 20; ++round) {
    fs::remove(file());
    fs::create_symlink(gone, file());
    // Each thread runs a start and then adds its own environment; returning true from the change
    // stores it.
    auto start = [&](const std::string& name) {
      ASSERT_TRUE(reset_services_after_restart(app()).ok()) << name;
      ASSERT_TRUE(update_env_data_in(app(), [&](EnvData& stored) {
                    stored.environments[name] = EnvDetails{paths.at(name), EnvType::Project, std::nullopt};
                    return true;
                  }).ok())
          << name;
    };
    std::thread a(start, "a");
    std::thread b(start, "b");
    a.join();
    b.join();
    auto stored = read_env_data_in(app());
    ASSERT_TRUE(stored.ok()) << round;
    // Finding both keys shows that neither start's replacement of the link discarded the other's
    // stored record.
    EXPECT_EQ(stored->environments.count("a"), 1u) << round;
    EXPECT_EQ(stored->environments.count("b"), 1u) << round;
  }
}

// Whatever stands in place of the file, neither a start nor a read waits on
// it or reads past the bound; each ends with the file system's error as a
// failed open or read would, except what the start may replace or write.
TEST_F(StartupTest, EveryHostileKindInPlaceOfTheFile) {
  using corvane::testing::Hostile;
  struct Expected {
    Hostile kind;
    const char* read_error;   // empty: read
    const char* start_error;  // empty: the start goes on
  };
  // Rows are looked up by the numeric value of kind, so they must follow the enum's order, and the
  // ASSERT_EQ below catches a row out of place. A dangling link fails a read, but a start replaces
  // it; a read-only file reads fine, but the start cannot write its pid.
  const Expected table[] = {
      {Hostile::Fifo, "not a regular file: a named pipe", "not a regular file: a named pipe"},
      {Hostile::LinkToDevZero, "not a regular file: a character device", "not a regular file: a character device"},
      {Hostile::Directory, "Is a directory (os error 21)", "Is a directory (os error 21)"},
      {Hostile::Socket, "not a regular file: a socket", "not a regular file: a socket"},
      {Hostile::DanglingLink, "No such file or directory (os error 2)", ""},
      {Hostile::OverBound, "File too large (os error 27)", "File too large (os error 27)"},
      {Hostile::ReadOnlyFile, "", "Permission denied (os error 13)"},
      {Hostile::ReadOnlyFolder, "", ""},
      {Hostile::LongNamedLinkTarget, "", ""},
  };
  EnvData record;
  record.corvane.pid = 7;
  const std::string text = to_compact_json(record);
  for (const auto& [kind, name] : corvane::testing::hostile_kinds()) {
    const Expected& expected = table[static_cast<int>(kind)];
    ASSERT_EQ(expected.kind, kind);
    // Each kind gets its own app data folder, so placements do not interfere with each other.
    const fs::path app_data = dir_.path() / std::to_string(static_cast<int>(kind));
    corvane::testing::HostilePlacement placed(kind, app_data / ".corvane-metadata", text, kMaxFileBytes);
    Result<EnvData, IoError> read = EnvData{};
    Result<std::optional<Holder>, IoError> started = std::optional<Holder>();
    // Both calls must return within the helper's limit, so a start or read that blocked on what
    // stands in place of the file fails here.
    corvane::testing::expect_returns_within(
        [&] {
          corvane::testing::WithoutFileOverrides as_the_user;
          read = read_env_data_in(app_data.string());
          started = reset_services_after_restart(app_data.string());
        },
        name);
    // read_error is never null; a first character of zero marks the empty string that means the
    // read succeeds.
    if (*expected.read_error) {
      ASSERT_FALSE(read.ok()) << name;
      EXPECT_EQ(read.error().to_string(), expected.read_error) << name;
    } else {
      ASSERT_TRUE(read.ok()) << name << ": " << read.error().to_string();
      EXPECT_EQ(read->corvane.pid, 7u) << name;
    }
    if (*expected.start_error) {
      ASSERT_FALSE(started.ok()) << name;
      EXPECT_EQ(started.error().to_string(), expected.start_error) << name;
      continue;
    }
    ASSERT_TRUE(started.ok()) << name << ": " << started.error().to_string();
    // After a start that goes on, the record holds this process's pid instead of 7.
    auto claimed = read_env_data_in(app_data.string());
    ASSERT_TRUE(claimed.ok()) << name;
    EXPECT_EQ(claimed->corvane.pid, static_cast<uint32_t>(::getpid())) << name;
  }
}

// A creation or a rewrite killed half-way leaves a temporary file of a
// writer that is gone; the next start removes it and goes on, and never
// takes the file of a writer still at work.
TEST_F(StartupTest, TheNextStartRemovesWhatKilledWritersLeft) {
  // Lists leftovers of either naming: names that begin with the temporary prefix, or names that
  // contain the .new- infix.
  const auto temporaries = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename();
      if (name.rfind(files::kTemporaryPrefix, 0) == 0 || name.find(".new-") != std::string::npos) {
        names.push_back(name);
      }
    }
    return names;
  };
  const std::string text = to_compact_json(EnvData{}) + "\n";
  corvane::testing::StoppedWriter creation(
      [&](const files::FileSystem& fs) { (void)create_new(file().string(), text, fs); });
  // The stopped creation is ended before it finishes, leaving only its temporary file.
  creation.kill();
  // What an earlier version's creation left under its own name.
  write_file(dir_.path() / (".corvane-metadata.new-" + std::to_string(corvane::testing::pid_of_ended_process()) +
                            "-0-0123456789abcdef"),
             "{\"corv");
  // Neither writer got as far as the file itself, and each left one leftover.
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(temporaries().size(), 2u);
  // The start clears both leftovers, whose writers are gone, and creates the file.
  ASSERT_TRUE(reset_services_after_restart(app()).ok());
  EXPECT_EQ(temporaries(), std::vector<std::string>{});

  corvane::testing::StoppedWriter rewrite([&](const files::FileSystem& fs) {
    StoreOptions options;
    options.fs = &fs;
    (void)write_env_data_in(app(), EnvData{}, options);
  });
  // The ended rewrite's pid is kept so its leftover can be told apart from the live writer's.
  const pid_t gone = rewrite.pid();
  rewrite.kill();
  // This writer is stopped but still alive, so its temporary file belongs to a running process and
  // must survive the start.
  corvane::testing::StoppedWriter live([&](const files::FileSystem& fs) {
    (void)files::create_file_exclusively((dir_.path() / "other").string(), "x", 0600, fs);
  });
  ASSERT_TRUE(reset_services_after_restart(app()).ok());
  const auto left = temporaries();
  ASSERT_EQ(left.size(), 1u);
  // The one remaining name is the prefix followed by the live writer's pid and a dash.
  EXPECT_EQ(left[0].rfind(std::string(files::kTemporaryPrefix) + std::to_string(live.pid()) + "-", 0), 0u) << left[0];
  EXPECT_NE(live.pid(), gone);
}

class RestartTest : public StartupTest {
 protected:
  // Builds a record whose former process is pid. svc has a Server service with pid 77 and port
  // 9000, and bare has no services list at all.
  EnvData stored(uint32_t pid) {
    EnvData data;
    data.corvane = Corvane{pid, SslStrategy::NativeTlsSystemCerts};
    data.environments["svc"] = EnvDetails{live("svc"), EnvType::Internal,
                                          std::vector<Service>{{ServiceType::Server, "src_backend", "server", 77, 9000}}};
    data.environments["bare"] = EnvDetails{live("bare"), EnvType::DataView, std::nullopt};
    return data;
  }
};

TEST_F(RestartTest, SameOrNoFormerProcessKeepsServices) {
  // pid 0 means no former process, and this process's own pid means the same one. Either way the
  // services keep their pid and port, and only corvane.pid is set to this process.
  for (uint32_t pid : {0u, static_cast<uint32_t>(::getpid())}) {
    write_file(file(), to_compact_json(stored(pid)));
    ASSERT_TRUE(reset_services_after_restart(app()).ok());
    EnvData expected = stored(static_cast<uint32_t>(::getpid()));
    EXPECT_EQ(*read_env_data_in(app()), expected);
    EXPECT_FALSE(logs_->contains("Detected Corvane restart"));
    EXPECT_TRUE(logs_->contains(kInitializedMessage));
  }
}

TEST_F(RestartTest, AnotherFormerProcessClearsEveryServicePidAndPort) {
  // Stored pid 1 is not this process, so every service loses its pid and port while the rest of
  // the record, including the strategy, stays.
  write_file(file(), to_compact_json(stored(1)));
  ASSERT_TRUE(reset_services_after_restart(app()).ok());
  EnvData expected = stored(static_cast<uint32_t>(::getpid()));
  auto& service = expected.environments.at("svc").services->at(0);
  service.pid.reset();
  service.port.reset();
  EXPECT_EQ(*read_env_data_in(app()), expected);
  EXPECT_TRUE(logs_->contains("Detected Corvane restart (old PID: 1, new PID: " + std::to_string(::getpid()) +
                              "), resetting all service pids."));
  EXPECT_TRUE(logs_->contains("Resetting service server pid from Some(77) to None and port from Some(9000) to None"));
}

// A former process that is still a backend at work here holds the app
// data: its services run, and nothing of its record is changed or claimed.
TEST_F(RestartTest, AFormerBackendStillRunningKeepsItsRecord) {
  write_file(file(), to_compact_json(stored(4242)));
  std::vector<uint32_t> asked;
  // The third argument names the process running under a given pid. Answering corvane for 4242
  // marks the former backend as still at work.
  auto held = reset_services_after_restart(app(), {}, [&](uint32_t pid) -> std::optional<std::string> {
    asked.push_back(pid);
    return std::string("corvane");
  });
  ASSERT_TRUE(held.ok()) << held.error().to_string();
  ASSERT_TRUE(held->has_value());
  // The result carries the former process instead of an error. The file stays byte for byte as
  // written, and restart handling never runs.
  EXPECT_EQ((*held)->pid, 4242u);
  EXPECT_EQ(in_use_message(app(), **held), "The app data directory " + app() + " is in use by corvane (PID 4242)");
  EXPECT_EQ(asked, std::vector<uint32_t>{4242});
  EXPECT_EQ(read_file(file()), to_compact_json(stored(4242)));
  EXPECT_FALSE(logs_->contains("Detected Corvane restart"));
}

TEST_F(RestartTest, LockHeldElsewhereFailsTheStep) {
  write_file(file(), to_compact_json(stored(1)));
  // A separate descriptor takes the exclusive flock, so the start's own locking has to wait.
  const int holder = ::open(file().c_str(), O_RDWR);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  StoreOptions options;
  // A 100 ms limit keeps the test short, and the start gives up with TimedOut.
  options.lock.timeout = 100ms;
  auto result = reset_services_after_restart(app(), options);
  ::close(holder);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), IoErrorKind::TimedOut);
  EXPECT_EQ(result.error().to_string(), kLockTimeoutMessage);
  // Nothing was written, and the success message was never logged.
  EXPECT_EQ(read_file(file()), to_compact_json(stored(1)));
  EXPECT_FALSE(logs_->contains(kInitializedMessage));
}

}  // namespace
}  // namespace corvane::metadata
