/*
 * Opens a native folder dialog without blocking and reports the outcome through a callback. The
 * callback travels with the dialog in a heap record, and the response handler releases both.
 */
#include "platform/gtk/folder_picker.h"

#include <gtk/gtk.h>

namespace kw::gtk_platform {
namespace {

struct Pending {
  std::function<void(std::optional<std::string>)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = std::string(name);
      g_free(name);
    }
  }
  // The callback is moved out first so that record and dialog are already gone when it runs; it
  // may then open another dialog.
  auto done = std::move(pending->done);
  delete pending;
  g_object_unref(dialog);
  if (done) done(std::move(path));
}

}  // namespace

void pick_folder(const std::string& title, std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // Limits the choice to folders that have a local path, since the result is a file name.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Pending{std::move(done)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace kw::gtk_platform
