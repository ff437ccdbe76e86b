#pragma once
// The site's API keys ("tokens"): the record, reading pages of them, the reuse test, the body
// for creating or editing one, and how a key probe's answer is judged.

#include "base/app_error.h"
#include "base/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiro {

inline constexpr std::string_view kLauncherKeyRemark = "Qiro 客户端自动创建，请勿删除！";
inline constexpr std::size_t kTokenPageSize = 100;
// At most this many pages are read (1,000 keys); an account with more gets the first ones.
inline constexpr int kTokenMaxPages = 10;

struct Token {
  std::int64_t id = 0;
  std::string name;
  std::int64_t status = 0;
  std::string group;
  std::int64_t expired_time = 0;
  std::int64_t remain_quota = 0;
  bool unlimited_quota = false;
  std::int64_t used_quota = 0;
  std::int64_t created_time = 0;
  std::int64_t accessed_time = 0;
  std::string key;
  bool model_limits_enabled = false;
  std::string model_limits;
  std::string allow_ips;
  bool cross_group_retry = false;
};

// One item of the token list (object or array form); nothing when it is unreadable, a member
// given twice included.
std::optional<Token> read_token(const json::value& v, const JsonPlace& place = {});

struct TokenPage {
  std::vector<Token> items;
  std::int64_t total = 0;
};
// The `data` of one page; server error when "items" or an item is unreadable.
Result<TokenPage> read_token_page(const json::value& data, const JsonPlace& place = {});
// Whether another page is worth asking for after a page of `page_items` items.
bool token_list_continues(std::size_t page_items, std::size_t read_so_far, std::int64_t total);

bool token_is_restricted(const Token& t);
bool is_launcher_key_name(std::string_view name, std::string_view group);
bool is_reusable_token(const Token* t, std::string_view group, std::int64_t now_secs);
// The best launcher token of a group: reusable, launcher-named; the current name first, then
// the highest id.
const Token* find_launcher_key(const std::vector<Token>& tokens, std::string_view group,
                               std::int64_t now_secs);

// The body of PUT /api/token/ that gives an older launcher key the current name; nothing when the
// token should be left alone.
std::optional<json::object> rename_body(const Token& t);

struct TokenSettings {
  std::string name;
  bool unlimited_quota = false;
  std::int64_t remain_quota = 0;
  std::int64_t expired_time = -1;
  std::string group;
  std::vector<std::string> model_limits;
  std::string allow_ips;
  bool cross_group_retry = false;
};
json::object token_body(const TokenSettings& s);

// The revealed key, trimmed and with the "sk-" prefix; server error when missing.
Result<std::string> token_key_from_data(const json::value& data);

std::optional<std::string> json_id_str(const json::value& v);

struct KeyProbe {
  std::vector<std::string> models;
  std::uint64_t millis = 0;
};
// Judges a probe's status and body (null when the body was not JSON).
Result<KeyProbe> judge_key_probe(int status, const json::value& body, std::uint64_t millis);

}  // namespace qiro
