#pragma once
// The launcher's icon, drawn at run time (64 x 64): the window icon and the tray picture.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>
#include <string>

namespace qiro::app {

GdkPixbuf* make_icon_pixbuf(int size);
// Writes the icon as "<name>.png" into dir (created 0700); false when it cannot be written.
bool write_icon_png(const std::filesystem::path& dir, const std::string& name, int size,
                    std::string& error);

}  // namespace qiro::app
