/*
 * Reads a minisign public key and checks a package file against a minisign signature with
 * libsodium. Both the key setting and the signature arrive as Base64 of the whole minisign text
 * file. They are decoded, split into lines, and their key or signature lines decoded again into
 * fixed-layout bytes. verify_minisign first matches the key id, then verifies the file signature
 * over either a BLAKE2b-512 digest or the raw file. Finally it verifies the global signature over
 * the file signature plus the trusted comment, returning that comment.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "base/fs.hpp"

namespace quillet {

namespace {

void sodium_ready() {
  // Checking signatures needs no random source, so a failed start matters not here.
  static const int once = sodium_init();
  (void)once;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Splits on LF only; a final LF adds no empty line, so "a\nb\n" gives two lines while "a\n\nb"
// gives three.
std::vector<std::string_view> lines_of(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    std::size_t i = s.find('\n');
    out.push_back(s.substr(0, i));
    if (i == std::string_view::npos) break;
    s.remove_prefix(i + 1);
  }
  return out;
}

AppError bad_signature(const std::string& why) {
  return AppError::other("The update's signature is not valid: " + why);
}

}  // namespace

bool base64_decode(std::string_view text, std::string& out) {
  // An upper bound on the decoded size plus slack: 8 characters get a 9-byte buffer for at most 6
  // bytes, shrunk to the real length after decoding.
  out.assign(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  out.resize(len);
  return true;
}

std::string key_id_text(const std::array<unsigned char, 8>& id) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Prints from byte 7 down to byte 0, high nibble first, so bytes 01 through 08 in order print as
  // "0807060504030201".
  for (int i = 7; i >= 0; --i) {  // stored little-endian
    out += hex[id[i] >> 4];
    out += hex[id[i] & 15];
  }
  return out;
}

Result<MinisignKey> read_minisign_key(std::string_view setting) {
  sodium_ready();
  auto invalid = [](const std::string& why) {
    return AppError::other("The update client's public key is not valid: " + why);
  };
  std::string file;
  if (!base64_decode(trim(setting), file)) return invalid("it is not Base64");
  auto lines = lines_of(file);
  if (lines.size() < 2 || !trim(lines[0]).starts_with("untrusted comment:"))
    return invalid("it is not a minisign public-key file");
  std::string raw;
  // The key line decodes to 42 bytes: the two-byte algorithm "Ed", an 8-byte key id and a 32-byte
  // public key, copied out at offsets 2 and 10.
  if (!base64_decode(trim(lines[1]), raw) || raw.size() != 42 || raw.compare(0, 2, "Ed") != 0)
    return invalid("its key line is not an Ed25519 public key");
  MinisignKey k;
  std::memcpy(k.key_id.data(), raw.data() + 2, 8);
  std::memcpy(k.public_key.data(), raw.data() + 10, 32);
  return k;
}

Result<std::string> verify_minisign(const MinisignKey& key, std::string_view signature_base64,
                                    const std::filesystem::path& file) {
  sodium_ready();
  std::string text;
  if (!base64_decode(trim(signature_base64), text)) return bad_signature("it is not Base64");
  auto lines = lines_of(text);
  // Four lines are needed: untrusted comment, signature line, trusted comment and global
  // signature.
  if (lines.size() < 4 || !trim(lines[0]).starts_with("untrusted comment:"))
    return bad_signature("it is not a minisign signature file");
  std::string sig;
  // 74 bytes: two for the algorithm, eight for the key id and 64 for the Ed25519 signature.
  if (!base64_decode(trim(lines[1]), sig) || sig.size() != 74)
    return bad_signature("its signature line is malformed");
  bool prehashed = sig.compare(0, 2, "ED") == 0;
  if (!prehashed && sig.compare(0, 2, "Ed") != 0) return bad_signature("its algorithm is not Ed25519");
  std::array<unsigned char, 8> id;
  std::memcpy(id.data(), sig.data() + 2, 8);
  // A different key id fails here, before the file is read, with both ids printed as minisign
  // shows them.
  if (id != key.key_id)
    return bad_signature("it was made with key " + key_id_text(id) + ", not with this application's key " +
                         key_id_text(key.key_id));
  const auto* signature = reinterpret_cast<const unsigned char*>(sig.data() + 10);

  constexpr std::string_view kTrusted = "trusted comment: ";
  std::string_view trusted_line = lines[2];
  // Only a trailing CR is removed, not spaces, since the comment text after the prefix is fed byte
  // for byte into the global check below.
  if (!trusted_line.empty() && trusted_line.back() == '\r') trusted_line.remove_suffix(1);
  if (!trusted_line.starts_with(kTrusted)) return bad_signature("it has no trusted comment");
  std::string global;
  if (!base64_decode(trim(lines[3]), global) || global.size() != crypto_sign_BYTES)
    return bad_signature("its global signature is malformed");

  bool valid = false;
  if (prehashed) {
    crypto_generichash_state st;
    // Unkeyed BLAKE2b with its largest, 64-byte output, fed in pieces so the file need not be held
    // in memory; the legacy form below reads the whole file.
    crypto_generichash_init(&st, nullptr, 0, crypto_generichash_BYTES_MAX);
    if (auto read = read_file_pieces(
            file, [&](const unsigned char* p, std::size_t n) { crypto_generichash_update(&st, p, n); });
        !read)
      return std::move(read).error();
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&st, digest, sizeof digest);
    valid = crypto_sign_verify_detached(signature, digest, sizeof digest, key.public_key.data()) == 0;
  } else {
    auto all = read_file(file);
    if (!all) return std::move(all).error();
    valid = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(all->data()),
                                        all->size(), key.public_key.data()) == 0;
  }
  if (!valid) return bad_signature("the package does not match it");

  // The global signature covers the file's signature and the trusted comment together.
  std::string signed_comment(sig.data() + 10, 64);
  // The 64 signature bytes at offset 10, followed by the comment without its prefix, form the
  // message the global signature must cover.
  signed_comment += trusted_line.substr(kTrusted.size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global.data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.public_key.data()) != 0)
    return bad_signature("its trusted comment does not match it");
  return std::string(trusted_line.substr(kTrusted.size()));
}

}  // namespace quillet
