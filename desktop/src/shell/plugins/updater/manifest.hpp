#pragma once
// The release manifest the update endpoint serves (JSON):
//
//   {"version": "0.0.61", "notes": "What changed", "pub_date": "2026-12-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../velmora-studio-0.0.61.tar.gz",
//                                   "signature": "<Base64 of the .minisig file>",
//                                   "size": 52428800}}}
//
// "notes", "pub_date" and "size" (the archive's bytes, which a download may
// not exceed) may be missing; "version" is a semantic version.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "shell/plugins/updater/semver.hpp"
#include "util/result.hpp"

namespace velmora_studio_lib::shell::plugins::updater {

struct PlatformRelease {
  std::string url;
  std::string signature;
  std::optional<uint64_t> size;
};

// The most a manifest may hold: a few releases' entries take a few
// kilobytes.
inline constexpr uint64_t kMaxManifestBytes = 1 << 20;

struct Manifest {
  SemVer version;
  std::string version_text;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::map<std::string, PlatformRelease> platforms;
};

// The manifest of the JSON text, or what is wrong with it.
corvane::Result<Manifest, std::string> parse_manifest(std::string_view text);

}  // namespace velmora_studio_lib::shell::plugins::updater
