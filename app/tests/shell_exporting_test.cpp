// Exporting one version from a window: the coded name offered in the save panel, the file
// written at the panel's answer, what the writer is told and counted, Copy as Markdown, and the
// scripted run's export.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/export_pane/writing.hpp"
#include "app/shell.hpp"
#include "app/shell/exporting.hpp"
#include "app/tests/panels_fixture.hpp"
#include "canvas/document.hpp"
#include "core/export.hpp"
#include "core/natural.hpp"
#include "core/tests/test_ids.hpp"
#include "core/versions/code.hpp"

namespace quenna_app::shell {
namespace shell_exporting_test {

using quenna::Natural;
using quenna::export_::Format;
using quenna::node::Node;
using quenna::testing::id;
using telemetry::counting::UsageEvent;
using Open = quenna_app::window::Open;

// "ab", then choice point 6 with `takes` plain takes (ids 100 on), then " end".
quenna::document::Document takes_doc(std::uint64_t takes, std::optional<std::uint64_t> shown) {
  std::vector<Node> children;
  for (std::uint64_t t = 0; t < takes; ++t) {
    children.push_back(Node::text(id(100 + t), "take " + std::to_string(t)));
  }
  quenna::document::Document doc{
      Node::seq(id(1), {Node::text(id(2), "ab"), Node::alt(id(6), std::move(children)),
                        Node::text(id(10), " end")}),
      {},
      {}};
  // `shown` is an index, turned into the take's id: 1 becomes id 101. Left unset, the document
  // records no choice and its first take, "take 0", is the one exported.
  if (shown) doc.configuration[id(6)] = id(100 + *shown);
  return doc;
}

// Three choice points of two takes each, every one on its first take.
quenna::document::Document three_points() {
  // The configuration stays empty, so each choice point falls back to its first take. That makes
  // the version number 0.
  quenna::document::Document doc{
      Node::seq(id(1), {Node::text(id(2), "one "),
                        Node::alt(id(3), {Node::text(id(4), "a"), Node::text(id(5), "b")}),
                        Node::alt(id(6), {Node::text(id(7), "c"), Node::text(id(8), "d")}),
                        Node::alt(id(9), {Node::text(id(11), "e"), Node::text(id(12), "f")})}),
      {},
      {}};
  return doc;
}

class ShellExportingTest : public quenna_app::testing::PanelsFixture {
 protected:
  // The version code of the window's current step and `number`.
  std::string code_of(const Open& open, std::uint64_t number) {
    // The code joins the timestamp of the history's current step with the number. A step must
    // exist, so callers export or ask for a name first; with none the check fails and an empty
    // string is returned, which avoids reading through an empty optional.
    const quenna::checkpoint::History& history = shell(open).history;
    const std::optional<std::size_t> current = history.current();
    EXPECT_TRUE(current.has_value());
    if (!current) return {};
    return quenna::versions::code::VersionCode{history.steps[*current].id.timestamp_ms(),
                                               Natural(number)}
        .to_string();
  }
  std::expected<std::string, std::string> name_of(const Open& open, Format format) {
    return with_shell(open,
                      [&](Shell& s, ui::Window&, auto& cx) { return s.export_name(format, cx); });
  }
  void export_to(const Open& open, Format format) {
    with_shell(open, [&](Shell& s, ui::Window& w, auto& cx) { s.export_to(format, w, cx); });
    app->run_until_parked();
  }
  std::optional<std::string> clipboard() {
    std::optional<ui::ClipboardItem> item = platform.read_from_clipboard();
    // No item on the clipboard is kept apart from an item holding empty text, which is what
    // copying an empty document leaves.
    if (!item) return std::nullopt;
    return item->text();
  }
  void copy_markdown(const Open& open) {
    with_shell(open, [&](Shell& s, ui::Window& w, auto& cx) { s.copy_markdown(w, cx); });
    app->run_until_parked();
  }
};

TEST_F(ShellExportingTest, WordExportOfAnUntitledDocumentIsOfferedItsCodedNameAndWritten) {
  Open open = this->open(holding(three_points()));
  export_to(open, Format::Word);
  ASSERT_EQ(save_panels.size(), 1u);
  // Three choice points on their first takes: version 0, the time digits zero-padded.
  const std::string name = "Untitled " + code_of(open, 0) + ".docx";
  EXPECT_EQ(save_panels[0].name, name);
  EXPECT_TRUE(save_panels[0].name.ends_with("-0.docx"));
  // A document never saved has no folder of its own, so the panel starts in the working directory.
  EXPECT_EQ(save_panels[0].folder, std::filesystem::current_path());
  const std::string title = shell(open).title;

  answer_save_panel(dir / name);
  const std::string written = bytes_of(dir / name);
  ASSERT_GE(written.size(), 2u);
  EXPECT_EQ(written.substr(0, 2), "PK");  // a Word package is a ZIP archive
  EXPECT_EQ(shell(open).message, "Exported " + name);
  EXPECT_TRUE(shell(open).passing);
  EXPECT_EQ(count_of(UsageEvent::ExportWord), 1u);
  // The export is not the window's document.
  EXPECT_FALSE(shell(open).document.path.has_value());
  EXPECT_EQ(shell(open).title, title);

  // The notice goes at the next edit.
  type(open, "x");
  EXPECT_EQ(shell(open).message, std::nullopt);
}

TEST_F(ShellExportingTest, TheVersionNumberIsWrittenInHexadecimal) {
  const struct {
    Format format;
    std::uint64_t shown;
    const char* ending;
  } cases[] = {
      {Format::Markdown, 49, "-31.md"},
      {Format::Text, 0, "-0.txt"},
      {Format::Word, 10, "-a.docx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending);
    // With one choice point the version number is the index of the shown take: 49 is 3 times 16
    // plus 1, written 31, and 10 is written a. Fifty takes are enough to reach a second digit.
    Open open = this->open(holding(takes_doc(50, c.shown)));
    auto name = name_of(open, c.format);
    ASSERT_TRUE(name.has_value()) << name.error();
    // code_of is called after the name was made, so both read the same current step.
    EXPECT_EQ(*name, fmt::format("Untitled {}.{}", code_of(open, c.shown),
                                 quenna::export_::extension(c.format)));
    EXPECT_TRUE(name->ends_with(c.ending)) << *name;
  }
}

TEST_F(ShellExportingTest, TheStemIsMadeSafeAsOneName) {
  const struct {
    const char* stem;
    const char* name;
  } cases[] = {
      {"My book", "My book 0000000003e8-1f.md"},
      {"a/b", "a-b 0000000003e8-1f.md"},
      {"..", "-.. 0000000003e8-1f.md"},
      {"", "- 0000000003e8-1f.md"},
  };
  for (const auto& c : cases) {
    // The time part is the id's 1000 ms in hexadecimal, 3e8, padded to twelve digits, and 31 is
    // 1f. In the stem a slash turns into a hyphen, and a stem of two dots gets a hyphen in front,
    // so it no longer reads as the parent folder.
    EXPECT_EQ(export_pane::writing::file_name(c.stem, quenna::Ulid::from_parts(1000, 0, 0),
                                              Natural(31), Format::Markdown),
              c.name)
        << c.stem;
  }
}

TEST_F(ShellExportingTest, AMissingTakeIsToldBeforeAnyPanel) {
  Open open = this->open(holding(takes_doc(2, std::nullopt)));
  page(open).update(*app, [](DocumentView& view, ui::Context<DocumentView>&) {
    // The choice is pointed at id 999 after the window has opened, while the takes are 100 and
    // 101. An arrangement that names an absent take has no version number, so the export stops
    // before asking for a file.
    view.session.document.configuration[id(6)] = id(999);
  });
  ::testing::internal::CaptureStderr();
  export_to(open, Format::Markdown);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  const std::string why = fmt::format("choice point {} has no take {}", id(6), id(999));
  // The refusal is told twice, in the window and on stderr behind the program's prefix. As a
  // failure it is not passing, and no usage is counted for it.
  EXPECT_TRUE(save_panels.empty());
  EXPECT_EQ(shell(open).message, why);
  EXPECT_FALSE(shell(open).passing);
  EXPECT_EQ(printed, "quenna: " + why + "\n");
  EXPECT_TRUE(counted.empty());

  // The scripted export says why there is no name.
  const std::string line = with_shell(open, [&](Shell& s, ui::Window&, auto& cx) {
    return s.export_in_drive(Format::Markdown, dir, cx);
  });
  EXPECT_EQ(line, "drive: export no code: " + why + "\n");
}

TEST_F(ShellExportingTest, ACancelledPanelDoesNothing) {
  // The message given at opening is a marker: it must survive both the panel's opening and its
  // cancelling.
  Open open = this->open(holding(takes_doc(2, std::nullopt)), "before");
  export_to(open, Format::Text);
  ::testing::internal::CaptureStderr();
  answer_save_panel(std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(shell(open).message, "before");
  EXPECT_TRUE(counted.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(ShellExportingTest, AFileThatCannotBeWrittenIsToldAndStays) {
  Open open = this->open(holding(takes_doc(2, std::nullopt)));
  export_to(open, Format::Markdown);
  ::testing::internal::CaptureStderr();
  // The folder `missing` was never made, so opening the file fails with the system's own error
  // text. The message gives only the file's name, not its folders.
  answer_save_panel(dir / "missing" / "book.md");
  const std::string printed = ::testing::internal::GetCapturedStderr();
  const std::string told = "could not export book.md: No such file or directory";
  EXPECT_EQ(shell(open).message, told);
  EXPECT_EQ(printed, "quenna: " + told + "\n");
  EXPECT_TRUE(counted.empty());
  // A failure is not passing: it stays after the next edit.
  type(open, "x");
  EXPECT_EQ(shell(open).message, told);
}

TEST_F(ShellExportingTest, AnOpenWindowsSavedFileIsNeverWrittenOver) {
  Open first = saved("first.quenna", "kept");
  Open second = saved("second.quenna", "also kept");
  // Both cases export from the second window, first over another window's file and then over its
  // own. Comparing with the exporting window's own path alone would let the first case through.
  for (const char* name : {"first.quenna", "second.quenna"}) {
    SCOPED_TRACE(name);
    const std::string before = bytes_of(dir / name);
    export_to(second, Format::Text);
    ::testing::internal::CaptureStderr();
    answer_save_panel(dir / name);
    (void)::testing::internal::GetCapturedStderr();
    // The bytes are compared because the message alone would not show whether the file had been
    // emptied before the refusal.
    EXPECT_EQ(bytes_of(dir / name), before);
    EXPECT_EQ(shell(second).message,
              fmt::format("could not export {}: an open quenna is saved in it", name));
  }
  EXPECT_EQ(count_of(UsageEvent::ExportText), 0u);
}

TEST_F(ShellExportingTest, AnAnswerAfterTheWindowClosedIsDropped) {
  Open open = this->open(holding(takes_doc(2, std::nullopt)));
  export_to(open, Format::Markdown);
  // The window closes while its panel is still waiting. The answer then comes for a shell that is
  // gone, and it must neither write nor count.
  with_shell(open, [](Shell& s, ui::Window& w, auto& cx) { s.close_window(w, cx); });
  app->run_until_parked();
  ASSERT_FALSE(is_open(open));
  answer_save_panel(dir / "late.md");
  EXPECT_FALSE(std::filesystem::exists(dir / "late.md"));
  EXPECT_EQ(count_of(UsageEvent::ExportMarkdown), 0u);
}

TEST_F(ShellExportingTest, TheFileHoldsTheVersionItsNameNames) {
  Open open = this->open(holding(takes_doc(2, std::nullopt)));
  export_to(open, Format::Text);
  ASSERT_EQ(save_panels.size(), 1u);
  // An edit while the panel is open changes neither the name nor what is written; a name
  // without the format's extension still gets the format's bytes.
  type(open, "later ");
  answer_save_panel(dir / "plain");
  // The bytes are "ab", the first take and " end", then one line feed. The typed "later " is
  // missing because the version was settled when the panel was asked for, not when it was
  // answered.
  EXPECT_EQ(bytes_of(dir / "plain"), "abtake 0 end\n");
  EXPECT_EQ(count_of(UsageEvent::ExportText), 1u);
}

TEST_F(ShellExportingTest, CopyAsMarkdownOfTheWholeDocumentAddsOneLineFeed) {
  Open open = this->open(holding(takes_doc(2, 1)), "a message");
  copy_markdown(open);
  EXPECT_EQ(clipboard(), "abtake 1 end\n");
  EXPECT_EQ(shell(open).message, std::nullopt);
  EXPECT_EQ(count_of(UsageEvent::ExportCopied), 1u);

  // An empty document gets no line feed, so the clipboard holds empty text. The copy still counts,
  // and the total runs on across both windows, from 1 to 2.
  Open empty = this->open(document::OpenDocument::empty_numbered(2));
  copy_markdown(empty);
  EXPECT_EQ(clipboard(), "");
  EXPECT_EQ(count_of(UsageEvent::ExportCopied), 2u);
}

TEST_F(ShellExportingTest, CopyAsMarkdownOfASelectionUsesTheArrangementItWasMadeIn) {
  Open open = this->open(holding(takes_doc(3, 0)));
  // Selected in a column showing take 2 beside the page, which shows take 0.
  edit(open, [](quenna::session::Session& s) {
    // In this arrangement "ab" covers offsets 0 to 2 and "take 2" covers 2 to 8, so 1 to 8 is "b"
    // and the whole take. Read against the page, the same range would give "btake 0".
    s.select_in(quenna::session::Configuration{{id(6), id(102)}}, 1, 8,
                quenna::cursor::Bias::After);
  });
  copy_markdown(open);
  EXPECT_EQ(clipboard(), "btake 2");
  // Selected on the page itself.
  edit(open, [](quenna::session::Session& s) {
    // With no arrangement of its own the selection is read against the page, where 2 to 8 is
    // exactly "take 0". A selection gets no line feed at its end, unlike the whole document.
    s.select_in(std::nullopt, 2, 8, quenna::cursor::Bias::After);
  });
  copy_markdown(open);
  EXPECT_EQ(clipboard(), "take 0");
}

TEST_F(ShellExportingTest, TheScriptedExportWritesWithoutAPanelAndCountsNothing) {
  Open open = this->open(holding(takes_doc(2, 1)));
  const std::string line = with_shell(open, [&](Shell& s, ui::Window&, auto& cx) {
    return s.export_in_drive(Format::Markdown, dir, cx);
  });
  const std::string name = "Untitled " + code_of(open, 1) + ".md";
  const std::string bytes = bytes_of(dir / name);
  EXPECT_EQ(bytes, "abtake 1 end\n");
  // Two bytes of "ab", six of the take, four of " end" and the line feed make 13.
  EXPECT_EQ(line, fmt::format("drive: export to \"{}\" landed true \u00b7 {} bytes\n", name,
                              bytes.size()));
  EXPECT_TRUE(save_panels.empty());
  EXPECT_TRUE(counted.empty());

  // A folder that is not there: the export lands nowhere.
  ::testing::internal::CaptureStderr();
  const std::string failed = with_shell(open, [&](Shell& s, ui::Window&, auto& cx) {
    return s.export_in_drive(Format::Markdown, dir / "gone", cx);
  });
  (void)::testing::internal::GetCapturedStderr();
  // The name is the one from the first call: the document has not changed, so the time and number
  // in its code are the same.
  EXPECT_EQ(failed, fmt::format("drive: export to \"{}\" landed false \u00b7 0 bytes\n", name));
}

TEST_F(ShellExportingTest, TheLandedLineQuotesAndEscapesTheName) {
  // Quotes and backslashes in the name each get a backslash in front, so the end of the quoted
  // name can be told from a quote inside it. The flag and the 12 are printed as given.
  EXPECT_EQ(exporting::landed_line("a \"b\"\\c.md", true, 12),
            "drive: export to \"a \\\"b\\\"\\\\c.md\" landed true \u00b7 12 bytes\n");
}

TEST_F(ShellExportingTest, EachFormatCountsItsOwnCounter) {
  // Copying as Markdown is not among these: it is counted as ExportCopied.
  EXPECT_EQ(exporting::counter_of(Format::Markdown), UsageEvent::ExportMarkdown);
  EXPECT_EQ(exporting::counter_of(Format::Text), UsageEvent::ExportText);
  EXPECT_EQ(exporting::counter_of(Format::Word), UsageEvent::ExportWord);
}

}  // namespace shell_exporting_test
}  // namespace quenna_app::shell
