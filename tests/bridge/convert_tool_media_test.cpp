/*
 * Tests how images in tool output are taken out and passed on as separate image parts.
 * extract_tool_media walks a value, collects each image into parts and leaves a placeholder, an
 * object for image objects or kText for a whole string, and returns how many it found.
 * image_part_from_object decides whether an object is an image and builds an "image_url" part from
 * it. omit_large_binary replaces long base64 strings with a note giving their byte count, and
 * is_base64_image_data_url checks a data URL header.
 */
#include "bridge/convert/canonical_json.h"
#include "bridge/convert/markers.h"
#include "bridge/convert/tool_media.h"
#include "convert_test_util.h"

#include <gtest/gtest.h>

namespace qiro::bridge {
namespace {

using qiro::test::compact;
using qiro::test::j;

constexpr std::string_view kText = kToolMediaPlaceholder;

// The result is total bytes long including the 22-byte "data:image/png;base64," prefix, padded
// with 'A'.
std::string png_url(std::size_t total) {
  std::string url = "data:image/png;base64,";
  url.append(total - url.size(), 'A');
  return url;
}

struct Extracted {
  std::size_t count;
  json::value value;
  json::array parts;
};

// kText replaces a string that is itself an image, and the object placeholder replaces an image
// object; omit also lets large base64 text be cut down.
Extracted extract(json::value v, bool omit = true) {
  json::array parts;
  json::value placeholder = j(R"({"type": "input_text", "text": "PH"})");
  std::size_t n = extract_tool_media(v, parts, placeholder, kText, omit, 0);
  return {n, std::move(v), std::move(parts)};
}

TEST(ConvertToolMedia, LargeDataUrlStringIsExtractedTrimmed) {
  std::string url = png_url(10000);
  // A 10000-byte data URL is taken out after trimming its spaces and newline, and the string
  // becomes kText.
  auto r = extract(json::value("  " + url + "\n"));
  EXPECT_EQ(r.count, 1u);
  EXPECT_EQ(r.value, json::value(kText));
  ASSERT_EQ(r.parts.size(), 1u);
  EXPECT_EQ(r.parts[0].at("image_url").at("url"), json::value(url));

  // An 8000-byte data URL is below the size at which strings are taken out, so it stays.
  auto small = extract(json::value(png_url(8000)));
  EXPECT_EQ(small.count, 0u);
  EXPECT_EQ(small.value, json::value(png_url(8000)));
}

// A string holding JSON is parsed: the image object becomes the placeholder, the 20000-byte base64
// text becomes a note, and the text is written back with keys sorted. The image part wraps the
// bare URL in an object and turns detail "original" into "auto".
TEST(ConvertToolMedia, JsonTextWithMediaIsRewrittenCanonically) {
  std::string b64(20000, 'Q');
  std::string text =
      R"({"z": 1, "content": [{"type": "image_url", "image_url": "data:image/png;base64,AA", "detail": "original"}, {"type": "text", "text": ")" +
      b64 + R"("}]})";
  auto r = extract(json::value(text));
  EXPECT_EQ(r.count, 1u);
  EXPECT_EQ(
      r.value.as_string(),
      R"({"content":[{"text":"PH","type":"input_text"},{"text":"[quill-mux: omitted 20000 bytes]","type":"text"}],"z":1})");
  EXPECT_EQ(
      compact(r.parts[0]),
      R"({"type":"image_url","image_url":{"url":"data:image/png;base64,AA","detail":"auto"}})");

  // JSON text with no media keeps its exact spacing and key order, so text is only rewritten when
  // something was found.
  std::string plain = R"({ "b": 1,  "a": "x" })";
  auto untouched = extract(json::value(plain));
  EXPECT_EQ(untouched.count, 0u);
  EXPECT_EQ(untouched.value.as_string(), plain);
}

// A known non-image media type is rejected, and a missing one defaults to image/png; a "data" that
// is already a data URL is used as is. A source "url" wins over "data" and is not trimmed, and
// "detail" is copied. An untyped object counts only with a base64 image data URL, whose scheme may
// be in any case; blank URLs and other or non-string types are rejected.
TEST(ConvertToolMedia, ImagePartFromObject) {
  struct Case {
    const char* object;
    const char* expected;  // empty: not an image
  } cases[] = {
      {R"({"type": "image", "source": {"type": "base64", "media_type": "application/pdf", "data": "AA"}})",
       ""},
      {R"({"type": "image", "source": {"type": "base64", "data": "AA"}})",
       R"({"type":"image_url","image_url":{"url":"data:image/png;base64,AA"}})"},
      {R"({"type": "image", "source": {"mimeType": "IMAGE/JPEG", "data": "AA"}})",
       R"({"type":"image_url","image_url":{"url":"data:IMAGE/JPEG;base64,AA"}})"},
      {R"({"type": "image", "source": {"data": "DATA:image/gif;base64,AA"}})",
       R"({"type":"image_url","image_url":{"url":"DATA:image/gif;base64,AA"}})"},
      {R"({"type": "image", "source": {"url": " https://x/y.png", "data": "AA"}, "detail": "low"})",
       R"({"type":"image_url","image_url":{"url":" https://x/y.png","detail":"low"}})"},
      {R"({"type": "image", "data": "AA", "mimeType": "image/webp"})",
       R"({"type":"image_url","image_url":{"url":"data:image/webp;base64,AA"}})"},
      {R"({"type": "image", "data": "AA", "mime_type": "text/plain"})", ""},
      {R"({"type": "input_image", "image_url": {"url": "https://x", "detail": "original", "k": 1}})",
       R"({"type":"image_url","image_url":{"url":"https://x","detail":"auto","k":1}})"},
      {R"({"type": "image_url", "image_url": "  "})", ""},
      {R"({"image_url": "https://x/y.png"})", ""},
      {R"({"image_url": "Data:image/png;base64,AA"})",
       R"({"type":"image_url","image_url":{"url":"Data:image/png;base64,AA"}})"},
      {R"({"type": 5, "image_url": "data:image/png;base64,AA"})", ""},
      {R"({"type": "input_file", "file_data": "data:image/png;base64,AA"})", ""},
      {R"({"type": "input_audio", "image_url": "data:image/png;base64,AA"})", ""},
  };
  for (const auto& c : cases) {
    auto part = image_part_from_object(j(c.object).as_object());
    if (std::string_view(c.expected).empty()) {
      EXPECT_FALSE(part) << c.object;
    } else {
      ASSERT_TRUE(part) << c.object;
      EXPECT_EQ(compact(*part), c.expected) << c.object;
    }
  }
}

// A member named "content" and array elements are searched, while a member such as "result" is
// not.
TEST(ConvertToolMedia, WhereMediaIsLookedFor) {
  // Under "content" and in arrays: found; under another member: not.
  auto found = extract(
      j(R"({"content": [{"content": {"type": "input_image", "image_url": "https://a"}}]})"));
  EXPECT_EQ(found.count, 1u);
  EXPECT_EQ(compact(found.value), R"({"content":[{"content":{"type":"input_text","text":"PH"}}]})");
  auto hidden = extract(j(R"({"result": {"type": "input_image", "image_url": "https://a"}})"));
  EXPECT_EQ(hidden.count, 0u);

  auto nest = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "[";
    s += R"({"type": "input_image", "image_url": "https://a"})";
    for (int i = 0; i < depth; ++i) s += "]";
    return extract(j(s)).count;
  };
  // An image inside 32 nested arrays is found, and one inside 33 is past the depth bound.
  EXPECT_EQ(nest(32), 1u);
  EXPECT_EQ(nest(33), 0u);
}

TEST(ConvertToolMedia, OmitLargeBinary) {
  std::string b64(20000, 'a');
  std::string broken = b64;
  broken[100] = '\n';
  auto v = j(R"({"a": [")" + b64 + R"(", ")" + std::string(16000, 'a') + R"("], "b": ")" +
             png_url(9000) + R"(", "c": "DATA:)" + std::string(9000, 'x') + R"(", "d": ")" +
             std::string(broken.size(), ' ') + R"("})");
  v.as_object()["e"] = broken;
  // The 20000-byte base64 string is replaced and the 16000-byte one is kept, so the threshold lies
  // between them; data URLs are replaced from 9000 bytes. The "DATA:" string counts all 9005 of
  // its bytes, and a string with a newline inside is not taken as base64 and stays.
  omit_large_binary(v);
  EXPECT_EQ(v.at("a").at(0), "[quill-mux: omitted 20000 bytes]");
  EXPECT_EQ(v.at("a").at(1).as_string().size(), 16000u);
  EXPECT_EQ(v.at("b"), "[quill-mux: omitted 9000 bytes]");
  EXPECT_EQ(v.at("c"), "[quill-mux: omitted 9005 bytes]");
  EXPECT_EQ(v.at("e").as_string(), broken);
}

TEST(ConvertToolMedia, DataUrlHeaderTest) {
  // The check ignores case but needs an "image/" type with a subtype, the ";base64" marker and a
  // comma.
  EXPECT_TRUE(is_base64_image_data_url("DATA:IMAGE/PNG;BASE64,xx"));
  EXPECT_FALSE(is_base64_image_data_url("data:image/png,xx"));
  EXPECT_FALSE(is_base64_image_data_url("data:image/;base64"));
  EXPECT_FALSE(is_base64_image_data_url("data:text/png;base64,xx"));
}

}  // namespace
}  // namespace qiro::bridge
