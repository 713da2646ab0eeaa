/*
 * Tests the frontend asset table built from the window_probe fixture folder, and the lookups done
 * on it. frontend_asset_table maps each file's path, starting with "/", to its bytes, and lists a
 * sha256 hash for each script. resolve_asset percent-decodes a request, then tries the exact key,
 * then ".html", then "/index.html" under that path, and finally the root index.html, logging each
 * fallback. mime_type picks a type from the name's extension, or else from the content.
 */
#include <gtest/gtest.h>
#include <glib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/assets.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib::shell {
namespace {

// The table built from this folder (the probe page of the window test).
const std::filesystem::path kFolder = std::filesystem::path(VELMORA_FIXTURES_DIR) / "window_probe";

// Reads the fixture file for a table key by dropping the key's leading "/".
std::string file_bytes(const std::string& key) {
  std::ifstream in(kFolder / key.substr(1), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(FrontendAssetTable, HoldsEveryFileOfTheFolderByteForByte) {
  const auto& table = frontend_asset_table();
  size_t files = 0;
  // Walks the folder recursively and counts only regular files, so the table must hold exactly
  // those and nothing more.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kFolder)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // The folder's frame-agent.js is a link: it is keyed by its own name.
    const std::string key = "/" + entry.path().lexically_relative(kFolder).generic_string();
    auto bytes = table.get(key);
    ASSERT_TRUE(bytes.has_value()) << key;
    EXPECT_EQ(*bytes, file_bytes(key)) << key;
  }
  EXPECT_EQ(table.files.size(), files);
  EXPECT_FALSE(table.get("/missing.js").has_value());
  EXPECT_FALSE(table.get("index.html").has_value());  // keys begin with "/"
}

// Recomputes each script's hash with GLib, in table order, in the "'sha256-<base64>'" form used by
// Content-Security-Policy; the listed hashes must match in content and order.
TEST(FrontendAssetTable, ScriptHashesMatchTheScripts) {
  const auto& table = frontend_asset_table();
  std::vector<std::string> expected;
  for (const auto& entry : table.files) {
    std::string key(entry.key);
    // Only .js and .mjs files count as scripts.
    if (!key.ends_with(".js") && !key.ends_with(".mjs")) continue;
    const std::string bytes = *table.get(key);
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()),
                      static_cast<gssize>(bytes.size()));
    // SHA-256 gives 32 bytes; g_checksum_get_digest writes them and sets size.
    guint8 digest[32];
    gsize size = sizeof digest;
    g_checksum_get_digest(checksum, digest, &size);
    g_checksum_free(checksum);
    gchar* base64 = g_base64_encode(digest, size);
    expected.push_back(std::string("'sha256-") + base64 + "'");
    g_free(base64);
  }
  std::vector<std::string> listed;
  for (const auto& hash : table.script_hashes) {
    // 53 = 44 base64 characters for 32 bytes, plus the 8 of "'sha256-" and the closing quote.
    EXPECT_EQ(hash.hash.size(), 53u);
    listed.emplace_back(hash.hash);
  }
  EXPECT_FALSE(listed.empty());
  EXPECT_EQ(listed, expected);
}

// Cases cover the root, an empty request, percent escapes, the ".html" and "/index.html"
// fallbacks, and a deep path that falls through to the root page; a malformed escape is kept as
// is, finds nothing and also ends at index.html.
TEST(ResolveAsset, FindsFilesByTheLookupRules) {
  auto* log = corvane::log::capture();
  struct Case {
    std::string request;
    std::string answered_by;
  };
  const std::vector<Case> cases = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/probe.js", "/probe.js"},
      {"/Explore%20small.svg", "/Explore small.svg"},
      {"/assets/app-Ab-c12xY.js", "/assets/app-Ab-c12xY.js"},
      {"/docs", "/docs.html"},
      {"/guide", "/guide/index.html"},
      {"/guide/", "/guide/index.html"},
      {"/projects/42/detail", "/index.html"},
      {"/%zz", "/index.html"},
  };
  for (const auto& c : cases) {
    auto asset = resolve_asset(frontend_asset_table(), c.request);
    ASSERT_TRUE(asset.has_value()) << c.request;
    EXPECT_EQ(asset->key, c.answered_by) << c.request;
    EXPECT_EQ(asset->bytes, file_bytes(c.answered_by)) << c.request;
  }
  // The deep path logs each of the three fallbacks it tries.
  EXPECT_TRUE(log->contains("Asset `/projects/42/detail` not found; fallback to /projects/42/detail.html"));
  EXPECT_TRUE(
      log->contains("Asset `/projects/42/detail` not found; fallback to /projects/42/detail/index.html"));
  EXPECT_TRUE(log->contains("Asset `/projects/42/detail` not found; fallback to index.html"));
}

// The extension decides first, without regard to case, as the .PNG case shows. A name with no
// known extension is judged by its bytes, with leading spaces skipped before the doctype, and
// unrecognised content becomes application/octet-stream.
TEST(MimeType, FromTheNameElseFromTheContent) {
  struct Case {
    std::string key;
    std::string bytes;
    std::string mime;
  };
  const std::vector<Case> cases = {
      {"/index.html", "", "text/html"},
      {"/assets/index-IV0zJd5m.js", "", "text/javascript"},
      {"/assets/pdf.worker.min-qwK7q_zL.mjs", "", "text/javascript"},
      {"/assets/index-BsGgz7SG.css", "", "text/css"},
      {"/Explore small.svg", "", "image/svg+xml"},
      {"/carousel_images/AddCharts.PNG", "", "image/png"},
      {"/assets/inter-v18-latin-BGoqdkol.woff2", "", "font/woff2"},
      {"/eula/terms-of-use.md", "", "text/markdown"},
      {"/sample-dataset.csv", "", "text/csv"},
      {"/LICENSE", "\x89PNG\r\n\x1a\n....", "image/png"},
      {"/page", "  <!DOCTYPE html><html>", "text/html"},
      {"/blob", "\x01\x02", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type(c.key, c.bytes), c.mime) << c.key;
}

// Escapes decode to raw bytes, so a multi-byte sequence comes out byte for byte; a "%" at the end,
// with a single hex digit or with a non-hex digit is copied unchanged.
TEST(PercentDecode, DecodesEscapesAndKeepsMalformedOnes) {
  EXPECT_EQ(percent_decode("/Explore%20small.svg"), "/Explore small.svg");
  EXPECT_EQ(percent_decode("/%e2%82%ac"), "/\xe2\x82\xac");
  EXPECT_EQ(percent_decode("/100%"), "/100%");
  EXPECT_EQ(percent_decode("/%4"), "/%4");
  EXPECT_EQ(percent_decode("/%G0"), "/%G0");
}

}  // namespace
}  // namespace velmora_studio_lib::shell
