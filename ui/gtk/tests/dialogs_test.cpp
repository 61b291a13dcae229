#include "ui/gtk/dialogs.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "ui/gtk/tests/fixture.hpp"

namespace ui::gtk::testing {
namespace {

// The dialog of type `type` showing, if any.
GtkWidget* showing(GType type) {
  GListModel* toplevels = gtk_window_get_toplevels();
  GtkWidget* found = nullptr;
  for (guint i = 0; i < g_list_model_get_n_items(toplevels) && found == nullptr; ++i) {
    auto* widget = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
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
  GtkWidget* wait_for_dialog(GType type) {
    GtkWidget* dialog = nullptr;
    wait([&] { return (dialog = showing(type)) != nullptr; });
    return dialog;
  }

  std::unique_ptr<PlatformWindow> window;
};

TEST_F(DialogsTest, PromptAnswersTheIndexOfTheButtonOrItsCancelAnswer) {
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
  gtk_dialog_response(GTK_DIALOG(dialog), 2);  // "Delete"
  ASSERT_TRUE(wait([&] { return answers.size() == 1; }));

  window->prompt(options, record);
  dialog = wait_for_dialog(GTK_TYPE_MESSAGE_DIALOG);
  ASSERT_NE(dialog, nullptr);
  gtk_window_close(GTK_WINDOW(dialog));  // Escape or the close button
  ASSERT_TRUE(wait([&] { return answers.size() == 2; }));

  window->prompt(options, record);
  ASSERT_NE(wait_for_dialog(GTK_TYPE_MESSAGE_DIALOG), nullptr);
  EXPECT_TRUE(window->dismiss_prompt());
  EXPECT_FALSE(window->dismiss_prompt());
  ASSERT_TRUE(wait([&] { return answers.size() == 3; }));
  EXPECT_EQ(answers, (std::vector<std::optional<std::size_t>>{2, 1, std::nullopt}));
}

}  // namespace
}  // namespace ui::gtk::testing
