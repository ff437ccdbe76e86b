/*
 * Registers three logged-in routes on FakeSite that answer from one shared State. The setters
 * change that State under the same mutex the routes use, so a test can change a reply while
 * requests are in flight. Each route holds its own shared_ptr, so State lives as long as the
 * routes, even after the FakeCatalog is gone.
 */
#include "fakes/fake_catalog.h"

#include <map>
#include <mutex>

namespace qiro::test {

namespace json = boost::json;

struct FakeCatalog::State {
  std::mutex mu;
  json::value groups = json::object{{"default", json::object{{"desc", "默认分组"}, {"ratio", 1}}}};
  std::map<std::string, json::value> models;
  std::string pricing =
      R"({"data":[],"vendors":[],"group_ratio":{},"usable_group":{},"success":true})";
};

FakeCatalog::FakeCatalog(FakeSite& site) : state_(std::make_shared<State>()) {
  auto state = state_;
  site.authed_route("GET", "/api/user/self/groups",
                    [state](FakeSite::User&, const RecordedRequest&) {
                      std::lock_guard lock(state->mu);
                      return FakeSite::ok(state->groups);
                    });
  site.authed_route("GET", "/api/user/models", [state](FakeSite::User&, const RecordedRequest& r) {
    std::lock_guard lock(state->mu);
    // A missing group parameter is looked up as the empty name. Any group with no entry gets an
    // empty array.
    auto it = state->models.find(r.query_param("group").value_or(""));
    return FakeSite::ok(it == state->models.end() ? json::value(json::array{}) : it->second);
  });
  site.authed_route("GET", "/api/pricing", [state](FakeSite::User&, const RecordedRequest&) {
    std::lock_guard lock(state->mu);
    // The price list is sent as raw text with status 200 instead of through FakeSite::ok, so a
    // malformed body reaches the client exactly as it was set.
    return Reply::json(200, state->pricing);
  });
}

void FakeCatalog::set_groups(json::value data) {
  std::lock_guard lock(state_->mu);
  state_->groups = std::move(data);
}

void FakeCatalog::set_group_models(const std::string& group, json::value data) {
  std::lock_guard lock(state_->mu);
  state_->models[group] = std::move(data);
}

void FakeCatalog::set_pricing_body(std::string body) {
  std::lock_guard lock(state_->mu);
  state_->pricing = std::move(body);
}

// Serialises the JSON and stores it as the raw body.
void FakeCatalog::set_pricing(const json::value& body) {
  set_pricing_body(json::serialize(body));
}

}  // namespace qiro::test
