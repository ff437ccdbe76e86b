/*
 * Parses minisign public keys and signature files and checks signatures with libsodium. Keys and
 * signatures both pass through file_text, split_lines and decode_base64, so either the file text
 * or its Base64 is accepted. A signature is accepted in stages: parse_signature checks the
 * four-line shape and the hashed "ED" tag, check_header compares key ids and verifies the global
 * signature over signature plus trusted comment, and only then is the data hashed with BLAKE2b-512
 * and the file signature checked in finish. libsodium is initialised once through sodium_ready
 * before any entry point uses it.
 */
#include "codex/minisign.h"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace qiro {
namespace {

// Matched only as a prefix; the untrusted comment's text is never checked or used.
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
// Decoded key layout is 2 tag bytes, 8 key-id bytes, then the 32-byte Ed25519 key, 42 bytes in
// all; a signature line is 2 + 8 + 64 = 74 bytes.
constexpr std::size_t kKeyBytes = 2 + 8 + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kSigBytes = 2 + 8 + crypto_sign_BYTES;

// The function-local static runs sodium_init once, thread-safely, and a failed init stays failed
// for the process; each public entry point refuses work when it failed.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Strips trailing CR, blanks and tabs but only leading blanks and tabs, so a leading CR is kept.
std::string_view trim_line(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Strict standard Base64 (padding required, no white space inside).
std::optional<std::string> decode_base64(std::string_view text) {
  text = trim_line(text);
  if (text.empty()) return std::nullopt;
  // Decoded output is never longer than its Base64 input, so text.size() bytes is always enough
  // room.
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // With no ignore set and end required to reach the end of text, any blank, newline or trailing
  // junk inside the line is refused rather than skipped.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// Splits on LF and drops one CR per line, then drops trailing blank lines, so "a\nb\n\n" gives two
// lines; blank lines inside stay and change the count.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && trim_line(lines.back()).empty()) lines.pop_back();
  return lines;
}

// A key or signature may come as its file text or as the Base64 of that file text.
std::string file_text(std::string_view text) {
  // The Base64 form is taken only when its decoding itself starts with the untrusted-comment
  // prefix; otherwise the text is returned unchanged and the later parse decides.
  auto t = trim_line(text);
  if (t.substr(0, kUntrusted.size()) == kUntrusted) return std::string(text);
  if (auto decoded = decode_base64(t);
      decoded && std::string_view(*decoded).substr(0, kUntrusted.size()) == kUntrusted) {
    return *decoded;
  }
  return std::string(text);
}

struct ParsedSignature {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

std::optional<ParsedSignature> parse_signature(std::string_view text) {
  auto whole = file_text(text);
  auto lines = split_lines(whole);
  if (lines.size() != 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
      lines[2].substr(0, kTrusted.size()) != kTrusted) {
    return std::nullopt;
  }
  auto sig = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  // Only the hashed form ("ED"): the file is signed through its BLAKE2b-512 hash.
  if (!sig || sig->size() != kSigBytes || sig->compare(0, 2, "ED") != 0 || !global ||
      global->size() != crypto_sign_BYTES) {
    return std::nullopt;
  }
  ParsedSignature p;
  std::memcpy(p.key_id.data(), sig->data() + 2, 8);
  std::memcpy(p.signature.data(), sig->data() + 10, crypto_sign_BYTES);
  // Kept exactly as written after the prefix, untrimmed, since the global signature covers these
  // very bytes.
  p.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(p.global_signature.data(), global->data(), crypto_sign_BYTES);
  return p;
}

// A result with no value, so ok() is false and only failure is read.
template <typename T>
MinisignResult<T> fail(MinisignFailure f) {
  MinisignResult<T> r;
  r.failure = f;
  return r;
}

// Checks everything but the file's own signature; answers the failure, if any.
std::optional<MinisignFailure> check_header(const MinisignPublicKey& key,
                                            const ParsedSignature& sig) {
  // Checked first so a signature made with another key reports wrong_key rather than a bad
  // signature.
  if (sig.key_id != key.key_id) return MinisignFailure::wrong_key;
  // The global signature covers the 64 file-signature bytes followed by the trusted comment,
  // binding the comment to this signature.
  std::string signed_part(reinterpret_cast<const char*>(sig.signature.data()),
                          sig.signature.size());
  signed_part += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()),
                                  signed_part.size(), key.key.data()) != 0) {
    return MinisignFailure::bad_comment_signature;
  }
  return std::nullopt;
}

MinisignResult<std::string> finish(const MinisignPublicKey& key, const ParsedSignature& sig,
                                   crypto_generichash_state& state) {
  // The hash is finalised at 64 bytes, matching the length given to init; Ed25519 verifies this
  // hash, not the raw data.
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state, hash, sizeof hash);
  if (crypto_sign_verify_detached(sig.signature.data(), hash, sizeof hash, key.key.data()) != 0) {
    return fail<std::string>(MinisignFailure::bad_file_signature);
  }
  MinisignResult<std::string> r;
  // On success the trusted comment is the answer, which signed_version can then parse.
  r.value = sig.trusted_comment;
  return r;
}

}  // namespace

std::string_view minisign_failure_text(MinisignFailure f) {
  switch (f) {
    case MinisignFailure::malformed_key:
      return "the public key is malformed";
    case MinisignFailure::malformed_signature:
      return "the signature is malformed";
    case MinisignFailure::wrong_key:
      return "the signature was made with another key";
    case MinisignFailure::bad_comment_signature:
      return "the trusted comment's signature is invalid";
    case MinisignFailure::bad_file_signature:
      return "the file's signature is invalid";
    case MinisignFailure::unreadable_file:
      return "the signed file could not be read";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "the signature is invalid";
}

MinisignResult<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  // A failed libsodium init reports as a malformed key, the only failure fitting here.
  if (!sodium_ready()) return fail<MinisignPublicKey>(MinisignFailure::malformed_key);
  auto whole = file_text(text);
  auto lines = split_lines(whole);
  std::string_view key_line;
  // Two shapes are accepted, comment plus key line or a bare key line; three lines, for example,
  // is malformed.
  if (lines.size() == 2 && lines[0].substr(0, kUntrusted.size()) == kUntrusted) {
    key_line = lines[1];
  } else if (lines.size() == 1) {
    key_line = lines[0];
  } else {
    return fail<MinisignPublicKey>(MinisignFailure::malformed_key);
  }
  auto bytes = decode_base64(key_line);
  // Public keys carry the "Ed" tag, unlike the "ED" tag signatures must carry.
  if (!bytes || bytes->size() != kKeyBytes || bytes->compare(0, 2, "Ed") != 0) {
    return fail<MinisignPublicKey>(MinisignFailure::malformed_key);
  }
  MinisignResult<MinisignPublicKey> r;
  r.value.emplace();
  std::memcpy(r.value->key_id.data(), bytes->data() + 2, 8);
  std::memcpy(r.value->key.data(), bytes->data() + 10, crypto_sign_PUBLICKEYBYTES);
  return r;
}

MinisignResult<std::string> verify_minisign_data(const MinisignPublicKey& key,
                                                 std::string_view signature,
                                                 std::string_view data) {
  if (!sodium_ready()) return fail<std::string>(MinisignFailure::malformed_signature);
  auto sig = parse_signature(signature);
  if (!sig) return fail<std::string>(MinisignFailure::malformed_signature);
  if (auto f = check_header(key, *sig)) return fail<std::string>(*f);
  crypto_generichash_state state;
  // Unkeyed BLAKE2b with 64-byte output, the digest finish expects.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(data.data()),
                            data.size());
  return finish(key, *sig, state);
}

MinisignResult<std::string> verify_minisign_file(const MinisignPublicKey& key,
                                                 std::string_view signature,
                                                 const std::filesystem::path& path) {
  if (!sodium_ready()) return fail<std::string>(MinisignFailure::malformed_signature);
  auto sig = parse_signature(signature);
  if (!sig) return fail<std::string>(MinisignFailure::malformed_signature);
  if (auto f = check_header(key, *sig)) return fail<std::string>(*f);
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail<std::string>(MinisignFailure::unreadable_file);
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  // 64 KiB blocks keep memory fixed whatever the file size.
  std::vector<char> block(1 << 16);
  // The last short read still hashes its gcount bytes before the stream turns false at EOF.
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    auto n = in.gcount();
    if (n > 0) {
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(block.data()),
                                static_cast<unsigned long long>(n));
    }
  }
  // Reaching EOF also sets failbit, so only bad() separates a read error from a normal end.
  if (in.bad()) return fail<std::string>(MinisignFailure::unreadable_file);
  return finish(key, *sig, state);
}

// Answers the first blank- or tab-separated field starting with "version:" with text after it;
// "a:1 version:2.3" gives "2.3", and a bare "version:" field is skipped while later fields are
// still searched.
std::optional<std::string> signed_version(std::string_view comment) {
  std::size_t i = 0;
  while (i < comment.size()) {
    while (i < comment.size() && (comment[i] == '\t' || comment[i] == ' ')) ++i;
    auto j = i;
    while (j < comment.size() && comment[j] != '\t' && comment[j] != ' ') ++j;
    auto field = comment.substr(i, j - i);
    constexpr std::string_view kVersion = "version:";
    if (field.substr(0, kVersion.size()) == kVersion && field.size() > kVersion.size()) {
      return std::string(field.substr(kVersion.size()));
    }
    // j is already past the field, so each round advances and the loop ends at the end of comment.
    i = j;
  }
  return std::nullopt;
}

}  // namespace qiro
