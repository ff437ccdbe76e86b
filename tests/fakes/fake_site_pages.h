#pragma once
// What the fake relay site serves for the announcements, the community groups and the service
// status page, so that those pages show data in the launcher's window tests.

#include "fakes/fake_site.h"

#include <string>

namespace qiro::test {

// Path of the status page's JSON on the fake site; the launcher reads it through QIRO_STATUS_URL.
inline constexpr const char* kFakeStatusPagePath = "/status/api/status";

// Sets the site status (announcements, a community link, the docs link) and adds the status
// page's route.
void add_site_pages(FakeSite& site);

}  // namespace qiro::test
