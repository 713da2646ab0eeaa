#pragma once
// Minisign signatures over release files, checked with libsodium's Ed25519.
// A signature file holds the signature of the file (algorithm "Ed": over the
// file's bytes; "ED": over the file's BLAKE2b-512 digest), the id of the key
// that made it, a trusted comment, and a global signature over the file
// signature followed by the trusted comment, so the comment cannot be swapped.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace velmora_studio_lib::shell::plugins::updater::minisign {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<uint8_t, 32> key{};
};

enum class Algorithm { Plain, Prehashed };

struct Signature {
  Algorithm algorithm = Algorithm::Prehashed;
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

// A public key from the Base64 encoding of a minisign public-key file (an
// untrusted comment line, then the key line). The error says what is wrong.
corvane::Result<PublicKey, std::string> parse_public_key(std::string_view base64_file);

// A signature from the Base64 encoding of a minisign signature file (four
// lines: untrusted comment, signature, trusted comment, global signature).
corvane::Result<Signature, std::string> parse_signature(std::string_view base64_file);

// The plain algorithm signs the file's bytes themselves, and Ed25519 needs
// them all at once: files larger than this must carry the prehashed form.
// (Its key id is public, so anyone can make a signature that gets past the
// key check; the limit keeps such a file from filling memory.)
inline constexpr uint64_t kMaxPlainSignedBytes = 64ull << 20;

// Checks that `signature` was made by `key` over the file's content and that
// the trusted comment is the one signed with it. The prehashed form is
// checked in a stream; the plain one only for a file of at most
// `max_plain_bytes`, which is refused unread otherwise.
corvane::Result<void, std::string> verify_file(const PublicKey& key, const Signature& signature,
                                               const std::filesystem::path& file,
                                               uint64_t max_plain_bytes = kMaxPlainSignedBytes);

// The release version the trusted comment names as "version:<version>"
// among its fields (separated by blanks or tabs); none when it names none
// or more than one.
std::optional<std::string> signed_version(const Signature& signature);

// The key id as minisign prints it: 16 upper-case hexadecimal digits.
std::string key_id_text(const KeyId& id);

}  // namespace velmora_studio_lib::shell::plugins::updater::minisign
