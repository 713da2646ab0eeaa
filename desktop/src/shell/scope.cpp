#include "shell/scope.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include <glib.h>

namespace velmora_studio_lib::shell {
namespace {

struct Variable {
  std::string_view name;
  std::string BaseDirectories::*dir;
};

constexpr std::array<Variable, 5> kVariables = {{
    {"$HOME", &BaseDirectories::home},
    {"$DOCUMENT", &BaseDirectories::document},
    {"$DOWNLOAD", &BaseDirectories::download},
    {"$DESKTOP", &BaseDirectories::desktop},
    {"$APPLOG", &BaseDirectories::app_log},
}};

std::string escape_glob(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '*' || c == '?' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The pattern with its variable replaced by the folder, the folder's own
// characters taken literally; none when the folder is unknown.
std::optional<std::string> expand(std::string_view pattern, const BaseDirectories& dirs) {
  for (const auto& variable : kVariables) {
    if (!pattern.starts_with(variable.name)) continue;
    std::string_view rest = pattern.substr(variable.name.size());
    if (!rest.empty() && rest.front() != '/') continue;
    const std::string& dir = dirs.*variable.dir;
    auto normalized = normalize_path(dir);
    if (!normalized) return std::nullopt;
    std::string base = *normalized == "/" ? "" : escape_glob(*normalized);
    return base + std::string(rest);
  }
  return std::string(pattern);
}

template <class Matches>
bool allowed(const GrantedScopes& scopes, const Matches& matches) {
  bool allowed = false;
  for (const auto* lists :
       {scopes.command ? &*scopes.command : nullptr, scopes.global ? &*scopes.global : nullptr}) {
    if (lists == nullptr) continue;
    for (const auto& entry : lists->deny) {
      if (matches(entry)) return false;
    }
    for (const auto& entry : lists->allow) {
      if (matches(entry)) allowed = true;
    }
  }
  return allowed;
}

std::optional<std::string> entry_text(const Json& entry, const char* key) {
  if (!entry.is_object()) return std::nullopt;
  auto found = entry.find(key);
  if (found == entry.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "%2e" spells a dot for the purpose of dot segments, as browsers read it.
bool is_dot(std::string_view segment) { return segment == "." || lower(segment) == "%2e"; }
bool is_dot_dot(std::string_view segment) {
  std::string s = lower(segment);
  return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> kept;
  size_t start = 1;  // path begins with "/"
  bool trailing_slash = false;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    bool last = end == path.size();
    if (is_dot(segment)) {
      trailing_slash = last;
    } else if (is_dot_dot(segment)) {
      if (!kept.empty()) kept.pop_back();
      trailing_slash = last;
    } else {
      kept.push_back(segment);
      trailing_slash = false;
    }
    start = end + 1;
  }
  std::string out;
  for (auto segment : kept) {
    out += '/';
    out += segment;
  }
  if (out.empty() || trailing_slash) out += '/';
  return out;
}

}  // namespace

BaseDirectories user_base_directories(const std::string& app_data) {
  auto special = [](GUserDirectory which) {
    const char* dir = g_get_user_special_dir(which);
    return std::string(dir ? dir : "");
  };
  return {g_get_home_dir(),
          special(G_USER_DIRECTORY_DOCUMENTS),
          special(G_USER_DIRECTORY_DOWNLOAD),
          special(G_USER_DIRECTORY_DESKTOP),
          app_data.empty() ? "" : app_data + "/logs",
          app_data};
}

std::optional<std::string> normalize_path(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> kept;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!segment.empty() && segment != ".") {
      kept.push_back(segment);
    }
    start = end + 1;
  }
  std::string out;
  for (auto segment : kept) {
    out += '/';
    out += segment;
  }
  return out.empty() ? std::string("/") : out;
}

std::optional<std::string> normalize_url(std::string_view url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f || c == '\\') return std::nullopt;
  }
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme = lower(url.substr(0, colon));
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return scheme + ":" + std::string(rest);  // mailto:, tel:

  rest.remove_prefix(2);
  size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string host = lower(authority);
  auto port_colon = host.rfind(':');
  if (port_colon != std::string::npos && host.find(']', port_colon) == std::string::npos) {
    std::string port = host.substr(port_colon + 1);
    if (!std::all_of(port.begin(), port.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      return std::nullopt;
    }
    bool default_port = port.empty() || (scheme == "https" && port == "443") ||
                        (scheme == "http" && port == "80") || (scheme == "wss" && port == "443") ||
                        (scheme == "ws" && port == "80");
    if (default_port) host.resize(port_colon);
  }

  size_t path_end = tail.find_first_of("?#");
  std::string_view path = tail.substr(0, path_end);
  std::string_view after = path_end == std::string_view::npos ? std::string_view() : tail.substr(path_end);
  std::string clean_path = path.empty() ? "/" : remove_dot_segments(path);
  return scheme + "://" + host + clean_path + std::string(after);
}

bool path_allowed(const GrantedScopes& scopes, std::string_view path, const BaseDirectories& dirs) {
  auto normalized = normalize_path(path);
  if (!normalized) return false;
  return allowed(scopes, [&](const Json& entry) {
    auto pattern = entry_text(entry, "path");
    if (!pattern) return false;
    auto expanded = expand(*pattern, dirs);
    return expanded && glob_match(*expanded, *normalized);
  });
}

bool url_allowed(const GrantedScopes& scopes, std::string_view url) {
  auto normalized = normalize_url(url);
  if (!normalized) return false;
  return allowed(scopes, [&](const Json& entry) {
    auto pattern = entry_text(entry, "url");
    return pattern && glob_match(*pattern, *normalized);
  });
}

}  // namespace velmora_studio_lib::shell
