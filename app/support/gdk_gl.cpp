#include "support/gdk_gl.h"

#include <cstdlib>

namespace qiro::app {

GdkGlOffDuringInit::GdkGlOffDuringInit() {
  if (std::getenv(kGdkGlVariable) != nullptr) return;  // the user's own choice stands
  set_here_ = ::setenv(kGdkGlVariable, kGdkGlOff, 0) == 0;
}

GdkGlOffDuringInit::~GdkGlOffDuringInit() {
  if (set_here_) ::unsetenv(kGdkGlVariable);
}

}  // namespace qiro::app
