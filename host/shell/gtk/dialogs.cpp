// The save dialog and the message dialog, shown on the UI thread for a task
// that waits for the answer.
#include "state.hpp"

namespace vusk {

using namespace gtk;

// Two results are nested here: the outer one fails when the wait itself fails, the inner one when
// the dialog is refused. The end of the function folds them into one. A cancelled dialog is a
// success without a path.
Returned<std::optional<std::string>> saveDialog(WindowId owner, const SaveDialogOptions& options) {
  using Path = Returned<std::optional<std::string>>;
  Returned<Path> shown = awaitUi<Path>([owner, options](std::function<void(Path)> finish) {
    // A second save while the window shows a dialog would open another.
    if (!shell().saving.insert(owner).second) return finish(Path::fail(std::string(savingAlready)));
    Window* window = windowById(owner);
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(options.title.c_str(), window ? window->window : nullptr,
                                    GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    // The owner's entry in saving stays until the response handler removes it, so each path from
    // here on has to end in that handler.
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_current_name(chooser, options.suggestedName.c_str());
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // Limits the choice to files with a local path, since the answer is read as a file name and
    // not as a URI.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_create_folders(chooser, FALSE);
    for (const auto& [name, pattern] : options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, name.c_str());
      gtk_file_filter_add_pattern(filter, pattern.c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
    struct Answer {
      WindowId owner;
      std::function<void(Path)> finish;
    };
    // The handler owns this object and frees it at the response, so it must not run twice for one
    // dialog.
    auto* answer = new Answer{owner, std::move(finish)};
    g_signal_connect(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
          std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
          // Cleared before finish wakes the waiting task, so that task can ask for another save at
          // once.
          shell().saving.erase(answer->owner);
          Path path;
          if (response == GTK_RESPONSE_ACCEPT) {
            // GTK returns a newly allocated string, or null when there is no local path; null
            // leaves the answer empty, like a cancel.
            if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
              path.value = name;
              g_free(name);
            }
          }
          answer->finish(std::move(path));
          // Drops the reference from the dialog's creation, which nothing else here releases.
          g_object_unref(dialog);
        }),
        answer);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  if (shown.error) return Path::fail(*shown.error);
  return std::move(shown.value);
}

// Answers with the index of the pressed button in options.buttons, or -1 when the dialog was
// closed without one.
Returned<int> messageDialog(const MessageDialogOptions& options) {
  return awaitUi<int>([options](std::function<void(int)> finish) {
    Window* owner = windowById(options.owner);
    // The text goes through "%s" because GTK reads this parameter as a printf format, and a
    // percent sign in the text would be taken for a directive.
    GtkWidget* dialog =
        gtk_message_dialog_new(owner ? owner->window : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                               GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", options.text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    if (!options.detail.empty()) {
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                               options.detail.c_str());
    }
    // The index serves as the response id. With "Save" and "Discard", Discard answers 1; GTK's own
    // ids, such as the one for closing the window, are negative and become -1 in the handler.
    for (std::size_t i = 0; i < options.buttons.size(); ++i) {
      gtk_dialog_add_button(GTK_DIALOG(dialog), options.buttons[i].c_str(), static_cast<gint>(i));
    }
    if (!options.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    auto* owned = new std::function<void(int)>(std::move(finish));
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                       std::unique_ptr<std::function<void(int)>> finish(
                           static_cast<std::function<void(int)>*>(data));
                       (*finish)(response >= 0 ? response : -1);
                       gtk_widget_destroy(GTK_WIDGET(dialog));
                     }),
                     owned);
    gtk_widget_show_all(dialog);
  });
}

}  // namespace vusk
