// Build step: turns a folder of front-end files into the constant table
// that the executable answers the web view from (shell/assets.hpp).
//
//   embed_assets --source DIR --fallback DIR --out-dir DIR --name NAME [--quality Q]
//
// Embeds DIR, or the fallback folder when DIR does not exist (a build
// before the front end has been built). Writes NAME.cpp (the index, with
// the streams pulled in by .incbin) and NAME.bin (the Brotli streams, one
// after the other). Both are rewritten only when the set of input files,
// their sizes or times changed, so an unchanged front end recompiles
// nothing.

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <brotli/encode.h>

namespace fs = std::filesystem;

namespace {

struct Options {
  fs::path source;
  fs::path fallback;
  fs::path out_dir;
  std::string name;
  int quality = 9;
};

struct InputFile {
  std::string key;
  fs::path path;
  std::string bytes;
  std::string compressed;
  std::string script_hash;
};

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "embed_assets: " << message << "\n";
  std::exit(1);
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) fail("missing value after " + arg);
    std::string value = argv[++i];
    if (arg == "--source")
      options.source = value;
    else if (arg == "--fallback")
      options.fallback = value;
    else if (arg == "--out-dir")
      options.out_dir = value;
    else if (arg == "--name")
      options.name = value;
    else if (arg == "--quality")
      options.quality = std::stoi(value);
    else
      fail("unknown option " + arg);
  }
  if (options.source.empty() || options.out_dir.empty() || options.name.empty()) {
    fail("usage: embed_assets --source DIR [--fallback DIR] --out-dir DIR --name NAME [--quality Q]");
  }
  return options;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces the file only when its content differs, so that make sees an
// unchanged timestamp for an unchanged table.
void write_if_changed(const fs::path& path, const std::string& text) {
  std::error_code ec;
  if (fs::exists(path, ec)) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream old;
    old << in.rdbuf();
    if (old.str() == text) return;
  }
  fs::path temp = path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) fail("cannot write " + temp.string());
  }
  fs::rename(temp, path, ec);
  if (ec) fail("cannot replace " + path.string() + ": " + ec.message());
}

std::vector<InputFile> list_files(const fs::path& root) {
  std::vector<InputFile> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file()) continue;  // follows links to files
    InputFile file;
    file.path = it->path();
    // Composed as a path: GCC 12's optimiser reports a false overlap
    // (-Wrestrict, its bug 105329) for "/" + text and for appending to "/".
    // Lexically: a link to a file elsewhere is keyed by its own name, not
    // by where it points.
    file.key = (fs::path("/") / it->path().lexically_relative(root)).generic_string();
    files.push_back(std::move(file));
  }
  std::sort(files.begin(), files.end(), [](const InputFile& a, const InputFile& b) { return a.key < b.key; });
  return files;
}

std::string fingerprint(const fs::path& root, const std::vector<InputFile>& files, int quality) {
  std::ostringstream out;
  out << "root " << root.string() << "\nquality " << quality << "\n";
  for (const auto& file : files) {
    auto time = fs::last_write_time(file.path).time_since_epoch().count();
    out << file.key << "\t" << fs::file_size(file.path) << "\t" << time << "\n";
  }
  return out.str();
}

bool is_text(const std::string& key) {
  for (const char* ext : {".html", ".js", ".mjs", ".css", ".svg", ".json", ".md", ".csv", ".txt"}) {
    if (key.ends_with(ext)) return true;
  }
  return false;
}

void compress(InputFile& file, int quality) {
  file.bytes = read_file(file.path);
  size_t size = BrotliEncoderMaxCompressedSize(file.bytes.size());
  if (size == 0) size = file.bytes.size() + 1024;
  file.compressed.resize(size);
  // A 4 MiB window (22 bits), as the web view's table expects of every stream.
  if (!BrotliEncoderCompress(quality, 22, is_text(file.key) ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
                             file.bytes.size(), reinterpret_cast<const uint8_t*>(file.bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(file.compressed.data()))) {
    fail("cannot compress " + file.path.string());
  }
  file.compressed.resize(size);
  if (file.key.ends_with(".js") || file.key.ends_with(".mjs")) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(file.bytes.data()), file.bytes.size());
    char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    file.script_hash = std::string("'sha256-") + base64 + "'";
  }
  file.bytes.clear();
  file.bytes.shrink_to_fit();
}

// A C++ string literal of any bytes: octal escapes (never greedy beyond
// three digits) for everything but plain characters.
std::string literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == ' ' || c == '.' || c == '/' || c == '_' || c == '-') {
      out += static_cast<char>(c);
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
      out += buffer;
    }
  }
  return out + "\"";
}

std::string assembler_path(const fs::path& path) {
  std::string out;
  for (char c : fs::absolute(path).string()) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string table_source(const std::vector<InputFile>& files, const fs::path& root, const fs::path& blob) {
  std::ostringstream out;
  out << "// Generated by embed_assets from " << root.string() << "; do not edit.\n"
      << "#include \"shell/assets.hpp\"\n\n"
      << "__asm__(\".section .rodata\\n\"\n"
      << "        \".balign 16\\n\"\n"
      << "        \".global velmora_frontend_asset_data\\n\"\n"
      << "        \".hidden velmora_frontend_asset_data\\n\"\n"
      << "        \"velmora_frontend_asset_data:\\n\"\n"
      << "        \".incbin \\\"" << assembler_path(blob) << "\\\"\\n\"\n"
      << "        \".byte 0\\n\"\n"
      << "        \".previous\\n\");\n"
      << "extern \"C\" const unsigned char velmora_frontend_asset_data[];\n\n"
      << "namespace velmora_studio_lib::shell {\nnamespace {\n\n"
      << "constexpr AssetEntry kFiles[] = {\n";
  uint64_t offset = 0;
  for (const auto& file : files) {
    out << "    {" << literal(file.key) << ", " << offset << "u, " << file.compressed.size() << "u, "
        << fs::file_size(file.path) << "u},\n";
    offset += file.compressed.size();
  }
  out << "};\n\n";
  bool any_script =
      std::any_of(files.begin(), files.end(), [](const InputFile& f) { return !f.script_hash.empty(); });
  if (any_script) {
    out << "constexpr ScriptHash kScriptHashes[] = {\n";
    for (const auto& file : files) {
      if (!file.script_hash.empty())
        out << "    {ScriptHash::Kind::Script, " << literal(file.script_hash) << "},\n";
    }
    out << "};\n\n";
  }
  out << "constexpr uint64_t kDataSize = " << offset << "u;\n\n}  // namespace\n\n"
      << "const FrontendAssetTable& frontend_asset_table() {\n"
      << "  static const FrontendAssetTable table{\n"
      << "      kFiles, {velmora_frontend_asset_data, kDataSize}, " << (any_script ? "kScriptHashes" : "{}")
      << ", {}};\n"
      << "  return table;\n}\n\n}  // namespace velmora_studio_lib::shell\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  if (sodium_init() < 0) fail("libsodium could not be initialised");
  std::error_code ec;
  fs::path root = options.source;
  if (!fs::is_directory(root, ec)) {
    if (options.fallback.empty()) fail(root.string() + " is not a directory");
    root = options.fallback;
  }
  std::vector<InputFile> files = list_files(root);
  if (files.empty()) fail(root.string() + " holds no files");

  fs::create_directories(options.out_dir);
  const fs::path source_path = options.out_dir / (options.name + ".cpp");
  const fs::path blob_path = options.out_dir / (options.name + ".bin");
  const fs::path manifest_path = options.out_dir / (options.name + ".manifest");
  const std::string manifest = fingerprint(root, files, options.quality);
  if (fs::exists(source_path) && fs::exists(blob_path) && fs::exists(manifest_path) &&
      read_file(manifest_path) == manifest) {
    return 0;
  }

  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  const unsigned count = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 8));
  for (unsigned i = 0; i < count; ++i) {
    workers.emplace_back([&] {
      for (size_t n; (n = next.fetch_add(1)) < files.size();) compress(files[n], options.quality);
    });
  }
  for (auto& worker : workers) worker.join();

  std::string blob;
  uint64_t original = 0;
  for (const auto& file : files) {
    blob += file.compressed;
    original += fs::file_size(file.path);
  }
  write_if_changed(blob_path, blob);
  write_if_changed(source_path, table_source(files, root, blob_path));
  write_if_changed(manifest_path, manifest);
  std::cout << "embed_assets: " << files.size() << " files from " << root.string() << ", " << original
            << " bytes, " << blob.size() << " compressed\n";
  return 0;
}
