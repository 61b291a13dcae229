/*
 * Exercises opening, saving, naming and resuming documents against real files in a temporary
 * folder. The fixture edits one small document through the engine and keeps the file, the version
 * and the snapshot of that edit, from which the tests write sound, damaged and mismatched bundles.
 * Each file then goes through OpenDocument::read, and the checks follow what comes out: the
 * fields, the notice, the kept members, the error text or the session. Sessions share one resumed
 * peer between copies of a document, so the order of the session calls matters there. Names and
 * identities are checked largely without touching the disk.
 */
#include "app/document.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/examples.hpp"
#include "core/bundle.hpp"
#include "core/collaboration.hpp"
#include "core/file.hpp"
#include "core/node.hpp"
#include "core/tests/history_fixture.hpp"
#include "core/ulid.hpp"
#include "zorl-internal/zorl.hpp"

namespace quenna_app::document {
namespace open_document_test {

namespace fs = std::filesystem;
using quenna::Ulid;
using quenna::bundle::KeptMember;
using quenna::collaboration::Peer;
using quenna::collaboration::version::Version;
using quenna::node::Node;

// No terminator is added, so "[1, 2" gives five bytes.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before a later read opens it. Binary mode keeps them unchanged.
void put_bytes(const fs::path& at, std::span<const std::uint8_t> bytes) {
  std::ofstream(at, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

void put_text(const fs::path& at, std::string_view text) {
  std::ofstream(at, std::ios::binary) << text;
}

// The text of a one-run document.
std::string only_text(const quenna::document::Document& document) {
  // The first child of the root must be a text node; get_if gives null for another kind and the
  // dereference would fail.
  return document.root.children()[0].get_if<quenna::node::Text>()->content.to_string();
}

// A file as a reader gives it, with file ids, from `document`.
quenna::file::QuennaFile as_read(const quenna::document::Document& document) {
  // Writing and reading back in memory gives the file the ids a reader would assign, which a
  // document taken straight from the peer lacks. EXPECT is used because ASSERT cannot return from
  // a function with a result; a failed read yields an empty file.
  quenna::file::QuennaFile written;
  written.document = document.clone();
  auto read = quenna::file::read(quenna::file::write(written).value());
  EXPECT_TRUE(read.has_value());
  return std::move(read).value_or(quenna::file::QuennaFile{});
}

// An engine document "abc" edited to "aXYbc" (versions v1 and v2, two steps on the trunk),
// and document files of every kind written from it into a temporary folder.
class OpenDocumentTest : public ::testing::Test {
 protected:
  // The order here carries the meaning: version and file are taken once before the edit and once
  // after the commit, and the snapshot is exported last so that it covers both versions. That is
  // what lets a test resume at v1 from the same snapshot.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "open-document-XXXXXX").string();
    // mkdtemp replaces the six X characters inside the string itself, so pattern must be writable
    // and is read back afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;

    auto made = Peer::from_document(
        7, quenna::document::Document{
               Node::seq(Ulid{0, 1}, {Node::text(Ulid{0, 2}, std::string_view("abc"))}), {}, {}});
    ASSERT_TRUE(made.has_value());
    Peer& peer = *made;
    v1 = Version{peer.doc()->state_frontiers()};
    at_v1 = as_read(*peer.document());
    // Inserting at offset 1 puts XY after the a, so "abc" becomes "aXYbc".
    ASSERT_TRUE(peer.insert_text(Ulid{0, 2}, 1, "XY").has_value());
    // The commit comes before the frontiers are read, so that v2 stands for the finished edit.
    peer.commit();
    v2 = Version{peer.doc()->state_frontiers()};
    at_v2 = as_read(*peer.document());
    auto exported = peer.doc()->export_(
        zorl_internal::zorl::ExportMode{zorl_internal::zorl::ExportMode::Snapshot{}});
    ASSERT_TRUE(exported.has_value());
    snapshot = *exported;
    // Both steps and the one path use this trunk id, and the second step refers to the first by
    // its id, timed_id(1000, 1). Changing one of these ids alone would break the chain.
    const Ulid trunk = quenna::testing::timed_id(500, 9);
    history = quenna::testing::history_of(
        {quenna::testing::step_of(quenna::testing::timed_id(1000, 1), std::nullopt, trunk, {}, v1),
         quenna::testing::step_of(quenna::testing::timed_id(2000, 2),
                                  quenna::testing::timed_id(1000, 1), trunk, {}, v2)},
        {quenna::testing::path_of(trunk)}, trunk);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Writes a bundle into the temporary folder and returns its path, so a call can stand directly
  // in a table of cases. Leaving out the engine bytes or the steps makes a bundle without a
  // snapshot or a history. A failed write is reported and leaves an empty file behind.
  fs::path bundle_file(std::string_view name, const quenna::file::QuennaFile& file,
                       std::optional<std::span<const std::uint8_t>> engine,
                       const std::optional<quenna::checkpoint::History>& steps,
                       std::span<const KeptMember> kept = {}) {
    auto bytes = quenna::bundle::write(file, engine, steps, kept);
    EXPECT_TRUE(bytes.has_value());
    put_bytes(dir / name, bytes.value_or(std::vector<std::uint8_t>{}));
    return dir / name;
  }

  fs::path dir;
  Version v1, v2;
  quenna::file::QuennaFile at_v1, at_v2;
  std::vector<std::uint8_t> snapshot;
  quenna::checkpoint::History history;
};

TEST_F(OpenDocumentTest, ReadGivesTheFieldsOfEachKind) {
  put_text(dir / "plain.quenna.json", quenna::file::write(at_v2).value());
  put_text(dir / "plain text.quenna", quenna::file::write(at_v2).value());
  put_text(dir / "Notes.MD", "# Orchard\n\nApples and pears.\n");
  // Stands at v1 while the snapshot reaches v2. It is paired with at_v1, whose text "abc" is the
  // text at that step, so the bundle agrees with itself and raises no notice.
  quenna::checkpoint::History at_older = history;
  at_older.at = v1;
  // Keeps the ids of the root and the text node and changes just the words, so the mismatch with
  // the snapshot lies in the content alone.
  quenna::file::QuennaFile edited = at_v2;
  edited.document.root =
      Node::seq(edited.document.root.id(),
                {Node::text(edited.document.root.children()[0].id(), std::string_view("typed"))});
  const std::vector<std::uint8_t> garbage = bytes_of("not an engine snapshot at all");
  // A "checkpoints.json" that is no history, beside a snapshot that resumes.
  const std::vector<KeptMember> unreadable = {KeptMember{"checkpoints.json", bytes_of("[1, 2")}};

  // One row per kind of file. The flags saved and resumed each stand for several fields that must
  // agree, and the loop below spells those out.
  struct Case {
    const char* what;
    fs::path path;
    bool saved;    // `path` set (else `imported_from`)
    bool resumed;  // history, snapshot and peer
    std::uint8_t notice;
    // Not compared for an import, so the Markdown row leaves it empty.
    std::string text;
  };
  // The bundle_file calls run while this table is built, so the files exist before the loop reads
  // the first one.
  const std::vector<Case> cases = {
      {"plain JSON", dir / "plain.quenna.json", true, false, kNoticeNone, "aXYbc"},
      {"plain JSON named .quenna", dir / "plain text.quenna", true, false, kNoticeNone, "aXYbc"},
      {"bundle resumed at an older step", bundle_file("older.quenna", at_v1, snapshot, at_older),
       true, true, kNoticeNone, "abc"},
      {"bundle named .quenna.json", bundle_file("zipped.quenna.json", at_v2, snapshot, history),
       true, true, kNoticeNone, "aXYbc"},
      {"bundle without snapshot", bundle_file("bare.quenna", at_v2, std::nullopt, std::nullopt),
       true, false, kNoticeNone, "aXYbc"},
      {"damaged snapshot", bundle_file("damaged.quenna", at_v2, garbage, history), true, false,
       kNoticeUnreadable, "aXYbc"},
      {"hand-edited quenna.json", bundle_file("edited.quenna", edited, snapshot, history), true,
       false, kNoticeMismatched, "typed"},
      {"unreadable checkpoints.json",
       bundle_file("unread.quenna", at_v2, snapshot, std::nullopt, unreadable), true, true,
       kNoticeUnreadCheckpoints, "aXYbc"},
      {"Markdown import", dir / "Notes.MD", false, false, kNoticeNone, ""},
  };
  for (const Case& c : cases) {
    auto read = OpenDocument::read(c.path);
    ASSERT_TRUE(read.has_value()) << c.what << ": " << read.error().message();
    EXPECT_EQ(read->path, c.saved ? std::optional<fs::path>(c.path) : std::nullopt) << c.what;
    EXPECT_EQ(read->imported_from, c.saved ? std::nullopt : std::optional<fs::path>(c.path))
        << c.what;
    // The snapshot and the peer come and go together: a damaged or mismatched snapshot is dropped
    // along with its peer, and the document opens from the text beside it.
    EXPECT_EQ(read->snapshot.has_value(), c.resumed) << c.what;
    EXPECT_EQ(read->peer->has_value(), c.resumed) << c.what;
    EXPECT_EQ(read->number, 1u) << c.what;
    EXPECT_EQ(read->notice, c.notice) << c.what;
    EXPECT_FALSE(read->compared.version.has_value()) << c.what;
    if (c.saved) {
      EXPECT_EQ(only_text(read->file.document), c.text) << c.what;
    }
  }
  // Only a bundle with steps carries a history; the one resumed at an older step stands there.
  EXPECT_EQ(OpenDocument::read(dir / "older.quenna")->history->at, std::optional<Version>(v1));
  EXPECT_TRUE(OpenDocument::read(dir / "zipped.quenna.json")->history.has_value());
  // Unreadable checkpoints cost the history but not the engine state: this same file has a
  // snapshot and a peer in the table above.
  EXPECT_FALSE(OpenDocument::read(dir / "unread.quenna")->history.has_value());
  auto imported = OpenDocument::read(dir / "Notes.MD");
  EXPECT_FALSE(imported->history.has_value());
  // The upper-case .MD was still taken as Markdown, and the name drops it. The suggested name adds
  // .quenna, so saving does not land on the imported file.
  EXPECT_EQ(imported->name(), "Notes");
  EXPECT_EQ(imported->suggested_name(), "Notes.quenna");
}

// Follows one unreadable checkpoints.json through reading, copying and saving. Reading gives it a
// new name and keeps its bytes as they were; a bundle carries it on, and a plain JSON file loses
// it.
TEST_F(OpenDocumentTest, NoticesNameTheirCauseAndKeepTheUnreadCheckpoints) {
  const std::vector<KeptMember> unreadable = {KeptMember{"checkpoints.json", bytes_of("[1, 2")}};
  auto unread =
      OpenDocument::read(bundle_file("unread.quenna", at_v2, snapshot, std::nullopt, unreadable));
  ASSERT_TRUE(unread.has_value());
  ASSERT_EQ(unread->kept.size(), 1u);
  EXPECT_EQ(unread->kept[0].name, "checkpoints-unread-1.json");
  EXPECT_EQ(unread->kept[0].bytes, bytes_of("[1, 2"));
  // Holds the cause of the failed read, which the notice puts in brackets at its end.
  ASSERT_TRUE(unread->unread.has_value());
  EXPECT_EQ(unread->notice_text(),
            "this quenna's checkpoints could not be read, so its history starts here; the old "
            "ones are kept in the file: checkpoints-unread-1.json (" +
                *unread->unread + ")");
  // A copy carries them, so that the next bundle written from either window keeps them.
  OpenDocument copy = *unread;
  EXPECT_EQ(copy.kept, unread->kept);

  // Every bundle written keeps them; a plain document file cannot hold them.
  ASSERT_TRUE(unread->write_to(dir / "again.quenna", snapshot, std::nullopt).has_value());
  // A successful write clears the notice, while the kept member stays with the document.
  EXPECT_EQ(unread->notice, kNoticeNone);
  auto again = OpenDocument::read(dir / "again.quenna");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->kept, unread->kept);
  // Under its new name the member is carried along without a second notice, and reading again does
  // not rename it.
  EXPECT_EQ(again->notice, kNoticeNone);
  ASSERT_TRUE(copy.write_to(dir / "again.quenna.json", snapshot, std::nullopt).has_value());
  EXPECT_TRUE(OpenDocument::read(dir / "again.quenna.json")->kept.empty());

  // Setting the notice by hand on an empty document tests the wording without a file for each
  // cause.
  OpenDocument plain = OpenDocument::empty_numbered(1);
  const std::vector<std::pair<std::uint8_t, std::optional<std::string>>> texts = {
      {kNoticeUnreadable,
       "this quenna's history could not be read; it opened from the text saved beside it"},
      {kNoticeMismatched,
       "this quenna's history is not of the text saved beside it; it opened from the text"},
      {kNoticeNone, std::nullopt},
  };
  for (const auto& [notice, text] : texts) {
    plain.notice = notice;
    // The notice is a std::uint8_t, which a stream prints as a character; int{} makes it a number.
    EXPECT_EQ(plain.notice_text(), text) << int{notice};
  }
}

// Two text nodes share the id "t". Reading has to keep both and give one a new id, and the notice
// lasts until the file on disk holds the new ids.
TEST_F(OpenDocumentTest, NodesGivenIdsOfTheirOwnAreToldOfUntilSaved) {
  const fs::path twice = dir / "twice.quenna.json";
  {
    // The enclosing braces close the stream, so the text is written out before the file is read.
    std::ofstream out(twice);
    out << R"({"format":"quenna","version":1,"structure":{"type":"seq","id":"root","children":[)"
        << R"({"type":"text","id":"t","content":"first"},{"type":"marker","id":"m","kind":"para"},)"
        << R"({"type":"text","id":"t","content":"second"}]}})";
  }
  auto read = OpenDocument::read(twice);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->notice_text(),
            "a node of this quenna had the id of another; it was given an id of its own");
  ASSERT_TRUE(read->write_to(twice, std::nullopt, std::nullopt).has_value());
  EXPECT_EQ(read->notice_text(), std::nullopt);
  // A fresh read is quiet too, which shows that the write put distinct ids on disk and did more
  // than clear the notice in memory.
  EXPECT_EQ(OpenDocument::read(twice)->notice_text(), std::nullopt);
}

// The opening words depend on the stage: "read" when the bytes cannot be had, "open" when they are
// no quenna, "import" for text and Markdown paths. The folder case with a trailing slash still
// gives the name "folder".
TEST_F(OpenDocumentTest, ReadFailuresNameTheFileByItsLastName) {
  fs::create_directory(dir / "folder");
  put_text(dir / "notes.bin", "hello");
  // The byte 0xff cannot occur in UTF-8.
  const std::vector<std::uint8_t> not_utf8 = {'a', 0xff, 'b'};
  put_bytes(dir / "broken.txt", not_utf8);
  // A pipe nobody writes to must not hang the window that opens it.
  ASSERT_EQ(::mkfifo((dir / "pipe.quenna").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "pipe.md").c_str(), 0600), 0);
  // Takes the cause from the bundle reader itself, given the same bytes as notes.bin, so the
  // expected message follows its wording.
  auto cause = quenna::bundle::members(bytes_of("hello"));
  ASSERT_FALSE(cause.has_value());

  const std::vector<std::pair<fs::path, std::string>> cases = {
      {dir / "missing.quenna", "could not read missing.quenna: No such file or directory"},
      {dir / "folder", "could not read folder: Is a directory"},
      {dir / "folder/", "could not read folder: Is a directory"},
      {dir / "notes.bin", "could not open notes.bin: " + cause.error().message()},
      {dir / "broken.txt", "could not import broken.txt: not UTF-8"},
      {dir / "missing.md",
       "could not import missing.md: No such file or directory"},
      {dir / "pipe.quenna", "could not read pipe.quenna: Invalid argument"},
      {dir / "pipe.md", "could not import pipe.md: Invalid argument"},
  };
  for (const auto& [path, text] : cases) {
    auto read = OpenDocument::read(path);
    ASSERT_FALSE(read.has_value()) << path;
    EXPECT_EQ(read.error().message(), text) << path;
  }
  // Callers can tell this case by its type and need not compare messages.
  EXPECT_NE(OpenDocument::read(dir / "notes.bin").error().get_if<OpenError::Open>(), nullptr);
}

TEST_F(OpenDocumentTest, SessionTakesTheResumedPeerOnceThenUsesTheSnapshotAtTheHistorysPlace) {
  // A document at v1 with a snapshot that reaches v2 shows whether a session lands at the
  // history's place or at the snapshot's end: "abc" against "aXYbc".
  quenna::checkpoint::History at_older = history;
  at_older.at = v1;
  auto read = OpenDocument::read(bundle_file("older.quenna", at_v1, snapshot, at_older));
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(read->peer->has_value());
  // Noted before the first session, because session() empties the cell the peer is read from.
  const auto resumed_id = (*read->peer)->doc()->peer_id();
  OpenDocument copy = *read;  // a second window's copy shares the cell

  quenna::session::Session first = read->session();
  EXPECT_EQ(first.peer.doc()->peer_id(), resumed_id);
  // The first session took the peer out of the shared cell, so both documents see it empty. Two
  // windows therefore cannot edit through the same peer.
  EXPECT_FALSE(read->peer->has_value());
  EXPECT_FALSE(copy.peer->has_value());

  quenna::session::Session second = copy.session();
  EXPECT_NE(second.peer.doc()->peer_id(), resumed_id);
  // Detached because the session stands at v1 while its engine state goes on to v2.
  EXPECT_TRUE(second.peer.doc()->is_detached());
  EXPECT_EQ(only_text(second.document), "abc");

  // A snapshot that cannot be had gives a session on the plain document, without a word.
  OpenDocument damaged = *read;
  // The peer cell is already empty here, so session() has to turn to the snapshot. Run before the
  // first session, this would take the resumed peer and leave the bad bytes untried.
  damaged.snapshot = bytes_of("not a snapshot");
  quenna::session::Session plain = damaged.session();
  EXPECT_FALSE(plain.peer.doc()->is_detached());
  EXPECT_EQ(only_text(plain.document), "abc");
}

TEST_F(OpenDocumentTest, NamesStemsAndIdentities) {
  // The paths need not exist, since names and stems are worked out from the path alone.
  auto saved = [](fs::path path) {
    OpenDocument out = OpenDocument::empty_numbered(1);
    out.path = std::move(path);
    return out;
  };
  auto imported = [](fs::path path) {
    OpenDocument out = OpenDocument::empty_numbered(1);
    out.imported_from = std::move(path);
    return out;
  };
  struct Case {
    const char* what;
    OpenDocument document;
    std::string name, suggested, stem;
  };
  // An import loses just its last extension, so "Chapter one.tar.md" becomes "Chapter one.tar".
  // The stem drops .quenna.json as a whole when the case matches; "a.Quenna.json" loses .json
  // alone. Untitled documents show their number at 3 but not at 1. A byte that is not UTF-8
  // becomes the three bytes of U+FFFD.
  const std::vector<Case> cases = {
      {"untitled 1", OpenDocument::empty_numbered(1), "Untitled", "Untitled.quenna", "Untitled"},
      {"untitled 3", OpenDocument::empty_numbered(3), "Untitled 3", "Untitled 3.quenna",
       "Untitled 3"},
      {"an import", imported("/w/Chapter one.tar.md"), "Chapter one.tar", "Chapter one.tar.quenna",
       "Chapter one.tar"},
      {"a.quenna.json", saved("/w/a.quenna.json"), "a.quenna.json", "a.quenna.json", "a"},
      {"a.quenna", saved("/w/a.quenna"), "a.quenna", "a.quenna", "a"},
      {"letter case counts", saved("/w/a.Quenna.json"), "a.Quenna.json", "a.Quenna.json",
       "a.Quenna"},
      {"only a leading dot", saved("/w/.draft"), ".draft", ".draft", ".draft"},
      {"a path ending in ..", saved("/w/x/.."), "/w/x/..", "/w/x/..", "/w/x/.."},
      {"not UTF-8", saved("/w/caf\xff.txt"), "caf\xef\xbf\xbd.txt", "caf\xef\xbf\xbd.txt",
       "caf\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.document.name(), c.name) << c.what;
    EXPECT_EQ(c.document.suggested_name(), c.suggested) << c.what;
    EXPECT_EQ(c.document.stem(), c.stem) << c.what;
  }

  // A ULID root id is the identity wherever the file lies; another id gives way to the path.
  OpenDocument fresh = OpenDocument::empty_numbered(2);
  const std::string root = fresh.file.document.root.id().to_string();
  EXPECT_EQ(fresh.identity(), root);
  // Moving the document leaves its identity alone, since the root id is a ULID.
  fresh.path = "/w/moved.quenna";
  EXPECT_EQ(fresh.identity(), root);

  quenna::file::QuennaFile plain;
  plain.document = at_v2.document.clone();
  std::string text = quenna::file::write(plain).value();
  const std::string written_id = plain.ids.original(plain.document.root.id());
  // Replaces the first occurrence of the written root id with "root", which is no ULID, as in a
  // file written by hand.
  text.replace(text.find(written_id), written_id.size(), "root");
  put_text(dir / "hand.quenna.json", text);
  auto hand = OpenDocument::read(dir / "hand.quenna.json");
  ASSERT_TRUE(hand.has_value());
  EXPECT_EQ(hand->identity(), (dir / "hand.quenna.json").string());
  // With neither a ULID nor a path left, the identity falls back to the id as written in the file.
  hand->path.reset();
  EXPECT_EQ(hand->identity(), "root");
}

// Trailing and doubled slashes are skipped, so "w//b//" gives "b". A path with no usable last
// name, such as "/", "." or one ending in "..", is shown whole, and an empty path stays empty.
TEST(DocumentNameOf, IsTheLastNameElseTheWholePath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/w/a.quenna", "a.quenna"},
      {"a.quenna", "a.quenna"},
      {"/w/folder/", "folder"},
      {"w//b//", "b"},
      {"/", "/"},
      {".", "."},
      {"/w/..", "/w/.."},
      {"/w/.", "/w/."},
      {"", ""},
      {"/w/\xff", "\xef\xbf\xbd"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(name_of(path), name) << path;
}

TEST(ExamplesFolder, IsTheCoreLibrarysExamplesInTheSourceTree) {
  // The path ends in a slash, so the first parent_path drops just that slash; the next two remove
  // examples and core, which leads to the root of the source tree.
  const fs::path folder = quenna_app::examples::directory();
  EXPECT_TRUE(folder.is_absolute());
  EXPECT_TRUE(folder.native().ends_with("/core/examples/")) << folder;
  // The source tree this test was built from holds the application's sources beside it.
  EXPECT_TRUE(fs::exists(folder.parent_path().parent_path().parent_path() / "app" / "document.hpp"))
      << folder;
  // Both sides lack the trailing slash after parent_path, so they compare equal.
  EXPECT_EQ(quenna_app::examples::orchard().parent_path(), folder.parent_path());
  EXPECT_TRUE(quenna_app::examples::orchard().native().ends_with(".quenna.json"));
}

}  // namespace open_document_test
}  // namespace quenna_app::document
