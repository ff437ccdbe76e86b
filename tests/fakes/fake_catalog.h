#pragma once
// What the fake relay site sells: the account's groups (GET /api/user/self/groups), each group's
// models (GET /api/user/models?group=) and the price list (GET /api/pricing). All three need a
// logged-in user, like the site's other account routes.
//
//   FakeSite site;
//   FakeCatalog catalog(site);
//   catalog.set_group_models("vip", json::array{"gpt-5", "claude-sonnet-4-5"});

#include "fakes/fake_site.h"

#include <boost/json.hpp>

#include <memory>
#include <string>

namespace qiro::test {

class FakeCatalog {
 public:
  explicit FakeCatalog(FakeSite& site);

  // The data member of the groups reply (default: {"default": {"desc": "默认分组", "ratio": 1}}).
  void set_groups(boost::json::value data);
  // The data member of the models reply for one group (default for any group: []).
  void set_group_models(const std::string& group, boost::json::value data);
  // The whole body of the price list, as text so that tests can send malformed documents
  // (default: {"data": [], "vendors": [], "group_ratio": {}, "usable_group": {}, "success": true}).
  void set_pricing_body(std::string body);
  void set_pricing(const boost::json::value& body);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qiro::test
