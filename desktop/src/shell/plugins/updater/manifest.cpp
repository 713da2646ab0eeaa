#include "shell/plugins/updater/manifest.hpp"

#include <nlohmann/json.hpp>

#include "util/json_nesting.hpp"

namespace velmora_studio_lib::shell::plugins::updater {
namespace {

std::optional<std::string> optional_text(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

corvane::Result<Manifest, std::string> parse_manifest(std::string_view text) {
  if (text.size() > kMaxManifestBytes) return corvane::err(std::string("the manifest is larger than 1 MiB"));
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(text, corvane::json_nesting::parse_callback, false);
  } catch (const corvane::json_nesting::TooDeep&) {
    return corvane::err(std::string("the manifest is nested too deep"));
  }
  if (json.is_discarded() || !json.is_object()) return corvane::err(std::string("the manifest is not a JSON object"));
  Manifest manifest;
  const auto version = optional_text(json, "version");
  if (!version) return corvane::err(std::string("the manifest has no version"));
  const auto parsed = parse_semver(*version);
  if (!parsed) return corvane::err("the manifest's version \"" + *version + "\" is not a semantic version");
  manifest.version = *parsed;
  manifest.version_text = *version;
  manifest.notes = optional_text(json, "notes");
  manifest.date = optional_text(json, "pub_date");
  const auto platforms = json.find("platforms");
  if (platforms == json.end() || !platforms->is_object()) {
    return corvane::err(std::string("the manifest has no platforms"));
  }
  for (const auto& [name, entry] : platforms->items()) {
    if (!entry.is_object()) return corvane::err("the manifest's platform " + name + " is not an object");
    const auto url = optional_text(entry, "url");
    const auto signature = optional_text(entry, "signature");
    if (!url || !signature) return corvane::err("the manifest's platform " + name + " lacks its url or signature");
    std::optional<uint64_t> size;
    if (const auto given = entry.find("size"); given != entry.end()) {
      if (!given->is_number_unsigned()) return corvane::err("the manifest's platform " + name + " has a bad size");
      size = given->get<uint64_t>();
    }
    manifest.platforms.emplace(name, PlatformRelease{*url, *signature, size});
  }
  return manifest;
}

}  // namespace velmora_studio_lib::shell::plugins::updater
