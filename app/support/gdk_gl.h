#pragma once
// GTK looks for GL on the display while it starts, only to pick visuals for GL drawing that the
// launcher never does itself. With a software GL driver (no GPU, remote desktops) loading it held
// the first screen back by about 100 ms; the web view draws its page without it.

namespace qiro::app {

// Name and value of the GTK setting that skips GL on the display.
inline constexpr const char* kGdkGlVariable = "GDK_GL";
inline constexpr const char* kGdkGlOff = "disable";

// Around gtk_init: sets GDK_GL=disable unless the user set GDK_GL, and takes it away again
// afterwards (GTK has read it by then), so that programs the launcher starts do not inherit it.
// Create while the process has a single thread.
class GdkGlOffDuringInit {
 public:
  GdkGlOffDuringInit();
  ~GdkGlOffDuringInit();
  GdkGlOffDuringInit(const GdkGlOffDuringInit&) = delete;
  GdkGlOffDuringInit& operator=(const GdkGlOffDuringInit&) = delete;

  bool set_here() const { return set_here_; }

 private:
  bool set_here_ = false;
};

}  // namespace qiro::app
