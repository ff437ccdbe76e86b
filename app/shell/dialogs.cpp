#include "shell/dialogs.h"

namespace qiro::app {

std::optional<std::filesystem::path> run_file_dialog(GtkWindow* parent,
                                                     const FilePickRequest& request) {
  auto action =
      request.folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(request.title.c_str(), parent, action, "打开", "取消");
  auto* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_local_only(fc, TRUE);
  if (request.start_dir) {
    gtk_file_chooser_set_current_folder(fc, request.start_dir->c_str());
  }
  for (const auto& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& p : f.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
    gtk_file_chooser_add_filter(fc, filter);  // takes the floating reference
  }
  std::optional<std::filesystem::path> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(fc)) {
      chosen = std::filesystem::path(name);
      g_free(name);
    }
  }
  g_object_unref(chooser);
  return chosen;
}

QuitConfirmation::QuitConfirmation(std::function<void()> on_quit) : on_quit_(std::move(on_quit)) {}

QuitConfirmation::~QuitConfirmation() {
  if (dialog_) gtk_widget_destroy(dialog_);
}

void QuitConfirmation::show() {
  if (dialog_) {
    gtk_window_present(GTK_WINDOW(dialog_));
    return;
  }
  dialog_ = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE,
                                   "%s", "退出后，Codex 将无法使用 Claude 模型。");
  gtk_window_set_title(GTK_WINDOW(dialog_), "退出 Qiro");
  gtk_dialog_add_button(GTK_DIALOG(dialog_), "取消", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog_), "退出", GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog_), GTK_RESPONSE_CANCEL);
  gtk_window_set_position(GTK_WINDOW(dialog_), GTK_WIN_POS_CENTER);
  g_signal_connect(dialog_, "response", G_CALLBACK(on_response), this);
  gtk_widget_show(dialog_);
  gtk_window_present(GTK_WINDOW(dialog_));
}

void QuitConfirmation::on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* self = static_cast<QuitConfirmation*>(data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  self->dialog_ = nullptr;
  if (response == GTK_RESPONSE_ACCEPT && self->on_quit_) self->on_quit_();
}

void show_error_dialog(const std::string& title, const std::string& message) {
  GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                        GTK_BUTTONS_CLOSE, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(d), title.c_str());
  gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
}

}  // namespace qiro::app
