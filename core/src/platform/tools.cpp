/*
 * Joins an app bundle path with the engine's path inside the bundle.
 */
#include "platform/tools.h"

namespace qiro {

std::filesystem::path engine_path(const ToolPaths& tools, const std::filesystem::path& app) {
  return app / tools.engine_in_bundle;
}

}  // namespace qiro
