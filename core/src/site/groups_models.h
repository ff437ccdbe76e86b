#pragma once
// The logged-in user's groups and each group's models.

#include "base/app_error.h"
#include "base/json_record.h"
#include "site/site_context.h"

#include <string>
#include <string_view>
#include <vector>

namespace qiro {

struct GroupChoice {
  std::string name;
  std::string desc;
  bool operator==(const GroupChoice&) const = default;
};
BOOST_DESCRIBE_STRUCT(GroupChoice, (), (name, desc))

// GET /api/user/self/groups: the groups in the reply's member order.
Result<std::vector<GroupChoice>> fetch_groups(const SiteContext& site, const Session& session);
// GET /api/user/models?group=: the group's model ids in site order (repeats kept).
Result<std::vector<std::string>> fetch_group_models(const SiteContext& site, const Session& session,
                                                    std::string_view group);

// Readers of the envelope data (the tables of reply shapes).
Result<std::vector<GroupChoice>> read_groups(const json::value& data);
Result<std::vector<std::string>> read_group_models(const json::value& data);

}  // namespace qiro
