// What a file panel's choice stands for when bundle folders are picked like files.

#include "platform/dialogs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qiro {
namespace {

TEST(EnclosingBundle, Table) {
  struct Case {
    std::string location;
    std::optional<std::string> bundle;
  };
  const std::vector<Case> cases = {
      {"/Applications/ChatGPT.app", "/Applications/ChatGPT.app"},
      {"/Applications/ChatGPT.app/", "/Applications/ChatGPT.app"},
      {"/Volumes/Codex/ChatGPT.app/Contents/Info.plist", "/Volumes/Codex/ChatGPT.app"},
      // The outermost bundle: a helper app inside the app is part of it.
      {"/A/ChatGPT.app/Contents/Frameworks/Helper.app/x", "/A/ChatGPT.app"},
      // Case does not matter here; the package rules refuse such a bundle afterwards.
      {"/A/Codex.APP", "/A/Codex.APP"},
      {"/A/ChatGPT.app/../Codex-26.1.zip", std::nullopt},
      {"/A/Codex-26.1.zip", std::nullopt},
      {"/A/.app", std::nullopt},
      {"/A/app", std::nullopt},
      {"/A/ChatGPT.apps/x", std::nullopt},
      {"/A/ChatGPT.app.zip", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    auto b = enclosing_bundle(c.location, {"app"});
    EXPECT_EQ(b ? std::optional<std::string>(b->string()) : std::nullopt, c.bundle);
  }
  EXPECT_EQ(enclosing_bundle("/Applications/ChatGPT.app", {}), std::nullopt);
}

}  // namespace
}  // namespace qiro
