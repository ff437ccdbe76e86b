// The native boot view stands in for the page's boot screen: its colours and text are the page's
// own (read from the front end's sources, so that a change there shows here), and it picks the
// dark colours exactly when WebKitGTK shows the page dark.

#include "support/boot_look.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

namespace qiro::app {
namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The value of `--name: #rgb|#rrggbb` in the first rule block opened by `selector`.
std::optional<std::uint32_t> token(const std::string& css, const std::string& selector,
                                   const std::string& name) {
  const auto open = css.find(selector + " {");
  if (open == std::string::npos) return std::nullopt;
  const auto close = css.find('}', open);
  const std::string block = css.substr(open, close - open);
  std::smatch m;
  if (!std::regex_search(block, m, std::regex("--" + name + ":\\s*#([0-9a-fA-F]{3,6});")))
    return std::nullopt;
  std::string hex = m[1];
  if (hex.size() == 3) hex = {hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
  if (hex.size() != 6) return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
}

TEST(BootLook, MatchesThePagesBootScreen) {
  const std::string styles = QIRO_FRONTEND_SRC "/styles";
  const std::string tokens = read_text(styles + "/tokens.css");
  ASSERT_FALSE(tokens.empty());
  EXPECT_EQ(token(tokens, ":root", "surface"), boot_look(false).surface);
  EXPECT_EQ(token(tokens, ":root", "text-2"), boot_look(false).text);
  // The dark palette is written once, for a system that prefers dark.
  const std::string dark = "@media (prefers-color-scheme: dark)";
  EXPECT_EQ(token(tokens, dark, "surface"), boot_look(true).surface);
  EXPECT_EQ(token(tokens, dark, "text-2"), boot_look(true).text);

  // The boot screen's line: the spinner at its size, then the text.
  const std::string boot = read_text(QIRO_FRONTEND_SRC "/app/Boot.tsx");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      boot, m, std::regex("<Spinner size=\\{(\\d+)\\} />\\s*<span>([^<]+)</span>")));
  EXPECT_EQ(std::stod(m[1]), kBootSpinnerPx);
  EXPECT_EQ(m[2], std::string(kBootText));
}

struct ThemeCase {
  const char* theme;
  bool prefer_dark;
  bool dark;
};

class ThemeTest : public ::testing::TestWithParam<ThemeCase> {};

TEST_P(ThemeTest, DarkLikeTheWebView) {
  const ThemeCase& c = GetParam();
  EXPECT_EQ(theme_prefers_dark(c.theme, c.prefer_dark), c.dark) << c.theme;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThemeTest,
    ::testing::Values(ThemeCase{"Adwaita", false, false}, ThemeCase{"", false, false},
                      ThemeCase{"Adwaita-dark", false, true}, ThemeCase{"Yaru-Dark", false, true},
                      ThemeCase{"Adwaita:dark", false, true}, ThemeCase{"Adwaita", true, true},
                      // "dark" inside a name is not the dark variant
                      ThemeCase{"Darkling", false, false},
                      ThemeCase{"Adwaita-darker", false, false}));

}  // namespace
}  // namespace qiro::app
