#pragma once
// What the fake relay site serves for the announcements, the community groups and the service
// status page, so that those pages show data in the launcher's window tests: two announcements,
// a community group, the docs link, and a status page of six models in three vendor groups.
//
// Each model's last twelve checks are written as one letter per check (O operational,
// D degraded, T timeout, X outage, U unchecked), oldest first; an operational check i took
// 300 + 17 × i ms and a degraded one 2600 ms, the others have no time. The self-test driver's
// expectations (frontend/src/selftest/fixture.ts) hold the same letters for four of the models.

#include "fakes/fake_site.h"

#include <string>

namespace qiro::test {

// Path of the status page's JSON on the fake site; the launcher reads it through QIRO_STATUS_URL.
inline constexpr const char* kFakeStatusPagePath = "/status/api/status";

// Sets the site status (announcements, a community link, the docs link) and adds the status
// page's route.
void add_site_pages(FakeSite& site);

}  // namespace qiro::test
