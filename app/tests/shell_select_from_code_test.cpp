// Selecting takes from a version code: what the sheet says of a text, the sheet itself, and
// the selection its Select makes in the window.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/shell.hpp"
#include "app/shell/select_from_code.hpp"
#include "app/tests/panels_fixture.hpp"
#include "canvas/document.hpp"
#include "core/clock.hpp"
#include "core/kind.hpp"
#include "core/natural.hpp"
#include "core/session.hpp"
#include "core/tests/test_ids.hpp"
#include "core/versions/code.hpp"
#include "ui/kit/component.hpp"
#include "ui/kit/dialog.hpp"
#include "ui/kit/input.hpp"
#include "ui/scene.hpp"

namespace quenna_app::shell {
namespace shell_select_from_code_test {

using quenna::Natural;
using quenna::node::Node;
using quenna::testing::id;
using select_from_code::Check;
using select_from_code::CodeSheet;
using telemetry::counting::UsageEvent;
using Open = quenna_app::window::Open;

// 2023-11-14 22:13:20 UTC, and a minute later.
constexpr std::int64_t kFirst = 1'700'000'000;
// Exactly one minute later, so the step made then reads 22:14 where the earlier ones read 22:13.
constexpr std::int64_t kSecond = kFirst + 60;

// "ab", choice point 6 with the takes "xx" (7) and "yy" (8), the first shown, then " end".
quenna::document::Document two_takes() {
  // One choice point of two takes gives two versions, numbered from 0: number 0 shows take 7 and
  // number 1 shows take 8. The configuration is left empty, which is why the first take is the one
  // shown.
  return quenna::document::Document{
      Node::seq(id(1), {Node::text(id(2), "ab"),
                        Node::alt(id(6), {Node::text(id(7), "xx"), Node::text(id(8), "yy")}),
                        Node::text(id(10), " end")}),
      {},
      {}};
}

// Plain takes numbered from `next`.
std::vector<Node> plain_takes(std::uint64_t count, std::uint64_t& next) {
  // The counter is taken by reference, so successive calls go on numbering and no two takes in one
  // document share an id.
  std::vector<Node> takes;
  for (std::uint64_t i = 0; i < count; ++i) takes.push_back(Node::text(id(next++), "t"));
  return takes;
}

// A document of 127 × (97 × 100 + 21) = 1,234,567 versions.
quenna::document::Document many_versions() {
  // Starting at 1000 keeps the numbered takes clear of the small ids given to the containers
  // below.
  std::uint64_t next = 1000;
  std::vector<Node> first = plain_takes(127, next);
  std::vector<Node> ninety_seven = plain_takes(97, next);
  std::vector<Node> hundred = plain_takes(100, next);
  std::vector<Node> second;
  // This sequence is a single take of choice point 6, yet it holds two choice points of its own
  // and so contributes 97 × 100 = 9,700 versions. The 21 plain takes added after it contribute one
  // each, which makes 9,721, and 127 × 9,721 = 1,234,567.
  second.push_back(Node::seq(
      id(3), {Node::alt(id(4), std::move(ninety_seven)), Node::alt(id(5), std::move(hundred))}));
  for (Node& take : plain_takes(21, next)) second.push_back(std::move(take));
  return quenna::document::Document{
      Node::seq(id(1), {Node::alt(id(2), std::move(first)), Node::alt(id(6), std::move(second))}),
      {},
      {}};
}

// Three choice points of two takes each.
quenna::document::Document three_choices() {
  // Independent choices multiply: 2 × 2 × 2 = 8 versions, numbered 0 to 7.
  return quenna::document::Document{
      Node::seq(id(1), {Node::alt(id(3), {Node::text(id(4), "a"), Node::text(id(5), "b")}),
                        Node::alt(id(6), {Node::text(id(7), "c"), Node::text(id(8), "d")}),
                        Node::alt(id(9), {Node::text(id(11), "e"), Node::text(id(12), "f")})}),
      {},
      {}};
}

// Builds the text of a code from a step's time and a version number. Codes carry milliseconds, so
// the seconds are multiplied by 1000, and the result names a step stamped at the very start of
// that second.
std::string code(std::int64_t seconds, std::uint64_t number) {
  return quenna::versions::code::VersionCode{static_cast<std::uint64_t>(seconds) * 1000,
                                             Natural(number)}
      .to_string();
}

// Fixes the two things the sheet's wording depends on, the time zone and the clock, and adds
// helpers to record steps, fill the sheet and read what was drawn. Both settings belong to the
// whole process, so the destructor has to undo them for the tests that run later.
class ShellSelectFromCodeTest : public quenna_app::testing::PanelsFixture {
 protected:
  ShellSelectFromCodeTest() {
    // The zone is copied before use_zone overwrites it, because the pointer from getenv may not
    // outlive a change to the variable.
    if (const char* zone = ::getenv("TZ")) zone_before = zone;
    use_zone("UTC0");
  }
  ~ShellSelectFromCodeTest() override {
    // The clock is released and the zone put back as it was. A variable that was unset is removed
    // again, since an empty TZ would not mean the same as none. The final tzset makes the C
    // library take up the restored value.
    quenna::clock::clear_fixed_clock();
    if (zone_before) {
      ::setenv("TZ", zone_before->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // Changing the variable is not enough by itself: tzset makes the C library read it again, so
  // that later local times use the new zone.
  static void use_zone(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // Ids and times stand still at second `s` from here on.
  static void at(std::int64_t s) {
    // Both parts of the fixed clock get the same second, so ids and displayed times agree.
    quenna::clock::set_fixed_clock(
        quenna::clock::FixedClock{static_cast<std::uint64_t>(s), quenna::DateTime{s, 0}});
  }

  // `doc` opened at kFirst (its load step); a typing step in the same second (stamped a
  // millisecond later), then a third take added a minute later: kSecond's step has three
  // versions.
  Open recorded(quenna::document::Document doc) {
    // The clock is set before the window opens, because opening records the load step and stamps
    // it with the current time.
    at(kFirst);
    Open open = this->open(holding(std::move(doc)));
    type(open, "Q");
    // Recorded before the clock moves on, so that the typing becomes a step of its own at kFirst
    // and does not merge with the added take.
    record(open);
    at(kSecond);
    // The take is added through the peer directly, so begin has to name the action first for the
    // step to be recorded as an added take. Choice point 6 must exist in the document, which rules
    // out documents without it.
    edit(open, [](quenna::session::Session& s) {
      s.begin(quenna::kind::StepAction::TakeAdded);
      ASSERT_TRUE(s.peer.add_alternative(id(6)).has_value());
    });
    record(open);
    return open;
  }
  void record(const Open& open) {
    with_shell(open, [](Shell& s, ui::Window&, auto& cx) { s.record(cx); });
    app->run_until_parked();
  }
  // Turns a missing message into "<nothing>", so that a table row can expect silence with an
  // ordinary string.
  std::string said(const Open& open, std::string_view text) {
    return shell(open).check_code(text, *app).said().value_or("<nothing>");
  }
  // The clipboard has to be filled before this call, because the sheet looks at it while opening.
  // The drawing afterwards lets the field and the message be found in the scene.
  ui::Entity<CodeSheet> open_sheet(const Open& open) {
    auto sheet = with_shell(
        open, [](Shell& s, ui::Window& w, auto& cx) { return s.open_code_sheet(w, cx); });
    draw(open);
    return sheet;
  }
  void draw(const Open& open) { settled(open); }
  // Types `text` over the field's text, as the writer would.
  void type_in(const Open& open, const ui::Entity<CodeSheet>& sheet, const std::string& text) {
    // Inserting over a full selection replaces the old text. The change event is then emitted by
    // hand, since the sheet learns of new text from the event.
    sheet.read(*app).input.update(
        *app, [&](ui::kit::InputState& s, ui::Context<ui::kit::InputState>& cx) {
          s.select_all();
          s.insert(text);
          cx.emit(ui::kit::TextInputEvent{ui::kit::InputEventKind::Change, false, false});
        });
    draw(open);
  }
  // Compares whole glyph runs, so the text must have been painted as one run and a part of a
  // longer line does not count.
  bool drawn(const Open& open, std::string_view text) {
    for (const ui::GlyphRun* run : window_of(open).scene().all<ui::GlyphRun>()) {
      if (run->text == text) return true;
    }
    return false;
  }
  bool sheet_open(const Open& open) { return ui::kit::has_open_dialog(window_of(open), *app); }
  void on_clipboard(std::string text) {
    platform.write_to_clipboard(ui::ClipboardItem{{ui::ClipboardEntry{std::move(text), {}}}});
  }
  // Gives the caret as a flat offset in the rendered text. When there is no caret or it has no
  // place there, the largest value comes back, which no expected offset equals, so the caller's
  // comparison fails as well.
  std::size_t caret_offset(const Open& open) {
    const quenna::session::Session& session = shell(open).canvas.read(*app).session;
    EXPECT_TRUE(session.caret.has_value());
    if (!session.caret) return std::numeric_limits<std::size_t>::max();
    return quenna::session::flat_offset(session.render_map(), *session.caret)
        .value_or(std::numeric_limits<std::size_t>::max());
  }

  // Empty when TZ was not set at all, which the destructor treats differently from a set value.
  std::optional<std::string> zone_before;
};

TEST_F(ShellSelectFromCodeTest, EveryTextIsToldWhatItNames) {
  Open open = recorded(two_takes());
  // The minute-later step has three versions, numbered 0 to 2, so number 3 is the first one too
  // high and number 2 the last that is found. The rows also cover spaces around the text, a folder
  // in front of the name and several file endings, all of which are ignored once a code is
  // recognised.
  const struct {
    std::string text;
    std::string said;
  } cases[] = {
      {"", "<nothing>"},
      {"  \t ", "<nothing>"},
      {"notes.md",
       "There is no code in this. A code is the end of an exported file\u2019s name, as in "
       "0199c3a4e7f2-31."},
      // A thirteenth hexadecimal digit before the code spoils it.
      {"Book a" + code(kSecond, 2) + ".md",
       "There is no code in this. A code is the end of an exported file\u2019s name, as in "
       "0199c3a4e7f2-31."},
      {code(0, 0),
       "This quenna\u2019s history has no step from 1 Jan, 00:00. The file may come from another "
       "quenna, from a copy saved without its history, or from a step that has been trimmed."},
      {"Untitled " + code(kSecond, 3) + ".md",
       "The quenna had 3 versions at 14 Nov, 22:14, and this code names a later one."},
      // The load step and the typing step were recorded in one millisecond; the second took
      // the next, so the code names the first alone (shared stamps come only from histories
      // merged from elsewhere, which the history's own tests cover).
      {code(kFirst, 0), "Version of 14 Nov, 22:13 \u00b7 1 choice point"},
      {"  /some/folder/Untitled " + code(kSecond, 2) + ".docx  ",
       "Version of 14 Nov, 22:14 \u00b7 1 choice point"},
  };
  for (const auto& c : cases) EXPECT_EQ(said(open, c.text), c.said) << c.text;
  // The words alone do not show which kind of answer was given, and selecting needs the Found kind
  // because it carries the located step.
  EXPECT_TRUE(
      std::holds_alternative<Check::Found>(shell(open).check_code(code(kSecond, 2), *app).value));
}

TEST_F(ShellSelectFromCodeTest, CountsOfVersionsAndChoicePointsAreWrittenOut) {
  // Each row sits at an edge. An empty document has just version 0, so number 1 is already too
  // high, and 1,234,567 is one past the last number of the large document. In the three-choice
  // document 7 is the last number and is found.
  const struct {
    quenna::document::Document doc;
    std::uint64_t number;
    std::string said;
  } cases[] = {
      {document::OpenDocument::empty_numbered(1).file.document.clone(), 1,
       "The quenna had 1 version at 14 Nov, 22:13, and this code names a later one."},
      {many_versions(), 1'234'567,
       "The quenna had 1,234,567 versions at 14 Nov, 22:13, and this code names a later one."},
      {three_choices(), 7, "Version of 14 Nov, 22:13 \u00b7 3 choice points"},
  };
  for (const auto& c : cases) {
    at(kFirst);
    // The rows are const, so each document is cloned before it is handed to a window.
    Open open = this->open(holding(c.doc.clone()));
    EXPECT_EQ(said(open, code(kFirst, c.number)), c.said);
  }
}

TEST_F(ShellSelectFromCodeTest, TimesAreLocalWithEnglishMonths) {
  // The last argument is in nanoseconds: 41,000,000 is 41 milliseconds, which the exact form pads
  // to ".041" and the minute form drops.
  const quenna::DateTime march = quenna::DateTime::from_civil(2024, 3, 7, 9, 5, 2, 41'000'000);
  EXPECT_EQ(select_from_code::minute(march), "7 Mar, 09:05");
  EXPECT_EQ(select_from_code::exact(march), "7 Mar, 09:05:02.041");
  // time_of takes milliseconds. The final 7 survives as ".007" in the exact form below.
  EXPECT_EQ(select_from_code::minute(select_from_code::time_of(1'700'000'000'007)),
            "14 Nov, 22:13");
  EXPECT_EQ(select_from_code::exact(select_from_code::time_of(1'700'000'000'007)),
            "14 Nov, 22:13:20.007");
  // Five and a half hours east of UTC.
  use_zone("XST-05:30");
  // POSIX zone strings count westward, so the minus sign means east of UTC and second 0 falls at
  // 05:30 on 1 January.
  EXPECT_EQ(select_from_code::minute(quenna::DateTime{0, 0}), "1 Jan, 05:30");
  EXPECT_EQ(select_from_code::exact(select_from_code::time_of(999)), "1 Jan, 05:30:00.999");
  // A time no calendar holds.
  const quenna::DateTime far{std::numeric_limits<std::int64_t>::max(), 0};
  // The year for this many seconds is beyond what a calendar conversion can return, so both forms
  // fall back to words.
  EXPECT_EQ(select_from_code::minute(far), "that time");
  EXPECT_EQ(select_from_code::exact(far), "that time");
}

TEST_F(ShellSelectFromCodeTest, AnExportedNameOnTheClipboardFillsTheSheet) {
  Open open = recorded(two_takes());
  const std::string name = "Untitled " + code(kSecond, 2) + ".md";
  on_clipboard(name);
  ui::Entity<CodeSheet> sheet = open_sheet(open);
  ASSERT_TRUE(sheet_open(open));
  ui::Window& w = window_of(open);
  EXPECT_EQ(ui::kit::top_dialog(w, *app)->title, "Select Takes from Code");
  // The whole name is kept in the field, not just the code inside it, so the writer sees what was
  // copied.
  EXPECT_EQ(sheet.read(*app).input.read(*app).text(), name);
  EXPECT_TRUE(std::holds_alternative<Check::Found>(sheet.read(*app).check.value));
  EXPECT_TRUE(drawn(open, "Version of 14 Nov, 22:14 \u00b7 1 choice point"));
  const std::optional<ui::kit::Record> field = ui::kit::find(w, *app, "select-from-code-field");
  ASSERT_TRUE(field.has_value());
  // The field holds the keyboard from the start, so typing can replace the text without a click.
  EXPECT_TRUE(field->focused);
  EXPECT_TRUE(ui::kit::find(w, *app, "select-from-code-select").has_value());
  EXPECT_TRUE(ui::kit::find(w, *app, "select-from-code-cancel").has_value());

  // Cancel closes the sheet and selects nothing.
  ASSERT_TRUE(w.dispatch_action(ui::kit::Cancel()));
  app->run_until_parked();
  EXPECT_FALSE(sheet_open(open));
  EXPECT_EQ(count_of(UsageEvent::TakesSelectedFromCode), 0u);
}

TEST_F(ShellSelectFromCodeTest, SelectDoesNothingUntilTheFieldNamesAVersion) {
  Open open = recorded(two_takes());
  on_clipboard("a shopping list");
  ui::Entity<CodeSheet> sheet = open_sheet(open);
  // Clipboard text without a code is left out of the field, so the sheet opens empty and shows no
  // complaint about something the writer never typed.
  EXPECT_EQ(sheet.read(*app).input.read(*app).text(), "");
  EXPECT_TRUE(std::holds_alternative<Check::Empty>(sheet.read(*app).check.value));
  ui::Window& w = window_of(open);

  // Three ways of naming no version: blank text, text without a code, and a code whose step exists
  // but whose number 5 exceeds its last version, 2.
  for (const std::string& text : std::vector<std::string>{"   ", "notes.md", code(kSecond, 5)}) {
    type_in(open, sheet, text);
    // The sheet must show the same words as the shell's own check, so the two cannot drift apart.
    EXPECT_EQ(sheet.read(*app).check.said(), shell(open).check_code(text, *app).said()) << text;
    // Confirm is handled even though it does nothing, so the key press does not travel on to the
    // page behind the sheet.
    EXPECT_TRUE(w.dispatch_action(ui::kit::Confirm()));
    app->run_until_parked();
    EXPECT_TRUE(sheet_open(open)) << text;
  }
  EXPECT_EQ(count_of(UsageEvent::TakesSelectedFromCode), 0u);

  // Enter in the field confirms, as Select does.
  type_in(open, sheet, code(kSecond, 1));
  // The event is emitted on the field itself, so this covers the sheet's own handling of Enter,
  // where the loop above used the Confirm action.
  sheet.read(*app).input.update(
      *app, [](ui::kit::InputState&, ui::Context<ui::kit::InputState>& cx) {
        cx.emit(ui::kit::TextInputEvent{ui::kit::InputEventKind::PressEnter, false, false});
      });
  app->run_until_parked();
  EXPECT_FALSE(sheet_open(open));
  EXPECT_EQ(count_of(UsageEvent::TakesSelectedFromCode), 1u);
  // Version 1 of the step puts choice point 6 on its second take, 8.
  EXPECT_EQ(shell(open).canvas.read(*app).session.document.configuration.at(id(6)), id(8));
}

TEST_F(ShellSelectFromCodeTest, SelectingPutsTheSavedDocumentOnThoseTakesAndWritesIt) {
  at(kFirst);
  Open open = this->open(holding(two_takes()));
  // Saving first gives the document a path, without which selecting would have nothing to write
  // to.
  ASSERT_TRUE(with_shell(open, [&](Shell& s, ui::Window& w, auto& cx) {
    return s.save_to(dir / "book.quenna", w, cx);
  }));
  app->run_until_parked();
  const std::string before = bytes_of(dir / "book.quenna");
  const std::size_t quiet_writes = shell(open).writes_without_asking;
  // The caret starts away from the beginning, so that finding it at offset 0 later shows that the
  // selection moved it.
  move_caret(open, 3);

  on_clipboard(code(kFirst, 1));
  open_sheet(open);
  // No typing is needed: the code from the clipboard was checked when the sheet opened, so Confirm
  // can act at once.
  ASSERT_TRUE(window_of(open).dispatch_action(ui::kit::Confirm()));
  app->run_until_parked();

  EXPECT_FALSE(sheet_open(open));
  const quenna::session::Session& session = shell(open).canvas.read(*app).session;
  EXPECT_EQ(session.document.configuration.at(id(6)), id(8));
  EXPECT_EQ(count_of(UsageEvent::TakesSelectedFromCode), 1u);
  // Exactly one quiet write follows the selection, and the changed bytes below show that it
  // reached the file.
  EXPECT_EQ(shell(open).writes_without_asking, quiet_writes + 1);
  EXPECT_NE(bytes_of(dir / "book.quenna"), before);
  EXPECT_EQ(shell(open).document.path, dir / "book.quenna");
  EXPECT_EQ(caret_offset(open), 0u);
  // Closing the sheet hands the keyboard back to the page, so the writer can go on typing.
  EXPECT_EQ(shell(open).keyboard(window_of(open), *app), KeyboardHolder::Page);
  // The history pane follows the current step again.
  EXPECT_EQ(shell(open).history_pane.read(*app).markers_dropped, 1u);
}

TEST_F(ShellSelectFromCodeTest, SelectingInANewDocumentWritesNothing) {
  at(kFirst);
  Open open = this->open(holding(two_takes()));
  Open other = open_beside(open);
  // Calls the check and the selection directly, without the sheet. Found points into check, so
  // check has to stay alive until select_located returns.
  ASSERT_TRUE(with_shell(open, [&](Shell& s, ui::Window& w, auto& cx) {
    auto check = s.check_code(code(kFirst, 1), cx.app());
    const auto* found = std::get_if<Check::Found>(&check.value);
    EXPECT_NE(found, nullptr);
    return found != nullptr && s.select_located(found->located, w, cx);
  }));
  app->run_until_parked();
  EXPECT_EQ(shell(open).canvas.read(*app).session.document.configuration.at(id(6)), id(8));
  EXPECT_FALSE(shell(open).document.path.has_value());
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  // The other window on the document has the step the selection made.
  const quenna::checkpoint::History& beside = shell(other).history;
  // Compares by step id and in one direction: each step of this window must be present in the
  // other, whatever else that one holds.
  for (const quenna::checkpoint::Step& step : shell(open).history.steps) {
    EXPECT_TRUE(std::ranges::any_of(beside.steps, [&](const auto& s) { return s.id == step.id; }))
        << step.id.to_string();
  }
}

TEST_F(ShellSelectFromCodeTest, AStepTheHistoryLacksIsReportedAndChangesNothing) {
  at(kFirst);
  Open open = this->open(holding(two_takes()));
  // Starts from a real step and a valid choice, take 8 at choice point 6, so the id replaced on
  // the next line is the sole reason for the failure.
  quenna::versions::lookup::Located lost{shell(open).history.steps.front(), {{id(6), id(8)}}};
  lost.step.id = id(77);
  ::testing::internal::CaptureStderr();
  const bool selected = with_shell(
      open, [&](Shell& s, ui::Window& w, auto& cx) { return s.select_located(lost, w, cx); });
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(selected);
  ASSERT_TRUE(shell(open).message.has_value());
  EXPECT_FALSE(shell(open).message->empty());
  // The same message goes to the window and to standard error, where it gains the program's name
  // in front and a newline.
  EXPECT_EQ(printed, "quenna: " + *shell(open).message + "\n");
  EXPECT_FALSE(shell(open).passing);
  // The document never had an entry for choice point 6, since the first take shows without one, so
  // an entry here would mean a selection was half made.
  EXPECT_FALSE(shell(open).canvas.read(*app).session.document.configuration.contains(id(6)));
  EXPECT_EQ(count_of(UsageEvent::TakesSelectedFromCode), 0u);
}

}  // namespace shell_select_from_code_test
}  // namespace quenna_app::shell
