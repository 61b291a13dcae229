// The kit's gallery: every component in its usual states, drawn in both modes and written as PNG
// files beside the test program (in the build tree) for a person to look at. The checks are on
// what the frames drew, not on pixels.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ui/kit/alert.hpp"
#include "ui/kit/button.hpp"
#include "ui/kit/checkbox.hpp"
#include "ui/kit/dialog.hpp"
#include "ui/kit/icon.hpp"
#include "ui/kit/input.hpp"
#include "ui/kit/key_caps.hpp"
#include "ui/kit/link.hpp"
#include "ui/kit/list.hpp"
#include "ui/kit/menu.hpp"
#include "ui/kit/panels.hpp"
#include "ui/kit/popover.hpp"
#include "ui/kit/progress.hpp"
#include "ui/kit/radio.hpp"
#include "ui/kit/scrollbar.hpp"
#include "ui/kit/select.hpp"
#include "ui/kit/switch.hpp"
#include "ui/kit/title_bar.hpp"
#include "ui/kit/toggle_group.hpp"
#include "ui/kit/tooltip.hpp"
#include "ui/kit/tree_list.hpp"
#include "ui/tests/kit_fixture.hpp"
#include "ui/tests/test_actions.hpp"

namespace ui::kit {
namespace {

using testing::KitFixture;

// A few named rows; the query keeps those that contain it.
class GalleryRows final : public ListDelegate {
 public:
  // The second list starts as a copy of the first, so the full set shows until a search narrows
  // it.
  explicit GalleryRows(std::vector<std::string> rows) : all_(std::move(rows)), shown_(all_) {}
  std::size_t row_count() const override { return shown_.size(); }
  // The index counts into the filtered rows, not the full list, and isn't checked here: the caller
  // has to stay below row_count(). After a search for "Notes", row 0 is "Notes" and row 1 is out
  // of range.
  AnyElement render_row(std::size_t row, bool, Window&, App&) override {
    return div()
        .px(Length::px(8))
        .h(Length::px(22))
        .flex_row()
        .items(Align::Center)
        .text_size(13)
        .whitespace_nowrap()
        .child(Text(shown_[row]));
  }
  // Filters afresh from the full list, so a shorter query brings back rows that a longer one
  // dropped. The match is case-sensitive and may fall anywhere in the row: "Sans" keeps both
  // DejaVu rows and drops "Inter". An empty query is found at position 0 of any string, so it
  // restores the whole list.
  void search(std::string_view query) override {
    shown_.clear();
    for (const std::string& r : all_) {
      if (r.find(query) != std::string::npos) shown_.push_back(r);
    }
  }

 private:
  // Members are initialised in the order they are declared, and the constructor copies shown_ from
  // all_. Swapping the two would copy from a vector that isn't built yet.
  std::vector<std::string> all_, shown_;
};

// The path a written gallery image takes: beside the test program, whatever the directory the
// test runs in, so that nothing lands in the source tree.
std::filesystem::path gallery_path(std::string_view name, ThemeMode mode) {
  // An empty name leaves out its dash as well: ("", Light) gives "kit-gallery-light.png", and
  // ("dialog", Dark) gives "kit-gallery-dialog-dark.png". The mode in the name keeps the dark pass
  // from overwriting the light one's pictures.
  std::string file = std::string("kit-gallery") + (name.empty() ? "" : "-") + std::string(name) +
                     (mode == ThemeMode::Dark ? "-dark" : "-light") + ".png";
  // On Linux /proc/self/exe is a link to the running program; canonical() follows it to the real
  // path and throws if it can't. This ties the gallery to systems that have that link.
  return std::filesystem::canonical("/proc/self/exe").parent_path() / file;
}

// Holds the state behind the stateful components (texts, selection, open tree items, panel sizes,
// scroll position). gallery() builds its elements anew on each call, so whatever must last from
// one frame to the next is kept here. The base class is constructed first, which is why these
// initialisers can already use *app.
struct KitGallery : KitFixture {
  Entity<InputState> empty_input = make_input(*app, "Find");
  Entity<InputState> filled_input = make_input(*app, "Replace With", "take two");
  Entity<SelectState> level = make_select(*app, text_items({"Hour", "Day", "Week"}), 1);
  Entity<ListState> list = make_list(*app,
                                     std::make_unique<GalleryRows>(std::vector<std::string>{
                                         "Chapter One", "Chapter Two", "Chapter Three", "Notes"}),
                                     1);
  Entity<ListState> searchable = make_list(*app,
                                           std::make_unique<GalleryRows>(std::vector<std::string>{
                                               "Inter", "DejaVu Sans", "DejaVu Sans Mono"}),
                                           0, true, "Search fonts…");
  Entity<TreeState> tree = app->new_entity(TreeState());
  Entity<ResizableState> panels = app->new_entity(ResizableState());
  ScrollHandle scroll;

  // The fixture opens its window at 480 by 360, too small for this page, so the constructor
  // enlarges it before anything is drawn. The same 860 by 760 is the limit that the test's bounds
  // checks use; change them together.
  KitGallery() {
    window->platform_window().resize({860, 760});
    headless.simulate_resize({860, 760}, 1);
    // The menu in gallery() names its actions but no keys. The "Ctrl+Z" that the test looks for is
    // written nowhere on the page, so it has to come from the binding made here.
    app->bind_keys({KeyBinding::make("secondary-z", test_actions::Undo()),
                    KeyBinding::make("secondary-s", test_actions::Save())});
    std::vector<TreeItem> items{
        {"draft", "Draft", {{"one", "One", {}, false}, {"two", "Two", {}, false}}, true},
        {"notes", "Notes", {{"people", "People", {}, false}}, false},
    };
    // The items go in before the selection, so that the key "two" has an item to match. The lambda
    // moves from the local vector, which is not used again.
    tree.update(*app, [&](TreeState& s, Context<TreeState>&) {
      s.set_items(std::move(items));
      s.select_key("two");
    });
  }

  // Starts a row with its title in a column of 90 px that flex_none keeps from shrinking, so the
  // components of different rows begin at the same x however long the title is.
  static Div row(std::string title) {
    return div()
        .flex_row()
        .items(Align::Start)
        .gap(Length::px(10))
        .child(div().w(Length::px(90)).flex_none().text_size(12).child(Text(std::move(title))));
  }

  // Builds the whole page, one titled Div per kind of component, and stacks them at the end. It is
  // the window's root builder, so it may run for any frame: it should read state and lay it out,
  // not change what the test relies on. The ids given here are the ones the test looks up with
  // rec().
  AnyElement gallery(Window&, App& a) {
    const Theme& t = theme(a);
    Div buttons = row("Buttons");
    // The builder calls want an rvalue, hence the std::move, but they change the named Div in
    // place: their result is dropped here and the same variable is moved into the column at the
    // end. The other rows are filled in the same way.
    std::move(buttons)
        .child(Button("b-primary").label("Primary").primary())
        .child(Button("b-secondary").label("Secondary"))
        .child(Button("b-ghost").label("Ghost").ghost())
        .child(Button("b-danger").label("Danger").danger())
        .child(Button("b-selected").icon("clock").ghost().xsmall().box(20, 20).selected(true))
        .child(Button("b-disabled").label("Disabled").disabled(true));
    Div toggles = row("Toggles");
    std::move(toggles)
        .child(Switch("s-off").label("Off"))
        .child(Switch("s-on").checked(true).label("On"))
        .child(Checkbox("c-off").label("Off"))
        .child(Checkbox("c-on").checked(true).label("On"))
        .child(Checkbox("c-disabled").checked(true).disabled(true).label("Disabled"));
    Div radios = row("Radios");
    std::move(radios)
        .child(RadioGroup("r")
                   .horizontal()
                   .child(Radio("r-0").label("Light").selected(true))
                   .child(Radio("r-1").label("Dark")))
        .child(
            ToggleGroup("t").toggle("t-0", "Overview", 0).toggle("t-1", "Timeline", 1).selected(1));
    // Two rows of icons, so that all of them fit the width.
    Div icons = row("Icons");
    // The empty title still takes up its 90 px, which lines the second row of icons up with the
    // first.
    Div more_icons = row("");
    std::vector<std::string> names = icon_names();
    for (std::size_t i = 0; i < names.size(); ++i) {
      // The first half of the names goes to the upper row and the rest to the lower; with an odd
      // count the lower row gets one more, so 7 names split into 3 and 4. The conditional picks
      // one of the two Divs themselves, not a copy, so the icon is added to the real row.
      std::move(i < names.size() / 2 ? icons : more_icons).child(Icon(names[i]).size(16));
    }
    Div keys = row("Keys");
    // parse() returns an optional that is dereferenced unchecked, so these literals have to be
    // valid keystrokes.
    std::move(keys)
        .child(KeyCaps(*Keystroke::parse("cmd-alt-shift-e")))
        .child(Tooltip("Save").keystroke(*Keystroke::parse("cmd-s")));
    Div fields = row("Fields");
    std::move(fields)
        .child(div().w(Length::px(140)).child(TextInput("i-empty", empty_input)))
        .child(div().w(Length::px(140)).child(TextInput("i-filled", filled_input)))
        .child(Select("history-level", level).width(100));
    Div notices = row("Notices");
    std::move(notices)
        .child(Alert("a-warning")
                   .kind(AlertKind::Warning)
                   .message("settings.json: a comma is missing")
                   .banner())
        .child(Link("l-docs", "Open Docs"));
    Div progress = row("Progress");
    std::move(progress).child(Progress("p-30").value(30).width(200));
    Div title_bar = row("Title bar");
    std::move(title_bar).child(
        div().w(Length::px(420)).child(TitleBar(div().text_size(13).child(Text("Draft.md")))));
    Div lists = row("Lists");
    std::move(lists)
        .child(div().w(Length::px(150)).child(List("g-list", list).max_height(96)))
        .child(div().w(Length::px(170)).child(List("g-search", searchable).max_height(96)))
        .child(div()
                   .w(Length::px(150))
                   .h(Length::px(96))
                   .child(Tree(
                       "g-tree", tree, [](const TreeEntry& e, bool selected, Window&, App& app2) {
                         const Theme& th = theme(app2);
                         // The indent grows by 14 px a level from a base of 8: depth 0 starts at
                         // 8, depth 1 at 22, depth 2 at 36. An arrow is put before the label just
                         // for items with children, pointing down when open and right when closed;
                         // a leaf has its label alone.
                         Div r = div()
                                     .h(Length::px(22))
                                     .flex_row()
                                     .items(Align::Center)
                                     .pl(Length::px(8 + 14 * static_cast<float>(e.depth)))
                                     .text_size(13)
                                     .child(Text((e.child_count > 0 ? (e.open ? "▾ " : "▸ ") : "") +
                                                 e.label));
                         if (selected) std::move(r).bg(th.colors.accent);
                         return AnyElement(std::move(r));
                       })));
    Div menus = row("Menus");
    PopupMenu menu;
    menu.item("Undo", std::make_shared<test_actions::Undo>())
        .item("Save", std::make_shared<test_actions::Save>())
        .separator()
        .disabled("No Guesses Found");
    // The popover is held open from the start, since the test never clicks its trigger. Both the
    // "Anchored below" text and the check that g-popover is selected depend on it.
    std::move(menus)
        .child(surface(a).child(Menu("g-menu", std::move(menu)).min_width(180)))
        .child(Popover("g-popover")
                   .trigger(Button("g-popover-trigger").label("Popover"))
                   .content([](Window&, App&) {
                     return AnyElement(
                         div().w(Length::px(160)).text_size(13).child(Text("Anchored below")));
                   })
                   .open(true));
    Div panes = row("Panels");
    // The text box and its scrollbar are siblings in a relative parent and share one ScrollHandle:
    // the box reports to it through track_scroll and the bar is built from it. With two different
    // handles the bar would know nothing of the box. The text is long on purpose, so that it
    // overflows the 80 px height.
    std::move(panes)
        .child(div()
                   .w(Length::px(320))
                   .h(Length::px(80))
                   .border(Edges::all(1), t.colors.border)
                   .child(PanelGroup("g-panels", Axis::Horizontal, panels)
                              .child(sized_panel(div()
                                                     .size_full()
                                                     .bg(t.colors.bars)
                                                     .p(Length::px(8))
                                                     .text_size(12)
                                                     .child(Text("Side")),
                                                 110, 60))
                              .child(flexible_panel(div()
                                                        .size_full()
                                                        .p(Length::px(8))
                                                        .text_size(12)
                                                        .child(Text("Editor"))))))
        .child(div()
                   .relative()
                   .w(Length::px(160))
                   .h(Length::px(80))
                   .border(Edges::all(1), t.colors.border)
                   .child(div()
                              .id("g-scroll")
                              .size_full()
                              .overflow_y_scroll()
                              .track_scroll(scroll)
                              .p(Length::px(8))
                              .text_size(12)
                              .child(Text("A box with more text than it can show at once, so "
                                          "that its scrollbar has a thumb to draw and a track "
                                          "to draw it on; scroll for the rest.")))
                   .child(Scrollbar("g-scrollbar", scroll)));
    // The order of the children is the order down the page, and the test relies on it: the toggles
    // must lie below the buttons. A new row also takes height from a page that must end within 760
    // px, so add one with the window size in mind.
    return AnyElement(div()
                          .size_full()
                          .flex_col()
                          .gap(Length::px(12))
                          .p(Length::px(16))
                          .bg(t.colors.background)
                          .child(std::move(buttons))
                          .child(std::move(toggles))
                          .child(std::move(radios))
                          .child(std::move(icons))
                          .child(std::move(more_icons))
                          .child(std::move(keys))
                          .child(std::move(fields))
                          .child(std::move(notices))
                          .child(std::move(progress))
                          .child(std::move(title_bar))
                          .child(std::move(lists))
                          .child(std::move(menus))
                          .child(std::move(panes)));
  }

  // True when a run of the last frame drew `text` (a run may carry more, as a fallback font
  // splits a line into runs).
  bool drew_text(std::string_view text) const {
    // Reads the scene of the last frame drawn, so a change shows up here only once settle() or
    // show() has drawn it.
    for (const GlyphRun* g : window->scene().all<GlyphRun>()) {
      // The whole of the text has to lie within a single run; a string that is split over two runs
      // is not found.
      if (g->text.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

// Runs the same round for each mode: set the theme, draw the page, check it, write its picture,
// then open a dialog over it and write a second picture. A failed ASSERT leaves the test at once,
// so a fatal failure in the light pass means that the dark one is not run.
TEST_F(KitGallery, GalleryOfComponentStatesRendersToPng) {
  for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
    SCOPED_TRACE(mode == ThemeMode::Dark ? "dark" : "light");
    // The mode changes before the page is shown because gallery() reads the theme's colours while
    // it builds.
    theme(*app).change_mode(mode);
    show([this](Window& w, App& a) { return gallery(w, a); });
    advance(std::chrono::milliseconds(300));  // the switches' colours follow the new mode
    // Rows stack in order and buttons line up on one baseline row.
    auto primary = rec("b-primary"), secondary = rec("b-secondary");
    // Both records must exist before the lines below dereference them.
    ASSERT_TRUE(primary && secondary);
    EXPECT_EQ(primary->bounds.y, secondary->bounds.y);
    EXPECT_GT(secondary->bounds.x, primary->bounds.right());
    // Follows from box(20, 20) on that button, which overrides the width its icon and size would
    // give.
    EXPECT_EQ(rec("b-selected")->bounds.width, 20);
    EXPECT_GT(rec("s-on")->bounds.y, primary->bounds.bottom());
    EXPECT_TRUE(rec("s-on")->selected);
    EXPECT_TRUE(rec("c-disabled")->disabled);
    // A lower bound, not an exact count: icons reach the scene as paths, at least one for each
    // name, and other components may add paths of their own.
    EXPECT_GE(window->scene().all<Path>().size(), icon_names().size());
    // A placeholder sits on the field's middle line, as typed text does.
    auto field = rec("i-empty");
    ASSERT_TRUE(field);
    // Compares the middle of the drawn text with the middle of the field, within 1 px. For a field
    // at y 100 that is 30 high the middle is 115, so the text's own middle may lie between 114 and
    // 116.
    for (const GlyphRun* g : window->scene().all<GlyphRun>()) {
      if (g->text != "Find") continue;
      EXPECT_NEAR(g->bounds.y + g->bounds.height / 2, field->bounds.y + field->bounds.height / 2,
                  1);
    }
    // Every component is on show, inside the window, drawn (its text reached the scene).
    for (const char* id : {"g-list", "g-search", "g-tree", "g-menu", "g-popover", "g-panels",
                           "g-scrollbar", "p-30", "history-level", "a-warning", "l-docs"}) {
      auto r = rec(id);
      ASSERT_TRUE(r.has_value()) << id;
      // The half pixel beyond 860 and 760 leaves room for rounding in the layout; the left and top
      // edges get no such room.
      EXPECT_TRUE(r->bounds.x >= 0 && r->bounds.y >= 0 && r->bounds.right() <= 860.5f &&
                  r->bounds.bottom() <= 760.5f)
          << id;
    }
    for (const char* text :
         {"Chapter Two", "Search fonts…", "Draft", "Two", "Undo", "Ctrl+Z", "No Guesses Found",
          "Anchored below", "Save", "Draft.md", "Side", "Editor"}) {
      EXPECT_TRUE(drew_text(text)) << text;
    }
    EXPECT_TRUE(rec("g-popover")->selected);  // open, its content anchored under the trigger
    ASSERT_TRUE(headless.write_png(gallery_path("", mode), theme(*app).colors.background));
    // A size above 1000 bytes shows that a picture was really written, not an empty or barely
    // started file.
    EXPECT_GT(std::filesystem::file_size(gallery_path("", mode)), 1000u);

    // Dialogs: a titled one with a close button, content and a footer, over the gallery.
    open_dialog(*window, *app, [](Dialog d, Window&, App&) {
      // The builder fills in the Dialog it is handed and returns it. It sets neither on_ok nor
      // on_close, as this test is about the look and not the callbacks.
      d.title = "Export";
      d.close_button = true;
      d.width = 320;
      d.content = div().flex_col().gap(Length::px(8)).child(Text("Choose where to save the copy."));
      std::vector<AnyElement> footer;
      footer.emplace_back(Button("g-cancel").label("Cancel"));
      footer.emplace_back(Button("g-export").label("Export").primary());
      d.footer = std::move(footer);
      return d;
    });
    // The dialog has to be drawn first: both rec() and drew_text() look at what a frame produced.
    settle();
    EXPECT_TRUE(drew_text("Export"));
    EXPECT_TRUE(rec("dialog-close").has_value());
    ASSERT_TRUE(headless.write_png(gallery_path("dialog", mode), theme(*app).colors.background));
    // Closes the dialog and draws once more, so that the next pass starts from the bare page. Left
    // open, it would cover the gallery in the dark picture.
    cancel_dialog(*window, *app);
    settle();
  }
}

}  // namespace
}  // namespace ui::kit
