#include "provision/key_editor_models.h"

#include "base/text.h"
#include "models/model_class.h"

namespace qiro {

std::vector<KeyEditorModel> key_editor_models(const std::vector<std::string>& ids) {
  std::vector<std::string> kept;
  kept.reserve(ids.size());
  for (const auto& id : ids) {
    if (!trim_unicode(id).empty()) kept.push_back(id);
  }
  // No prices here: where a price would decide, the site's order does.
  const std::vector<std::uint64_t> no_prices(kept.size(), kNoPriceKey);
  ModelOrderContext context(kept, no_prices, /*claude_first=*/false);
  std::vector<KeyEditorModel> out;
  out.reserve(kept.size());
  for (std::size_t i : sorted_model_order(context)) {
    out.push_back({kept[i], model_vendor_label(kept[i])});
  }
  return out;
}

}  // namespace qiro
