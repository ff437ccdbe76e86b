/*
 * Points Codex's config.toml at the launcher's provider and keeps a baseline of the root keys this
 * overwrites. edit_codex_config first validates the base URL, key, model and catalog path. It then
 * edits the text through TomlDocument, reparses the output and checks that the written values read
 * back. apply_codex_config reads the file, and falls back to rebuilding from an empty text when
 * the existing file cannot be edited. It writes the baseline file when one should be recorded,
 * then hands the edited text to write_codex_config. The baseline is JSON holding schema 1, a save
 * time and the previous root values.
 */
#include "config/codex_edit.h"

#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <array>

namespace qiro {

namespace fs = std::filesystem;

namespace {

const TomlPath kProviders = {"model_providers"};
const TomlPath kQiroTable = {"model_providers", std::string(kProviderId)};
const TomlPath kDesktop = {"desktop"};
const TomlPath kLocale = {"desktop", "localeOverride"};

// Root keys recorded in the baseline, always (null when absent).
constexpr std::array<std::string_view, 7> kBaselineRootKeys = {
    "model_provider",         "profile",           "forced_login_method", "model", "review_model",
    "model_reasoning_effort", "model_catalog_json"};
constexpr std::string_view kBaselineLocaleKey = "desktop.localeOverride";

AppError invalid(std::string_view message) {
  return app_error(code::kInvalidInput, message);
}

// The IPv6 loopback is recognised from the parsed host, so [::1] counts alongside the two named
// hosts.
bool is_loopback_host(const boost::urls::url_view& u, std::string_view host) {
  if (host == "127.0.0.1" || host == "localhost") return true;
  return u.host_type() == boost::urls::host_type::ipv6 && u.host_ipv6_address().is_loopback();
}

// After trimming, a key must start with sk- and be 11 to 203 bytes long, with only ASCII letters,
// digits, underscore and hyphen after the prefix. So sk- plus eight such characters is the
// shortest key accepted.
Result<std::string> check_key(std::string_view raw) {
  std::string_view key = trim_unicode(raw);
  bool ok = key.size() >= 11 && key.size() <= 203 && key.substr(0, 3) == "sk-" &&
            std::all_of(key.begin() + 3, key.end(), [](char c) {
              return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '_' || c == '-';
            });
  if (!ok) return invalid("密钥格式不对。");
  return std::string(key);
}

// After trimming, a model name has 1 to 120 bytes drawn from ASCII letters, digits and ._:/+-, so
// org/model-1.5:beta passes.
Result<std::string> check_model(std::string_view raw) {
  std::string_view model = trim_unicode(raw);
  bool ok =
      !model.empty() && model.size() <= 120 && std::all_of(model.begin(), model.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               std::string_view("._:/+-").find(c) != std::string_view::npos;
      });
  if (!ok) return invalid("模型名称不对。");
  return std::string(model);
}

// A catalog path is optional. When given, it must start with a slash and contain no CR or LF.
Status check_catalog_path(const std::optional<std::string>& path) {
  if (!path) return {};
  if (path->empty() || path->find_first_of("\r\n") != std::string::npos || (*path)[0] != '/')
    return invalid("模型列表文件的位置不对。");
  return {};
}

AppError unrecognised(std::string_view what) {
  return app_error_owned(code::kConfigInvalid,
                         "config.toml 里 " + std::string(what) + " 的写法无法识别，请先修好它。");
}

bool is_table_like(TomlItemKind k) {
  return k == TomlItemKind::Table || k == TomlItemKind::InlineTable;
}

// Turning Chinese on creates the desktop table when it is missing and sets the locale override.
// Turning it off removes the locale only when it is exactly zh-CN, so another locale is kept, and
// then drops desktop if that left it empty.
Status set_chinese(TomlDocument& doc, bool chinese) {
  if (chinese) {
    if (doc.kind(kDesktop) == TomlItemKind::None) doc.insert_table(kDesktop);
    // A desktop key that exists but is not a table, or a locale that cannot be set, is reported as
    // unrecognised and not overwritten.
    if (!is_table_like(doc.kind(kDesktop)) || !doc.set_value(kLocale, toml_quote("zh-CN")))
      return unrecognised("desktop");
    return {};
  }
  if (doc.get_string(kLocale) == "zh-CN") {
    doc.remove(kLocale);
    if (doc.is_empty_table(kDesktop)) doc.remove(kDesktop);
  }
  return {};
}

// Rereads the produced text to confirm that it parses and that the five values the edit set read
// back exactly.
bool check_written(std::string_view text, const std::string& model, const std::string& base_url,
                   const std::string& key) {
  if (toml_syntax_error(text)) return false;
  auto qiro = [](const char* leaf) {
    return TomlPath{"model_providers", std::string(kProviderId), leaf};
  };
  return toml_get_str(text, {"model_provider"}) == kProviderId &&
         toml_get_str(text, {"model"}) == model &&
         toml_get_str(text, qiro("base_url")) == base_url &&
         toml_get_str(text, qiro("wire_api")) == "responses" &&
         toml_get_str(text, qiro("experimental_bearer_token")) == key;
}

// Accepts either an object with schema, saved_at and root, or a three-element array in that order.
// schema must be 1, saved_at an unsigned number and every root value a string or null; any other
// shape discards the whole baseline.
std::optional<Baseline> baseline_from_json(const json::value& v) {
  const json::value* schema = nullptr;
  const json::value* saved_at = nullptr;
  const json::value* root = nullptr;
  if (v.is_object()) {
    const auto& o = v.get_object();
    schema = find_member(o, "schema");
    saved_at = find_member(o, "saved_at");
    root = find_member(o, "root");
  } else if (v.is_array() && v.get_array().size() == 3) {
    const auto& a = v.get_array();
    schema = &a[0];
    saved_at = &a[1];
    root = &a[2];
  }
  if (!schema || !saved_at || !root || !root->is_object()) return std::nullopt;
  auto s = get_u64(*schema);
  auto at = get_u64(*saved_at);
  if (!s || *s != 1 || !at) return std::nullopt;
  Baseline b;
  b.saved_at = *at;
  for (const auto& [k, val] : root->get_object()) {
    if (val.is_null()) {
      b.root[std::string(k)] = std::nullopt;
    } else if (val.is_string()) {
      b.root[std::string(k)] = std::string(val.get_string());
    } else {
      return std::nullopt;
    }
  }
  return b;
}

}  // namespace

Result<std::string> validate_base_url(std::string_view text) {
  std::string_view t = trim_unicode(text);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  constexpr std::string_view kNotUrl = "接口地址不是完整的网址。";
  auto parsed = boost::urls::parse_uri(t);
  if (!parsed) return invalid(kNotUrl);
  const boost::urls::url_view& u = *parsed;
  std::string scheme = to_lower_ascii(u.scheme());
  std::string host = to_lower_ascii(std::string(u.encoded_host()));
  if (!u.has_authority() || host.empty() || (scheme != "https" && scheme != "http"))
    return invalid(kNotUrl);
  std::string_view port = u.port();
  // A port longer than five digits is refused before stoul converts it.
  if (u.has_port() && !port.empty() && (port.size() > 5 || std::stoul(std::string(port)) > 65535)) {
    return invalid(kNotUrl);
  }
  if (u.has_userinfo() || u.has_query() || u.has_fragment())
    return invalid("接口地址里不能带账号、密码或参数。");
  if (scheme == "http" && !is_loopback_host(u, host)) return invalid("接口地址必须使用 https。");
  std::string path(u.encoded_path());
  while (!path.empty() && path.back() == '/') path.pop_back();
  // Any path must end in /v1, so /api/v1 is kept and /api is refused.
  if (path.empty()) path = "/v1";
  if (path.size() < 3 || path.compare(path.size() - 3, 3, "/v1") != 0)
    return invalid("接口地址应以 /v1 结尾。");
  std::string out = scheme + "://" + host;
  if (!port.empty()) {
    unsigned long number = std::stoul(std::string(port));
    unsigned long default_port = scheme == "https" ? 443 : 80;
    if (number != default_port) out += ":" + std::to_string(number);
  }
  return out + path;
}

Result<std::string> edit_codex_config(std::string_view text, const CodexConfigInput& input) {
  QIRO_ASSIGN(std::string base_url, validate_base_url(input.base_url));
  QIRO_ASSIGN(std::string key, check_key(input.key));
  QIRO_ASSIGN(std::string model, check_model(input.model));
  QIRO_TRY(check_catalog_path(input.catalog_path));
  QIRO_ASSIGN(TomlDocument doc, parse_codex_config(text));

  // Both keys are among those the baseline records, so apply_codex_config can save their old
  // values before this removes them. The model is also set as the review model.
  doc.remove({"profile"});
  doc.remove({"forced_login_method"});
  bool set = doc.set_value({"model_provider"}, toml_quote(kProviderId)) &&
             doc.set_value({"model"}, toml_quote(model)) &&
             doc.set_value({"review_model"}, toml_quote(model)) &&
             doc.set_value({"model_reasoning_effort"}, toml_quote(enum_word(input.effort)));
  // model_catalog_json is set only when a catalog path was given; otherwise any existing value is
  // left as it is.
  if (set && input.catalog_path)
    set = doc.set_value({"model_catalog_json"}, toml_quote(*input.catalog_path));
  constexpr std::string_view kRejected = "生成的配置没有通过校验，已放弃写入。";
  if (!set) return app_error(code::kConfigInvalid, kRejected);

  // A model_providers key that exists but is neither a table nor an inline table is refused rather
  // than replaced.
  TomlItemKind providers = doc.kind(kProviders);
  if (providers != TomlItemKind::None && !is_table_like(providers))
    return unrecognised("model_providers");
  // Our provider table gets these five entries; requires_openai_auth is a bare boolean and the
  // rest are quoted strings.
  bool inserted = doc.replace_table(kQiroTable, {{"name", toml_quote("Qiro")},
                                                 {"base_url", toml_quote(base_url)},
                                                 {"wire_api", toml_quote("responses")},
                                                 {"requires_openai_auth", "false"},
                                                 {"experimental_bearer_token", toml_quote(key)}});
  if (!inserted) return unrecognised("model_providers");
  QIRO_TRY(set_chinese(doc, input.chinese));

  // Checking the serialised output means a document edit that went wrong answers config_invalid
  // instead of giving text to write.
  std::string out = doc.to_string();
  if (!check_written(out, model, base_url, key)) return app_error(code::kConfigInvalid, kRejected);
  return out;
}

// Records each baseline root key as its raw value text when it is a value or an inline table, and
// as null otherwise. The desktop locale is added only when desktop is table-like and the locale
// has text.
std::map<std::string, std::optional<std::string>> baseline_root(const TomlDocument& doc) {
  std::map<std::string, std::optional<std::string>> root;
  for (auto key : kBaselineRootKeys) {
    TomlPath path{std::string(key)};
    root[std::string(key)] =
        doc.kind(path) == TomlItemKind::Value || doc.kind(path) == TomlItemKind::InlineTable
            ? doc.value_text(path)
            : std::nullopt;
  }
  if (is_table_like(doc.kind(kDesktop))) {
    if (auto locale = doc.value_text(kLocale)) root[std::string(kBaselineLocaleKey)] = *locale;
  }
  return root;
}

// A read error, a parse error or a malformed baseline all read as no baseline, which makes
// apply_codex_config write a fresh one.
std::optional<Baseline> read_baseline(const fs::path& app_home) {
  auto bytes = read_file_if_exists(app_home / kBaselineFile);
  if (!bytes.ok() || !bytes.value()) return std::nullopt;
  auto v = parse_json(*bytes.value());
  if (!v) return std::nullopt;
  return baseline_from_json(*v);
}

// Always written in object form; null marks a key that was absent.
std::string write_baseline(const Baseline& b) {
  json::object root;
  for (const auto& [k, v] : b.root) {
    if (v) {
      root[k] = *v;
    } else {
      root[k] = nullptr;
    }
  }
  json::object o;
  o["schema"] = b.schema;
  o["saved_at"] = b.saved_at;
  o["root"] = std::move(root);
  return to_pretty_json(o);
}

Result<ConfigWriteOutcome> apply_codex_config(const Paths& paths, const CodexConfigInput& input,
                                              const WriteHooks& hooks) {
  QIRO_TRY(guard_codex_home(paths));
  QIRO_ASSIGN(ConfigText read, read_config_text(paths.codex_home / kConfigFileName));
  auto edited = edit_codex_config(read.text, input);
  bool rebuilt_broken = false;
  if (!edited.ok()) {
    // Only a config_invalid error on a file that exists leads to a rebuild. Invalid input, or an
    // error on a missing file, is answered as it is.
    if (edited.error().code != code::kConfigInvalid || !read.previous) return edited.error();
    // A file the launcher cannot edit is backed up and replaced by one holding only its keys.
    edited = edit_codex_config("", input);
    if (!edited.ok()) return edited.error();
    // The read state is reset to an empty text marked as converted, so the summary and baseline
    // below see no old keys.
    read.text.clear();
    read.bom = false;
    read.crlf = false;
    read.rebuild = true;
    rebuilt_broken = true;
  }
  CodexConfigSummary summary = summarize_codex_config(read.text);
  // An existing baseline stays while the file is still ours, and also when a broken file is
  // rebuilt: the empty rebuild has nothing worth recording over the values saved earlier.
  bool keep_baseline = (summary.ours || rebuilt_broken) && read_baseline(paths.app_home);
  if (!keep_baseline) {
    QIRO_ASSIGN(TomlDocument doc, parse_codex_config(read.text));
    Baseline b;
    b.saved_at = now_secs();
    // A config that was already ours records no root values. A rebuilt broken file with no earlier
    // baseline is not ours here, and records the empty document's nulls.
    if (!summary.ours) b.root = baseline_root(doc);
    QIRO_TRY(ensure_private_dir(paths.app_home));
    // The baseline is written before the config, so a failed baseline write leaves config.toml
    // untouched.
    QIRO_TRY(write_guarded(paths, paths.app_home / kBaselineFile, write_baseline(b)));
  }
  // read.previous still holds the original file's bytes, even after a rebuild.
  return write_codex_config(paths, read, edited.value(), "apply", hooks);
}

}  // namespace qiro
