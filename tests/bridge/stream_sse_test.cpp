/*
 * Tests the SSE helpers: finding where an event ends, decoding UTF-8 that arrives in chunks,
 * spotting JSON after leading blanks, splitting lines, writing frames and the too-large error.
 * Each table case runs on its own. In the decode tests, the chunks of one case share a single text
 * and carry pair, so a byte sequence cut at a chunk edge is joined on the next call.
 */
#include "bridge/stream/sse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qiro::bridge {
namespace {

// event_end is where the event text stops and consumed_end is just past its blank-line delimiter.
// For "data: x\r\n\r\n" the text is 7 bytes and CRLF CRLF adds 4, giving 11. A delimiter that is
// still incomplete yields no result.
TEST(StreamSseEventEnd, Table) {
  struct Case {
    std::string text;
    std::size_t from;
    bool found;
    std::size_t event_end;
    std::size_t consumed_end;
  };
  const std::vector<Case> cases = {
      {"data: x\r\n\r\n", 0, true, 7, 11},
      {"data: x\n\n", 0, true, 7, 9},
      {"a\nb\n", 0, false, 0, 0},
      {"\n\nrest", 0, true, 0, 2},
      {"a\rb\n\n", 0, true, 3, 5},    // lone CR ends nothing
      {"a\r\r\n\n", 0, true, 2, 5},   // CR CR LF LF: ends at the second CR
      {"a\n\r\nb", 0, true, 1, 4},    // LF CR LF
      {"a\n\r", 0, false, 0, 0},      // delimiter not complete yet
      {"x\n\ny\n\n", 3, true, 4, 6},  // search starts at from
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n\n", 0, true, 30, 32},
  };
  for (const auto& c : cases) {
    auto r = find_sse_event_end(c.text, c.from);
    // ASSERT rather than EXPECT, so the dereferences below never touch an empty optional; a
    // mismatch ends the whole test instead of only that case.
    ASSERT_EQ(r.has_value(), c.found) << c.text;
    if (c.found) {
      EXPECT_EQ(r->event_end, c.event_end) << c.text;
      EXPECT_EQ(r->consumed_end, c.consumed_end) << c.text;
    }
  }
}

// text is the expected decoded output after all chunks are fed in order, and carry is the
// unfinished trailing sequence still held back after the last chunk.
struct DecodeCase {
  std::vector<std::string> chunks;
  std::string text;
  std::string carry;
};

TEST(StreamSseDecode, Table) {
  const std::vector<DecodeCase> cases = {
      {{"\xC3", "\xA9"}, "\xC3\xA9", ""},
      {{"a\xC3"}, "a", "\xC3"},
      {{"a\xFF"
        "b"},
       "a\xEF\xBF\xBD"
       "b",
       ""},
      {{"\xE2\x82", "\xAC!"}, "\xE2\x82\xAC!", ""},
      {{"\xF0\x9F", "\x98", "\x80"}, "\xF0\x9F\x98\x80", ""},
      // maximal subparts: E2 82 followed by an ASCII byte is one replacement
      {{"\xE2\x82"
        "a"},
       "\xEF\xBF\xBD"
       "a",
       ""},
      // a surrogate lead (ED A0) is two subparts of one byte each, then the trail byte
      {{"\xED\xA0\x80"}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", ""},
      // a carried start that the next chunk does not continue
      {{"\xC3", "A"},
       "\xEF\xBF\xBD"
       "A",
       ""},
      {{"\xC0\xAF"}, "\xEF\xBF\xBD\xEF\xBF\xBD", ""},
      {{"\xF4\x90"}, "\xEF\xBF\xBD\xEF\xBF\xBD", ""},
  };
  for (const auto& c : cases) {
    std::string text;
    std::string carry;
    // The same text and carry are passed to every chunk, which is how "\xC3" then "\xA9" becomes
    // one character instead of two replacements.
    for (const auto& chunk : c.chunks) decode_utf8_chunk(text, carry, chunk);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(carry, c.carry);
  }
}

TEST(StreamSseDecode, OversizedCarryIsReplacedThenChunkDecoded) {
  std::string text;
  // The carry holds a complete four-byte sequence plus a lone lead byte. The sequence passes
  // through and the leftover byte becomes one U+FFFD before "ok" is decoded.
  std::string carry = "\xF0\x9F\x98\x80\xC3";  // never left by the decoder itself
  decode_utf8_chunk(text, carry, "ok");
  EXPECT_EQ(text, "\xF0\x9F\x98\x80\xEF\xBF\xBDok");
  EXPECT_TRUE(carry.empty());
}

// On success the result is the input with leading whitespace removed, including a BOM and the
// ideographic space. Empty input, whitespace-only input and non-JSON lines give nullopt.
TEST(StreamSseLooksLikeJson, Table) {
  EXPECT_EQ(looks_like_json(" \xEF\xBB\xBF{\"a\":1}").value_or("none"), "{\"a\":1}");
  EXPECT_EQ(looks_like_json("\n\t[1]").value_or("none"), "[1]");
  EXPECT_EQ(looks_like_json("\xE3\x80\x80{}").value_or("none"), "{}");  // ideographic space
  EXPECT_FALSE(looks_like_json("event: ping\n").has_value());
  EXPECT_FALSE(looks_like_json("").has_value());
  EXPECT_FALSE(looks_like_json("  \n ").has_value());
}

TEST(StreamSseLines, SplitsOnLfAndDropsCrBeforeIt) {
  // lines_next takes lines off the front of the view each time it is called, so the loop drains
  // it. A final line without LF is still returned, and no empty line follows a trailing LF.
  auto all = [](std::string_view text) {
    std::vector<std::string> out;
    while (auto line = lines_next(text)) out.emplace_back(*line);
    return out;
  };
  EXPECT_EQ(all("ab\r\ncd"), (std::vector<std::string>{"ab", "cd"}));
  EXPECT_EQ(all("a\rb\n"), (std::vector<std::string>{"a\rb"}));
  EXPECT_EQ(all("\n\nx"), (std::vector<std::string>{"", "", "x"}));
  EXPECT_TRUE(all("").empty());
}

// The event line repeats the payload's "type". The data is compact JSON in insertion order, with
// the embedded newline escaped so the frame stays on one data line.
TEST(StreamSseFrame, WritesNameTwiceAndCompactJson) {
  json::object payload;
  payload["type"] = "response.created";
  payload["text"] = "line\nbreak";
  payload["n"] = 1;
  EXPECT_EQ(write_sse_payload(payload),
            "event: response.created\ndata: "
            "{\"type\":\"response.created\",\"text\":\"line\\nbreak\",\"n\":1}\n\n");
  // With an explicit name and a non-object value, only that name is written and the value is
  // serialised as is.
  EXPECT_EQ(write_sse_event("x", json::value(nullptr)), "event: x\ndata: null\n\n");
}

TEST(StreamSseFrame, LargePayloadIsWrittenWhole) {
  json::object payload;
  payload["type"] = "big";
  payload["text"] = std::string(100000, 'z');
  SseFrame frame = write_sse_payload(payload);
  // Expected size is the frame for an empty text plus the 100000 added bytes, so nothing is cut or
  // split across data lines.
  EXPECT_EQ(frame.size(),
            std::string("event: big\ndata: {\"type\":\"big\",\"text\":\"\"}\n\n").size() + 100000);
  EXPECT_EQ(frame.substr(frame.size() - 5), "z\"}\n\n");
}

// The message spells the cap as a plain decimal byte count.
TEST(StreamSseTooLarge, Message) {
  EXPECT_EQ(sse_event_too_large(kSseEventCap).message, "Upstream SSE event exceeds 67108864 bytes");
}

}  // namespace
}  // namespace qiro::bridge
