#pragma once

// minisign signatures (Ed25519), checked with libsodium: the prehashed form ("ED",
// BLAKE2b-512 of the file) and the legacy form ("Ed", the file itself), the key id, and
// the global signature over the trusted comment.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace quillet {

struct MinisignKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> public_key{};
};

// The key from the update client's setting: the Base64 text of a public-key file
// ("untrusted comment: …" and the key line).
Result<MinisignKey> read_minisign_key(std::string_view setting);

// Checks `file` against a signature given as the Base64 text of a signature file; the
// signed trusted comment when both signatures hold.
Result<std::string> verify_minisign(const MinisignKey& key, std::string_view signature_base64,
                                    const std::filesystem::path& file);

// The key id as minisign prints it (16 upper-case hex digits).
std::string key_id_text(const std::array<unsigned char, 8>& id);

// Standard Base64 (with padding) to bytes; false when malformed.
bool base64_decode(std::string_view text, std::string& out);

}  // namespace quillet
