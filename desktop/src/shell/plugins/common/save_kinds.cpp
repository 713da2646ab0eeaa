#include "shell/plugins/common/save_kinds.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>

#include "shell/plugins/common/fd.hpp"

namespace velmora_studio_lib::shell::plugins::common {
namespace {

struct ExportKind {
  std::string_view extension;
  // How a file of the kind begins (any one of these).
  std::vector<std::string_view> signatures;
};

const std::vector<ExportKind>& kinds() {
  static const std::vector<ExportKind> table = {
      {"pdf", {"%PDF-"}},
      // A local file header; an empty archive is its end record alone.
      {"zip", {std::string_view("PK\x03\x04", 4), std::string_view("PK\x05\x06", 4)}},
  };
  return table;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string listed(const std::vector<std::string>& extensions) {
  std::string text;
  for (const auto& extension : extensions) text += (text.empty() ? "." : ", .") + extension;
  return text;
}

// The extension of `name` among `extensions`, if it ends in one.
std::optional<std::string> extension_of(const std::string& name, const std::vector<std::string>& extensions) {
  const std::string lowered = lower(name);
  for (const auto& extension : extensions) {
    const std::string suffix = "." + extension;
    // A name that is the extension alone (".pdf") is a hidden file, not a document.
    if (lowered.size() > suffix.size() && lowered.ends_with(suffix)) return extension;
  }
  return std::nullopt;
}

}  // namespace

const std::vector<std::string>& export_extensions() {
  static const std::vector<std::string> extensions = [] {
    std::vector<std::string> list;
    for (const auto& kind : kinds()) list.emplace_back(kind.extension);
    return list;
  }();
  return extensions;
}

corvane::Result<std::vector<std::string>, std::string> save_extensions(
    const std::vector<std::vector<std::string>>& filter_extensions) {
  const std::string refusal =
      "a save dialog of the page offers only the application's export kinds (" + listed(export_extensions()) + ")";
  std::vector<std::string> offered;
  for (const auto& filter : filter_extensions) {
    for (const auto& extension : filter) {
      const std::string lowered = lower(extension);
      const auto& known = export_extensions();
      if (std::find(known.begin(), known.end(), lowered) == known.end()) {
        return corvane::err(refusal + ", not " + (extension == "*" ? "every file" : "." + extension));
      }
      if (std::find(offered.begin(), offered.end(), lowered) == offered.end()) offered.push_back(lowered);
    }
  }
  if (offered.empty()) return corvane::err(refusal + ", and names none");
  return offered;
}

corvane::Result<std::filesystem::path, std::string> named_as_export(const std::filesystem::path& path,
                                                                    const std::vector<std::string>& extensions) {
  if (extensions.empty() || extension_of(path.filename().string(), extensions)) return path;
  std::filesystem::path named = path;
  named += "." + extensions.front();
  struct stat there{};
  if (::lstat(named.c_str(), &there) == 0 || errno != ENOENT) {
    return corvane::err("a file named " + named.filename().string() + " is there already; choose it in the dialog to replace it: " +
                        named.string());
  }
  return named;
}

std::optional<std::string> save_target_refusal(const std::filesystem::path& path,
                                               const std::vector<std::string>& extensions) {
  const std::string shown = path.string();
  const auto extension = extension_of(path.filename().string(), extensions);
  if (!extension) {
    const std::string ends = extensions.size() == 1 ? listed(extensions) : "one of " + listed(extensions);
    return "a save of the page goes only to a file whose name ends in " + ends + ": " + shown;
  }
  struct stat link{};
  if (::lstat(shown.c_str(), &link) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return "cannot save to " + shown + ": " + std::error_code(errno, std::generic_category()).message();
  }
  if (S_ISLNK(link.st_mode)) return "a save of the page never goes through a link: " + shown;
  if (!S_ISREG(link.st_mode)) return "not a file: " + shown;
  if (link.st_size == 0) return std::nullopt;
  // Without O_NONBLOCK a FIFO put there since would hold the open.
  Fd fd(::open(shown.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat info{};
  if (!fd || ::fstat(fd.get(), &info) != 0) {
    return "cannot save to " + shown + ": " + std::error_code(errno, std::generic_category()).message();
  }
  if (!S_ISREG(info.st_mode)) return "not a file: " + shown;
  char head[8] = {};
  const ssize_t n = ::pread(fd.get(), head, sizeof head, 0);
  const std::string_view begins(head, n > 0 ? static_cast<size_t>(n) : 0);
  for (const auto& kind : kinds()) {
    if (kind.extension != *extension) continue;
    for (const auto signature : kind.signatures) {
      if (begins.starts_with(signature)) return std::nullopt;
    }
  }
  return "a save of the page never replaces a file of another kind: " + shown;
}

}  // namespace velmora_studio_lib::shell::plugins::common
