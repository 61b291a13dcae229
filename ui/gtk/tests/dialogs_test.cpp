/*
 * Drives real GTK dialogs from outside: a prompt is opened on the window and a file panel on the
 * platform, the dialog is then found among GTK's toplevel windows, and a response is sent to it as
 * a button would. The answer comes back through a callback, so each step waits on the main loop
 * before the next one starts. File panels also load in the background, and the helpers of the
 * fixture hold an answer back until the panel shows the expected folder or file.
 */
#include "ui/gtk/dialogs.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ui/gtk/tests/fixture.hpp"

namespace ui::gtk::testing {
namespace {

// The dialog of type `type` showing, if any.
GtkWidget* showing(GType type) {
  // Walks GTK's own list of toplevels and stops at the first match. Each item comes with a
  // reference that is dropped at once, so the result is borrowed and lives only as long as GTK
  // keeps the dialog.
  GListModel* toplevels = gtk_window_get_toplevels();
  GtkWidget* found = nullptr;
  for (guint i = 0; i < g_list_model_get_n_items(toplevels) && found == nullptr; ++i) {
    auto* widget = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
    // A dialog that is still listed but already hidden does not count as showing.
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type) && gtk_widget_get_visible(widget)) {
      found = widget;
    }
    g_object_unref(widget);
  }
  return found;
}

class DialogsTest : public GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    if (IsSkipped()) return;
    window = platform->open_window(WindowOptions{{0, 0, 300, 200}, "dialogs", false});
    settle();
  }
  // A panel loads its folder and applies a chosen file in the background; answering before
  // that lands answers for whatever it showed before.
  static bool has_file(GFile* now, const std::filesystem::path& path) {
    // The panel has no folder or file to report until its loading lands, so null means not yet.
    if (now == nullptr) return false;
    GFile* want = g_file_new_for_path(path.c_str());
    const bool same = g_file_equal(now, want);
    g_object_unref(want);
    // The chooser's getters hand over a reference, which this function releases for its callers.
    // Polling would otherwise leak one on each turn.
    g_object_unref(now);
    return same;
  }
  bool wait_for_folder(GtkWidget* dialog, const std::filesystem::path& folder) {
    return wait([&] {
      return has_file(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog)), folder);
    });
  }
  bool wait_for_selection(GtkWidget* dialog, const std::filesystem::path& file) {
    return wait(
        [&] { return has_file(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)), file); });
  }
  GtkWidget* wait_for_dialog(GType type) {
    GtkWidget* dialog = nullptr;
    // The assignment inside the condition keeps the dialog that ended the wait. After a timeout it
    // is null, which callers have to check.
    wait([&] { return (dialog = showing(type)) != nullptr; });
    return dialog;
  }

  std::unique_ptr<PlatformWindow> window;
};

TEST_F(DialogsTest, PromptAnswersTheIndexOfTheButtonOrItsCancelAnswer) {
  // The buttons have indexes 0, 1 and 2 for Save, Cancel and Delete. The last field, 1, is the
  // answer expected when the dialog is closed without a button.
  PromptOptions options{PromptLevel::Warning,
                        "Keep this document?",
                        "It was never saved.",
                        {"Save", "Cancel", "Delete"},
                        0,
                        1};
  std::vector<std::optional<std::size_t>> answers;
  auto record = [&](std::optional<std::size_t> a) { answers.push_back(a); };

  window->prompt(options, record);
  GtkWidget* dialog = wait_for_dialog(GTK_TYPE_MESSAGE_DIALOG);
  ASSERT_NE(dialog, nullptr);
  // Response ids are the button indexes, so 2 is recorded as the first answer.
  gtk_dialog_response(GTK_DIALOG(dialog), 2);  // "Delete"
  ASSERT_TRUE(wait([&] { return answers.size() == 1; }));

  window->prompt(options, record);
  dialog = wait_for_dialog(GTK_TYPE_MESSAGE_DIALOG);
  ASSERT_NE(dialog, nullptr);
  gtk_window_close(GTK_WINDOW(dialog));  // Escape or the close button
  ASSERT_TRUE(wait([&] { return answers.size() == 2; }));

  window->prompt(options, record);
  ASSERT_NE(wait_for_dialog(GTK_TYPE_MESSAGE_DIALOG), nullptr);
  // Dismissing from the program answers nullopt, which no button can give. The second call returns
  // false because no prompt is left.
  EXPECT_TRUE(window->dismiss_prompt());
  EXPECT_FALSE(window->dismiss_prompt());
  ASSERT_TRUE(wait([&] { return answers.size() == 3; }));
  EXPECT_EQ(answers, (std::vector<std::optional<std::size_t>>{2, 1, std::nullopt}));
}

// The panels in turn, as a user meets them: a save (which GTK records as a recent file),
// then open panels that list recent files, a choice, a cancel and a folder.
TEST_F(DialogsTest, PanelsAnswerTheChosenPathsOrNone) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  const auto folder =
      std::filesystem::temp_directory_path() / ("quenna-gtk-dialogs-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder / "chapters");
  { std::ofstream(folder / "draft.quenna") << "text"; }
  using Paths = std::expected<std::optional<std::vector<std::filesystem::path>>, PlatformError>;
  // Opens a panel, lets the given function answer it and returns what the callback got. The layers
  // differ in meaning: an empty outer optional means no dialog or no answer in time, an unexpected
  // value is a platform error, and an empty inner optional is a cancel.
  auto open = [&](PathPromptOptions options, const std::function<void(GtkWidget*)>& answer) {
    std::optional<Paths> out;
    platform->prompt_for_paths(options, [&](Paths paths) { out = std::move(paths); });
    GtkWidget* dialog = wait_for_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG);
    if (dialog == nullptr) return std::optional<Paths>();
    if (options.directory) {
      EXPECT_TRUE(wait_for_folder(dialog, *options.directory));
    }
    answer(dialog);
    wait([&] { return out.has_value(); });
    return out;
  };
  auto accept = [](GtkWidget* dialog) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  };

  std::optional<std::expected<std::optional<std::filesystem::path>, PlatformError>> saved;
  platform->prompt_for_new_path(folder, "Untitled.quenna", [&](auto answer) { saved = answer; });
  GtkWidget* dialog = wait_for_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(wait_for_folder(dialog, folder));
  accept(dialog);
  ASSERT_TRUE(wait([&] { return saved.has_value(); }));
  ASSERT_TRUE(saved->has_value());
  // The two stars remove the optional that marks the arrival of the answer and the expected that
  // could hold an error. What is left is the optional path.
  EXPECT_EQ(**saved, folder / "Untitled.quenna");

  // No directory is set, so the helper answers as soon as the panel shows. A cancel has to arrive
  // as a success without paths, not as an error.
  auto cancelled = open(PathPromptOptions{}, [](GtkWidget* dialog) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  });
  ASSERT_TRUE(cancelled.has_value());
  ASSERT_TRUE(cancelled->has_value());
  EXPECT_EQ(**cancelled, std::nullopt);

  PathPromptOptions in_folder;
  in_folder.directory = folder;
  auto chosen = open(in_folder, [&](GtkWidget* dialog) {
    GFile* file = g_file_new_for_path((folder / "draft.quenna").c_str());
    // Setting the file takes effect later, so accepting before the selection is visible could
    // answer without it.
    gtk_file_chooser_set_file(GTK_FILE_CHOOSER(dialog), file, nullptr);
    g_object_unref(file);
    EXPECT_TRUE(wait_for_selection(dialog, folder / "draft.quenna"));
    accept(dialog);
  });
  ASSERT_TRUE(chosen.has_value());
  ASSERT_TRUE(chosen->has_value());
  EXPECT_EQ(**chosen, std::vector<std::filesystem::path>{folder / "draft.quenna"});

  PathPromptOptions folders;
  folders.files = false;
  folders.directories = true;
  folders.prompt = "Choose";
  folders.directory = folder / "chapters";
  // Nothing is selected in this panel: accepting it as it stands answers the folder it shows,
  // which is chapters.
  auto picked = open(folders, accept);
  ASSERT_TRUE(picked.has_value());
  ASSERT_TRUE(picked->has_value());
  EXPECT_EQ(**picked, std::vector<std::filesystem::path>{folder / "chapters"});

  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace ui::gtk::testing
