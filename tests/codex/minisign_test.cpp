/*
 * Checks parsing of minisign public keys, given as the key file or as its Base64, and verifying
 * signatures over in-memory data and over files, with each kind of failure mapped to its own
 * MinisignFailure value. The round trips use keys and signatures made by MinisignSigner, and one
 * test uses a key, archive and signatures kept in the test data folder. Signature files are
 * tampered with line by line through with_line and line_of. The last test covers reading the
 * version field out of a trusted comment.
 */
#include "codex/minisign.h"

#include "fakes/minisign_signer.h"
#include "support/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>

namespace qiro {
namespace {

using test::MinisignSigner;
using test::sodium_base64;

constexpr std::string_view kArchive = "an update archive\0with bytes";
// Tab-separated key:value fields, the shape signed_version searches for its "version:" field.
constexpr std::string_view kComment = "timestamp:1765600000\tfile:qiro.tar.gz\tversion:0.8.0";

// Replaces the n-th line (0-based) of a signature file.
std::string with_line(const std::string& file, int n, const std::string& replacement) {
  // Every output line gets a trailing newline, even if the input lacked one: "a\nb" with n = 1 and
  // "X" gives "a\nX\n". If n is past the last line, nothing is replaced.
  std::string out;
  int i = 0;
  std::size_t pos = 0;
  while (pos < file.size()) {
    auto nl = file.find('\n', pos);
    // When no newline is left, nl is npos and nl - pos is huge, so substr takes the rest of the
    // file as the last line.
    auto line = file.substr(pos, nl - pos);
    out += (i == n ? replacement : line) + "\n";
    pos = nl == std::string::npos ? file.size() : nl + 1;
    ++i;
  }
  return out;
}

// Expects the file to have at least n + 1 lines; the line comes back without its newline.
std::string line_of(const std::string& file, int n) {
  std::size_t pos = 0;
  // Each step moves pos just past the next newline, so after n steps it sits at the start of line
  // n.
  for (int i = 0; i < n; ++i) pos = file.find('\n', pos) + 1;
  return file.substr(pos, file.find('\n', pos) - pos);
}

TEST(Minisign, AcceptsAGoodSignatureInEveryForm) {
  MinisignSigner signer;
  auto key = parse_minisign_public_key(signer.public_key_file());
  ASSERT_TRUE(key.ok());
  // The application configuration holds the Base64 of the key file.
  auto key_b64 = parse_minisign_public_key(sodium_base64(signer.public_key_file()));
  ASSERT_TRUE(key_b64.ok());
  // The Base64 form must decode to the same key bytes, not merely parse.
  EXPECT_EQ(key_b64.value->key, key.value->key);

  auto sig = signer.sign(kArchive, kComment);
  // The signature file is accepted both as written and as the Base64 of its whole text.
  for (const auto& form : {sig, sodium_base64(sig)}) {
    auto r = verify_minisign_data(*key.value, form, kArchive);
    ASSERT_TRUE(r.ok()) << minisign_failure_text(r.failure);
    // On success the value is the trusted comment text without its "trusted comment: " prefix.
    EXPECT_EQ(*r.value, kComment);
  }
}

TEST(Minisign, VerifiesFilesInBlocks) {
  MinisignSigner signer;
  test::TempDir dir;
  std::string big(200000, 'x');
  // A patterned 200000-byte content, so a flipped byte anywhere changes the hash.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  auto path = dir.path() / "update.tar.gz";
  test::write_bytes(path, big);
  auto key = *parse_minisign_public_key(signer.public_key_file()).value;
  EXPECT_TRUE(verify_minisign_file(key, signer.sign(big, kComment), path).ok());
  // Flips one bit deep in the file, after the first signature was checked.
  big[123456] ^= 1;
  test::write_bytes(path, big);
  // A signature made over other content with the same key must fail on the file hash, not on the
  // key or the format.
  auto r = verify_minisign_file(key, signer.sign(std::string(200000, 'x'), kComment), path);
  EXPECT_EQ(r.failure, MinisignFailure::bad_file_signature);
  // A missing path is reported as unreadable_file before any signature check.
  EXPECT_EQ(verify_minisign_file(key, signer.sign(big, kComment), dir.path() / "missing").failure,
            MinisignFailure::unreadable_file);
}

// Both branches run the same table: self-update checks its archive as a file, so a check that
// only the in-memory branch makes would let a rewritten trusted comment (a newer version named on
// an old signed release) through.
TEST(Minisign, RefusesEveryTamperedOrForeignSignature) {
  MinisignSigner signer;
  test::TempDir dir;
  MinisignSigner other;
  auto key = *parse_minisign_public_key(signer.public_key_file()).value;
  const auto good = signer.sign(kArchive, kComment);

  struct Case {
    const char* name;
    // A function, so each branch builds its own copy of the signature text.
    std::function<std::string()> signature;
    std::string data;
    MinisignFailure want;
  };
  // Index 1 of a signature file is the Base64 signature line and index 2 the trusted comment line;
  // the cases damage one of them at a time.
  const std::vector<Case> cases = {
      {"another key id", [&] { return other.sign(kArchive, kComment); }, std::string(kArchive),
       MinisignFailure::wrong_key},
      {"modified archive", [&] { return good; }, std::string(kArchive) + "!",
       MinisignFailure::bad_file_signature},
      {"modified trusted comment",
       [&] { return with_line(good, 2, "trusted comment: timestamp:1\tversion:9.9.9"); },
       std::string(kArchive), MinisignFailure::bad_comment_signature},
      {"malformed Base64", [&] { return with_line(good, 1, line_of(good, 1).substr(1)); },
       std::string(kArchive), MinisignFailure::malformed_signature},
      {"Base64 with a blank inside",
       [&] {
         // Puts a blank after the tenth character of the Base64 line, so a parser that skips white
         // space would wrongly accept it.
         auto l = line_of(good, 1);
         return with_line(good, 1, l.substr(0, 10) + " " + l.substr(10));
       },
       std::string(kArchive), MinisignFailure::malformed_signature},
      {"truncated file", [&] { return good.substr(0, good.size() / 2); }, std::string(kArchive),
       MinisignFailure::malformed_signature},
      {"no trusted comment line", [&] { return with_line(good, 2, "comment: x"); },
       std::string(kArchive), MinisignFailure::malformed_signature},
      {"empty", [] { return std::string(); }, std::string(kArchive),
       MinisignFailure::malformed_signature},
  };
  const auto file = dir.path() / "update.tar.gz";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written before both branches run, so the file branch reads exactly the bytes the data branch
    // gets.
    test::write_bytes(file, c.data);
    const std::pair<const char*, MinisignResult<std::string>> branches[] = {
        {"data", verify_minisign_data(key, c.signature(), c.data)},
        {"file", verify_minisign_file(key, c.signature(), file)},
    };
    for (const auto& [branch, r] : branches) {
      // A streamed file check that missed a failure would show up here as the file branch alone
      // passing.
      EXPECT_FALSE(r.ok()) << branch;
      EXPECT_EQ(r.failure, c.want) << branch;
    }
  }
}

// Key, archive and signatures made once by the minisign tool itself (see the folder's README).
TEST(Minisign, VerifiesWhatTheMinisignToolMade) {
  // QIRO_TEST_DATA_DIR comes from the build and points at the test data root.
  const std::filesystem::path dir = std::filesystem::path(QIRO_TEST_DATA_DIR) / "data/minisign";
  const std::string key_file = test::slurp(dir / "minisign.pub");
  // Catches a missing data file here rather than as a confusing parse failure.
  ASSERT_FALSE(key_file.empty());
  auto key = parse_minisign_public_key(key_file);
  ASSERT_TRUE(key.ok()) << minisign_failure_text(key.failure);
  // The file names its key id 16FE9FF5AFBDE409; the key holds it little-endian.
  EXPECT_EQ(key.value->key_id,
            (std::array<unsigned char, 8>{0x09, 0xE4, 0xBD, 0xAF, 0xF5, 0x9F, 0xFE, 0x16}));
  auto configured = parse_minisign_public_key(sodium_base64(key_file));  // the settings' form
  ASSERT_TRUE(configured.ok());
  EXPECT_EQ(configured.value->key, key.value->key);

  const std::string signature = test::slurp(dir / "archive.bin.minisig");
  auto r = verify_minisign_file(*key.value, signature, dir / "archive.bin");
  ASSERT_TRUE(r.ok()) << minisign_failure_text(r.failure);
  // The trusted comment the tool wrote, with its file name and version fields.
  EXPECT_EQ(*r.value, "timestamp:1765600000\tfile:archive.bin\tversion:0.8.0");
  EXPECT_EQ(signed_version(*r.value), "0.8.0");

  const std::string archive = test::slurp(dir / "archive.bin");
  // One appended byte breaks the hash check.
  EXPECT_EQ(verify_minisign_data(*key.value, signature, archive + "x").failure,
            MinisignFailure::bad_file_signature);
  MinisignSigner other;
  auto other_key = *parse_minisign_public_key(other.public_key_file()).value;
  // A key from another signer has a different key id, so the key id check fails before any
  // signature is checked.
  EXPECT_EQ(verify_minisign_data(other_key, signature, archive).failure,
            MinisignFailure::wrong_key);
  // The tool's legacy form signs the archive itself rather than its hash: not accepted.
  EXPECT_EQ(
      verify_minisign_data(*key.value, test::slurp(dir / "archive.bin.legacy.minisig"), archive)
          .failure,
      MinisignFailure::malformed_signature);
}

TEST(Minisign, RefusesMalformedKeys) {
  MinisignSigner signer;
  auto file = signer.public_key_file();
  for (std::string bad : {std::string(), std::string("not base64 at all"),
                          with_line(file, 1, line_of(file, 1).substr(4)), file + "extra line\n"}) {
    EXPECT_FALSE(parse_minisign_public_key(bad).ok()) << bad;
  }
}

TEST(Minisign, ReadsTheSignedVersion) {
  struct Case {
    std::string_view comment;
    std::optional<std::string> want;
  };
  // The version field is found after a tab or a space and kept whole, pre-release and build parts
  // included. An empty value, a missing field, or a field whose name only ends in "version" gives
  // nothing.
  const Case cases[] = {
      {"timestamp:1\tfile:a.tar.gz\tversion:0.8.0", "0.8.0"},
      {"version:1.2.3-beta.1+build.5", "1.2.3-beta.1+build.5"},
      {"timestamp:1 version:2.0.0", "2.0.0"},
      {"timestamp:1\tfile:a.tar.gz", std::nullopt},
      {"version:", std::nullopt},
      {"myversion:1.0.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(signed_version(c.comment), c.want) << c.comment;
}

}  // namespace
}  // namespace qiro
