// The converted stream's hot path and slices: the delta reader gives exactly what the full
// parser gives, frames are escaped as the serialiser escapes them, a large upstream chunk
// leaves in several bounded slices with its first delta first, the closing events carry the
// kept text slice by slice, and any split of the upstream bytes gives the same bytes.

#include "bridge/convert/json_ops.h"
#include "bridge/stream/delta_scan.h"
#include "bridge/stream/stream_driver.h"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qiro::bridge {
namespace {

void fixed_random(unsigned char* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(i);
}

std::string ev(std::string_view data) {
  return "data: " + std::string(data) + "\n\n";
}

const std::string kStart = ev(R"({"type":"message_start","message":{"id":"msg_1","model":"m"}})");
const std::string kTextStart =
    ev(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
const std::string kTail = ev(R"({"type":"content_block_stop","index":0})") +
                          ev(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})") +
                          ev(R"({"type":"message_stop"})");

std::string text_delta(std::string_view text_json) {
  return ev(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)" +
            std::string(text_json) + "}}");
}

// A text answer of n deltas.
std::string long_answer(std::size_t n) {
  std::string s = kStart + kTextStart;
  for (std::size_t i = 0; i < n; ++i)
    s += text_delta("\"line " + std::to_string(i) + " of it\\n\"");
  return s + kTail;
}

// What the driver writes for the whole stream pushed at once.
std::string whole_conversion(const std::string& upstream) {
  StreamDriver d(ToolContext{}, fixed_random);
  SseFrames out;
  d.push(upstream, out);
  d.finish(out);
  return out.take();
}

// Hands out the given pieces, then the end. The first `ready` of them are already there: they
// are also handed out without waiting.
class PiecesUpstream final : public BodyStream {
 public:
  explicit PiecesUpstream(std::vector<std::string> pieces, int* reads = nullptr,
                          std::size_t ready = 0)
      : pieces_(pieces.begin(), pieces.end()), reads_(reads), ready_(ready) {}
  std::optional<BodyPiece> ready_piece() override {
    if (ready_ == 0 || pieces_.empty()) return std::nullopt;
    --ready_;
    BodyPiece p = BodyPiece::data(std::move(pieces_.front()));
    pieces_.pop_front();
    return p;
  }
  boost::asio::awaitable<BodyPiece> next() override {
    if (reads_ != nullptr) ++*reads_;
    if (pieces_.empty()) co_return BodyPiece::end();
    BodyPiece p = BodyPiece::data(std::move(pieces_.front()));
    pieces_.pop_front();
    co_return p;
  }

 private:
  std::deque<std::string> pieces_;
  int* reads_;
  std::size_t ready_;
};

// Every piece the pulled stream hands out, in order.
std::vector<std::string> pull_all(BodyStream& s) {
  boost::asio::io_context io;
  auto run = [&s]() -> boost::asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> pieces;
    for (;;) {
      BodyPiece p = co_await s.next();
      if (p.kind != BodyPiece::Kind::data) {
        // Failures reach the client in-band: a converted stream always ends cleanly.
        EXPECT_EQ(p.kind, BodyPiece::Kind::end);
        break;
      }
      pieces.push_back(std::move(p.bytes));
    }
    co_return pieces;
  };
  auto fut = boost::asio::co_spawn(io, run(), boost::asio::use_future);
  io.run();
  return fut.get();
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& p : pieces) out += p;
  return out;
}

// --- The delta reader ---

// The frames of one event after a started text block, read by the normal entry point (which
// takes the fast road when it can) and by the full parser and dispatch.
struct BothRoads {
  std::string fast;
  std::string parsed;
};

BothRoads convert_both_ways(std::string_view data) {
  BothRoads out;
  for (int road = 0; road < 2; ++road) {
    StreamState state(ToolContext{}, fixed_random);
    SseFrames ignored;
    handle_anthropic_event(state, kStart, ignored);
    handle_anthropic_event(state, kTextStart, ignored);
    SseFrames frames;
    if (road == 0) {
      handle_anthropic_event(state, "data: " + std::string(data), frames);
    } else if (auto v = parse_embedded_json(data)) {
      if (auto type = string_member(*v, "type")) dispatch_anthropic_event(state, *type, *v, frames);
    }
    // The closing events show what the block kept.
    finish_stream(state, frames);
    (road == 0 ? out.fast : out.parsed) = frames.take();
  }
  return out;
}

TEST(StreamDeltaReader, ReadsTheUsualShapesAndLeavesTheRestToTheParser) {
  struct Case {
    std::string data;
    bool fast;  // read without the parser
  };
  const std::vector<Case> cases = {
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"hi"}})",
       true},
      {R"( { "delta" : { "text" : "a\"b\\c\/d\n\t\r\b\f" , "type" : "text_delta" } ,)"
       R"( "index" : 0 , "type" : "content_block_delta" } )",
       true},
      {"{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":"
       "\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}}",
       true},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"t"}})",
       true},
      // \u escapes, repeated members, extra members, odd numbers and broken text: the parser.
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"\u00e9\ud83d\ude00"}})",
       false},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"\ud800"}})",
       false},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a","text":"b"}})",
       false},
      {R"({"type":"content_block_delta","index":0,"index":1,"delta":{"type":"text_delta","text":"a"}})",
       false},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a"},"x":1})",
       false},
      {R"({"type":"content_block_delta","index":0.0,"delta":{"type":"text_delta","text":"a"}})",
       false},
      {R"({"type":"content_block_delta","index":00,"delta":{"type":"text_delta","text":"a"}})",
       false},
      {R"({"type":"content_block_delta","index":-0,"delta":{"type":"text_delta","text":"a"}})",
       false},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a"}} x)",
       false},
      {"{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":"
       "\"a\x01\"}}",
       false},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a"})",
       false},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","thinking":"a"}})",
       true},
      {R"({"type":"content_block_delta","index":7,"delta":{"type":"text_delta","text":"a"}})",
       true},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text\u005fdelta","text":"a"}})",
       false},
      // The compact shape with what its fixed reading must not pass over: escapes, a second
      // "type", trailing white space, an index too long for the fast reading, a DEL byte.
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a\nb\"c"}})",
       true},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","type":"x"}})",
       false},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a"}} )"
       "\n",
       true},
      {R"({"type":"content_block_delta","index":1234567890123456789,"delta":{"type":"text_delta","text":"a"}})",
       false},
      {"{\"type\":\"content_block_delta\",\"index\":3,\"delta\":{\"type\":\"text_delta\",\"text\":"
       "\"a\x7f\"}}",
       true},
  };
  for (const auto& c : cases) {
    std::string unescaped;
    EXPECT_EQ(scan_block_delta(c.data, unescaped).has_value(), c.fast) << c.data;
    BothRoads both = convert_both_ways(c.data);
    EXPECT_EQ(both.fast, both.parsed) << c.data;
  }
}

TEST(StreamDeltaReader, EscapesAsTheSerialiserDoes) {
  std::string every;
  for (int c = 1; c < 128; ++c) every.push_back(static_cast<char>(c));
  every += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  every.push_back('\0');
  std::vector<std::string> texts = {every};
  // Each character that needs an escape at each place of a word read at once.
  for (char special : {'\"', '\\', '\n', '\x1f', '\x7f'}) {
    for (std::size_t at = 0; at < 17; ++at) {
      std::string t(17, 'a');
      t[at] = special;
      t[16 - at] = '\xC3';  // a byte above 0x7F elsewhere in the word, written as it is
      texts.push_back(t);
    }
  }
  for (const auto& text : texts) {
    std::string expected = compact_json(json::value(json::string(text)));
    std::string escaped = "\"";
    append_json_escaped(escaped, text);
    escaped += "\"";
    EXPECT_EQ(escaped, expected);
  }
}

// --- Slices ---

TEST(StreamSlices, LargeChunkLeavesInBoundedSlicesFirstDeltaFirst) {
  const std::string upstream = long_answer(20000);
  int reads = 0;
  auto stream = convert_anthropic_stream(
      std::make_unique<PiecesUpstream>(std::vector<std::string>{upstream}, &reads), ToolContext{},
      fixed_random);
  std::vector<std::string> pieces = pull_all(*stream);
  EXPECT_EQ(joined(pieces), whole_conversion(upstream));
  ASSERT_GT(pieces.size(), 20u);
  // The first slice already holds the first delta; the upstream was read once for it all.
  EXPECT_NE(pieces.front().find("event: response.output_text.delta"), std::string::npos);
  EXPECT_LT(pieces.front().size(), kConvertedSliceBytes + 1024);
  EXPECT_EQ(reads, 2);  // the chunk, then the end
  // The closing events carry the whole text (four times) yet leave in slices too.
  for (const auto& p : pieces) EXPECT_LE(p.size(), kConvertedSliceBytes + 8192);
}

TEST(StreamSlices, EverySplitOfTheUpstreamGivesTheSameBytes) {
  std::string upstream = ev(R"({"type":"message_start","message":{"id":"msg_s","model":"m"}})");
  upstream += ev(
      R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})");
  upstream += ev(
      R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"hm\u00e9"}})");
  upstream += ev(
      R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"sig"}})");
  upstream += ev(R"({"type":"content_block_stop","index":0})");
  upstream += "event: content_block_start\r\n";
  upstream +=
      "data: {\"type\":\"content_block_start\",\"index\":1,\"content_block\":{\"type\":\"text\","
      "\"text\":\"\"}}\r\n\r\n";
  upstream += text_delta("\"caf\xC3\xA9 \\\"quoted\\\"\\n\"");
  upstream += ev(R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta",)"
                 R"("text":"two\n\tlines"}})");
  upstream += ev(R"({"type":"content_block_stop","index":1})");
  upstream += ev(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})");
  upstream += ev(R"({"type":"message_stop"})");
  const std::string expected = whole_conversion(upstream);
  ASSERT_NE(expected.find("response.completed"), std::string::npos);
  for (std::size_t cut = 0; cut <= upstream.size(); ++cut) {
    auto stream =
        convert_anthropic_stream(std::make_unique<PiecesUpstream>(std::vector<std::string>{
                                     upstream.substr(0, cut), upstream.substr(cut)}),
                                 ToolContext{}, fixed_random);
    ASSERT_EQ(joined(pull_all(*stream)), expected) << "cut at " << cut;
  }
}

TEST(StreamSlices, ReferencedValuesAreTakenInSlices) {
  TextRope text;
  std::string line = "a \"quoted\" line\n";
  for (int i = 0; i < 200000; ++i) text.append(line);
  json::object item{{"id", "x"}, {"list", json::array(5000, json::value("entry"))}};

  SseFrames referring;
  referring.refer_to_values();
  SseFrames copying;
  for (SseFrames* out : {&referring, &copying}) {
    out->bytes() += "event: e\ndata: {\"text\":\"";
    out->append_escaped(text);
    out->bytes() += "\",\"item\":";
    out->append_json(item);
    out->bytes() += "}\n\n";
    out->end_frame();
    out->push_back("event: f\ndata: {}\n\n");
  }
  // Referring keeps the buffer small; copying wrote everything at once.
  EXPECT_LT(referring.ready_bytes(), 1024u);
  EXPECT_GT(copying.ready_bytes(), text.size());
  ASSERT_EQ(referring.size(), 2u);
  EXPECT_EQ(referring.list(), copying.list());

  std::string sliced;
  std::size_t slices = 0;
  while (referring.has_pending()) {
    std::string s = referring.take(16384);
    EXPECT_LE(s.size(), 16384u + 4096u);
    sliced += s;
    ++slices;
  }
  EXPECT_GT(slices, text.size() / 20000);
  EXPECT_EQ(sliced, copying.take());
  // Pieces of the kept text stay bounded however long it grows.
  for (std::size_t i = 0; i < text.piece_count(); ++i) {
    EXPECT_LE(text.piece(i).size(), TextRope::kPieceBytes);
  }
  EXPECT_EQ(text.size(), line.size() * 200000);
}

// A frame whose writing a fault cut short is dropped, with the values it referred to; the
// frames before it stay whole, wherever the taking of them stopped (also inside a referenced
// text, and after the taken bytes were dropped from the buffer).
TEST(StreamSlices, FrameCutShortIsDroppedAndTheFramesBeforeItStay) {
  TextRope text;
  for (int i = 0; i < 50; ++i) text.append("a \"quoted\" line\n");
  json::object item{{"id", "x"}};
  auto write_whole = [&](SseFrames& out) {
    out.push_back("event: a\ndata: {}\n\n");
    out.bytes() += "event: b\ndata: {\"text\":\"";
    out.append_escaped(text);
    out.bytes() += "\",\"item\":";
    out.append_json(item);
    out.bytes() += "}\n\n";
    out.end_frame();
  };
  SseFrames copying;
  write_whole(copying);
  copying.push_back("event: c\ndata: {}\n\n");
  const std::string expected = copying.take();

  for (std::size_t first_take :
       {std::size_t{0}, std::size_t{5}, std::size_t{30}, std::size_t{300}, expected.size() - 22}) {
    SCOPED_TRACE(first_take);
    SseFrames out;
    out.refer_to_values();
    write_whole(out);
    std::string taken = first_take == 0 ? std::string() : out.take(first_take);
    out.bytes() += "event: cut\ndata: {\"text\":\"";
    out.append_escaped(text);
    out.bytes() += "\",\"item\":";
    out.append_json(item);
    out.drop_open_frame();
    out.push_back("event: c\ndata: {}\n\n");
    while (out.has_pending()) taken += out.take(64);
    EXPECT_EQ(taken, expected);
  }
}

// The closing events take the block's text away: what stays behind is empty, size and all,
// whether it was moved out or over.
TEST(StreamSlices, KeptTextMovedAwayLeavesAnEmptyText) {
  TextRope text;
  text.append(std::string(TextRope::kFirstPieceBytes + 10, 'a'), true);
  TextRope taken(std::move(text));
  EXPECT_EQ(taken.size(), TextRope::kFirstPieceBytes + 10);
  EXPECT_TRUE(text.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_EQ(text.piece_count(), 0u);
  text.append("b", true);
  TextRope over;
  over = std::move(text);
  EXPECT_EQ(over.str(), "b");
  EXPECT_EQ(text.size(), 0u);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(text.str(), "");   // NOLINT(bugprone-use-after-move)
}

// Appends of every size around the first piece's growth steps and the piece boundaries: the
// kept text reads back as appended, and no piece passes its bound.
TEST(StreamSlices, KeptTextKeepsWhatIsAppendedAcrossPieces) {
  constexpr std::size_t kFirst = TextRope::kFirstPieceBytes;
  constexpr std::size_t kPiece = TextRope::kPieceBytes;
  const std::vector<std::vector<std::size_t>> cases = {
      {0, 1, 0, 2},
      {255, 1, 1, 511, 2},
      {kFirst - 1, 1, 1},
      {kFirst, kPiece, 1},
      {kFirst + 1, kPiece - 2, 2, kPiece},
      {3 * kPiece + 7},
      {1, 3 * kPiece, 5},
  };
  for (const auto& sizes : cases) {
    TextRope text;
    std::string whole;
    char next = 'a';
    for (std::size_t n : sizes) {
      std::string part(n, next);
      next = next == 'z' ? 'a' : static_cast<char>(next + 1);
      text.append(part, true);
      whole += part;
    }
    std::string label = ::testing::PrintToString(sizes);
    EXPECT_EQ(text.size(), whole.size()) << label;
    EXPECT_EQ(text.str(), whole) << label;
    for (std::size_t i = 0; i < text.piece_count(); ++i) {
      EXPECT_LE(text.piece(i).size(), i == 0 ? kFirst : kPiece) << label << " piece " << i;
      EXPECT_FALSE(text.piece(i).empty()) << label << " piece " << i;
    }
  }
}

// A long text whose pieces are marked plain or not as its parts come: written piece by piece, it
// must read as the serialiser would write it.
TEST(StreamSlices, KeptTextIsEscapedWhereItNeedsIt) {
  {
    TextRope text;
    std::string whole;
    // Plain parts, and escapes only in the third piece: the first two and the last are plain.
    // Piece 0 is the small first piece; piece 2 starts one large piece after it.
    const std::size_t third_at = TextRope::kFirstPieceBytes + TextRope::kPieceBytes;
    while (text.size() < third_at + 2 * TextRope::kPieceBytes) {
      bool third = text.size() > third_at + 100000 && text.size() < third_at + 200000;
      std::string part = third ? "a \"line\"\n" : "plain words ";
      text.append(part, !third);
      whole += part;
    }
    ASSERT_GE(text.piece_count(), 4u);
    EXPECT_TRUE(text.plain(0) && text.plain(1) && !text.plain(2) && text.plain(3));
    ASSERT_EQ(text.str(), whole);
    SseFrames out;
    out.refer_to_values();
    out.bytes() += "\"";
    out.append_escaped(text);
    out.bytes() += "\"";
    out.end_frame();
    std::string written;
    while (out.has_pending()) written += out.take(16384);
    EXPECT_EQ(written, compact_json(json::value(json::string(whole))));
  }
}

TEST(StreamSlices, WholeMessagesLeaveInSlicesWithTheSameBytes) {
  std::string text;
  while (text.size() < 300000) text += "a \"long\" answer\n";
  json::value message = json::object{
      {"id", "msg_w"},
      {"model", "m"},
      {"content",
       json::array{json::object{{"type", "thinking"}, {"thinking", "why"}, {"signature", "s"}},
                   json::object{{"type", "text"}, {"text", text}}}},
      {"stop_reason", "end_turn"}};
  const std::string expected =
      joined(message_to_events(message, ToolContext{}, fixed_random).list());
  ASSERT_NE(expected.find("response.completed"), std::string::npos);

  std::vector<std::string> pieces =
      pull_all(*message_events_stream(message, ToolContext{}, fixed_random));
  EXPECT_EQ(joined(pieces), expected);
  EXPECT_GT(pieces.size(), 4 * text.size() / kConvertedSliceBytes);
  for (const auto& p : pieces) EXPECT_LE(p.size(), kConvertedSliceBytes + 8192);

  // The same message sent as a plain JSON document in place of an event stream.
  const std::string document = json::serialize(message);
  auto stream = convert_anthropic_stream(std::make_unique<PiecesUpstream>(std::vector<std::string>{
                                             document.substr(0, 1000), document.substr(1000)}),
                                         ToolContext{}, fixed_random);
  EXPECT_EQ(joined(pull_all(*stream)), expected);
}

TEST(StreamSlices, BufferNeverDrainedToItsEndStaysSmall) {
  // The stream takes a slice whenever one is full, so a frame is usually left behind.
  SseFrames out;
  const std::string frame = "event: e\ndata: {\"delta\":\"" + std::string(300, 'x') + "\"}\n\n";
  std::string taken;
  std::size_t held = 0;
  for (int i = 0; i < 10000; ++i) {
    out.push_back(frame);
    if (out.ready_bytes() >= 4096) taken += out.take(4096);
    held = std::max(held, out.held_bytes());
  }
  taken += out.take();
  EXPECT_LT(held, 3 * 4096u);
  EXPECT_EQ(taken.size(), frame.size() * 10000);
}

// The writer asks for what the converted stream holds without waiting, to send it with the head:
// what the upstream already holds is converted then, nothing when it holds nothing, and the
// pieces taken early and those pulled after make the same bytes as the whole conversion.
TEST(StreamSlices, WhatTheUpstreamHoldsIsConvertedWithoutWaiting) {
  const std::string upstream = long_answer(3000);
  const std::string whole = whole_conversion(upstream);
  struct Case {
    std::size_t ready;       // upstream pieces already there
    bool converted_at_once;  // a first piece without waiting
  };
  for (const Case& c : {Case{0, false}, Case{1, true}, Case{3, true}}) {
    std::vector<std::string> parts = {upstream.substr(0, 500), upstream.substr(500, 40000),
                                      upstream.substr(40500)};
    auto stream = convert_anthropic_stream(
        std::make_unique<PiecesUpstream>(std::move(parts), nullptr, c.ready), ToolContext{},
        fixed_random);
    std::string early;
    for (int pulls = 0; pulls < 3; ++pulls) {
      std::optional<BodyPiece> piece = stream->ready_piece();
      if (!piece) break;
      ASSERT_EQ(piece->kind, BodyPiece::Kind::data) << c.ready;
      early += piece->bytes;
    }
    EXPECT_EQ(!early.empty(), c.converted_at_once) << c.ready;
    if (c.converted_at_once) {
      EXPECT_EQ(early.rfind("event: response.created", 0), 0u) << c.ready;
      EXPECT_NE(early.find("event: response.output_text.delta"), std::string::npos) << c.ready;
    }
    EXPECT_EQ(early + joined(pull_all(*stream)), whole) << c.ready;
  }
}

}  // namespace
}  // namespace qiro::bridge
