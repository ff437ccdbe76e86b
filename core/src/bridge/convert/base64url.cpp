/*
 * Encodes bytes as URL-safe Base64 by running OpenSSL's standard-alphabet block encoder, then
 * stripping the "=" fill and swapping '+' and '/' for '-' and '_'. Decoding reverses this only
 * after checking the alphabet, the length and the spare bits. It then maps back to the standard
 * alphabet, restores the fill, decodes with OpenSSL and trims the zero bytes the fill produced.
 */
#include "bridge/convert/base64url.h"

#include <openssl/evp.h>

namespace qiro::bridge {
namespace {

// Gives the 6-bit value of a URL-safe digit, or -1 for any other character; '=' is among those, so
// fill characters fail the decode.
int digit_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
  // EVP_EncodeBlock writes 4 characters per 3 bytes, rounded up, plus a terminating NUL; for 4
  // bytes this is 4*2+1 = 9.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  // The returned count excludes the NUL, so this drops it.
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // A remainder of 2 carries one byte and 3 carries two; 1 cannot hold a whole byte.
  std::size_t rem = text.size() % 4;
  if (rem == 1) return std::nullopt;
  for (char c : text) {
    if (digit_value(c) < 0) return std::nullopt;
  }
  // The bits of the last character beyond the encoded bytes must be zero.
  if (rem != 0) {
    int last = digit_value(text.back());
    // Two characters hold 12 bits for 8 used, leaving the low 4 spare (0x0F); three hold 18 bits
    // for 16, leaving 2 (0x03).
    int spare_mask = rem == 2 ? 0x0F : 0x03;
    if ((last & spare_mask) != 0) return std::nullopt;
  }
  std::string standard(text);
  for (char& c : standard) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  // EVP_DecodeBlock needs a length that is a multiple of 4.
  if (rem != 0) standard.append(4 - rem, '=');
  std::string out(standard.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(standard.data()),
                          static_cast<int>(standard.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the fill characters as zero bytes; drop them.
  std::size_t len = static_cast<std::size_t>(n);
  // For example, 2 characters are filled to 4, decode to 3 bytes, and 2 are dropped, leaving 1.
  if (rem == 2) len -= 2;
  if (rem == 3) len -= 1;
  out.resize(len);
  return out;
}

}  // namespace qiro::bridge
