/*
 * Tests the conversion of single request parts into upstream content blocks. Image parts become
 * image blocks and file parts become document blocks. Tool result content that carries media
 * becomes text blocks followed by image blocks, and function entries become tool definitions.
 * Every table case goes through expect_converts, where an empty expected string means the
 * converter must return nothing.
 */
#include "bridge/convert/content_parts.h"
#include "bridge/convert/markers.h"
#include "convert_test_util.h"

#include <gtest/gtest.h>

namespace qiro::bridge {
namespace {

using qiro::test::compact;
using qiro::test::j;

void expect_converts(std::optional<json::object> got, std::string_view expected,
                     const char* input) {
  // ASSERT stops the case before *got is read when the converter gave nothing.
  if (expected.empty()) {
    EXPECT_FALSE(got) << input;
  } else {
    ASSERT_TRUE(got) << input;
    EXPECT_EQ(compact(*got), expected) << input;
  }
}

// Schemes match without regard to case. The URL may be a plain string or an object's url field. A
// data URL without ;base64 is still taken as base64. Everything after the first comma is the data,
// even an empty one, but a data URL with no comma gives nothing. Other schemes, relative paths, a
// non-string url and a missing image_url also give nothing.
TEST(ConvertContentParts, ImageParts) {
  struct Case {
    const char* part;
    const char* expected;
  } cases[] = {
      {R"({"type": "input_image", "image_url": {"url": "HTTPS://x/a.png"}})",
       R"({"type":"image","source":{"type":"url","url":"HTTPS://x/a.png"}})"},
      {R"({"image_url": "http://x"})",
       R"({"type":"image","source":{"type":"url","url":"http://x"}})"},
      {R"({"image_url": "data:image/png,AAAA"})",
       R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"AAAA"}})"},
      {R"({"image_url": "Data:image/jpeg;base64,AB,C"})",
       R"({"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"AB,C"}})"},
      {R"({"image_url": "data:image/png;base64,"})",
       R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":""}})"},
      {R"({"image_url": "data:image/png;base64"})", ""},
      {R"({"image_url": "ftp://x/a.png"})", ""},
      {R"({"image_url": "./a.png"})", ""},
      {R"({"image_url": {"url": 5}})", ""},
      {R"({"url": "https://x"})", ""},
  };
  for (const auto& c : cases) expect_converts(convert_image_part(j(c.part)), c.expected, c.part);
}

// An https file_url wins over file_data, and a non-empty filename becomes the title. Here schemes
// are matched by case: HTTPS falls through to file_data, and DATA: gives nothing. Unlike images,
// empty base64 data gives nothing.
TEST(ConvertContentParts, FileParts) {
  struct Case {
    const char* part;
    const char* expected;
  } cases[] = {
      {R"({"type": "input_file", "file_url": "https://x/a.pdf", "file_data": "data:application/pdf;base64,AA", "filename": "a.pdf"})",
       R"({"type":"document","source":{"type":"url","url":"https://x/a.pdf"},"title":"a.pdf"})"},
      {R"({"file_url": "HTTPS://x/a.pdf", "file_data": "data:application/pdf;base64,AA", "filename": ""})",
       R"({"type":"document","source":{"type":"base64","media_type":"application/pdf","data":"AA"}})"},
      {R"({"file_data": "DATA:application/pdf;base64,AA"})", ""},
      {R"({"file_data": "data:application/pdf;base64,"})", ""},
      {R"({"file_data": "data:application/pdf"})", ""},
      {R"({"file_url": "file:///etc/passwd"})", ""},
      {R"("https://x/a.pdf")", ""},
  };
  for (const auto& c : cases) expect_converts(convert_input_file(j(c.part)), c.expected, c.part);
}

// Content without any media part converts to nothing.
TEST(ConvertContentParts, ToolResultWithoutMediaGivesNothing) {
  EXPECT_FALSE(convert_tool_result_content(j(R"("plain output")")));
  EXPECT_FALSE(convert_tool_result_content(j(R"([{"type": "input_text", "text": "x"}])")));
  EXPECT_FALSE(convert_tool_result_content(j("12")));
}

// A single media object counts as the whole result: a placeholder text block is followed by the
// image.
TEST(ConvertContentParts, ToolResultMediaBecomesImageBlocks) {
  auto whole =
      convert_tool_result_content(j(R"({"type": "input_image", "image_url": "https://x/s.png"})"));
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->is_error);
  EXPECT_EQ(compact(whole->blocks),
            R"([{"type":"text","text":"[quill-mux: tool result media attached as native media]"},)"
            R"({"type":"image","source":{"type":"url","url":"https://x/s.png"}}])");

  auto mixed = convert_tool_result_content(j(R"([
    {"type": "output_text", "text": "shot:"},
    {"type": "input_image", "image_url": "data:image/png;base64,AA"},
    {"type": "input_text", "text": "[quill-mux:tool-result-error]"},
    {"type": "text", "text": ""},
    {"type": "text", "text": 3},
    {"type": "input_image", "image_url": "gopher://x"},
    {"type": "input_file", "file_id": "f"}
  ])"));
  ASSERT_TRUE(mixed);
  // The error marker text is dropped and sets is_error. The unconvertible file part is kept as its
  // JSON text, and images come after all the text blocks.
  EXPECT_TRUE(mixed->is_error);
  EXPECT_EQ(compact(mixed->blocks),
            R"([{"type":"text","text":"shot:"},)"
            R"({"type":"text","text":"[quill-mux: tool result media attached as native media]"},)"
            R"({"type":"text","text":""},)"
            R"({"type":"text","text":"[quill-mux: tool result media attached as native media]"},)"
            R"({"type":"text","text":"{\"file_id\":\"f\",\"type\":\"input_file\"}"},)"
            R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"AA"}}])");
}

// The name is trimmed, and a blank or non-string name or a non-object function gives nothing.
// strict and a non-string description are dropped. Missing parameters become an empty object
// schema, a schema without a type gets type object added at the end, and a type of array is
// overwritten with object in place.
TEST(ConvertContentParts, ToolDefinitions) {
  struct Case {
    const char* entry;
    const char* expected;
  } cases[] = {
      {R"({"type": "function", "function": {"name": " run ", "parameters": {}, "strict": true, "description": "d"}})",
       R"({"name":"run","input_schema":{"type":"object","properties":{}},"description":"d"})"},
      {R"({"function": {"name": "run"}})",
       R"({"name":"run","input_schema":{"type":"object","properties":{}}})"},
      {R"({"function": {"name": "run", "parameters": {"properties": {"a": {}}}, "description": 5}})",
       R"({"name":"run","input_schema":{"properties":{"a":{}},"type":"object"}})"},
      {R"({"function": {"name": "run", "parameters": {"type": "array", "items": {}}}})",
       R"({"name":"run","input_schema":{"type":"object","items":{}}})"},
      {R"({"function": {"name": "  "}})", ""},
      {R"({"function": {"name": 1}})", ""},
      {R"({"function": 5})", ""},
  };
  for (const auto& c : cases) {
    expect_converts(convert_tool_definition(j(c.entry)), c.expected, c.entry);
  }
}

}  // namespace
}  // namespace qiro::bridge
