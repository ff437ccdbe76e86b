/*
 * Builds request content blocks from payload parts: images from data URLs or http(s) addresses,
 * documents from file URLs or embedded data, and tool definitions from catalogue entries. Tool
 * outputs that carry media are also split into text blocks plus image blocks. Results are
 * allocated with the caller's storage pointer, and unconvertible input gives nullopt. A tool
 * output is converted on a scratch copy: its media is pulled into a list behind a placeholder, the
 * remaining parts become text blocks, and the media is appended last as images.
 */
#include "bridge/convert/content_parts.h"

#include "base/text.h"
#include "bridge/convert/canonical_json.h"
#include "bridge/convert/json_ops.h"
#include "bridge/convert/markers.h"
#include "bridge/convert/tool_media.h"

#include <type_traits>

namespace qiro::bridge {
namespace {

struct DataUrl {
  std::string_view media_type;
  std::string_view data;
};

// "data:" + header + "," + data; `rest` is the text after "data:".
std::optional<DataUrl> split_data_url(std::string_view rest) {
  // Without a comma there is no data, so nothing is returned.
  auto comma = rest.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view header = rest.substr(0, comma);
  auto semi = header.find(';');
  // The media type is the header up to its first ';', so "image/png;base64" gives "image/png". The
  // payload itself is passed on without being checked.
  return DataUrl{header.substr(0, semi), rest.substr(comma + 1)};
}

json::object source_block(std::string_view type, json::object source, const json::storage_ptr& sp) {
  // A capacity of 3 leaves room for the "title" that convert_input_file may add.
  json::object block(3, sp);
  block["type"] = type;
  block["source"] = std::move(source);
  return block;
}

json::object url_source(std::string_view url, const json::storage_ptr& sp) {
  json::object s(2, sp);
  s["type"] = "url";
  s["url"] = url;
  return s;
}

json::object base64_source(const DataUrl& d, const json::storage_ptr& sp) {
  json::object s(3, sp);
  s["type"] = "base64";
  s["media_type"] = d.media_type;
  s["data"] = d.data;
  return s;
}

// Accepts three text type names, so text parts of either direction convert alike.
bool is_text_part_type(const json::value& v) {
  auto t = string_member(v, "type");
  return t && (*t == "text" || *t == "input_text" || *t == "output_text");
}

// A text-typed part of a tool output: its text as a block, the error marker as the flag.
void add_text_part(const json::value& part, ToolResultContent& out, const json::storage_ptr& sp) {
  auto text = string_member(part, "text");
  if (!text) return;
  // The error marker becomes the flag and adds no block.
  if (*text == kToolResultErrorMarker) {
    out.is_error = true;
    return;
  }
  out.blocks.emplace_back(text_block(*text, sp));
}

}  // namespace

json::object text_block(std::string_view text, const json::storage_ptr& sp) {
  json::object b(2, sp);
  b["type"] = "text";
  b["text"] = text;
  return b;
}

std::optional<json::object> convert_image_part(const json::value& part, json::storage_ptr sp) {
  const json::value* iu = member(part, "image_url");
  if (iu == nullptr) return std::nullopt;
  // "image_url" may be a bare string or an object with a "url" string.
  auto address = string_view_of(iu);
  if (!address && iu->is_object()) address = string_member(*iu, "url");
  if (!address) return std::nullopt;
  // Schemes here are matched without regard to case, while convert_input_file matches them
  // exactly. Any other scheme gives nothing.
  if (starts_with_ci(*address, "data:")) {
    auto d = split_data_url(address->substr(5));
    if (!d) return std::nullopt;
    return source_block("image", base64_source(*d, sp), sp);
  }
  if (starts_with_ci(*address, "http://") || starts_with_ci(*address, "https://")) {
    return source_block("image", url_source(*address, sp), sp);
  }
  return std::nullopt;
}

std::optional<json::object> convert_input_file(const json::value& part, json::storage_ptr sp) {
  if (!part.is_object()) return std::nullopt;
  auto filename = string_member(part, "filename");
  std::optional<json::object> block;
  auto url = string_member(part, "file_url");
  // An http(s) "file_url" takes precedence; "file_data" is used only otherwise, and a data URL
  // with an empty payload gives no block.
  if (url && (url->starts_with("http://") || url->starts_with("https://"))) {
    block = source_block("document", url_source(*url, sp), sp);
  } else if (auto data = string_member(part, "file_data"); data && data->starts_with("data:")) {
    auto d = split_data_url(data->substr(5));
    if (d && !d->data.empty()) block = source_block("document", base64_source(*d, sp), sp);
  }
  if (block && filename && !filename->empty()) (*block)["title"] = *filename;
  return block;
}

std::optional<ToolResultContent> convert_tool_result_content(const json::value& value,
                                                             json::storage_ptr sp) {
  // The working copy and the media list are scratch: only the blocks reach the output.
  json::monotonic_resource scratch;
  json::storage_ptr tmp(&scratch);
  // The copy lives in a monotonic arena freed on return, so media extraction and binary omission
  // can edit it without touching `value`.
  json::value copy(value, tmp);
  json::array media(tmp);
  json::object placeholder(tmp);
  placeholder["type"] = "input_text";
  placeholder["text"] = kToolMediaPlaceholder;
  json::value placeholder_value(std::move(placeholder));
  // A zero count means no media was found; the caller then converts the value by its usual path.
  if (extract_tool_media(copy, media, placeholder_value, kToolMediaPlaceholder, true, 0) == 0) {
    return std::nullopt;
  }
  omit_large_binary(copy);
  ToolResultContent out{json::array(sp), false};
  // A string output equal to the error marker only sets the flag, and an empty string adds no
  // block.
  if (const auto* s = copy.if_string()) {
    if (*s == kToolResultErrorMarker) {
      out.is_error = true;
    } else if (!s->empty()) {
      out.blocks.emplace_back(text_block(*s, sp));
    }
  } else if (const auto* a = copy.if_array()) {
    for (const auto& e : *a) {
      if (is_text_part_type(e)) {
        add_text_part(e, out, sp);
      } else {
        // Parts that are not text are kept as their canonical JSON text, so every part still
        // reaches the model.
        out.blocks.emplace_back(text_block(canonical_json_string(e), sp));
      }
    }
  } else if (is_text_part_type(copy)) {
    add_text_part(copy, out, sp);
  } else {
    out.blocks.emplace_back(text_block(canonical_json_string(copy), sp));
  }
  // Images follow all text blocks in extraction order; media that convert_image_part rejects is
  // dropped.
  for (const auto& m : media) {
    if (auto block = convert_image_part(m, sp)) out.blocks.emplace_back(std::move(*block));
  }
  return out;
}

namespace {

// `Entry` is `json::value` when the definition is given up to the result, else
// `const json::value`.
template <typename Entry>
std::optional<json::object> tool_definition(Entry& entry, const json::storage_ptr& sp) {
  // A non-const `Entry` moves the schema and description out; a const one copies them.
  constexpr bool taken = !std::is_const_v<Entry>;
  Entry* fn = member(entry, "function");
  if (fn == nullptr || !fn->is_object()) return std::nullopt;
  auto raw_name = string_member(*fn, "name");
  if (!raw_name) return std::nullopt;
  // The name is trimmed of Unicode whitespace, and a blank name gives nothing.
  std::string_view name = trim_unicode(*raw_name);
  if (name.empty()) return std::nullopt;
  json::object schema(sp);
  // Missing, non-object or empty parameters become {"type": "object", "properties": {}}.
  if (Entry* p = member(*fn, "parameters"); p && p->is_object() && !p->get_object().empty()) {
    if constexpr (taken) {
      schema = json::object(std::move(p->get_object()), sp);
    } else {
      schema = json::object(p->get_object(), sp);
    }
  } else {
    schema["type"] = "object";
    schema["properties"] = json::object(sp);
  }
  // Any other or missing "type" is overwritten with "object", keeping the rest of the schema.
  if (!json_type_is(schema, "object")) set_member(schema, "type", "object");
  json::object def(sp);
  def["name"] = name;
  def["input_schema"] = std::move(schema);
  if (Entry* d = member(*fn, "description"); d && d->is_string()) {
    if constexpr (taken) {
      def["description"] = std::move(*d);
    } else {
      def["description"] = *d;
    }
  }
  return def;
}

}  // namespace

std::optional<json::object> convert_tool_definition(const json::value& entry,
                                                    json::storage_ptr sp) {
  return tool_definition(entry, sp);
}

std::optional<json::object> convert_tool_definition_taking(json::value& entry,
                                                           json::storage_ptr sp) {
  return tool_definition(entry, sp);
}

}  // namespace qiro::bridge
