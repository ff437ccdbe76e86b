/*
 * Finds images in tool output values and moves them into a parts array as image_url parts, leaving
 * a placeholder where each one was. extract_tool_media walks the value: an object that
 * image_part_from_object accepts is replaced by a copy of the placeholder object, any other object
 * is searched only through its "content", arrays are searched element by element, and strings are
 * either taken as large base64 image data URLs or parsed as embedded JSON and searched again.
 * Depth counts every level, including those inside parsed JSON text, up to kMaxMediaDepth.
 * omit_large_binary is a separate pass that shortens long data URLs and long base64 text.
 */
#include "bridge/convert/tool_media.h"

#include "base/text.h"
#include "bridge/convert/canonical_json.h"
#include "bridge/convert/json_ops.h"

namespace qiro::bridge {
namespace {

// The prefix check ignores case, so "IMAGE/PNG" counts as an image type.
bool is_image_media_type(std::string_view s) {
  return starts_with_ci(s, "image/");
}

// False for null, for a non-string value, and for a string that is_blank rejects.
bool non_blank_string(const json::value* v) {
  auto s = string_view_of(v);
  return s && !is_blank(*s);
}

// V of an image block that carries a "source" (or its own "data" and "mimeType").
std::optional<json::object> image_block_url(const json::object& obj, const json::storage_ptr& sp) {
  // The first of media_type, mime_type and mimeType present in source is used, even if it is not a
  // string. A source whose type is a non-image string is rejected outright, while a missing or
  // non-string type lets the block through.
  if (const auto* src = obj.if_contains("source"); src && src->is_object()) {
    const json::value* mt = nullptr;
    for (auto key : {"media_type", "mime_type", "mimeType"}) {
      if ((mt = member(*src, key)) != nullptr) break;
    }
    auto media_type = string_view_of(mt);
    if (media_type && !is_image_media_type(*media_type)) return std::nullopt;
    // A non-blank url wins over any data in the same source.
    if (const auto* url = member(*src, "url"); non_blank_string(url)) {
      json::object v(sp);
      v["url"] = *url;
      return v;
    }
    // Data that already starts with data:image/ is kept as it is. Bare data is wrapped, with
    // image/png when no string media type was found: data "AAA" with no type gives
    // "data:image/png;base64,AAA".
    if (auto data = string_member(*src, "data"); data && !data->empty()) {
      std::string url;
      if (starts_with_ci(*data, "data:image/")) {
        url = std::string(*data);
      } else {
        url = "data:";
        url += media_type ? *media_type : "image/png";
        url += ";base64,";
        url += *data;
      }
      json::object v(sp);
      v["url"] = url;
      return v;
    }
  }
  // Reached when there is no object source, or when the source gave neither a url nor data. The
  // block's own data then needs an explicit image mimeType (checked before mime_type), and unlike
  // the source path there is no default type.
  auto data = string_view_of(obj.if_contains("data"));
  if (!data || data->empty()) return std::nullopt;
  const json::value* mime = obj.if_contains("mimeType");
  if (mime == nullptr) mime = obj.if_contains("mime_type");
  auto mime_type = string_view_of(mime);
  if (!mime_type || !is_image_media_type(*mime_type)) return std::nullopt;
  std::string url = "data:";
  url.append(*mime_type).append(";base64,").append(*data);
  json::object v(sp);
  v["url"] = url;
  return v;
}

// image_url may be a plain string URL or an object with a non-blank url. The object is copied
// whole, so keys beside url, such as detail, come along.
std::optional<json::object> image_url_form(const json::object& obj, const json::storage_ptr& sp) {
  const json::value* iu = obj.if_contains("image_url");
  if (iu == nullptr) return std::nullopt;
  if (auto s = string_view_of(iu)) {
    if (is_blank(*s)) return std::nullopt;
    json::object v(sp);
    v["url"] = *s;
    return v;
  }
  if (iu->is_object() && non_blank_string(member(*iu, "url"))) {
    return json::object(iu->get_object(), sp);
  }
  return std::nullopt;
}

// Returns the number of images found, and rewrites value only when that number is non-zero.
std::size_t extract_from_string(json::value& value, json::array& parts,
                                const json::value& placeholder_object,
                                std::string_view placeholder_text, bool omit, std::size_t depth) {
  std::string_view s(value.get_string());
  std::string_view t = trim_unicode(s);
  // A trimmed string longer than kLargeMediaBytes that is a base64 image data URL becomes one
  // part, and the string turns into placeholder_text. Shorter data URLs stay as text.
  if (t.size() > kLargeMediaBytes && is_base64_image_data_url(t)) {
    json::object url(parts.storage());
    url["url"] = t;
    json::object part(parts.storage());
    part["type"] = "image_url";
    part["image_url"] = std::move(url);
    parts.emplace_back(std::move(part));
    value = json::string(placeholder_text, value.storage());
    return 1;
  }
  if (t.empty()) return 0;
  // Only text that can start a JSON value is worth a parse attempt.
  char c = t.front();
  bool may_be_json = c == '{' || c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') ||
                     c == 't' || c == 'f' || c == 'n';
  if (!may_be_json) return 0;
  // The parse lives in a local monotonic resource, freed on return. Only the rewritten text is
  // copied into the storage of value.
  json::monotonic_resource scratch;
  auto parsed = parse_embedded_json(t, json::storage_ptr(&scratch));
  if (!parsed) return 0;
  // The depth + 1 keeps JSON nested inside strings counting towards kMaxMediaDepth.
  std::size_t found =
      extract_tool_media(*parsed, parts, placeholder_object, placeholder_text, omit, depth + 1);
  // Text that held no media stays exactly as it was. Only text that did is replaced by its
  // canonical rewrite, after the optional omission pass.
  if (found == 0) return 0;
  if (omit) omit_large_binary(*parsed);
  std::string text;
  write_canonical_json(*parsed, text);
  value = json::string(text, value.storage());
  return found;
}

// Strings at kMaxJsonWalkDepth levels or deeper are left as they are, without any error.
void omit_at(json::value& value, std::size_t depth) {
  if (depth >= kMaxJsonWalkDepth) return;
  if (auto* a = value.if_array()) {
    for (auto& e : *a) omit_at(e, depth + 1);
  } else if (auto* o = value.if_object()) {
    for (auto& kv : *o) omit_at(kv.value(), depth + 1);
  } else if (auto* s = value.if_string()) {
    std::string_view t = trim_unicode(std::string_view(*s));
    // Only strings whose trimmed length exceeds kLargeMediaBytes are candidates. Any data: URL is
    // then replaced, as is text over kLargeBase64Bytes made only of standard base64 characters;
    // whitespace or '-' and '_' keep it.
    if (t.size() <= kLargeMediaBytes) return;
    bool replace = starts_with_ci(t, "data:");
    if (!replace && t.size() > kLargeBase64Bytes) {
      replace = true;
      for (char c : t) {
        bool b64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '+' || c == '/' || c == '=';
        if (!b64) {
          replace = false;
          break;
        }
      }
    }
    // The marker reports the size of the untrimmed original string.
    if (replace) {
      *s = "[quill-mux: omitted " + std::to_string(s->size()) + " bytes]";
    }
  }
}

}  // namespace

// Only the header before the first comma is checked, lower-cased: it must start with data:image/
// and end with ;base64. So "DATA:IMAGE/PNG;BASE64,xyz" passes and "data:image/png,xyz" does not.
bool is_base64_image_data_url(std::string_view s) {
  auto comma = s.find(',');
  if (comma == std::string_view::npos) return false;
  std::string header = to_lower_ascii(s.substr(0, comma));
  return header.size() > 10 && header.starts_with("data:image/") && header.ends_with(";base64");
}

// A string type selects the form: "image" reads source and data blocks, while "image_url" and
// "input_image" read the image_url member. Any other type, or a non-string type, is not an image.
// Without a type, only an image_url whose url starts with data: counts, so plain objects that
// carry a link stay as they are.
std::optional<json::object> image_part_from_object(const json::object& obj, json::storage_ptr sp) {
  std::optional<json::object> v;
  const json::value* type = obj.if_contains("type");
  if (type != nullptr) {
    auto t = string_view_of(type);
    if (!t) return std::nullopt;
    if (*t == "image") {
      v = image_block_url(obj, sp);
    } else if (*t == "image_url" || *t == "input_image") {
      v = image_url_form(obj, sp);
    } else {
      return std::nullopt;
    }
  } else {
    v = image_url_form(obj, sp);
    if (v) {
      auto url = string_member(*v, "url");
      if (!url || !starts_with_ci(*url, "data:")) return std::nullopt;
    }
  }
  if (!v) return std::nullopt;
  // A detail beside image_url fills in when the URL object has none, and "original" is turned into
  // "auto".
  if (!v->contains("detail")) {
    if (const auto* d = obj.if_contains("detail")) (*v)["detail"] = *d;
  }
  if (auto d = string_member(*v, "detail"); d && *d == "original") (*v)["detail"] = "auto";
  json::object part(sp);
  part["type"] = "image_url";
  part["image_url"] = std::move(*v);
  return part;
}

// Objects are tested as images first. A non-image object is searched only through its content
// member, and its other keys are never looked at.
std::size_t extract_tool_media(json::value& value, json::array& parts,
                               const json::value& placeholder_object,
                               std::string_view placeholder_text, bool omit, std::size_t depth) {
  if (depth >= kMaxMediaDepth) return 0;
  if (auto* o = value.if_object()) {
    if (auto part = image_part_from_object(*o, parts.storage())) {
      parts.emplace_back(std::move(*part));
      value = json::value(placeholder_object, value.storage());
      return 1;
    }
    if (auto* content = o->if_contains("content")) {
      return extract_tool_media(*content, parts, placeholder_object, placeholder_text, omit,
                                depth + 1);
    }
    return 0;
  }
  if (auto* a = value.if_array()) {
    std::size_t n = 0;
    for (auto& e : *a) {
      n += extract_tool_media(e, parts, placeholder_object, placeholder_text, omit, depth + 1);
    }
    return n;
  }
  if (value.is_string()) {
    return extract_from_string(value, parts, placeholder_object, placeholder_text, omit, depth);
  }
  return 0;
}

// The walk starts at depth 0, whatever depth extract_tool_media had reached.
void omit_large_binary(json::value& value) {
  omit_at(value, 0);
}

}  // namespace qiro::bridge
