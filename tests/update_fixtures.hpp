/*
 * Provides the shared material for the update tests. TestKey is an Ed25519 key pair with a random
 * 8-byte key id, and it writes minisign public-key and signature files in both the prehashed and
 * the legacy form. make_package builds gzip-compressed pax tar packages in memory from Member
 * descriptions. Routes holds a table of canned answers, keyed by request path, for the loopback
 * HttpTestServer. Each key or signature text handed to the updater is Base64 of a whole file whose
 * own lines already hold Base64, so to_base64 is applied twice. Routes is shared between the test
 * thread, which changes answers, and the server's thread, which looks them up.
 */
#pragma once

// What the update tests share: a minisign key pair made by the test (signing in both
// forms with libsodium), update packages written with libarchive, and a loopback server
// that serves a manifest and a package by path.

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "http_test_server.hpp"

namespace quillet::testing {

// Encodes with the standard alphabet and padding. The libsodium length macro counts a trailing
// NUL, so the buffer is one byte longer than the text. For example, 5 bytes give a 9-byte buffer,
// and cutting at strlen leaves the 8 Base64 characters.
inline std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// A minisign-style key: the Ed25519 pair plus an 8-byte key id. The id is random, so two TestKeys
// differ in it unless a test copies one id into another.
struct TestKey {
  std::array<unsigned char, 8> id{};
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];

  TestKey() {
    // libsodium must be initialised before key generation and random bytes. If it fails, the whole
    // test process ends here.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk, sk);
    randombytes_buf(id.data(), id.size());
  }

  // The update client's setting: Base64 of the whole public-key file.
  std::string pubkey_setting() const {
    // The binary public key is the two-byte algorithm tag, the 8 id bytes and the 32-byte Ed25519
    // key, 42 bytes in all. Its Base64 becomes the second line of the key file.
    std::string raw = "Ed" + std::string(reinterpret_cast<const char*>(id.data()), 8) +
                      std::string(reinterpret_cast<const char*>(pk), 32);
    return to_base64("untrusted comment: minisign public key\n" + to_base64(raw) + "\n");
  }

  // Returns the 64-byte detached Ed25519 signature of msg as raw bytes. It is used both for the
  // file signature and for the global signature over the trusted comment.
  std::string sign_raw(std::string_view msg) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), sk);
    return std::string(reinterpret_cast<const char*>(sig), sizeof sig);
  }

  // A signature file's text for `data`, Base64-encoded as a whole as the manifest holds it.
  // The trusted comment names the release as scripts/release does; by default the one the
  // update tests publish.
  std::string sign(std::string_view data, bool prehashed = true,
                   const std::string& trusted = "quillet 0.3.0 linux-x86_64 pkg.tar.gz") const {
    std::string message(data);
    // The prehashed form signs the 64-byte BLAKE2b hash of the data (crypto_generichash with
    // maximum output and no key). The legacy form signs the data itself, so only this branch
    // changes the message.
    if (prehashed) {
      unsigned char h[crypto_generichash_BYTES_MAX];
      crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         nullptr, 0);
      message.assign(reinterpret_cast<const char*>(h), sizeof h);
    }
    std::string sig = sign_raw(message);
    // The tag records the form: "ED" for prehashed, "Ed" for legacy. The signature line is the
    // tag, the key id and the 64-byte signature.
    std::string line =
        (prehashed ? "ED" : "Ed") + std::string(reinterpret_cast<const char*>(id.data()), 8) + sig;
    // The global signature covers the file signature followed by the trusted comment's text. A
    // changed comment therefore fails even while the file signature still matches the data.
    std::string global = sign_raw(sig + trusted);
    return to_base64("untrusted comment: signature from minisign secret key\n" + to_base64(line) +
                     "\ntrusted comment: " + trusted + "\n" + to_base64(global) + "\n");
  }
};

// One archive entry to write. content is used only for File, target only for Symlink and Hardlink,
// and mode becomes the entry's permission bits.
struct Member {
  enum Type { File, Dir, Symlink, Hardlink, Fifo };
  std::string path;
  Type type = File;
  std::string content;  // files
  unsigned mode = 0755;
  std::string target;  // links
};

inline Member entry_file(std::string path, std::string content, unsigned mode = 0755) {
  return {std::move(path), Member::File, std::move(content), mode, ""};
}
inline Member entry_folder(std::string path) { return {std::move(path), Member::Dir, "", 0755, ""}; }
// Symlinks get mode 0777, the usual mode of a link.
inline Member entry_symlink(std::string path, std::string target) {
  return {std::move(path), Member::Symlink, "", 0777, std::move(target)};
}
inline Member entry_hardlink(std::string path, std::string target) {
  return {std::move(path), Member::Hardlink, "", 0755, std::move(target)};
}
inline Member entry_fifo(std::string path) { return {std::move(path), Member::Fifo, "", 0644, ""}; }

// A gzip-compressed tar archive of the members, in order.
inline std::string make_package(const std::vector<Member>& members) {
  // out collects the compressed archive through the write callback below and is returned once the
  // archive is closed.
  std::string out;
  struct archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  // The callback appends each block to out, which is passed as the user pointer, and reports every
  // byte as written. No open or close callbacks are given.
  archive_write_open(
      a, &out, nullptr,
      [](struct archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.path.c_str());
    archive_entry_set_perm(e, m.mode);
    switch (m.type) {
      case Member::File:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(m.content.size()));
        break;
      case Member::Dir:
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case Member::Symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, m.target.c_str());
        break;
      case Member::Hardlink:
        // A hard link is a regular-file entry that names its target and carries no data of its
        // own.
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, m.target.c_str());
        break;
      case Member::Fifo:
        archive_entry_set_filetype(e, AE_IFIFO);
        break;
    }
    archive_write_header(a, e);
    // Only files with content get data written. A file with empty content is a header with size
    // zero.
    if (m.type == Member::File && !m.content.empty())
      archive_write_data(a, m.content.data(), m.content.size());
    archive_entry_free(e);
  }
  // Closing flushes the gzip trailer through the callback, so out is complete only after this
  // call.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// The application folder as a package holds it, with `exe` as the executable.
inline std::vector<Member> app_members(const std::string& exe) {
  // The layout every valid package in these tests starts from: the root folder, an executable
  // quillet (mode 0755), an ffmpeg script, and a fonts folder holding one 0644 font. Tests append
  // members to this list or change the executable's text.
  return {entry_folder("./"), entry_file("./quillet", exe), entry_file("./ffmpeg", "#!/bin/sh\n"),
          entry_folder("./fonts/"), entry_file("./fonts/Inter.ttf", "font bytes", 0644)};
}

// Serves fixed answers by request path; a path without one gets 404.
struct Routes {
  // Guards by_path, which the test thread changes between cases while the server's thread reads
  // it.
  std::mutex m;
  std::map<std::string, std::function<void(int fd)>> by_path;

  // Replaces any earlier answer for the path, so a test can swap one route for the next case
  // without touching the others.
  void set(const std::string& path, std::function<void(int fd)> answer) {
    std::lock_guard lk(m);
    by_path[path] = std::move(answer);
  }
  void serve(const std::string& path, std::string body, int status = 200, const std::string& reason = "OK") {
    set(path, [body = std::move(body), status, reason](int fd) {
      HttpTestServer::send_all(fd, HttpTestServer::head(status, reason, body.size()) + body);
    });
  }
  HttpTestServer::Handler handler() {
    // The handler captures this, so the Routes object must outlive every server that calls the
    // handler.
    return [this](const HttpRequest& req, int fd) {
      std::function<void(int)> answer;
      {
        std::lock_guard lk(m);
        auto it = by_path.find(req.target);
        // The answer is copied out under the lock and run after the lock is released. A slow
        // answer (a stall or a trickle) therefore never blocks set on the test thread.
        if (it != by_path.end()) answer = it->second;
      }
      if (answer) return answer(fd);
      // 9 is the length of the "Not Found" body.
      HttpTestServer::send_all(fd, HttpTestServer::head(404, "Not Found", 9) + "Not Found");
    };
  }
};

inline std::string origin_of(const HttpTestServer& s) {
  std::string base = s.base_url();
  return base.substr(0, base.find('/', 7));
}

}  // namespace quillet::testing
