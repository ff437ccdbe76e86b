// GTK starts without GL on the display, unless the user chose otherwise; programs started later do
// not inherit the setting.

#include "support/gdk_gl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace qiro::app {
namespace {

std::optional<std::string> gdk_gl() {
  const char* v = std::getenv(kGdkGlVariable);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

struct Case {
  const char* name;
  std::optional<std::string> before;  // the user's own value, if any
  std::optional<std::string> during;
};

class GdkGlTest : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override { ::unsetenv(kGdkGlVariable); }
};

TEST_P(GdkGlTest, SetOnlyDuringInitAndNeverOverTheUsersChoice) {
  const Case& c = GetParam();
  if (c.before) {
    ::setenv(kGdkGlVariable, c.before->c_str(), 1);
  } else {
    ::unsetenv(kGdkGlVariable);
  }
  {
    const GdkGlOffDuringInit off;
    EXPECT_EQ(gdk_gl(), c.during);
    EXPECT_EQ(off.set_here(), !c.before.has_value());
  }
  EXPECT_EQ(gdk_gl(), c.before);
}

INSTANTIATE_TEST_SUITE_P(Cases, GdkGlTest,
                         ::testing::Values(Case{"unset", std::nullopt, std::string(kGdkGlOff)},
                                           Case{"user_value", std::string("always"),
                                                std::string("always")},
                                           Case{"user_empty", std::string(""), std::string("")}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qiro::app
