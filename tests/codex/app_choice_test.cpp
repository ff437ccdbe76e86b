/*
 * Tests for picking the desktop app and an install package through a scripted file dialog.
 * AppChoiceTest builds a LauncherService on the site fixture, handing it the shared
 * ScriptedDialogs and a single override location inside the test directory. Each test scripts the
 * next dialog answer (a path, a file address, a cancel or a failure), then calls choose_codex_app
 * or clear_codex_app. It then checks the returned view, the persisted path, the state file text
 * and the state events. Package choice calls choose_codex_package on the dialogs directly, and
 * local_path_of and PresetDialogService are checked as free functions and types.
 */
#include "codex/app_choice.h"

#include "commands/codex.h"
#include "fakes/fake_codex.h"
#include "fakes/fake_dialogs.h"
#include "fakes/service_fixture.h"
#include "service/codex_state.h"
#include "service/launcher_service.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qiro {
namespace {

namespace fs = std::filesystem;
using test::FakeCodexApp;
using test::ScriptedDialogs;

// Expected for any chosen folder not taken as the app: another maker's bundle, a folder without
// Info.plist, or an extension that is not lower-case app.
constexpr const char* kNotCodex = "选的不是官方 Codex 桌面版，请选择“应用程序”里的 ChatGPT。";
// Expected when a picked file is neither a zip, a dmg nor an unpacked app.
constexpr const char* kNotPackage =
    "这不是 Codex 的安装包。请选择 Codex 桌面版的安装包（.zip 或 .dmg），或者已经解开的 "
    "ChatGPT 程序。";

class AppChoiceTest : public test::SiteServiceTest {
 protected:
  // The dialogs member is already built here, since default member initializers run before the
  // constructor body; the service shares it, so answers scripted on it reach the service.
  AppChoiceTest() {
    ServiceDeps deps;
    deps.events = events;
    deps.clock = clock;
    deps.dialogs = dialogs;
    auto c = config();
    // Only a chosen app is found, and the default location is one the test controls.
    c.codex_app_override = std::vector<fs::path>{dir.path() / "Applications" / "ChatGPT.app"};
    // value() throws if the service cannot be created, failing the fixture.
    service = LauncherService::create(c, deps).value();
  }

  // nullopt means no chosen app is saved.
  std::optional<std::string> stored() { return service->persisted().codex_app_path; }

  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
};

// An app outside the default location is found only because it was chosen, so source is custom;
// exactly one state event carries the new source.
TEST_F(AppChoiceTest, ChoosingAnAppStoresItAndTheFinderPrefersIt) {
  FakeCodexApp chosen(dir.path() / "elsewhere" / "Codex.app", "26.1.2");
  dialogs->answer(chosen.path().string());
  auto view = choose_codex_app(*service);
  ASSERT_TRUE(view.ok()) << view.error().message;
  EXPECT_TRUE(view->codex.installed);
  EXPECT_EQ(view->codex.path, chosen.path().string());
  EXPECT_EQ(view->codex.source, "custom");
  EXPECT_EQ(stored(), chosen.path().string());
  // The state file holds the path, checked by substring since its layout is not fixed here.
  EXPECT_NE(state_file_text().find("elsewhere/Codex.app"), std::string::npos);
  ASSERT_EQ(state_events().size(), 1u);
  EXPECT_EQ(state_events()[0].as_object().at("codex").as_object().at("source"), "custom");

  // Exactly one panel is opened, with the app dialog's title, start folder and app filter.
  ASSERT_EQ(dialogs->requests().size(), 1u);
  EXPECT_EQ(dialogs->requests()[0], codex_app_dialog());
  EXPECT_EQ(codex_app_dialog().title, "选择 Codex 桌面版（应用程序里的 ChatGPT）");
  EXPECT_EQ(codex_app_dialog().start_dir, fs::path("/Applications"));
  EXPECT_EQ(codex_app_dialog().filters, (std::vector<FileFilterSpec>{{"应用程序", {"app"}}}));
}

// The app here is also what the finder sees by default (source auto), yet choosing it explicitly
// stores it and marks it custom; the file address is stored as a plain path.
TEST_F(AppChoiceTest, AnAppInTheDefaultLocationIsStillStoredAsChosen) {
  FakeCodexApp app(dir.path() / "Applications" / "ChatGPT.app", "26.1.2");
  EXPECT_EQ(build_state_view(*service).codex.source, "auto");
  dialogs->answer("file://" + app.path().string());
  auto view = choose_codex_app(*service);
  ASSERT_TRUE(view.ok()) << view.error().message;
  EXPECT_EQ(view->codex.source, "custom");
  EXPECT_EQ(stored(), app.path().string());

  // Clearing returns to the default locations.
  events->clear();
  // Clearing drops the stored path and sends one event; events were cleared first so only this one
  // is counted.
  auto cleared = clear_codex_app(*service);
  ASSERT_TRUE(cleared.ok());
  EXPECT_EQ(cleared->codex.source, "auto");
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(state_events().size(), 1u);
}

// The single event comes from set_codex_app_path; a cancel returns the current view and adds no
// event or save.
TEST_F(AppChoiceTest, CancellingChangesNothingButAnswersTheView) {
  FakeCodexApp before(dir.path() / "first" / "Codex.app");
  ASSERT_TRUE(set_codex_app_path(*service, before.path().string()).ok());
  dialogs->cancel();
  auto view = choose_codex_app(*service);
  ASSERT_TRUE(view.ok());
  EXPECT_EQ(view->codex.path, before.path().string());
  EXPECT_EQ(stored(), before.path().string());
  EXPECT_EQ(state_events().size(), 1u);
}

// Every refusal keeps the previous choice, saves nothing and sends no event.
TEST_F(AppChoiceTest, RefusalsKeepThePreviousChoice) {
  FakeCodexApp before(dir.path() / "first" / "Codex.app");
  FakeCodexApp other_maker(dir.path() / "other" / "Codex.app", "1.0", "com.example.other");
  fs::create_directories(dir.path() / "plain" / "Codex.app");
  ASSERT_TRUE(set_codex_app_path(*service, before.path().string()).ok());
  // Snapshot of the state file to compare byte for byte after each refused choice.
  const std::string saved = state_file_text();

  struct Case {
    const char* what;
    std::function<void()> script;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"an address that is not a path", [&] { dialogs->answer("https://example.com/Codex.app"); },
       "invalid_input", "选择的位置无效。"},
      {"a relative path", [&] { dialogs->answer("Codex.app"); }, "invalid_input",
       "选择的位置无效。"},
      {"a file address of another machine",
       [&] { dialogs->answer("file://server/Applications/Codex.app"); }, "invalid_input",
       "选择的位置无效。"},
      {"another maker's app", [&] { dialogs->answer(other_maker.path().string()); },
       "invalid_input", kNotCodex},
      {"a folder without Info.plist",
       [&] { dialogs->answer((dir.path() / "plain" / "Codex.app").string()); }, "invalid_input",
       kNotCodex},
      {"an upper-case bundle extension",
       [&] { dialogs->answer((dir.path() / "first" / "Codex.APP").string()); }, "invalid_input",
       kNotCodex},
      {"the panel failing", [&] { dialogs->fail(app_error(code::kIo, "没有桌面")); }, "io",
       "没有桌面"},
  };
  // Events are cleared per case so each refusal is checked on its own; a failing panel passes its
  // own code and message through unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    events->clear();
    c.script();
    auto r = choose_codex_app(*service);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(stored(), before.path().string());
    EXPECT_EQ(state_file_text(), saved);
    EXPECT_TRUE(state_events().empty());
  }
}

// stored() stays nullopt and no event is sent, so a failed write leaves the in-memory choice
// unchanged too.
TEST_F(AppChoiceTest, AFailedSaveLeavesTheChoiceAsItWas) {
  FakeCodexApp app(dir.path() / "x" / "Codex.app");
  // state.json cannot be replaced while a folder stands in its place.
  fs::remove(app_home() / "state.json");
  fs::create_directories(app_home() / "state.json" / "blocker");
  dialogs->answer(app.path().string());
  auto r = choose_codex_app(*service);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_TRUE(state_events().empty());
}

// With no desktop dialog service, both pickers refuse with unsupported instead of opening a panel.
TEST(AppChoice, WithoutADesktopThePanelIsRefused) {
  NoDialogService none;
  EXPECT_EQ(pick_codex_app(none).error().code, "unsupported");
  EXPECT_EQ(choose_codex_package(none).error().code, "unsupported");
}

// Package choice goes through the dialogs only: a cancel is success with an empty optional,
// success gives the file name and Picked source, a missing file is not_found, and a non-file
// address gets the file wording rather than the app choice's location wording.
TEST_F(AppChoiceTest, PackageChoice) {
  fs::create_directories(dir.path() / "pk");
  std::ofstream(dir.path() / "pk" / "Codex-26.1.zip") << "zipzip";
  std::ofstream(dir.path() / "pk" / "notes.txt") << "x";
  FakeCodexApp app(dir.path() / "pk" / "ChatGPT.app");

  struct Case {
    const char* what;
    std::optional<std::string> location;  // nothing: cancel
    std::string code;                     // "" for success
    std::string message_or_name;
  };
  const std::string pk = (dir.path() / "pk").string();
  const std::vector<Case> cases = {
      {"cancelled", std::nullopt, "", ""},
      {"a zip file", pk + "/Codex-26.1.zip", "", "Codex-26.1.zip"},
      {"a zip file as a file address", "file://" + pk + "/Codex-26.1.zip", "", "Codex-26.1.zip"},
      {"an unpacked app", pk + "/ChatGPT.app", "", "ChatGPT.app"},
      {"not a package", pk + "/notes.txt", "invalid_input", kNotPackage},
      {"gone", pk + "/gone.zip", "not_found", "找不到这个安装包，它可能被移走了。"},
      {"not a path", "smb://nas/Codex.zip", "invalid_input", "选择的文件无效。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.location) {
      dialogs->answer(*c.location);
    } else {
      dialogs->cancel();
    }
    auto r = choose_codex_package(*dialogs);
    if (!c.code.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().code, c.code);
      EXPECT_EQ(r.error().message, c.message_or_name);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message;
    if (!c.location) {
      EXPECT_FALSE(r->has_value());
      continue;
    }
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->name, c.message_or_name);
    EXPECT_EQ((*r)->source, PackageSource::Picked);
  }
  // Every case opens the same package panel, so the first request is checked for title and
  // filters.
  ASSERT_FALSE(dialogs->requests().empty());
  EXPECT_EQ(dialogs->requests()[0].title, "选择 Codex 安装包（.zip、.dmg，或已经解开的 ChatGPT）");
  EXPECT_EQ(dialogs->requests()[0].filters,
            (std::vector<FileFilterSpec>{{"安装包", {"zip", "dmg", "app"}}}));
  // The package panel picks an unpacked app (a folder) like a file; the app panel picks folders.
  EXPECT_FALSE(dialogs->requests()[0].folders);
  // Listing app as a bundle lets the file panel pick an unpacked app folder as one item.
  EXPECT_EQ(dialogs->requests()[0].bundles, std::vector<std::string>{"app"});
}

// Plain absolute paths pass through; file addresses are percent-decoded (%20 becomes a space);
// host localhost is accepted while any other host, other schemes, relative paths, empty text and a
// decoded NUL give nothing.
TEST(LocalPathOf, Table) {
  struct Case {
    std::string location;
    std::optional<std::string> path;
  };
  const std::vector<Case> cases = {
      {"/Applications/ChatGPT.app", "/Applications/ChatGPT.app"},
      {"file:///Applications/Chat%20GPT.app", "/Applications/Chat GPT.app"},
      {"file://localhost/tmp/a.zip", "/tmp/a.zip"},
      {"file://nas/tmp/a.zip", std::nullopt},
      {"https://example.com/a.zip", std::nullopt},
      {"a.zip", std::nullopt},
      {"", std::nullopt},
      {"file:///tmp/a%00b.zip", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    auto p = local_path_of(c.location);
    EXPECT_EQ(p ? std::optional<std::string>(p->string()) : std::nullopt, c.path);
  }
}

// The preset answers its fixed location whatever dialog spec is asked for; an empty location reads
// as a cancel.
TEST(PresetDialog, AnswersItsLocationOrCancels) {
  PresetDialogService preset("/tmp/x.zip");
  EXPECT_EQ(preset.choose_file(codex_package_dialog()).value(), std::string("/tmp/x.zip"));
  PresetDialogService empty("");
  EXPECT_EQ(empty.choose_file(codex_package_dialog()).value(), std::nullopt);
}

}  // namespace
}  // namespace qiro
