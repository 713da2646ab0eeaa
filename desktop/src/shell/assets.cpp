#include "shell/assets.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <brotli/decode.h>

#include "util/logging.hpp"

namespace velmora_studio_lib::shell {
namespace {

constexpr const char* kTarget = "velmora_studio_lib::shell::assets";

struct MimeByExtension {
  std::string_view extension;
  std::string_view mime;
};

constexpr std::array<MimeByExtension, 24> kMimeTypes = {{
    {".html", "text/html"},        {".htm", "text/html"},
    {".js", "text/javascript"},    {".mjs", "text/javascript"},
    {".css", "text/css"},          {".json", "application/json"},
    {".map", "application/json"},  {".svg", "image/svg+xml"},
    {".png", "image/png"},         {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
    {".webp", "image/webp"},       {".ico", "image/vnd.microsoft.icon"},
    {".woff2", "font/woff2"},      {".woff", "font/woff"},
    {".ttf", "font/ttf"},          {".otf", "font/otf"},
    {".wasm", "application/wasm"}, {".md", "text/markdown"},
    {".csv", "text/csv"},          {".txt", "text/plain"},
    {".xml", "application/xml"},   {".pdf", "application/pdf"},
}};

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

std::string_view sniff(std::string_view bytes) {
  auto starts = [&](std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("GIF8")) return "image/gif";
  if (starts("wOF2")) return "font/woff2";
  if (starts("%PDF-")) return "application/pdf";
  std::string_view head = bytes.substr(0, 512);
  auto first = head.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos) {
    std::string lowered;
    for (char c : head.substr(first, 15))
      lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowered.starts_with("<!doctype html") || lowered.starts_with("<html")) return "text/html";
    if (lowered.starts_with("<svg") || lowered.starts_with("<?xml")) return "image/svg+xml";
  }
  return "application/octet-stream";
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const AssetEntry* FrontendAssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(files.begin(), files.end(), key,
                             [](const AssetEntry& entry, std::string_view k) { return entry.key < k; });
  if (it == files.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::string> FrontendAssetTable::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (entry == nullptr || entry->offset + entry->compressed_size > data.size()) return std::nullopt;
  std::string out(entry->size, '\0');
  size_t decoded = out.size();
  auto result = BrotliDecoderDecompress(entry->compressed_size, data.data() + entry->offset, &decoded,
                                        reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry->size) {
    CORVANE_ERROR(kTarget, "Embedded asset `", key, "` could not be decompressed");
    return std::nullopt;
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string mime_type(std::string_view key, std::string_view bytes) {
  for (const auto& entry : kMimeTypes) {
    if (ends_with_ignoring_case(key, entry.extension)) return std::string(entry.mime);
  }
  return std::string(sniff(bytes));
}

std::optional<Asset> resolve_asset(const FrontendAssetTable& table, std::string_view path) {
  std::string key = percent_decode(path);
  if (key.empty() || key == "/") key = "/index.html";
  if (key.front() != '/') key.insert(key.begin(), '/');

  auto answer = [&](const std::string& found) -> std::optional<Asset> {
    auto bytes = table.get(found);
    if (!bytes) return std::nullopt;
    std::string mime = mime_type(found, *bytes);
    return Asset{found, std::move(*bytes), std::move(mime)};
  };

  if (table.find(key)) return answer(key);
  std::string trimmed = key;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::string as_page = trimmed + ".html";
  CORVANE_DEBUG(kTarget, "Asset `", key, "` not found; fallback to ", as_page);
  if (table.find(as_page)) return answer(as_page);
  const std::string as_dir = trimmed + "/index.html";
  CORVANE_DEBUG(kTarget, "Asset `", key, "` not found; fallback to ", as_dir);
  if (table.find(as_dir)) return answer(as_dir);
  CORVANE_DEBUG(kTarget, "Asset `", key, "` not found; fallback to index.html");
  return answer("/index.html");
}

}  // namespace velmora_studio_lib::shell
