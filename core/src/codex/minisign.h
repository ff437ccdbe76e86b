#pragma once
// Verification of minisign signatures (Ed25519 over the BLAKE2b-512 hash of the file), used for
// the launcher's own update archives. Nothing in a signature is trusted before it is checked:
// the key id must match, the global signature over the trusted comment must hold, and only then
// is the file's own signature checked.

#include "base/app_error.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// Why a signature was refused; the texts only reach the log.
enum class MinisignFailure {
  malformed_key,
  malformed_signature,
  wrong_key,
  bad_comment_signature,
  bad_file_signature,
  unreadable_file,
};
std::string_view minisign_failure_text(MinisignFailure f);

template <typename T>
struct MinisignResult {
  std::optional<T> value;
  MinisignFailure failure = MinisignFailure::malformed_signature;
  bool ok() const { return value.has_value(); }
};

// Reads a public key given as the two-line key file ("untrusted comment: ..." then the Base64
// key line), or as the Base64 text of that file, or as the bare Base64 key line.
MinisignResult<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// Checks `signature` (the four-line signature file, or the Base64 text of it) for the file at
// `path` and answers the trusted comment once every check passed. The file is hashed in blocks.
MinisignResult<std::string> verify_minisign_file(const MinisignPublicKey& key,
                                                 std::string_view signature,
                                                 const std::filesystem::path& path);

// The same for data held in memory.
MinisignResult<std::string> verify_minisign_data(const MinisignPublicKey& key,
                                                 std::string_view signature, std::string_view data);

// The version a trusted comment names: the value of its "version:" field (fields are separated
// by tabs or blanks), or nothing when it names none.
std::optional<std::string> signed_version(std::string_view trusted_comment);

}  // namespace qiro
