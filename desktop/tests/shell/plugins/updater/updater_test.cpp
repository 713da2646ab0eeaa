// The updater against a loopback update host, with keys and signatures made
// here by minisign: only a release signed by the configured key, with its
// trusted comment intact, is installed; everything else leaves the installed
// application as it was.

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "common/loopback.hpp"
#include "common/temp_dir.hpp"
#include "shell/context.hpp"
#include "shell/plugins/plugin_settings.hpp"
#include "shell/plugins/plugins.hpp"
#include "shell/plugins/updater/updater.hpp"
#include "startup/updater_factory.hpp"
#include "support/fake_shell.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib::shell::plugins::updater {
namespace {

namespace fs = std::filesystem;
using corvane::testing::read_file;
using corvane::testing::write_file;

// ASSERT_EQ here returns only from run, not from the calling test, so a failed command records a
// failure and the test goes on with whatever files it did or did not produce.
void run(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string base64(const std::string& bytes) {
  // The encoded length libsodium reports counts a terminating NUL, so the buffer is one byte
  // longer than the text; bin2base64 fills all of it.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// The secret key stays a file because signing runs minisign on it; the public key is only ever
// needed in its configured form.
struct Key {
  fs::path secret;
  std::string pubkey;  // Base64 of the public-key file, as configured
};

// Writes name.pub and name.key into dir; -W makes a key without a password so signing needs no
// input, and -f lets the files be overwritten.
Key make_key(const fs::path& dir, const std::string& name) {
  const fs::path pub = dir / (name + ".pub");
  const fs::path secret = dir / (name + ".key");
  run("minisign -G -W -f -p " + pub.string() + " -s " + secret.string() + " >/dev/null");
  return Key{secret, base64(read_file(pub))};
}

// The minisign signature file of `file`, prehashed unless `plain`; its
// trusted comment names the release's version as "version:<v>".
std::string sign(const fs::path& file, const Key& key, bool plain, const std::string& version = "0.0.61") {
  // The signature always goes beside the file, so signing one file again overwrites it; each
  // result is read at once and kept as a string.
  const fs::path signature = file.string() + ".minisig";
  // -l asks for the legacy, not prehashed, form; -t sets the trusted comment, and an empty version
  // leaves it ending in "version:".
  run("minisign -S " + std::string(plain ? "-l " : "") + "-s " + key.secret.string() + " -m " + file.string() +
      " -x " + signature.string() + " -t 'velmora-studio release version:" + version + "' >/dev/null");
  return read_file(signature);
}

// An HTTP host serving fixed files; a stalling path sends its headers and
// half its body, then nothing more until the host goes away.
class UpdateHost {
 public:
  // Runs before any member is torn down: it wakes every answer waiting in a stall so each closes
  // its socket, and only then is acceptor_, the last member, destroyed.
  ~UpdateHost() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    released_.notify_all();
  }

  // Replaces any route already on the path, so tests republish by serving again; answer reads
  // routes_ under the same mutex.
  void serve(const std::string& path, std::string body, bool stall = false) {
    std::lock_guard lock(mutex_);
    routes_[path] = Route{std::move(body), stall};
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(acceptor_.port()) + path; }

 private:
  struct Route {
    std::string body;
    bool stall = false;
  };

  // Reads until the blank line that ends the headers, or until the peer closes or fails; any
  // request body is ignored.
  void answer(int fd) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    // The path is the text between the first two spaces of the request line: "GET /latest.json
    // HTTP/1.1" gives "/latest.json", which must match a served route exactly.
    const size_t start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    // A unique_lock because released_.wait drops the mutex while waiting, letting serve and the
    // destructor take it; a full answer is sent with the lock held.
    std::unique_lock lock(mutex_);
    const auto route = routes_.find(path);
    if (route == routes_.end()) {
      send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else {
      const std::string& body = route->second.body;
      // Content-Length always names the whole body, so a stalled client waits for bytes that never
      // come; Connection: close makes every answer end its connection.
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\nConnection: close\r\n\r\n";
      if (route->second.stall) {
        send_all(fd, head + body.substr(0, body.size() / 2));
        released_.wait(lock, [&] { return stopping_; });
      } else {
        send_all(fd, head + body);
      }
    }
    ::close(fd);
  }

  // Loops because send may take only part of the data; MSG_NOSIGNAL turns a closed peer into an
  // error return instead of SIGPIPE, and any error ends the send unreported.
  static void send_all(int fd, const std::string& data) {
    for (size_t sent = 0; sent < data.size();) {
      const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

  std::mutex mutex_;
  std::condition_variable released_;
  bool stopping_ = false;
  std::map<std::string, Route> routes_;
  corvane::testing::LoopbackAcceptor acceptor_{[this](int fd) { answer(fd); }};  // last: stopped first
};

constexpr const char* kExecutable = "velmora-studio";
// The new release's executable records the arguments it was started with.
constexpr const char* kRecordingExecutable =
    "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/../restarted-args\"\n";

// Members are built in declaration order, so dir comes before the paths and keys made from it, and
// host, declared last, is destroyed first.
class UpdaterTest : public ::testing::Test {
 protected:
  // downloads must exist from the start, since tests check afterwards that the updater left it
  // empty.
  void SetUp() override {
    fs::create_directories(downloads);
    install_old_release();
  }

  // Removing the whole parent folder also clears any staging or previous folder left beside the
  // app, so each case starts from one folder whose VERSION matches settings().current_version.
  void install_old_release() {
    fs::remove_all(app_dir.parent_path());
    write_file(app_dir / kExecutable, "#!/bin/sh\necho old\n");
    fs::permissions(app_dir / kExecutable, fs::perms::owner_all);
    write_file(app_dir / "VERSION", "0.0.60");
    fs::permissions(app_dir, fs::perms(0755));
  }

  // A release archive of `version`: the executable and a VERSION file, or
  // what `python_members` adds through Python's tarfile when it is given.
  fs::path make_release(const std::string& version, const std::string& python_members = "") {
    // Stage and archive are named by version, and the stage is rebuilt each time so a reused
    // version keeps no earlier members.
    const fs::path stage = dir.path() / ("stage-" + version);
    const fs::path archive = dir.path() / ("release-" + version + ".tar.gz");
    fs::remove_all(stage);
    write_file(stage / kExecutable, kRecordingExecutable);
    fs::permissions(stage / kExecutable, fs::perms::owner_all);
    write_file(stage / "VERSION", version);
    // The stage is written either way, so python_members may t.add its executable; archiving "."
    // also adds an entry for the top folder itself.
    if (python_members.empty()) {
      run("tar -czf " + archive.string() + " -C " + stage.string() + " .");
    } else {
      // Each python_members line must start with two spaces to sit inside the with block, and the
      // script travels in a double-quoted shell argument.
      run("python3 -c \"import tarfile, io\nwith tarfile.open('" + archive.string() + "', 'w:gz') as t:\n" +
          python_members + "\"");
    }
    return archive;
  }

  // Both routes are replaced on each call and the release URL never changes, so only the latest
  // publish is served; size appears only when given.
  void publish(const std::string& version, const std::string& signature_base64, const fs::path& archive,
               std::optional<uint64_t> size = std::nullopt) {
    nlohmann::json release = {{"url", host.url("/release.tar.gz")}, {"signature", signature_base64}};
    if (size) release["size"] = *size;
    const nlohmann::json manifest = {{"version", version},
                                     {"notes", "Faster charts"},
                                     {"pub_date", "2026-12-01T10:00:00Z"},
                                     {"platforms", {{"linux-x86_64", release}}}};
    host.serve("/latest.json", manifest.dump());
    host.serve("/release.tar.gz", read_file(archive));
  }

  // AStalledHostEndsTheTransferAndInstallsNothing needs these limits to end a stalled transfer in
  // under 4 seconds.
  UpdaterSettings settings() const {
    UpdaterSettings s;
    s.endpoints = {host.url("/latest.json")};
    s.pubkey = release_key.pubkey;
    s.current_version = "0.0.60";
    s.app_dir = app_dir;
    s.executable_name = kExecutable;
    s.arguments = {"--flag", "velmora-studio://open?project=7"};
    s.download_dir = downloads;
    s.manifest_limits = {std::chrono::seconds(5), std::chrono::milliseconds(300)};
    s.download_limits = {std::chrono::seconds(5), std::chrono::milliseconds(300)};
    return s;
  }

  Updater make_updater() const {
    auto updater = Updater::create(settings());
    EXPECT_TRUE(updater.ok());
    return std::move(updater).value();
  }

  std::string installed_version() const { return read_file(app_dir / "VERSION"); }
  // Everything beside the application directory: staging and previous
  // directories must not be left behind.
  std::vector<std::string> beside_app() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(app_dir.parent_path())) names.push_back(entry.path().filename());
    return names;
  }

  // Declared first because the three paths and both keys below are built from it.
  corvane::testing::TempDir dir;
  fs::path app_dir = dir.path() / "opt" / "velmora-studio";
  fs::path downloads = dir.path() / "downloads";
  // Each key runs minisign -G while the fixture is constructed, before SetUp.
  Key release_key = make_key(dir.path(), "release");
  Key other_key = make_key(dir.path(), "other");
  UpdateHost host;
};

TEST_F(UpdaterTest, InstallsOnlyReleasesSignedByTheConfiguredKey) {
  auto* log = corvane::log::capture();
  ASSERT_NE(log, nullptr);
  const fs::path archive = make_release("0.0.61");
  const std::string prehashed = sign(archive, release_key, false);
  const std::string plain = sign(archive, release_key, true);
  const std::string by_other_key = sign(archive, other_key, false);
  std::string comment_changed = prehashed;
  // 22 is the length of the replaced text, so only the case of one word changes and the signature
  // file keeps its size.
  comment_changed.replace(comment_changed.find("velmora-studio release"), 22, "velmora-studio RELEASE");
  // The version is what the comment binds: a changed one fails the
  // comment's signature, a signature for another version fails before.
  std::string version_changed = prehashed;
  // 14 is the length of "version:0.0.61"; the replacement is as long and only its last digit
  // differs.
  version_changed.replace(version_changed.find("version:0.0.61"), 14, "version:0.0.62");
  const std::string for_older = sign(archive, release_key, false, "0.0.59");
  const std::string for_no_version = sign(archive, release_key, false, "");
  std::string tampered = read_file(archive);
  // Flips the lowest bit of the middle byte of the archive.
  tampered[tampered.size() / 2] ^= 0x01;
  const fs::path tampered_archive = dir.path() / "tampered.tar.gz";
  write_file(tampered_archive, tampered);

  // Only the two forms made by release_key over the untouched archive for 0.0.61 install; the
  // cut-short case keeps the untrusted comment and signature line but drops the trusted comment
  // and its signature.
  const struct {
    const char* what;
    std::string signature_base64;
    fs::path archive;
    bool installs;
  } cases[] = {
      {"prehashed signature", base64(prehashed), archive, true},
      {"plain (legacy) signature", base64(plain), archive, true},
      {"file changed after signing", base64(prehashed), tampered_archive, false},
      {"signed by another key", base64(by_other_key), archive, false},
      {"trusted comment changed", base64(comment_changed), archive, false},
      {"version in the trusted comment changed", base64(version_changed), archive, false},
      {"signed as an older release", base64(for_older), archive, false},
      {"signed without a version", base64(for_no_version), archive, false},
      {"signature not Base64", "not a signature!", archive, false},
      {"signature missing", "", archive, false},
      {"signature file cut short", base64(prehashed.substr(0, prehashed.find("trusted comment"))), archive, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Reinstalled each time because a case that installs leaves 0.0.61 in place.
    install_old_release();
    log->clear();
    publish("0.0.61", c.signature_base64, c.archive);
    const Updater updater = make_updater();
    const auto update = updater.check();
    // Every case publishes 0.0.61, above the running 0.0.60, so the check offers it whatever the
    // signature; signatures are judged only on download.
    ASSERT_TRUE(update.ok()) << update.error().debug_text();
    ASSERT_TRUE(update->has_value());

    const auto installed = updater.download_and_install(**update);
    EXPECT_EQ(installed.ok(), c.installs);
    EXPECT_EQ(installed_version(), c.installs ? "0.0.61" : "0.0.60");
    // Whether or not it installs, no staging or previous folder may stay beside the application
    // and the download must be gone.
    EXPECT_EQ(beside_app(), std::vector<std::string>{"velmora-studio"});
    EXPECT_TRUE(fs::is_empty(downloads));
    if (!c.installs) {
      EXPECT_EQ(installed.error().kind, UpdaterErrorKind::Signature);
      EXPECT_TRUE(log->contains("Update 0.0.61 is not installed: ")) << installed.error().debug_text();
    }
  }
}

TEST_F(UpdaterTest, OffersOnlyVersionsAboveTheRunningOne) {
  const fs::path archive = make_release("9.9.9");
  const std::string signature = base64(sign(archive, release_key, false));
  const struct {
    const char* version;
    bool offered;
  } cases[] = {{"0.0.59", false}, {"0.0.60", false}, {"0.0.60+rebuild", false}, {"0.0.61-beta.1", true},
               {"0.0.61", true},  {"0.1.0", true}};
  // "0.0.60+rebuild" has the precedence of 0.0.60 and is not offered, while a prerelease of 0.0.61
  // already sorts above 0.0.60.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    publish(c.version, signature, archive);
    const auto update = make_updater().check();
    ASSERT_TRUE(update.ok()) << update.error().debug_text();
    ASSERT_EQ(update->has_value(), c.offered);
    if (c.offered) {
      // The record renames notes to body and pub_date to date and adds the running version as
      // currentVersion.
      EXPECT_EQ(update_record(**update), (nlohmann::json{{"version", c.version},
                                                         {"currentVersion", "0.0.60"},
                                                         {"body", "Faster charts"},
                                                         {"date", "2026-12-01T10:00:00Z"}}));
    }
  }
}

TEST_F(UpdaterTest, AStalledHostEndsTheTransferAndInstallsNothing) {
  const fs::path archive = make_release("0.0.61");
  publish("0.0.61", base64(sign(archive, release_key, false)), archive);
  // Serves the archive again in stall mode after publish, so the manifest answers in full and only
  // the download stalls.
  host.serve("/release.tar.gz", read_file(archive), /*stall=*/true);
  const Updater updater = make_updater();
  const auto update = updater.check();
  ASSERT_TRUE(update.ok() && update->has_value());

  const auto started = std::chrono::steady_clock::now();
  const auto installed = updater.download_and_install(**update);
  ASSERT_FALSE(installed.ok());
  // Under 4 seconds although the settings allow 5 for the transfer, so the stall itself must have
  // ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  EXPECT_EQ(installed.error().kind, UpdaterErrorKind::Network);
  EXPECT_NE(installed.error().message.find("stalled"), std::string::npos) << installed.error().message;
  EXPECT_EQ(installed_version(), "0.0.60");
  EXPECT_TRUE(fs::is_empty(downloads));

  // Now the manifest stalls too; the same updater's check must fail with a Network error rather
  // than wait.
  host.serve("/latest.json", R"({"version":"0.0.61","platforms":{}})", /*stall=*/true);
  const auto checked = updater.check();
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().kind, UpdaterErrorKind::Network);
}

TEST_F(UpdaterTest, ABrokenReleaseLeavesTheOldApplicationInPlace) {
  // Adds the executable staged by make_release, so each case but the first holds a valid
  // executable beside its bad entry.
  const std::string add_executable =
      "  t.add('" + (dir.path() / "stage-0.0.61" / kExecutable).string() + "', 'velmora-studio')\n";
  // A template for one 3-byte member with content "bad"; member() puts the name where %s stands.
  const std::string add_file_as = "  i = tarfile.TarInfo('%s'); i.size = 3; t.addfile(i, io.BytesIO(b'bad'))\n";
  const auto member = [&](const std::string& name) {
    std::string line = add_file_as;
    line.replace(line.find("%s"), 2, name);
    return line;
  };
  // Each archive is signed correctly, so the failure must come from installing: a missing
  // executable, an entry climbing out with "..", an absolute path, or a file written through a
  // symlink to the test directory.
  const struct {
    const char* what;
    std::string members;
  } cases[] = {
      {"no executable", member("VERSION")},
      {"entry above the directory", add_executable + member("../outside.txt")},
      {"absolute entry", add_executable + member((dir.path() / "absolute.txt").string())},
      {"link out of the directory",
       add_executable + "  l = tarfile.TarInfo('escape'); l.type = tarfile.SYMTYPE; l.linkname = '" +
           dir.path().string() + "'; t.addfile(l)\n" + member("escape/through-link.txt")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    install_old_release();
    const fs::path archive = make_release("0.0.61", c.members);
    publish("0.0.61", base64(sign(archive, release_key, false)), archive);
    const Updater updater = make_updater();
    const auto update = updater.check();
    ASSERT_TRUE(update.ok() && update->has_value());

    const auto installed = updater.download_and_install(**update);
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().kind, UpdaterErrorKind::Install) << installed.error().debug_text();
    EXPECT_EQ(installed_version(), "0.0.60");
    EXPECT_EQ(beside_app(), std::vector<std::string>{"velmora-studio"});
    // None of the escaping files may appear in the test directory or in the folder that holds the
    // application.
    for (const char* name : {"outside.txt", "absolute.txt", "through-link.txt"}) {
      EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
      EXPECT_FALSE(fs::exists(dir.path() / "opt" / name)) << name;
    }
  }
}

TEST_F(UpdaterTest, SettingsAndHostFailuresAreReportedAsSuch) {
  UpdaterSettings no_endpoint = settings();
  no_endpoint.endpoints.clear();
  const auto empty = Updater::create(no_endpoint);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().debug_text(), "EmptyEndpoints");

  UpdaterSettings bad_key = settings();
  // Decodes to text shaped like a key file but whose key line does not parse.
  bad_key.pubkey = base64("untrusted comment: x\nnot a key\n");
  const auto refused = Updater::create(bad_key);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, UpdaterErrorKind::InvalidSettings);

  const auto missing = make_updater().check();  // nothing published: 404
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, UpdaterErrorKind::Network);

  // A manifest listing only another platform must fail and name the platform it lacks.
  host.serve("/latest.json", R"({"version":"0.0.61","platforms":{"darwin-x86_64":{"url":"u","signature":"s"}}})");
  const auto no_build = make_updater().check();
  ASSERT_FALSE(no_build.ok());
  EXPECT_EQ(no_build.error().kind, UpdaterErrorKind::Manifest);
  EXPECT_NE(no_build.error().message.find("linux-x86_64"), std::string::npos);

  host.serve("/latest.json", "<html>maintenance</html>");
  const auto not_json = make_updater().check();
  ASSERT_FALSE(not_json.ok());
  EXPECT_EQ(not_json.error().kind, UpdaterErrorKind::Manifest);
}

// An older release signed with the good key, offered as a newer one: the
// signature names its own version, and nothing not newer than the running
// release is installed, whatever the manifest says.
TEST_F(UpdaterTest, AnOlderSignedReleaseIsNeverInstalled) {
  const fs::path older = make_release("0.0.59");
  // The manifest offers 9.9.9 but the trusted comment says 0.0.59, so check offers the update and
  // the download is refused on its signature.
  publish("9.9.9", base64(sign(older, release_key, false, "0.0.59")), older);
  const Updater updater = make_updater();
  const auto offered = updater.check();
  ASSERT_TRUE(offered.ok() && offered->has_value());
  const auto installed = updater.download_and_install(**offered);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().message, "its signature is for version 0.0.59, not for 9.9.9");
  EXPECT_EQ(installed_version(), "0.0.60");

  // An update record made up by a caller, not by a check: refused unfetched.
  for (const char* version : {"0.0.59", "0.0.60", "not a version"}) {
    SCOPED_TRACE(version);
    Update update = **offered;
    update.version = version;
    const auto refused = updater.download(update);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "it is not newer than the running 0.0.60");
  }
  EXPECT_EQ(installed_version(), "0.0.60");
  EXPECT_TRUE(fs::is_empty(downloads));
}

// The manifest only over HTTPS (plain HTTP only to loopback, which no one
// on the way can reach), at most 1 MiB of it, and within the caller's time.
TEST_F(UpdaterTest, TheManifestComesOverHttpsWithinItsSizeAndTime) {
  for (const char* endpoint : {"http://updates.velmora.test/latest.json", "http://127.0.0.1.example/latest.json",
                               "http://user@127.0.0.1/latest.json", "ftp://127.0.0.1/latest.json"}) {
    SCOPED_TRACE(endpoint);
    UpdaterSettings plain = settings();
    plain.endpoints = {endpoint};
    const auto refused = Updater::create(plain);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, UpdaterErrorKind::InvalidSettings);
  }
  // Accepted: HTTPS anywhere, and plain HTTP to localhost or the IPv6 loopback.
  for (const char* endpoint : {"https://updates.velmora.test/latest.json", "http://localhost:9/latest.json",
                               "http://[::1]:9/latest.json"}) {
    EXPECT_TRUE(is_secure_endpoint(endpoint)) << endpoint;
  }

  host.serve("/latest.json", R"({"version":"0.0.61","notes":")" + std::string(3 << 20, 'x') + R"(","platforms":{}})");
  const auto huge = make_updater().check();
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().kind, UpdaterErrorKind::Network);
  EXPECT_NE(huge.error().message.find("is larger than 1048576 bytes"), std::string::npos) << huge.error().message;

  // A host that sends half and then nothing: the caller's limit ends it,
  // not the stall limit of the settings.
  UpdaterSettings patient = settings();
  patient.manifest_limits = {std::chrono::minutes(1), std::chrono::minutes(1)};
  host.serve("/latest.json", R"({"version":"0.0.61","platforms":{}})", /*stall=*/true);
  const auto given_up = Updater::create(patient).value().check(std::chrono::milliseconds(200));
  ASSERT_FALSE(given_up.ok());
  EXPECT_NE(given_up.error().message.find("took longer than 200 ms"), std::string::npos) << given_up.error().message;
}

// A download brings at most the manifest's size (or the setting without
// one), and a large file must carry the prehashed signature: the legacy
// form would need the whole file in memory, and its key id is public.
TEST_F(UpdaterTest, DownloadsAreCappedAndLargeFilesNeedThePrehashedSignature) {
  const fs::path archive = make_release("0.0.61");
  // The real archive size; the cases set the manifest's size and the setting around it.
  const uint64_t size = fs::file_size(archive);
  const std::string prehashed = base64(sign(archive, release_key, false));
  // With a size in the manifest the setting is not used, as a 1-byte setting still installs;
  // without one the setting caps the download, and one byte short refuses.
  const struct {
    const char* what;
    std::optional<uint64_t> manifest_size;
    uint64_t setting;
    bool installs;
  } cases[] = {
      {"the size the manifest gives", size, 1, true},
      {"less than it claims", size - 1, 1ull << 30, false},
      {"no size, within the setting", std::nullopt, size, true},
      {"no size, beyond the setting", std::nullopt, size - 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    install_old_release();
    publish("0.0.61", prehashed, archive, c.manifest_size);
    UpdaterSettings s = settings();
    s.max_download_bytes = c.setting;
    const Updater updater = Updater::create(s).value();
    const auto update = updater.check();
    ASSERT_TRUE(update.ok() && update->has_value());
    const auto installed = updater.download_and_install(**update);
    EXPECT_EQ(installed.ok(), c.installs) << (installed.ok() ? "" : installed.error().message);
    if (!c.installs) {
      EXPECT_NE(installed.error().message.find("is larger than"), std::string::npos);
    }
    EXPECT_EQ(installed_version(), c.installs ? "0.0.61" : "0.0.60");
    EXPECT_TRUE(fs::is_empty(downloads));
  }

  // 256 MiB under a cap of 64 MiB more memory than the process has: the
  // legacy form is refused unread, the prehashed one verifies in a stream.
  const fs::path large = dir.path() / "large.bin";
  {
    std::ofstream out(large, std::ios::binary);
    out.seekp((256 << 20) - 1);
    out.put('\1');
  }
  auto plain = minisign::parse_signature(base64(sign(large, release_key, true))).value();
  auto streamed = minisign::parse_signature(base64(sign(large, release_key, false))).value();
  const auto key = minisign::parse_public_key(release_key.pubkey).value();
  // Fork so the address-space cap below binds only the child and not the test process.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
#if !defined(__SANITIZE_ADDRESS__)
    // Without AddressSanitizer only: its shadow memory needs far more address space than such a
    // cap leaves.
    rlimit cap{};
    ::getrlimit(RLIMIT_AS, &cap);
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    // statm's first field is the process size in pages; e.g. 50000 pages of 4096 bytes give
    // 204800000 bytes, plus 67108864 for the cap.
    cap.rlim_cur = pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) + (64ull << 20);
    ::setrlimit(RLIMIT_AS, &cap);
#endif
    const auto refused = minisign::verify_file(key, plain, large);
    // 67108864 is 64 MiB; the legacy form must be refused with this message, since the 256 MiB
    // file read whole would not fit under the cap.
    const bool refused_unread = !refused.ok() && refused.error().find("at most 67108864 bytes") != std::string::npos;
    // _exit ends the child without running the test framework's exit handlers, reporting both
    // results in one status.
    const bool verified = minisign::verify_file(key, streamed, large).ok();
    ::_exit(refused_unread && verified ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

// An archive without an entry for its top folder: the installed folder keeps
// the old folder's mode instead of the private one of its staging folder.
TEST_F(UpdaterTest, TheApplicationFolderKeepsItsMode) {
  const std::string members = "  t.add('" + (dir.path() / "stage-0.0.61" / kExecutable).string() +
                              "', 'velmora-studio')\n"
                              "  i = tarfile.TarInfo('VERSION'); i.size = 6; t.addfile(i, io.BytesIO(b'0.0.61'))\n";
  const fs::path archive = make_release("0.0.61", members);
  publish("0.0.61", base64(sign(archive, release_key, false)), archive);
  const Updater updater = make_updater();
  const auto update = updater.check();
  ASSERT_TRUE(update.ok() && update->has_value());
  ASSERT_TRUE(updater.download_and_install(**update).ok());
  EXPECT_EQ(installed_version(), "0.0.61");
  EXPECT_EQ(fs::status(app_dir).permissions(), fs::perms(0755));
}

TEST_F(UpdaterTest, RestartRunsTheInstalledReleaseWithTheSameArguments) {
  const fs::path archive = make_release("0.0.61");
  publish("0.0.61", base64(sign(archive, release_key, false)), archive);
  const Updater updater = make_updater();
  const auto update = updater.check();
  ASSERT_TRUE(update.ok() && update->has_value());
  ASSERT_TRUE(updater.download_and_install(**update).ok());

  // A restart that returns makes the child exit 99, so status 0 with the file written shows the
  // new release's script ran in the child.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)updater.restart();
    ::_exit(99);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The script writes one argument per line into the folder holding the application, resolving ../
  // from its own directory.
  EXPECT_EQ(read_file(app_dir.parent_path() / "restarted-args"), "--flag\nvelmora-studio://open?project=7\n");
}

// What start-up is given: no updater without an endpoint or with a key that
// does not parse; otherwise one that installs the release its check found,
// and only when that release is signed by the configured key.
TEST_F(UpdaterTest, StartUpInstallsTheVerifiedReleaseItsCheckFound) {
  UpdaterSettings unconfigured = settings();
  unconfigured.endpoints.clear();
  auto none = startup::make_updater_factory(unconfigured)();
  ASSERT_FALSE(none.ok());
  // A missing endpoint is flagged by no_endpoints; a key that does not parse is not, and comes as
  // an InvalidSettings debug text.
  EXPECT_TRUE(none.error().no_endpoints);
  UpdaterSettings keyless = settings();
  keyless.pubkey.clear();
  auto unusable = startup::make_updater_factory(keyless)();
  ASSERT_FALSE(unusable.ok());
  EXPECT_FALSE(unusable.error().no_endpoints);
  EXPECT_TRUE(unusable.error().debug_text.starts_with("InvalidSettings(")) << unusable.error().debug_text;

  const fs::path archive = make_release("0.0.61");
  // other_key first: its release is found but refused, leaving 0.0.60 for the next pass, where
  // release_key's signature installs 0.0.61.
  for (const Key* key : {&other_key, &release_key}) {
    publish("0.0.61", base64(sign(archive, *key, false)), archive);
    auto updater = startup::make_updater_factory(settings())();
    ASSERT_TRUE(updater.ok()) << updater.error().debug_text;
    auto found = (*updater)->check(std::chrono::seconds(5));
    ASSERT_TRUE(found.ok()) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->version, "0.0.61");
    auto installed = (*updater)->download_and_install(**found);
    EXPECT_EQ(installed.ok(), key == &release_key) << (installed.ok() ? "" : installed.error());
    EXPECT_EQ(installed_version(), key == &release_key ? "0.0.61" : "0.0.60");
  }
}

// The front end's hourly check: the update record, or null when the host
// offers nothing newer.
TEST_F(UpdaterTest, TheCheckCommandAnswersTheUpdateRecord) {
  Context context = generate_context(frontend_asset_table(), BuildSettings{"api.identity.test", "", "", {}, "", false});
  context.config.plugins["updater"] = {{"endpoints", {host.url("/latest.json")}}, {"pubkey", release_key.pubkey}};
  auto plugin = plugins::updater::init();
  ASSERT_TRUE(plugin->initialize(context).ok());
  const fs::path archive = make_release("0.0.61");

  publish("0.0.61", base64(sign(archive, release_key, false)), archive);
  auto newer = testing::call_plugin(*plugin, "check", Json::object()).value();
  ASSERT_FALSE(newer.rejected) << newer.value;
  EXPECT_EQ(nlohmann::json(newer.value), (nlohmann::json{{"version", "0.0.61"}, {"currentVersion", "0.0.60"},
                                                         {"body", "Faster charts"}, {"date", "2026-12-01T10:00:00Z"}}));

  // Publishing the running version itself resolves to null, not a rejection.
  publish("0.0.60", base64(sign(archive, release_key, false)), archive);
  auto same = testing::call_plugin(*plugin, "check", Json::object()).value();
  EXPECT_FALSE(same.rejected) << same.value;
  EXPECT_EQ(same.value, nullptr);
}

}  // namespace
}  // namespace velmora_studio_lib::shell::plugins::updater
