/*
 * Decodes upstream bytes into UTF-8 text one chunk at a time, finds where each event ends in that
 * text, splits events into lines and builds outgoing frames. decode_utf8_chunk hands each chunk to
 * decode_buffer. decode_buffer skips ASCII eight bytes at a time, checks each multibyte sequence
 * with lead_info and sequence_prefix, copies valid runs as they are and writes one U+FFFD per
 * maximal invalid subpart. A sequence cut off at the end of a chunk waits in the caller's carry
 * string until the next chunk arrives. The remaining helpers keep no state and work on views of
 * the decoded text.
 */
#include "bridge/stream/sse.h"

#include "base/text.h"

#include <cstring>

namespace qiro::bridge {
namespace {

// U+FFFD in UTF-8, written once for each invalid maximal subpart.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

unsigned char byte_at(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]);
}

// Length of the well-formed sequence for a lead byte and the allowed range of its second byte;
// length 0 for a byte that cannot start a sequence.
struct LeadInfo {
  std::size_t length;
  unsigned char lo;
  unsigned char hi;
};

// The narrowed second-byte ranges reject overlong forms (E0, F0), surrogates (ED) and code points
// above U+10FFFF (F4); C0, C1 and F5 to FF get length 0.
LeadInfo lead_info(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
  if (c == 0xE0) return {3, 0xA0, 0xBF};
  if (c == 0xED) return {3, 0x80, 0x9F};
  if (c >= 0xE1 && c <= 0xEF) return {3, 0x80, 0xBF};
  if (c == 0xF0) return {4, 0x90, 0xBF};
  if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
  if (c == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// How many bytes from i form a prefix of a well-formed sequence (at least 1); `complete` says
// whether they form the whole sequence.
std::size_t sequence_prefix(std::string_view s, std::size_t i, bool& complete) {
  LeadInfo info = lead_info(byte_at(s, i));
  complete = false;
  if (info.length == 0) return 1;
  std::size_t k = 1;
  while (k < info.length && i + k < s.size()) {
    unsigned char c = byte_at(s, i + k);
    unsigned char lo = k == 1 ? info.lo : 0x80;
    unsigned char hi = k == 1 ? info.hi : 0xBF;
    // Example: F0 90 41 returns 2 here, so F0 90 becomes one U+FFFD and 41 is then read as ASCII.
    if (c < lo || c > hi) return k;
    ++k;
  }
  // When the buffer ends early, k stays below the length, so a truncated sequence is never
  // reported complete.
  complete = k == info.length;
  return k;
}

// Decodes buf onto text. With keep_tail, a cut-off sequence at the end goes to carry; without,
// it is replaced like any other invalid sequence.
void decode_buffer(std::string& text, std::string& carry, std::string_view buf, bool keep_tail) {
  std::size_t i = 0;
  std::size_t run = 0;  // start of the valid run not yet appended
  while (i < buf.size()) {
    // ASCII, the bulk of an event stream, eight bytes at a time.
    while (i + 8 <= buf.size()) {
      std::uint64_t word;
      std::memcpy(&word, buf.data() + i, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= buf.size()) break;
    if (byte_at(buf, i) < 0x80) {
      ++i;
      continue;
    }
    bool complete = false;
    std::size_t n = sequence_prefix(buf, i, complete);
    if (complete) {
      i += n;
      continue;
    }
    text.append(buf.substr(run, i - run));
    // A sequence is carried only when the buffer ran out before it could finish and its first byte
    // is a real lead. A byte that fails a range check, or a lone continuation byte at the end, is
    // replaced instead.
    if (i + n == buf.size() && lead_info(byte_at(buf, i)).length != 0 && keep_tail) {
      // The early return skips the final append; the valid run before the cut was already appended
      // above.
      carry.assign(buf.substr(i));
      return;
    }
    text.append(kReplacement);
    i += n;
    run = i;
  }
  text.append(buf.substr(run));
}

}  // namespace

SseFrame write_sse_event(std::string_view name, json::value payload) {
  SseFrame out;
  out.reserve(name.size() + 17 + 128);
  out.append("event: ").append(name).append("\ndata: ");
  json::serializer sr;
  sr.reset(&payload);
  while (!sr.done()) {
    std::size_t old = out.size();
    std::size_t room = out.capacity() - old;
    // When fewer than 64 spare bytes remain, the string grows by its capacity (at least 256), so
    // it roughly doubles each time.
    if (room < 64) room = out.capacity() > 256 ? out.capacity() : 256;
    out.resize(old + room);
    std::string_view written = sr.read(out.data() + old, room);
    out.resize(old + written.size());
  }
  out.append("\n\n");
  return out;
}

SseFrame write_sse_payload(json::object payload) {
  std::string name;
  if (const auto* t = payload.if_contains("type"); t != nullptr && t->is_string()) {
    name = std::string(t->get_string());
  }
  return write_sse_event(name, json::value(std::move(payload)));
}

void decode_utf8_chunk(std::string& text, std::string& carry, std::string_view chunk) {
  if (carry.empty()) {
    decode_buffer(text, carry, chunk, true);
    return;
  }
  // A carry of four or more bytes is decoded on its own without keep_tail, so its bytes become
  // U+FFFD before the chunk is read.
  if (carry.size() >= 4) {
    std::string old;
    old.swap(carry);
    decode_buffer(text, carry, old, false);
    carry.clear();
    decode_buffer(text, carry, chunk, true);
    return;
  }
  // Joining lets the carried bytes finish with the chunk's first bytes. For example, a carry of
  // two bytes from a three-byte sequence plus a chunk that starts with the third byte decodes as
  // one character.
  std::string joined;
  joined.reserve(carry.size() + chunk.size());
  joined.append(carry).append(chunk);
  carry.clear();
  decode_buffer(text, carry, joined, true);
}

std::optional<SseEventEnd> find_sse_event_end(std::string_view text, std::size_t from) {
  std::size_t pos = from;
  while (pos < text.size()) {
    const void* hit = std::memchr(text.data() + pos, '\n', text.size() - pos);
    if (hit == nullptr) return std::nullopt;
    std::size_t p = static_cast<const char*>(hit) - text.data();
    std::size_t delimiter = 0;
    // Example: for "a\r\n\r\nb" the LF at 2 is followed by CR LF, so the delimiter is 3 bytes,
    // event_end is 1 and consumed_end is 5.
    if (p + 1 < text.size() && text[p + 1] == '\n') {
      delimiter = 2;
    } else if (p + 2 < text.size() && text[p + 1] == '\r' && text[p + 2] == '\n') {
      delimiter = 3;
    } else {
      // An LF at the very end of the text also lands here, because the byte that would confirm a
      // blank line has not arrived yet.
      pos = p + 1;
      continue;
    }
    std::size_t end = (p > 0 && text[p - 1] == '\r') ? p - 1 : p;
    return SseEventEnd{end, p + delimiter};
  }
  return std::nullopt;
}

std::string_view sse_pending_text(const SseDecoder& decoder) {
  std::string_view text = decoder.text;
  // A consumed offset past the end yields an empty view instead of letting substr throw.
  return decoder.consumed <= text.size() ? text.substr(decoder.consumed) : std::string_view{};
}

std::optional<std::string_view> looks_like_json(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 1;
    std::uint32_t cp = code_point_at(text, i, len);
    if (is_unicode_space(cp) || cp == 0xFEFF) {
      i += len;
      continue;
    }
    if (cp == '{' || cp == '[') return text.substr(i);
    return std::nullopt;
  }
  return std::nullopt;
}

AppError sse_event_too_large(std::size_t limit) {
  return app_error_owned(code::kInvalidInput,
                         "Upstream SSE event exceeds " + std::to_string(limit) + " bytes");
}

std::optional<std::string_view> lines_next(std::string_view& rest) {
  if (rest.empty()) return std::nullopt;
  std::size_t lf = rest.find('\n');
  std::string_view line;
  if (lf == std::string_view::npos) {
    line = rest;
    rest = {};
  } else {
    line = rest.substr(0, lf);
    rest.remove_prefix(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  return line;
}

bool is_blank_text(std::string_view text) {
  return trim_unicode(text).empty();
}

}  // namespace qiro::bridge
