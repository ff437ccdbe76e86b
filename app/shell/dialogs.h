#pragma once
// Native GTK dialogs: the quit confirmation and the file-open dialog.

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qiro::app {

struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;  // "*.dmg", "*.zip" ...
};

struct FilePickRequest {
  std::string title;
  std::optional<std::filesystem::path> start_dir;
  std::vector<FileFilter> filters;
  bool folders = false;  // pick a folder instead of a file
  // Extensions of folders picked like files ("app"): opening one chooses it, and a file chosen
  // inside one stands for the outermost such folder around it.
  std::vector<std::string> bundles;
};

// Shows the file-open dialog modally on the main thread; nothing when cancelled.
std::optional<std::filesystem::path> run_file_dialog(GtkWindow* parent,
                                                     const FilePickRequest& request);

// "退出 Qiro": a warning without parent window that does not block the event loop. `on_quit`
// runs when the user presses "退出"; "取消" or closing the dialog does nothing.
class QuitConfirmation {
 public:
  explicit QuitConfirmation(std::function<void()> on_quit);
  ~QuitConfirmation();
  QuitConfirmation(const QuitConfirmation&) = delete;
  QuitConfirmation& operator=(const QuitConfirmation&) = delete;

  // Shows the dialog, or brings the open one to the front.
  void show();

 private:
  static void on_response(GtkDialog* dialog, gint response, gpointer self);

  std::function<void()> on_quit_;
  GtkWidget* dialog_ = nullptr;
};

// A modal error message for start-up failures.
void show_error_dialog(const std::string& title, const std::string& message);

}  // namespace qiro::app
