// The site data behind the announcements, support and service status pages: two announcements,
// a community group, the docs link and a status page on the fake site.

#include "fakes/fake_site_pages.h"
#include "world.h"

QIRO_WINDOW_AREA(info_pages) {
  qiro::test::add_site_pages(world.site);
  world.set_env("QIRO_STATUS_URL", world.site.origin() + qiro::test::kFakeStatusPagePath);
}
