/*
 * Draws the launcher's icon with cairo on a square ARGB image surface: a blue rounded square with
 * a white ring and a round-capped tail. make_icon_pixbuf converts that surface to a GdkPixbuf, and
 * write_icon_png saves it as a PNG, reporting any failure as text in error.
 */
#include "shell/icon.h"

#include <cairo.h>
#include <gdk/gdk.h>

#include <cmath>
#include <system_error>

namespace qiro::app {

namespace {

cairo_surface_t* draw_icon(int size) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(s);
  // The corner radius is 22% of the side: at size 64, r is about 14.08. The four arcs run
  // clockwise from the top-right corner.
  const double r = size * 0.22, w = size;
  cairo_new_sub_path(cr);
  cairo_arc(cr, w - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, w - r, w - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, w - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 1.5 * M_PI);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0.23, 0.36, 0.86);
  cairo_fill(cr);
  // A ring with a tail: the letter Q.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, size * 0.11);
  cairo_arc(cr, w * 0.48, w * 0.47, w * 0.24, 0, 2 * M_PI);
  cairo_stroke(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, w * 0.58, w * 0.60);
  cairo_line_to(cr, w * 0.76, w * 0.78);
  cairo_stroke(cr);
  cairo_destroy(cr);
  return s;
}

}  // namespace

GdkPixbuf* make_icon_pixbuf(int size) {
  cairo_surface_t* s = draw_icon(size);
  // The pixbuf holds its own copy of the pixels, so the surface can be destroyed right after.
  GdkPixbuf* pb = gdk_pixbuf_get_from_surface(s, 0, 0, size, size);
  cairo_surface_destroy(s);
  return pb;
}

bool write_icon_png(const std::filesystem::path& dir, const std::string& name, int size,
                    std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  cairo_surface_t* s = draw_icon(size);
  auto rc = cairo_surface_write_to_png(s, (dir / (name + ".png")).c_str());
  cairo_surface_destroy(s);
  // A status other than success becomes its readable text in error.
  if (rc != CAIRO_STATUS_SUCCESS) {
    error = cairo_status_to_string(rc);
    return false;
  }
  return true;
}

}  // namespace qiro::app
