#pragma once
// The core's file-open panel, shown as the native GTK dialog over the main window (the shell's
// pick_file: commands wait on their worker threads while it runs on the main thread).

#include "platform/dialogs.h"

namespace qiro::app {

class Shell;

class GtkDialogService : public DialogService {
 public:
  explicit GtkDialogService(Shell& shell) : shell_(shell) {}
  Result<std::optional<std::string>> choose_file(const FileDialogRequest& request) override;

 private:
  Shell& shell_;
};

}  // namespace qiro::app
