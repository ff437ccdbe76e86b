/*
 * Keeps the fake site's API keys in one mutex-guarded State. Every route and every FakeTokens
 * method reaches that State through a shared_ptr copy. The constructor registers the list, create
 * and update routes and the /v1/models probe once. Each key that add or a POST creates then gets
 * its own key-fetch and delete routes. The test controls are one-shot or counting fields that the
 * routes read and consume, and the counters record how often each route ran.
 */
#include "fakes/fake_tokens.h"

#include "base/json.h"
#include "base/text.h"

#include <map>
#include <mutex>
#include <string_view>
#include <vector>

namespace qiro::test {

// Everything the routes read and change; each access holds mu. next_id starts at 100, so ids that
// add or POST assign run 100, 101, … unless a test gives its own.
struct FakeTokens::State {
  std::mutex mu;
  std::vector<Token> tokens;
  std::map<std::string, std::vector<std::string>> models;
  std::int64_t next_id = 100;
  std::optional<std::string> refusal;
  int refuse_at = 0;  // counts down; the create that brings it to 0 fails
  std::string refuse_at_message;
  int deletes = 0;
  bool hide_created = false;
  std::vector<std::int64_t> hidden;
  int reject_probes = 0;
  int creates = 0;
  int renames = 0;
  int key_fetches = 0;
  int probes = 0;
  // Set by the constructor and used to register each new key's own routes after construction.
  FakeSite* site = nullptr;
};

void add_key_route(const std::shared_ptr<FakeTokens::State>& state, std::int64_t id);
void add_delete_route(const std::shared_ptr<FakeTokens::State>& state, std::int64_t id);

namespace {

// As the site lists a key: its first and last four characters (not bytes: a test key may hold
// more than ASCII) around a run of "*".
std::string masked(std::string_view key) {
  // starts[k] is the byte offset where the k-th character begins. The loop steps by utf8_char_len
  // of each lead byte.
  std::vector<std::size_t> starts;  // where each character begins
  for (std::size_t i = 0; i < key.size(); i += utf8_char_len(key[i])) starts.push_back(i);
  // head(n) gives the key's first n characters, or the whole key when it has n or fewer.
  const auto head = [&](std::size_t chars) {
    return std::string(key.substr(0, chars < starts.size() ? starts[chars] : key.size()));
  };
  // Keys under eight characters show only their first two characters, so "key100" lists as
  // "ke**********".
  if (starts.size() < 8) return head(2) + "**********";
  // With eight or more characters, "created101" lists as "crea**********d101". The run of stars is
  // ten long whatever the key's length.
  return head(4) + "**********" + std::string(key.substr(starts[starts.size() - 4]));
}

// The list never carries the full key; only POST /api/token/{id}/key returns it.
json::object token_json(const FakeTokens::Token& t) {
  return json::object{{"id", t.id},
                      {"name", t.name},
                      {"status", t.status},
                      {"group", t.group},
                      {"expired_time", t.expired_time},
                      {"remain_quota", t.remain_quota},
                      {"unlimited_quota", t.unlimited_quota},
                      {"model_limits_enabled", t.model_limits_enabled},
                      {"model_limits", t.model_limits},
                      {"allow_ips", t.allow_ips},
                      {"cross_group_retry", t.cross_group_retry},
                      {"used_quota", t.used_quota},
                      {"created_time", t.created_time},
                      {"accessed_time", t.accessed_time},
                      {"key", masked(t.key)}};
}

// Applies the members a full PUT carries.
void apply_update(FakeTokens::Token& t, const json::object& o) {
  // A member that yields no value keeps the token's current value. status, key, used_quota and the
  // times are never touched here.
  t.name = member_string(o, "name").value_or(t.name);
  t.group = member_string(o, "group").value_or(t.group);
  t.expired_time = member_i64(o, "expired_time").value_or(t.expired_time);
  t.remain_quota = member_i64(o, "remain_quota").value_or(t.remain_quota);
  t.unlimited_quota = member_bool(o, "unlimited_quota").value_or(t.unlimited_quota);
  t.model_limits_enabled = member_bool(o, "model_limits_enabled").value_or(t.model_limits_enabled);
  t.model_limits = member_string(o, "model_limits").value_or(t.model_limits);
  t.allow_ips = member_string(o, "allow_ips").value_or(t.allow_ips);
  t.cross_group_retry = member_bool(o, "cross_group_retry").value_or(t.cross_group_retry);
}

// The page of `items` that "p" and "size" ask for; all of them when they are absent.
json::array page_of(json::array items, const RecordedRequest& r) {
  auto p = r.query_param("p");
  auto size = r.query_param("size");
  if (!p || !size) return items;
  const std::size_t page = std::stoul(*p);
  const std::size_t n = std::stoul(*size);
  json::array out;
  // p = 2 and size = 10 select indexes 10 through 19, cut off at the end of items. A page past the
  // end is empty.
  for (std::size_t i = (page - 1) * n; i < items.size() && i < page * n; ++i) {
    out.push_back(items[i]);
  }
  return out;
}

}  // namespace

// One fixed path per id; it is registered once, when the key is created or added.
void add_key_route(const std::shared_ptr<FakeTokens::State>& self, std::int64_t id) {
  self->site->authed_route("POST", "/api/token/" + std::to_string(id) + "/key",
                           [self, id](FakeSite::User&, const RecordedRequest&) {
                             std::lock_guard lock(self->mu);
                             ++self->key_fetches;
                             for (const auto& t : self->tokens) {
                               if (t.id == id) return FakeSite::ok(json::object{{"key", t.key}});
                             }
                             // A removed or deleted key's route stays registered, but the loop
                             // finds nothing and the route answers this failure.
                             return FakeSite::fail("令牌不存在");
                           });
}

void add_delete_route(const std::shared_ptr<FakeTokens::State>& self, std::int64_t id) {
  self->site->authed_route("DELETE", "/api/token/" + std::to_string(id),
                           [self, id](FakeSite::User&, const RecordedRequest&) {
                             std::lock_guard lock(self->mu);
                             ++self->deletes;
                             // deletes counts every call, including those for an id that no longer
                             // exists.
                             auto n = std::erase_if(self->tokens, [id](const FakeTokens::Token& t) {
                               return t.id == id;
                             });
                             if (n == 0) return FakeSite::fail("令牌不存在");
                             return FakeSite::ok(nullptr);
                           });
}

FakeTokens::FakeTokens(FakeSite& site) : state_(std::make_shared<State>()) {
  state_->site = &site;
  auto state = state_;
  // The list reply is built under mu from every token not in hidden.
  site.authed_route("GET", "/api/token/", [state](FakeSite::User&, const RecordedRequest& r) {
    std::lock_guard lock(state->mu);
    json::array items;
    for (const auto& t : state->tokens) {
      // Hidden tokens drop out of the list only. They can still be fetched, probed, updated and
      // deleted.
      bool hidden =
          std::find(state->hidden.begin(), state->hidden.end(), t.id) != state->hidden.end();
      if (!hidden) items.push_back(token_json(t));
    }
    // total counts every visible token before paging, not just the page sent back.
    auto total = static_cast<std::int64_t>(items.size());
    return FakeSite::ok(json::object{{"items", page_of(std::move(items), r)}, {"total", total}});
  });
  site.authed_route("POST", "/api/token/", [state](FakeSite::User&, const RecordedRequest& r) {
    std::unique_lock lock(state->mu);
    ++state->creates;
    // A pending refusal wins and is used up. creates has already been counted for this refused
    // request.
    if (state->refusal) {
      auto m = std::move(*state->refusal);
      state->refusal.reset();
      return FakeSite::fail(m);
    }
    // refuse_create_at(2, …) lets the next create through (count 1) and fails the one after (count
    // 0). refuse_at then stays 0 and is inactive. A create taken by refusal above does not advance
    // this count.
    if (state->refuse_at > 0 && --state->refuse_at == 0) {
      return FakeSite::fail(state->refuse_at_message);
    }
    auto body = parse_json(r.body);
    if (!body || !body->is_object()) return FakeSite::fail("bad body");
    const auto& o = body->get_object();
    Token t;
    // The fallbacks here differ from Token's own defaults: unlimited_quota is false unless the
    // body says otherwise. status keeps its default of 1.
    t.id = state->next_id++;
    t.name = member_string(o, "name").value_or("");
    t.group = member_string(o, "group").value_or("");
    t.expired_time = member_i64(o, "expired_time").value_or(-1);
    t.remain_quota = member_i64(o, "remain_quota").value_or(0);
    t.unlimited_quota = member_bool(o, "unlimited_quota").value_or(false);
    t.model_limits_enabled = member_bool(o, "model_limits_enabled").value_or(false);
    t.model_limits = member_string(o, "model_limits").value_or("");
    t.allow_ips = member_string(o, "allow_ips").value_or("");
    t.cross_group_retry = member_bool(o, "cross_group_retry").value_or(false);
    // A created key is "created<id>", so the probe accepts it as "Bearer sk-created100".
    t.key = "created" + std::to_string(t.id);
    state->tokens.push_back(t);
    if (state->hide_created) state->hidden.push_back(t.id);
    // The new key's routes are registered after mu is released. The reply's data is null, so a
    // client learns the new id only from the list.
    lock.unlock();
    add_key_route(state, t.id);
    add_delete_route(state, t.id);
    return FakeSite::ok(nullptr);
  });
  site.authed_route("PUT", "/api/token/", [state](FakeSite::User&, const RecordedRequest& r) {
    std::lock_guard lock(state->mu);
    auto body = parse_json(r.body);
    if (!body || !body->is_object()) return FakeSite::fail("bad body");
    auto id = member_i64(body->get_object(), "id");
    // Only the exact value "true" selects the status-only path; an absent parameter compares
    // unequal.
    const bool status_only = r.query_param("status_only") == "true";
    for (auto& t : state->tokens) {
      if (id && t.id == *id) {
        // The status-only path ignores every other member and does not count as a rename.
        if (status_only) {
          t.status = member_i64(body->get_object(), "status").value_or(t.status);
          return FakeSite::ok(nullptr);
        }
        ++state->renames;
        apply_update(t, body->get_object());
        return FakeSite::ok(nullptr);
      }
    }
    // Reached as well when the body has no id.
    return FakeSite::fail("令牌不存在");
  });
  // A plain server route, not an authed one: only the Authorization header matters, no session.
  site.server().route("GET", "/v1/models", [state](const RecordedRequest& r) {
    std::lock_guard lock(state->mu);
    ++state->probes;
    // Forced rejections come before any key lookup, and each still counts as a probe.
    if (state->reject_probes > 0) {
      --state->reject_probes;
      return Reply::json(401, R"({"error":{"message":"invalid key"}})");
    }
    auto auth = r.header("Authorization").value_or("");
    for (const auto& t : state->tokens) {
      // The header must equal "Bearer sk-" plus the key exactly, and the key must have status 1. A
      // disabled key answers 401 just like an unknown one.
      if (auth != "Bearer sk-" + t.key || t.status != 1) continue;
      json::array data;
      // operator[] creates an empty entry for a group never given to set_group_models, so such a
      // key gets 200 with an empty data list.
      for (const auto& m : state->models[t.group]) data.push_back(json::object{{"id", m}});
      return Reply::json(200, to_json(json::object{{"object", "list"}, {"data", data}}));
    }
    return Reply::json(401, R"({"error":{"message":"invalid key"}})");
  });
}

// Fills a zero id from next_id and an empty key with "key<id>". An explicit id leaves next_id
// unchanged.
std::int64_t FakeTokens::add(Token t) {
  std::int64_t id;
  {
    std::lock_guard lock(state_->mu);
    if (t.id == 0) t.id = state_->next_id++;
    if (t.key.empty()) t.key = "key" + std::to_string(t.id);
    id = t.id;
    state_->tokens.push_back(std::move(t));
  }
  // Routes are registered after mu is released, as in the create route.
  add_key_route(state_, id);
  add_delete_route(state_, id);
  return id;
}

// Returns a copy taken under the lock.
std::vector<FakeTokens::Token> FakeTokens::tokens() const {
  std::lock_guard lock(state_->mu);
  return state_->tokens;
}

// Erases only the token: its key and delete routes stay registered, and deletes is not counted.
void FakeTokens::remove(std::int64_t id) {
  std::lock_guard lock(state_->mu);
  std::erase_if(state_->tokens, [&](const Token& t) { return t.id == id; });
}

void FakeTokens::set_group_models(const std::string& group, std::vector<std::string> models) {
  std::lock_guard lock(state_->mu);
  state_->models[group] = std::move(models);
}

void FakeTokens::refuse_next_create(std::string message) {
  std::lock_guard lock(state_->mu);
  state_->refusal = std::move(message);
}

// An n of zero or less never triggers, because the create route only counts down from a positive
// value.
void FakeTokens::refuse_create_at(int n, std::string message) {
  std::lock_guard lock(state_->mu);
  state_->refuse_at = n;
  state_->refuse_at_message = std::move(message);
}

// Affects only keys created while it is on. Ids already in hidden stay hidden after it is turned
// off, because the list is never cleared.
void FakeTokens::hide_created(bool hide) {
  std::lock_guard lock(state_->mu);
  state_->hide_created = hide;
}

// Sets the remaining count rather than adding to it.
void FakeTokens::reject_next_probes(int n) {
  std::lock_guard lock(state_->mu);
  state_->reject_probes = n;
}

int FakeTokens::creates() const {
  std::lock_guard lock(state_->mu);
  return state_->creates;
}
int FakeTokens::renames() const {
  std::lock_guard lock(state_->mu);
  return state_->renames;
}
int FakeTokens::deletes() const {
  std::lock_guard lock(state_->mu);
  return state_->deletes;
}
int FakeTokens::key_fetches() const {
  std::lock_guard lock(state_->mu);
  return state_->key_fetches;
}
int FakeTokens::probes() const {
  std::lock_guard lock(state_->mu);
  return state_->probes;
}

}  // namespace qiro::test
