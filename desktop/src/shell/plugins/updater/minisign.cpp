#include "shell/plugins/updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace velmora_studio_lib::shell::plugins::updater::minisign {
namespace {

constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

// sodium_init may be called repeatedly and from several threads; it fails
// only without a random source, which signature checks do not need.
void init_sodium_once() {
  if (sodium_init() < 0) return;
}

std::optional<std::string> decode_base64(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\r\n",
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

template <size_t N>
void copy_into(std::array<uint8_t, N>& target, std::string_view bytes) {
  std::copy_n(reinterpret_cast<const uint8_t*>(bytes.data()), N, target.begin());
}

bool verify(const std::array<uint8_t, 64>& signature, const unsigned char* message, size_t length,
            const PublicKey& key) {
  return crypto_sign_verify_detached(signature.data(), message, length, key.key.data()) == 0;
}

corvane::Result<std::array<unsigned char, crypto_generichash_BYTES_MAX>, std::string> blake2b_of(
    const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return corvane::err("cannot read " + file.string());
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buffer(64 * 1024);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                              static_cast<unsigned long long>(in.gcount()));
  }
  if (in.bad()) return corvane::err("cannot read " + file.string());
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

}  // namespace

corvane::Result<PublicKey, std::string> parse_public_key(std::string_view base64_file) {
  const auto file = decode_base64(base64_file);
  if (!file) return corvane::err(std::string("the public key is not Base64 text"));
  const auto lines = lines_of(*file);
  if (lines.size() < 2) return corvane::err(std::string("the public key file has no key line"));
  const auto key = decode_base64(lines[1]);
  if (!key || key->size() != 2 + 8 + 32) return corvane::err(std::string("the public key line is malformed"));
  if (key->substr(0, 2) != "Ed") return corvane::err(std::string("the public key is not an Ed25519 key"));
  PublicKey parsed;
  copy_into(parsed.key_id, std::string_view(*key).substr(2, 8));
  copy_into(parsed.key, std::string_view(*key).substr(10, 32));
  return parsed;
}

corvane::Result<Signature, std::string> parse_signature(std::string_view base64_file) {
  const auto file = decode_base64(base64_file);
  if (!file) return corvane::err(std::string("the signature is not Base64 text"));
  const auto lines = lines_of(*file);
  if (lines.size() < 4) return corvane::err(std::string("the signature file is incomplete"));
  const auto signature = decode_base64(lines[1]);
  if (!signature || signature->size() != 2 + 8 + 64) {
    return corvane::err(std::string("the signature line is malformed"));
  }
  Signature parsed;
  const std::string_view algorithm = std::string_view(*signature).substr(0, 2);
  if (algorithm == "Ed") {
    parsed.algorithm = Algorithm::Plain;
  } else if (algorithm == "ED") {
    parsed.algorithm = Algorithm::Prehashed;
  } else {
    return corvane::err("unknown signature algorithm \"" + std::string(algorithm) + "\"");
  }
  copy_into(parsed.key_id, std::string_view(*signature).substr(2, 8));
  copy_into(parsed.signature, std::string_view(*signature).substr(10, 64));
  if (!lines[2].starts_with(kTrustedCommentPrefix)) {
    return corvane::err(std::string("the signature has no trusted comment"));
  }
  parsed.trusted_comment = std::string(lines[2].substr(kTrustedCommentPrefix.size()));
  const auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return corvane::err(std::string("the global signature is malformed"));
  copy_into(parsed.global_signature, *global);
  return parsed;
}

corvane::Result<void, std::string> verify_file(const PublicKey& key, const Signature& signature,
                                               const std::filesystem::path& file, uint64_t max_plain_bytes) {
  init_sodium_once();
  if (signature.key_id != key.key_id) {
    return corvane::err("the signature was made with key " + key_id_text(signature.key_id) +
                        ", not with the configured key " + key_id_text(key.key_id));
  }
  bool valid = false;
  if (signature.algorithm == Algorithm::Prehashed) {
    auto digest = blake2b_of(file);
    if (!digest) return corvane::err(std::move(digest).error());
    valid = verify(signature.signature, digest->data(), digest->size(), key);
  } else {
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(file, ec);
    if (ec) return corvane::err("cannot read " + file.string());
    if (size > max_plain_bytes) {
      return corvane::err("the legacy signature form is taken for files of at most " + std::to_string(max_plain_bytes) +
                          " bytes; this one has " + std::to_string(size));
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return corvane::err("cannot read " + file.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return corvane::err("cannot read " + file.string());
    const std::string content = std::move(bytes).str();
    valid = verify(signature.signature, reinterpret_cast<const unsigned char*>(content.data()), content.size(), key);
  }
  if (!valid) return corvane::err(std::string("the file's signature does not match its content"));

  std::vector<unsigned char> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!verify(signature.global_signature, signed_comment.data(), signed_comment.size(), key)) {
    return corvane::err(std::string("the trusted comment's signature does not match"));
  }
  return {};
}

std::optional<std::string> signed_version(const Signature& signature) {
  constexpr std::string_view kField = "version:";
  std::optional<std::string> version;
  std::string_view rest = signature.trusted_comment;
  while (!rest.empty()) {
    const size_t end = rest.find_first_of(" \t");
    const std::string_view field = rest.substr(0, end);
    if (field.starts_with(kField)) {
      if (version) return std::nullopt;
      version = std::string(field.substr(kField.size()));
    }
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  if (version && version->empty()) return std::nullopt;
  return version;
}

std::string key_id_text(const KeyId& id) {
  // minisign shows the id as a little-endian 64-bit number.
  std::string text;
  char digits[3];
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    std::snprintf(digits, sizeof digits, "%02X", *it);
    text += digits;
  }
  return text;
}

}  // namespace velmora_studio_lib::shell::plugins::updater::minisign
