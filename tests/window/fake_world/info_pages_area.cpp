// The site data behind the announcements, support and service status pages (see
// fakes/fake_site_pages.h), and the status page's address for the launcher.

#include "fakes/fake_site_pages.h"
#include "world.h"

QIRO_WINDOW_AREA(info_pages) {
  qiro::test::add_site_pages(world.site);
  world.set_env("QIRO_STATUS_URL", world.site.origin() + qiro::test::kFakeStatusPagePath);
}
