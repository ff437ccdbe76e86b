#pragma once
// The models a key's limits may name, for the key editor: every non-blank id of the group (image
// and embedding models too), in the launcher's model order, each with its vendor label.

#include "base/json_record.h"

#include <string>
#include <vector>

namespace qiro {

struct KeyEditorModel {
  std::string id;
  std::string vendor;
  bool operator==(const KeyEditorModel&) const = default;
};
BOOST_DESCRIBE_STRUCT(KeyEditorModel, (), (id, vendor))

std::vector<KeyEditorModel> key_editor_models(const std::vector<std::string>& ids);

}  // namespace qiro
