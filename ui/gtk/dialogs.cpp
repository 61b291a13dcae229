/*
 * Shows GTK's file choosers and message dialogs and turns the user's response into a call of the
 * caller's answer. Each show function builds its dialog, moves the answer into a heap-allocated
 * request, passes the raw pointer to the "response" signal and returns without waiting. The
 * matching handler takes the request back into a unique_ptr, which frees it when the handler ends.
 * The file panels give an empty optional for a cancel and PlatformError::Failed when nothing
 * picked has a local path.
 */
#include "ui/gtk/dialogs.hpp"

#include <memory>
#include <utility>
#include <vector>

namespace ui::gtk {

namespace {

struct OpenRequest {
  PathsAnswer answer;
};

struct SaveRequest {
  NewPathAnswer answer;
};

// Keeps a copy of the options, because the handler needs the number of answers and cancel_answer
// after show_prompt has returned.
struct PromptRequest {
  PromptOptions options;
  PromptAnswer answer;
};

// Leaves the reference to `file` with the caller. The string from g_file_get_path has to be freed
// here, so it is copied first.
std::optional<std::filesystem::path> path_of(GFile* file) {
  if (file == nullptr) return std::nullopt;
  char* path = g_file_get_path(file);
  if (path == nullptr) return std::nullopt;
  std::filesystem::path out(path);
  g_free(path);
  return out;
}

void set_folder(GtkFileChooser* chooser, const std::filesystem::path& directory) {
  if (directory.empty()) return;
  GFile* folder = g_file_new_for_path(directory.c_str());
  gtk_file_chooser_set_current_folder(chooser, folder, nullptr);
  g_object_unref(folder);
}

void on_open_response(GtkNativeDialog* native, int response, gpointer data) {
  std::unique_ptr<OpenRequest> request(static_cast<OpenRequest*>(data));
  if (response != GTK_RESPONSE_ACCEPT) {
    request->answer(std::optional<std::vector<std::filesystem::path>>());
  } else {
    std::vector<std::filesystem::path> paths;
    GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(native));
    for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
      auto* file = static_cast<GFile*>(g_list_model_get_item(files, i));
      // A pick without a local path is skipped: three picks with one such file among them answer
      // with two paths.
      if (auto path = path_of(file)) paths.push_back(std::move(*path));
      g_object_unref(file);
    }
    g_object_unref(files);
    // Files with no local path (remote locations) cannot be opened by path.
    if (paths.empty()) {
      request->answer(std::unexpected(PlatformError::Failed));
    } else {
      request->answer(std::optional(std::move(paths)));
    }
  }
  // Drops the reference that show_open_panel got from gtk_file_chooser_native_new, so it has to
  // come after the last use of `native`.
  g_object_unref(native);
}

void on_save_response(GtkNativeDialog* native, int response, gpointer data) {
  std::unique_ptr<SaveRequest> request(static_cast<SaveRequest*>(data));
  if (response != GTK_RESPONSE_ACCEPT) {
    request->answer(std::optional<std::filesystem::path>());
  } else {
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(native));
    auto path = path_of(file);
    if (file != nullptr) g_object_unref(file);
    if (path) {
      request->answer(std::move(path));
    } else {
      request->answer(std::unexpected(PlatformError::Failed));
    }
  }
  g_object_unref(native);
}

void on_prompt_response(GtkDialog* dialog, int response, gpointer data) {
  std::unique_ptr<PromptRequest> request(static_cast<PromptRequest*>(data));
  std::optional<std::size_t> answer;
  // Buttons carry their index as response id, while GTK's own ids are negative. With three
  // answers, 0 to 2 give that index, GTK_RESPONSE_DELETE_EVENT gives cancel_answer and
  // GTK_RESPONSE_NONE leaves the answer empty.
  if (response >= 0 && static_cast<std::size_t>(response) < request->options.answers.size()) {
    answer = static_cast<std::size_t>(response);
  } else if (response != GTK_RESPONSE_NONE) {
    // Escape or the close button.
    answer = request->options.cancel_answer;
  }
  // The dialog is destroyed before the answer runs, so the callback does not start under a modal
  // prompt. The request is still valid, as the unique_ptr owns it and not the dialog.
  gtk_window_destroy(GTK_WINDOW(dialog));
  request->answer(answer);
}

GtkMessageType message_type(PromptLevel level) {
  switch (level) {
    case PromptLevel::Info:
      return GTK_MESSAGE_INFO;
    case PromptLevel::Warning:
      return GTK_MESSAGE_WARNING;
    case PromptLevel::Critical:
      return GTK_MESSAGE_ERROR;
  }
  return GTK_MESSAGE_INFO;
}

}  // namespace

void show_open_panel(GtkWindow* parent, const PathPromptOptions& options, PathsAnswer answer) {
  // A chooser has one action and cannot offer files and folders together, so when both are allowed
  // it picks files.
  GtkFileChooserAction action = options.directories && !options.files
                                    ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* native = gtk_file_chooser_native_new(options.prompt.c_str(), parent, action,
                                                             options.prompt.c_str(), "Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(native), options.multiple);
  if (options.directory) set_folder(GTK_FILE_CHOOSER(native), *options.directory);
  auto* request = new OpenRequest{std::move(answer)};
  g_signal_connect(native, "response", G_CALLBACK(on_open_response), request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void show_save_panel(GtkWindow* parent, const std::filesystem::path& directory,
                     std::string_view suggested_name, NewPathAnswer answer) {
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new("Save", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "Save", "Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  set_folder(GTK_FILE_CHOOSER(native), directory);
  std::string name(suggested_name);
  if (!name.empty()) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(native), name.c_str());
  auto* request = new SaveRequest{std::move(answer)};
  g_signal_connect(native, "response", G_CALLBACK(on_save_response), request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

GtkWidget* show_prompt(GtkWindow* parent, const PromptOptions& options, PromptAnswer answer) {
  // The message is an argument to "%s", so a percent sign in it, as in "50% done", is shown and
  // not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, message_type(options.level),
                                             GTK_BUTTONS_NONE, "%s", options.message.c_str());
  if (!options.detail.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             options.detail.c_str());
  }
  for (std::size_t i = 0; i < options.answers.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), options.answers[i].c_str(), static_cast<int>(i));
  }
  if (options.default_answer < options.answers.size()) {
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<int>(options.default_answer));
  }
  auto* request = new PromptRequest{options, std::move(answer)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_prompt_response), request);
  gtk_window_present(GTK_WINDOW(dialog));
  return dialog;
}

}  // namespace ui::gtk
