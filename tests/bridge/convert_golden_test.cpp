// Golden requests: each tests/golden/bridge_request/<name>.request.json is converted exactly as
// the bridge handler does (catalogue, conversion, schema repair, cache breakpoints) and compared
// byte for byte with <name>.messages.json (compact JSON and a line feed) or, for a refused
// request, <name>.error.txt. QIRO_UPDATE_GOLDEN=1 rewrites the expected files.

#include "base/json.h"
#include "bridge/convert/request_conversion.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qiro::bridge {
namespace {

namespace fs = std::filesystem;

const fs::path kDir = fs::path(QIRO_TEST_DATA_DIR) / "golden" / "bridge_request";

using qiro::test::slurp;

void write_all(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// The finished request, or the text of the error; the same for every road.
std::string finished(Result<json::object, ProxyError> converted) {
  if (!converted.ok()) return converted.error().to_string() + "\n";
  finish_messages_request(converted.value());
  return json::serialize(converted.value()) + "\n";
}

// What the handler sends upstream, or the text of its 400 reply's error.
std::pair<std::string, bool> run(const std::string& body_text) {
  auto body = parse_json(body_text);
  if (!body || !body->is_object()) return {"unreadable request fixture", false};
  const auto& obj = body->get_object();
  ToolContext ctx = build_tool_context(obj);
  bool stream = member_bool(obj, "stream").value_or(false);
  auto converted = convert_responses_request(obj, ctx, stream);
  const bool ok = converted.ok();
  std::string text = finished(std::move(converted));
  // The zero-copy road, which takes the body's texts and the definitions over, must give the
  // same bytes: with the body in an arena of its own, and as the handler runs it, the body on
  // the heap and its tools given up to the catalogue.
  json::object owned(obj, make_request_storage());
  EXPECT_EQ(finished(convert_responses_request(std::move(owned), ctx, stream)), text);
  json::object given(obj, json::storage_ptr());
  ToolContext given_ctx = build_tool_context_taking(given);
  EXPECT_EQ(finished(convert_responses_request(std::move(given), given_ctx, stream)), text);
  return {text, ok};
}

std::vector<std::string> fixture_names() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(kDir)) {
    std::string f = e.path().filename().string();
    const std::string suffix = ".request.json";
    if (f.size() > suffix.size() && f.ends_with(suffix)) {
      names.push_back(f.substr(0, f.size() - suffix.size()));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ConvertGolden, RequestsConvertExactly) {
  bool update = std::getenv("QIRO_UPDATE_GOLDEN") != nullptr;
  auto names = fixture_names();
  ASSERT_GE(names.size(), 8u);
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    auto [text, ok] = run(slurp(kDir / (name + ".request.json")));
    fs::path expected = kDir / (name + (ok ? ".messages.json" : ".error.txt"));
    if (update) write_all(expected, text);
    ASSERT_TRUE(fs::exists(expected)) << "missing " << expected;
    EXPECT_EQ(text, slurp(expected));
  }
}

}  // namespace
}  // namespace qiro::bridge
