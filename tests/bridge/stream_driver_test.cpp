// The stream driver: size caps, read errors, endings without message_stop, the JSON fallback,
// whole messages as events, the pulled frame stream, and exceptions while it is converted.

#include "bridge/stream/stream_driver.h"
#include "base/fault.h"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>

#include <deque>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace qiro::bridge {
namespace {

// Wraps a JSON payload as one event: a data line and the blank line that ends it, with no event
// line, so these events carry their type only inside the payload.
std::string ev(const std::string& data) {
  return "data: " + data + "\n\n";
}

// The upstream events the tests below combine. kEndTurn carries a stop reason and kStop ends the
// message, and each test leaves some of them out to reach a given ending.
const std::string kStart = ev(R"({"type":"message_start","message":{"id":"msg_1","model":"m"}})");
const std::string kTextStart =
    ev(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
const std::string kDelta =
    ev(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"hi"}})");
const std::string kTextStop = ev(R"({"type":"content_block_stop","index":0})");
const std::string kEndTurn = ev(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})");
const std::string kStop = ev(R"({"type":"message_stop"})");

// Joins the frame names, each followed by a space. Every frame is taken to begin with "event: "
// (seven characters), with its name running to the first newline, so "event:
// response.created\ndata: ..." gives "response.created ".
std::string frame_names(const SseFrames& frames) {
  std::string out;
  for (const auto& f : frames) {
    out += f.substr(7, f.find('\n') - 7);
    out += ' ';
  }
  return out;
}

// Parses the data of the last frame, seven characters past its "\ndata: ", and returns its
// "response" object. The stream must have ended with a frame that carries one, such as
// response.completed or response.failed.
json::object last_response(const SseFrames& frames) {
  const std::string& f = frames.back();
  auto v = parse_json(std::string_view(f).substr(f.find("\ndata: ") + 7));
  return v->as_object().at("response").as_object();
}

// Pushes the chunks in order into a fresh driver with an empty tool context, then calls finish, so
// any ending the driver makes when the upstream ends is in the frames too.
SseFrames run(const std::vector<std::string>& chunks) {
  StreamDriver d{ToolContext{}};
  SseFrames out;
  for (const auto& c : chunks) d.push(c, out);
  d.finish(out);
  return out;
}

// There is no content_block_stop and no message_stop. The stop reason alone is enough, and the
// driver itself closes the open text part and item before response.completed.
TEST(StreamDriverEnd, StopReasonWithoutMessageStopCompletes) {
  SseFrames out = run({kStart + kTextStart + kDelta + kEndTurn});
  EXPECT_EQ(frame_names(out),
            "response.created response.in_progress response.output_item.added "
            "response.content_part.added response.output_text.delta response.output_text.done "
            "response.content_part.done response.output_item.done response.completed ");
  EXPECT_EQ(last_response(out).at("status").as_string(), "completed");
}

// The message_stop event comes in its own chunk with no blank line after it, so it ends only at
// finish; the status must still be completed.
TEST(StreamDriverEnd, LastEventWithoutBlankLineIsHandled) {
  SseFrames out = run({kStart + kTextStart + kDelta + kTextStop + kEndTurn,
                       "event: message_stop\ndata: {\"type\":\"message_stop\"}"});
  EXPECT_EQ(last_response(out).at("status").as_string(), "completed");
}

// Text arrived, but no stop reason and no message_stop. The reply fails as stream_truncated with a
// "cut off" message, and the unfinished text item is left out of output.
TEST(StreamDriverEnd, CutStreamFailsInsteadOfClaimingATokenLimit) {
  SseFrames out = run({kStart + kTextStart + kDelta});
  json::object response = last_response(out);
  EXPECT_EQ(response.at("status").as_string(), "failed");
  EXPECT_EQ(response.at("error").at("type").as_string(), "stream_truncated");
  EXPECT_NE(std::string(response.at("error").at("message").as_string()).find("cut off"),
            std::string::npos);
  EXPECT_TRUE(response.at("output").as_array().empty());
}

// Pings alone never reach message_start, so no response.created comes before the single
// response.failed frame; the error JSON is compared whole.
TEST(StreamDriverEnd, OnlyPingsFailAsTruncated) {
  SseFrames out = run({"event: ping\ndata: {\"type\":\"ping\"}\n\n"});
  EXPECT_EQ(frame_names(out), "response.failed ");
  EXPECT_EQ(
      to_json(last_response(out).at("error")),
      R"({"message":"Upstream Anthropic stream ended before message_stop","type":"stream_truncated"})");
}

// The body is a JSON document rather than events and is never completed. When the upstream ends,
// the reply fails as truncated.
TEST(StreamDriverEnd, UnparsableJsonBodyEndsTruncated) {
  SseFrames out = run({"{\"id\": \"msg_1\", \"content\": [", "oops"});
  EXPECT_EQ(frame_names(out), "response.failed ");
  EXPECT_EQ(last_response(out).at("error").at("type").as_string(), "stream_truncated");
}

// Block 0 is stopped; block 1 has started and has text but is not stopped when the read fails.
// Only the finished item keeps its "hi", and the error text is the read error after "Stream error:
// ". After the failure, finish and a further push add no frames, because the last "response." name
// found is that response.failed.
TEST(StreamDriverEnd, ReadErrorKeepsFinishedItemsOnly) {
  StreamDriver d{ToolContext{}};
  SseFrames out;
  d.push(
      kStart + kTextStart + kDelta + kTextStop +
          ev(R"({"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}})") +
          ev(R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"more"}})"),
      out);
  EXPECT_FALSE(d.done());
  d.fail_read("connection reset", out);
  EXPECT_TRUE(d.done());
  d.finish(out);
  d.push(kEndTurn, out);
  json::object response = last_response(out);
  EXPECT_EQ(to_json(response.at("error")),
            R"({"message":"Stream error: connection reset","type":"stream_error"})");
  ASSERT_EQ(response.at("output").as_array().size(), 1u);
  EXPECT_EQ(response.at("output").as_array()[0].at("content").as_array()[0].at("text").as_string(),
            "hi");
  EXPECT_EQ(frame_names(out).find("response.failed"), frame_names(out).rfind("response."));
}

// An error event marks the driver done at once; the content_block_start pushed after it in the
// same chunk makes no frame.
TEST(StreamDriverEnd, ErrorEventStopsReading) {
  StreamDriver d{ToolContext{}};
  SseFrames out;
  d.push(
      kStart + ev(R"({"type":"error","error":{"type":"api_error","message":"boom"}})") + kTextStart,
      out);
  EXPECT_TRUE(d.done());
  d.finish(out);
  EXPECT_EQ(frame_names(out), "response.created response.in_progress response.failed ");
}

// This is one data line that never ends, and each push adds a MiB. Six bytes plus 64 MiB pass the
// 67108864-byte (64 MiB) cap, so the driver is done by the 64th push at the latest. No
// message_start came, so response.failed is the only frame.
TEST(StreamDriverCaps, OversizedEventFails) {
  StreamDriver d{ToolContext{}};
  SseFrames out;
  d.push("data: ", out);
  const std::string mib(1 << 20, 'x');
  for (int i = 0; i < 64 && !d.done(); ++i) d.push(mib, out);
  EXPECT_TRUE(d.done());
  EXPECT_TRUE(d.ended());
  EXPECT_EQ(frame_names(out), "response.failed ");
  EXPECT_EQ(to_json(last_response(out).at("error")),
            R"({"message":"Upstream SSE event exceeds 67108864 bytes","type":"stream_error"})");
}

// out is cleared before each push, so each push of 2000 deltas must give exactly 2000 frames: the
// size count starts anew with every event.
TEST(StreamDriverCaps, EventsJustBelowTheCapAddUpFreely) {
  // Many small events far beyond the cap in total are fine: the cap is per event.
  StreamDriver d{ToolContext{}};
  SseFrames out;
  d.push(kStart + kTextStart, out);
  std::string many;
  for (int i = 0; i < 2000; ++i) many += kDelta;
  for (int i = 0; i < 50; ++i) {
    out.clear();
    d.push(many, out);
  }
  EXPECT_FALSE(d.done());
  EXPECT_EQ(out.size(), 2000u);
}

// Each pair puts the two halves of one blank line into neighbouring chunks, covering "\n\n",
// "\n\r\n", "\r\n\n" and "\r\n\r\n". The events are ": " comment lines only, so no frame comes
// out. The driver must not end, since a delimiter split across chunks that went unseen would make
// two 33 MiB events count as one above the cap.
TEST(StreamDriverCaps, DelimitersSplitAcrossChunksEndTheEventForTheCap) {
  // Events of 33 MiB: any two together pass the cap. Each chunk carries the rest of the
  // previous event's blank line (cut in each possible place) and the whole next event.
  StreamDriver d{ToolContext{}};
  SseFrames out;
  const std::string padding(33 << 20, 'x');
  const std::vector<std::pair<std::string, std::string>> cuts = {
      {"\n", "\n"}, {"\n\r", "\n"}, {"\n", "\r\n"}, {"\r\n", "\r\n"}};
  std::string rest_of_previous;
  for (const auto& [end_a, start_b] : cuts) {
    d.push(rest_of_previous + ": " + padding + end_a, out);
    rest_of_previous = start_b;
  }
  d.push(rest_of_previous, out);
  EXPECT_FALSE(d.done());
  EXPECT_TRUE(out.empty());
}

// Each piece, (1 << 20) - 2 spaces plus "\n\n", is exactly 1 MiB, so 65 pieces plus the opening
// text pass 64 MiB. The loop stops as soon as the driver is done.
TEST(StreamDriverCaps, OversizedJsonDocumentFails) {
  StreamDriver d{ToolContext{}};
  SseFrames out;
  d.push("{\"content\": [", out);
  // Blank lines inside the document keep each "event" small; the document cap applies.
  std::string piece((1 << 20) - 2, ' ');
  piece += "\n\n";
  for (int i = 0; i < 65 && !d.done(); ++i) d.push(piece, out);
  EXPECT_TRUE(d.ended());
  EXPECT_EQ(
      to_json(last_response(out).at("error")),
      R"({"message":"Upstream JSON fallback document exceeds 67108864 bytes","type":"stream_error"})");
}

// message_to_events turns one whole message into frames. An array, a bare string and an object
// with an "error" member each give only response.failed.
TEST(StreamDriverJson, WholeMessageShapes) {
  auto names_for = [](std::string_view body) {
    auto v = parse_json(body);
    return frame_names(message_to_events(*v, ToolContext{}));
  };
  EXPECT_EQ(names_for("[1,2]"), "response.failed ");
  auto failed = message_to_events(json::value("text"), ToolContext{});
  EXPECT_EQ(
      to_json(last_response(failed).at("error")),
      R"({"message":"upstream returned a non-object Anthropic message body","type":"invalid_response"})");
  EXPECT_EQ(names_for(R"({"error":"busy"})"), "response.failed ");

  // The stop reason max_tokens maps to status incomplete with reason max_output_tokens, and the
  // redacted thinking gets an empty summary. The text item's id is "msg_", the message id, "_" and
  // its content index, so msg_9 at index 2 gives msg_msg_9_2.
  auto frames = message_to_events(*parse_json(R"({"id":"msg_9","model":"m","content":[
        {"type":"thinking","thinking":"why","signature":"s1"},
        {"type":"redacted_thinking","data":"opaque"},
        {"type":"text","text":"answer"}],"stop_reason":"max_tokens"})"),
                                  ToolContext{});
  json::object response = last_response(frames);
  EXPECT_EQ(response.at("status").as_string(), "incomplete");
  EXPECT_EQ(response.at("incomplete_details").at("reason").as_string(), "max_output_tokens");
  const auto& output = response.at("output").as_array();
  ASSERT_EQ(output.size(), 3u);
  EXPECT_EQ(output[0].at("summary").as_array()[0].at("text").as_string(), "why");
  EXPECT_TRUE(output[1].at("summary").as_array().empty());
  EXPECT_EQ(output[2].at("id").as_string(), "msg_msg_9_2");
  // Text reaches the client as one delta.
  EXPECT_NE(frame_names(frames).find("response.output_text.delta response.output_text.done"),
            std::string::npos);
}

// --- The pulled frame stream ---

// Hands out its pieces, then ends; or, with `thrower`, throws what it throws.
class ScriptedUpstream final : public BodyStream {
 public:
  // reads and destroyed point at the test's own variables, which must outlive this object. The
  // destructor sets *destroyed, so a test can see when the converted stream releases it.
  ScriptedUpstream(std::deque<BodyPiece> pieces, int* reads, bool* destroyed,
                   std::function<void()> thrower = {})
      : pieces_(std::move(pieces)),
        reads_(reads),
        destroyed_(destroyed),
        thrower_(std::move(thrower)) {}
  ~ScriptedUpstream() override { *destroyed_ = true; }
  // Counts every call, the ending ones too. Once the pieces run out it calls thrower if one is
  // set; the end is handed out only when there is no thrower, or when the thrower returns.
  boost::asio::awaitable<BodyPiece> next() override {
    ++*reads_;
    if (pieces_.empty() && thrower_) thrower_();
    if (pieces_.empty()) co_return BodyPiece::end();
    BodyPiece p = std::move(pieces_.front());
    pieces_.pop_front();
    co_return p;
  }

 private:
  std::deque<BodyPiece> pieces_;
  int* reads_;
  bool* destroyed_;
  std::function<void()> thrower_;
};

// Runs one next() to completion on the caller's io_context. restart is needed because run returned
// after each earlier pull, and fut.get rethrows whatever the coroutine threw.
BodyPiece pull(boost::asio::io_context& io, BodyStream& s) {
  auto fut = boost::asio::co_spawn(io, s.next(), boost::asio::use_future);
  io.restart();
  io.run();
  return fut.get();
}

// The ping piece lacks its blank line, so the second pull reads it and then the next piece before
// it has frames (reads reaches 3). The leading "\n" of that next piece ends the ping event.
TEST(StreamDriverPull, FramesOfOneChunkLeaveTogetherAndUpstreamIsReadOnDemand) {
  boost::asio::io_context io;
  int reads = 0;
  bool destroyed = false;
  std::deque<BodyPiece> pieces;
  pieces.push_back(BodyPiece::data(kStart));
  pieces.push_back(BodyPiece::data("event: ping\n"));  // no complete event: nothing to send
  pieces.push_back(BodyPiece::data("\n" + kTextStart + kDelta));
  pieces.push_back(BodyPiece::failed());
  auto stream = convert_anthropic_stream(
      std::make_unique<ScriptedUpstream>(std::move(pieces), &reads, &destroyed), ToolContext{});

  auto names_of = [](const std::string& bytes) {
    std::string out;
    for (std::size_t pos = 0; (pos = bytes.find("event: ", pos)) != std::string::npos; pos += 7) {
      out += bytes.substr(pos + 7, bytes.find('\n', pos) - pos - 7) + " ";
    }
    return out;
  };
  BodyPiece p = pull(io, *stream);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(names_of(p.bytes), "response.created response.in_progress ");
  p = pull(io, *stream);
  EXPECT_EQ(reads, 3);
  EXPECT_EQ(names_of(p.bytes),
            "response.output_item.added response.content_part.added response.output_text.delta ");
  EXPECT_FALSE(destroyed);
  // The failed piece becomes response.failed, and the upstream is already destroyed when that
  // frame is handed out.
  p = pull(io, *stream);
  EXPECT_EQ(names_of(p.bytes), "response.failed ");
  EXPECT_NE(p.bytes.find("Stream error: "), std::string::npos);
  EXPECT_TRUE(destroyed);
  // After the end, further pulls end too without reading the upstream again, so reads stays at 4.
  EXPECT_EQ(pull(io, *stream).kind, BodyPiece::Kind::end);
  EXPECT_EQ(pull(io, *stream).kind, BodyPiece::Kind::end);
  EXPECT_EQ(reads, 4);
}

// The bytes of a failed piece become the error text after "Stream error: ".
TEST(StreamDriverPull, ErrorTextOfAFailedPieceIsReported) {
  boost::asio::io_context io;
  int reads = 0;
  bool destroyed = false;
  std::deque<BodyPiece> pieces;
  BodyPiece failed = BodyPiece::failed();
  failed.bytes = "timed out";
  pieces.push_back(std::move(failed));
  auto stream = convert_anthropic_stream(
      std::make_unique<ScriptedUpstream>(std::move(pieces), &reads, &destroyed), ToolContext{});
  BodyPiece p = pull(io, *stream);
  EXPECT_NE(p.bytes.find("\"Stream error: timed out\""), std::string::npos) << p.bytes;
}

// Resetting the converted stream before it has ended must destroy the upstream it owns.
TEST(StreamDriverPull, DroppingTheStreamReleasesTheUpstream) {
  boost::asio::io_context io;
  int reads = 0;
  bool destroyed = false;
  std::deque<BodyPiece> pieces;
  pieces.push_back(BodyPiece::data(kStart));
  auto stream = convert_anthropic_stream(
      std::make_unique<ScriptedUpstream>(std::move(pieces), &reads, &destroyed), ToolContext{});
  pull(io, *stream);
  EXPECT_FALSE(destroyed);
  stream.reset();
  EXPECT_TRUE(destroyed);
}

// --- Faults while the stream is converted ---

// An exception's text may quote the answer: it must reach neither the client nor the log.
constexpr std::string_view kSecret = "sk-live-7f3a9c";

// One way for a callback to fail. name labels the trace, thrower throws, and kind is what
// exception_kind must report for it.
struct Fault {
  std::string name;
  std::function<void()> thrower;
  std::string kind;  // as exception_kind names it
};

// The runtime_error's text holds kSecret, so tests can check that it shows up nowhere; bad_alloc
// carries no such text.
std::vector<Fault> faults() {
  return {
      {"an exception", [] { throw std::runtime_error("answer: " + std::string(kSecret)); },
       "std::runtime_error"},
      {"no memory", [] { throw std::bad_alloc(); }, "std::bad_alloc"},
  };
}

// Counts the matches, searching again one byte after each hit, so overlapping matches count too.
std::size_t occurrences(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(what); pos != std::string::npos;
       pos = text.find(what, pos + 1)) {
    ++n;
  }
  return n;
}

// Every piece up to the end of the stream, joined; a second pull after the end must end too.
std::string pull_to_end(boost::asio::io_context& io, BodyStream& s) {
  std::string all;
  // Stops after 100 pulls, so a stream that never ends fails the test instead of hanging it.
  for (int pulls = 0; pulls < 100; ++pulls) {
    BodyPiece p = pull(io, s);
    if (p.kind == BodyPiece::Kind::end) {
      EXPECT_EQ(pull(io, s).kind, BodyPiece::Kind::end);
      return all;
    }
    EXPECT_EQ(p.kind, BodyPiece::Kind::data);
    all += p.bytes;
  }
  ADD_FAILURE() << "the stream never ended";
  return all;
}

// A fault inside the conversion (here the random source of a compaction item's id, called
// once message_stop closes the turn) ends the stream with one response.failed after the frames
// already made, releases the upstream at once and is told to the fault sink by itself.
TEST(StreamDriverFaults, ConversionFaultEndsTheStreamAsFailed) {
  // Each fault is thrown from the random source passed as the third argument. The fourth argument
  // collects what the fault sink is told.
  for (const Fault& f : faults()) {
    SCOPED_TRACE(f.name);
    boost::asio::io_context io;
    int reads = 0;
    bool destroyed = false;
    std::deque<BodyPiece> pieces;
    pieces.push_back(BodyPiece::data(kStart));
    pieces.push_back(BodyPiece::data(kTextStart + kDelta + kTextStop + kEndTurn + kStop));
    pieces.push_back(BodyPiece::data(ev(R"({"type":"ping"})")));
    ToolContext ctx;
    ctx.compaction = true;
    std::vector<std::exception_ptr> told;
    auto stream = convert_anthropic_stream(
        std::make_unique<ScriptedUpstream>(std::move(pieces), &reads, &destroyed), std::move(ctx),
        [thrower = f.thrower](unsigned char*, std::size_t) { thrower(); },
        [&told](std::exception_ptr e) { told.push_back(e); });

    std::string all = pull_to_end(io, *stream);
    EXPECT_TRUE(destroyed);
    // There are only two reads: the fault comes while the second piece is converted, so the ping
    // piece is never read.
    EXPECT_EQ(reads, 2);
    // The finished item went out whole before the failure; nothing claims success.
    EXPECT_NE(all.find("event: response.output_item.done"), std::string::npos);
    EXPECT_EQ(occurrences(all, "event: response.failed\n"), 1u);
    EXPECT_EQ(all.find("response.completed"), std::string::npos);
    EXPECT_NE(all.find("\"type\":\"stream_error\""), std::string::npos);
    EXPECT_EQ(all.find(kSecret), std::string::npos);
    EXPECT_TRUE(all.ends_with("\n\n"));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(exception_kind(told[0]), f.kind);
  }
}

// What the upstream throws: a fault ends the stream as failed (told once, also when the reply
// had failed already), while a wait cancelled because the client left is no fault: it leaves
// the stream for the writer that pulled.
TEST(StreamDriverFaults, WhatTheUpstreamThrowsEndsTheStream) {
  struct Case {
    std::string name;
    bool compaction;
    std::string sent;  // before the upstream throws
    std::function<void()> thrower;
    std::string kind;         // of the fault told; empty: it leaves the stream, nothing is told
    std::string failed_with;  // in the one response.failed
  };
  std::vector<Case> cases;
  for (const Fault& f : faults()) {
    // A fault thrown by the upstream's next() after kStart ends with a response.failed whose text
    // contains "could not be converted".
    cases.push_back({f.name, false, kStart, f.thrower, f.kind, "could not be converted"});
  }
  // A compaction turn without text has failed before the upstream throws.
  cases.push_back({"after the reply failed", true, kStart + kEndTurn + kStop,
                   [] { throw std::runtime_error("late"); }, "std::runtime_error",
                   "compaction_summary_empty"});
  // operation_aborted stands for a cancelled wait. It must reach the puller as the same
  // system_error, with nothing told and no response.failed written.
  cases.push_back({"a cancelled wait", false, kStart,
                   [] { throw boost::system::system_error(boost::asio::error::operation_aborted); },
                   "", ""});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context io;
    int reads = 0;
    bool destroyed = false;
    std::deque<BodyPiece> pieces;
    pieces.push_back(BodyPiece::data(c.sent));
    ToolContext ctx;
    ctx.compaction = c.compaction;
    std::vector<std::exception_ptr> told;
    auto stream = convert_anthropic_stream(
        std::make_unique<ScriptedUpstream>(std::move(pieces), &reads, &destroyed, c.thrower),
        std::move(ctx), system_random_bytes(),
        [&told](std::exception_ptr e) { told.push_back(e); });
    std::string first = pull(io, *stream).bytes;
    EXPECT_NE(first.find("event: response.created"), std::string::npos);
    // A cancelled wait comes out of pull itself, so these cases stop once that is checked.
    if (c.kind.empty()) {
      EXPECT_THROW(pull(io, *stream), boost::system::system_error);
      EXPECT_TRUE(told.empty());
      continue;
    }
    // In the compaction case, response.failed was written before the throw. The throw is still
    // told once but adds no second response.failed.
    std::string all = first + pull_to_end(io, *stream);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(occurrences(all, "event: response.failed\n"), 1u);
    EXPECT_NE(all.find(c.failed_with), std::string::npos);
    EXPECT_EQ(all.find(kSecret), std::string::npos);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(exception_kind(told[0]), c.kind);
  }
}

}  // namespace
}  // namespace qiro::bridge
