// Golden streams: upstream Messages event-stream bytes in, the exact Responses frames out. Each
// stream is also fed split at every byte boundary and one byte at a time; the output must not
// change. QIRO_UPDATE_GOLDEN=1 rewrites the expected files.

#include "bridge/convert/tool_context.h"
#include "bridge/stream/stream_driver.h"
#include "bridge/stream/whole_reply.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qiro::bridge {
namespace {

namespace fs = std::filesystem;

// Each folder in here that holds an upstream.sse is one case.
const fs::path kGoldenDir = fs::path(QIRO_TEST_DATA_DIR) / "golden" / "bridge_stream";

using qiro::test::slurp;

// Bytes counting up from 0xA0 make the generated ids the same in every run, so they match the
// expected files.
void fixed_random(unsigned char* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(0xA0 + i);
}

// A case's request.json, if present, sets the tool context. A file that fails to parse fails the
// test, and the case then runs with an empty context.
ToolContext case_context(const fs::path& dir) {
  fs::path request = dir / "request.json";
  if (!fs::exists(request)) return ToolContext{};
  auto body = parse_json(slurp(request));
  EXPECT_TRUE(body.has_value()) << request;
  return body ? build_tool_context(*body) : ToolContext{};
}

std::string join(const SseFrames& frames) {
  std::string out;
  for (const auto& f : frames) out += f;
  return out;
}

// Feeds the chunks and ends the upstream; returns everything written to the client.
std::string convert(const fs::path& dir, const std::vector<std::string_view>& chunks) {
  // Chunks that come after the driver is done are not pushed. After finish, a second finish and a
  // further event must write nothing.
  StreamDriver driver(case_context(dir), fixed_random);
  SseFrames out;
  for (auto chunk : chunks) {
    if (driver.done()) break;
    driver.push(chunk, out);
  }
  driver.finish(out);
  EXPECT_TRUE(driver.ended());
  SseFrames after;
  driver.finish(after);
  driver.push("data: {}\n\n", after);
  EXPECT_TRUE(after.empty()) << "frames after the end";
  return join(out);
}

std::vector<fs::path> golden_cases() {
  std::vector<fs::path> dirs;
  for (const auto& entry : fs::directory_iterator(kGoldenDir)) {
    if (entry.is_directory() && fs::exists(entry.path() / "upstream.sse"))
      dirs.push_back(entry.path());
  }
  // Sorting gives the cases a stable order.
  std::sort(dirs.begin(), dirs.end());
  return dirs;
}

class StreamGolden : public ::testing::TestWithParam<fs::path> {};

TEST_P(StreamGolden, WholeSplitAndBytewiseFeedsGiveTheExpectedFrames) {
  const fs::path dir = GetParam();
  const std::string upstream = slurp(dir / "upstream.sse");
  const std::string whole = convert(dir, {upstream});
  const fs::path expected_path = dir / "expected.sse";
  // With QIRO_UPDATE_GOLDEN set, the expected file is rewritten from this run before the
  // comparison, so that run passes.
  if (std::getenv("QIRO_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(expected_path, std::ios::binary) << whole;
  }
  ASSERT_TRUE(fs::exists(expected_path)) << expected_path;
  EXPECT_EQ(whole, slurp(expected_path));

  std::string_view bytes = upstream;
  // cut runs from 0 up to the size inclusive, so an empty first chunk and an empty second chunk
  // are fed too.
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    std::string split = convert(dir, {bytes.substr(0, cut), bytes.substr(cut)});
    ASSERT_EQ(split, whole) << "split at byte " << cut;
  }
  std::vector<std::string_view> single;
  for (std::size_t i = 0; i < bytes.size(); ++i) single.push_back(bytes.substr(i, 1));
  EXPECT_EQ(convert(dir, single), whole) << "one byte per chunk";
}

// Each case is named after its folder.
INSTANTIATE_TEST_SUITE_P(Cases, StreamGolden, ::testing::ValuesIn(golden_cases()),
                         [](const auto& info) { return info.param.filename().string(); });

// The final "response" of a stream, parsed from its last frame.
json::object final_response(const std::string& frames) {
  // The last data line in the output belongs to the final frame.
  std::size_t data = frames.rfind("\ndata: ");
  auto v = parse_json(std::string_view(frames).substr(data + 7));
  EXPECT_TRUE(v.has_value());
  return v->as_object().at("response").as_object();
}

TEST(StreamGoldenAgreement, WholeReplyMatchesTheStreamsFinalResponse) {
  // For these cases, the reply aggregated from the same bytes and converted in one go must equal
  // the response in the stream's final frame.
  for (const char* name : {"text", "thinking_signature_text", "tool_function", "tool_namespace",
                           "tool_custom", "crlf_framing"}) {
    const fs::path dir = kGoldenDir / name;
    const std::string upstream = slurp(dir / "upstream.sse");
    auto message = aggregate_anthropic_sse(upstream);
    ASSERT_TRUE(std::holds_alternative<json::object>(message)) << name;
    auto whole =
        convert_message_response(json::value(std::get<json::object>(message)), case_context(dir));
    ASSERT_TRUE(std::holds_alternative<json::object>(whole)) << name;
    EXPECT_EQ(json::value(std::get<json::object>(whole)),
              json::value(final_response(convert(dir, {upstream}))))
        << name;
  }
}

}  // namespace
}  // namespace qiro::bridge
