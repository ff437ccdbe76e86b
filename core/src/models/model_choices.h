#pragma once
// The entries of every model picker: chat models of one group, newest and strongest first,
// with the recommended model, each vendor's default, a short hint for OpenAI tier models and
// the native / bridge marks.

#include "base/json_record.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiro {

struct ModelChoice {
  std::string id;
  std::optional<std::string> hint;
  bool recommended = false;
  bool native = false;
  bool bridge = false;
  std::string vendor;
  bool preferred = false;
  bool operator==(const ModelChoice&) const = default;
};
BOOST_DESCRIBE_STRUCT(ModelChoice, (), (id, hint, recommended, native, bridge, vendor, preferred))

// Answers the price figure of a model id, or nothing.
using PriceLookup = std::function<std::optional<double>(std::string_view)>;

// The short hint shown for an OpenAI-family tier model, or nothing.
std::optional<std::string> model_hint(std::string_view id);

std::vector<ModelChoice> build_model_choices(const std::vector<std::string>& ids,
                                             const PriceLookup& price_lookup);

}  // namespace qiro
