/*
 * Makes minisign key material with libsodium: each MinisignSigner holds a fresh Ed25519 key pair
 * and a random 8-byte key id. public_key_file renders the key for a verifier, and sign renders a
 * prehashed signature file whose second, global signature covers the trusted comment, so that
 * comment can't be changed without failing the check.
 */
#pragma once
// Makes minisign key pairs and signatures in tests, so that update archives can be signed with a
// key made on the spot.

#include <sodium.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>

namespace qiro::test {

inline std::string sodium_base64(std::string_view bytes) {
  // The encoded length counts a terminating NUL, so the buffer is one byte too long until the
  // resize below trims it to the text that was written.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

struct MinisignSigner {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};

  MinisignSigner() {
    // sodium_init returns 1 when the library is already set up, which is fine; only a negative
    // result means it can't be used.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk.data(), sk.data());
    randombytes_buf(key_id.data(), key_id.size());
  }

  // The two-line public key file.
  std::string public_key_file() const {
    // "Ed" names the algorithm, and the key id lets a verifier match signatures to this key.
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
    raw.append(reinterpret_cast<const char*>(pk.data()), pk.size());
    return "untrusted comment: minisign public key\n" + sodium_base64(raw) + "\n";
  }

  // The four-line signature file of `data` with the given trusted comment.
  std::string sign(std::string_view data, std::string_view trusted_comment) const {
    // The "ED" form signs a 64-byte BLAKE2b hash of the data, not the data itself.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, hash, sizeof hash, sk.data());
    std::string sig_bytes(reinterpret_cast<const char*>(sig), sizeof sig);
    std::string line = "ED";
    line.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
    line += sig_bytes;
    // The global signature covers the data signature followed by the trusted comment.
    std::string global_input = sig_bytes + std::string(trusted_comment);
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr,
                         reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), sk.data());
    return "untrusted comment: signature from minisign secret key\n" + sodium_base64(line) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
           sodium_base64(std::string_view(reinterpret_cast<const char*>(global), sizeof global)) +
           "\n";
  }
};

}  // namespace qiro::test
