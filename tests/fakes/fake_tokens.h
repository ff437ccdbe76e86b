#pragma once
// The fake site's API keys: GET (in pages of "p" and "size" when asked) / POST / PUT
// /api/token/ (PUT with status_only=true changes the status only), DELETE /api/token/{id},
// POST /api/token/{id}/key, and the key probe GET /v1/models, which answers the models of the key's
// group for an enabled key and 401 otherwise.
//
//   FakeTokens tokens(site);
//   tokens.set_group_models("default", {"gpt-5", "claude-sonnet-4-5"});
//   auto id = tokens.add({.name = "Qiro Codex", .group = "default", .unlimited_quota = true});

#include "fakes/fake_site.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qiro::test {

class FakeTokens {
 public:
  struct Token {
    std::int64_t id = 0;  // 0: the next free id
    std::string name{};
    std::int64_t status = 1;
    std::string group = "default";
    std::int64_t expired_time = -1;
    std::int64_t remain_quota = 0;
    bool unlimited_quota = true;
    bool model_limits_enabled = false;
    std::string model_limits{};
    std::string allow_ips{};
    std::string key{};  // without "sk-"; default: "key<id>"
    bool cross_group_retry = false;
    std::int64_t used_quota = 0;
    std::int64_t created_time = 0;
    std::int64_t accessed_time = 0;
  };

  explicit FakeTokens(FakeSite& site);

  std::int64_t add(Token t);
  std::vector<Token> tokens() const;
  void remove(std::int64_t id);
  void set_group_models(const std::string& group, std::vector<std::string> models);
  // The next POST /api/token/ fails with this message.
  void refuse_next_create(std::string message);
  // The n-th POST /api/token/ from now (1 = the next) fails with this message.
  void refuse_create_at(int n, std::string message);
  // Created keys stay out of the list (the site's list lags behind).
  void hide_created(bool hide);
  // The next n probes answer 401 whatever the key.
  void reject_next_probes(int n);

  int creates() const;
  int renames() const;  // every PUT that is not status_only
  int deletes() const;
  int key_fetches() const;
  int probes() const;

  struct State;  // shared with the routes

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qiro::test
