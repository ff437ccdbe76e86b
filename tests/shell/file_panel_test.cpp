// The shell's GTK file panel under Xvfb, driven as a user would: a package panel picks an unpacked
// app (a folder) like a file, whether it is opened or something inside it is chosen, and still
// answers a chosen file or a cancel as before.

#include "platform/dialogs.h"
#include "shell/dialogs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <functional>
#include <optional>
#include <vector>

namespace qiro::app {
namespace {

namespace fs = std::filesystem;

GtkFileChooser* shown_panel() {
  GList* windows = gtk_window_list_toplevels();
  GtkFileChooser* found = nullptr;
  for (GList* w = windows; w; w = w->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
      found = GTK_FILE_CHOOSER(w->data);
    }
  }
  g_list_free(windows);
  return found;
}

std::optional<fs::path> chosen_in(GtkFileChooser* panel) {
  gchar* name = gtk_file_chooser_get_filename(panel);
  if (!name) return std::nullopt;
  fs::path p(name);
  g_free(name);
  return p;
}

// One thing the user does once the panel shows: answers true when done, false to be asked again
// (GTK loads folders and selections in the background).
using Action = std::function<bool(GtkFileChooser*)>;

// Runs the panel with the user's actions, one after the other, every 50 ms. A panel still open
// after about ten seconds is cancelled, so that a test fails instead of hanging.
std::optional<fs::path> run_panel(const FilePickRequest& request, std::vector<Action> actions) {
  struct Script {
    std::vector<Action> actions;
    std::size_t next = 0;
    int ticks = 0;
  } script{std::move(actions)};
  const guint source = g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<Script*>(data);
        GtkFileChooser* panel = shown_panel();
        if (!panel) return G_SOURCE_CONTINUE;
        if (++s->ticks > 200) {
          gtk_dialog_response(GTK_DIALOG(panel), GTK_RESPONSE_CANCEL);
        } else if (s->next < s->actions.size() && s->actions[s->next](panel)) {
          ++s->next;
        }
        return G_SOURCE_CONTINUE;
      },
      &script);
  auto chosen = run_file_dialog(nullptr, request);
  g_source_remove(source);
  return chosen;
}

// GTK loads the folder in the background and can drop a selection asked for while it does (seen
// on a busy machine); as a user would click again, the selection is asked for every half second
// until the panel shows it.
Action select(fs::path path) {
  return [path = std::move(path), ticks = 0](GtkFileChooser* panel) mutable {
    if (ticks++ % 10 == 0) gtk_file_chooser_select_filename(panel, path.c_str());
    return chosen_in(panel) == path;
  };
}

Action press(gint response) {
  return [response](GtkFileChooser* panel) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(panel), response);
    if (!button) return false;
    gtk_button_clicked(GTK_BUTTON(button));
    return true;
  };
}

Action enter(fs::path folder) {
  return [folder = std::move(folder)](GtkFileChooser* panel) {
    gtk_file_chooser_set_current_folder(panel, folder.c_str());
    return true;
  };
}

class FilePanel : public ::testing::Test {
 protected:
  FilePanel() {
    fs::create_directories(app / "Contents" / "Resources");
    std::ofstream(app / "Contents" / "Info.plist") << "<plist/>";
    std::ofstream(app / "Contents" / "Resources" / "inner.zip") << "zip";
    std::ofstream(zip) << "zip";
    fs::create_directories(dir.path() / "plain");
    request.title = "选择 Codex 安装包";
    request.start_dir = dir.path();
    request.filters = {{"安装包", {"*.zip", "*.dmg", "*.app"}}};
    request.bundles = {"app"};
  }

  test::TempDir dir;
  fs::path app = dir.path() / "ChatGPT.app";
  fs::path zip = dir.path() / "Codex-26.1.zip";
  FilePickRequest request;
};

TEST_F(FilePanel, ChoosingTheAppAndPressingOpenAnswersTheApp) {
  EXPECT_EQ(run_panel(request, {select(app), press(GTK_RESPONSE_ACCEPT)}), app);
}

TEST_F(FilePanel, EnteringTheAppAnswersTheApp) {
  EXPECT_EQ(run_panel(request, {enter(app)}), app);
}

TEST_F(FilePanel, AFileInsideTheAppStandsForTheApp) {
  EXPECT_EQ(run_panel(request, {select(app / "Contents" / "Resources" / "inner.zip"),
                                press(GTK_RESPONSE_ACCEPT)}),
            app);
}

TEST_F(FilePanel, AFileAnOtherFolderAndACancelAnswerAsBefore) {
  EXPECT_EQ(run_panel(request, {select(zip), press(GTK_RESPONSE_ACCEPT)}), zip);
  // Entering a folder that is no bundle only moves the panel; the user then picks the file.
  EXPECT_EQ(
      run_panel(request, {enter(dir.path() / "plain"), select(zip), press(GTK_RESPONSE_ACCEPT)}),
      zip);
  EXPECT_EQ(run_panel(request, {press(GTK_RESPONSE_CANCEL)}), std::nullopt);
}

TEST_F(FilePanel, WithoutBundlesAnAppIsAnOrdinaryFolder) {
  request.bundles.clear();
  // The panel enters it and waits for a file, which the user then picks inside.
  const fs::path inner = app / "Contents" / "Resources" / "inner.zip";
  EXPECT_EQ(run_panel(request, {enter(app), select(inner), press(GTK_RESPONSE_ACCEPT)}), inner);
}

}  // namespace
}  // namespace qiro::app

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "file panel: no display (run under xvfb-run)\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
