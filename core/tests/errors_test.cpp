// The fixed texts of the session's, the editing operations' and the document files' errors,
// one table per enumeration, every case with its exact text.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <any>
#include <string>
#include <system_error>
#include <vector>

#include "core/blocks.hpp"
#include "core/bundle.hpp"
#include "core/collaboration.hpp"
#include "core/editor_ops.hpp"
#include "core/file.hpp"
#include "core/json.hpp"
#include "core/ops/char_insert.hpp"
#include "core/ops/move_run.hpp"
#include "core/ops/select.hpp"
#include "core/render.hpp"
#include "core/session.hpp"
#include "core/validate.hpp"
#include "core/zip.hpp"

namespace quenna {
namespace errors_test {

using bundle::BundleError;
using editor_ops::EditorOpError;
using file::FileError;
using ops::char_insert::CharInsertError;
using ops::move_run::MoveRunError;
using ops::select::SelectError;
using session::SessionError;

// Two ids whose text forms are easy to tell apart in a message.
const Ulid kFirst = Ulid::parse("01ARZ3NDEKTSV4RRFFQ69G5FAV").value();
const Ulid kSecond = Ulid::parse("01BX5ZZKBKACTAV9WEVGEMMVRZ").value();
constexpr const char* kFirstText = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
constexpr const char* kSecondText = "01BX5ZZKBKACTAV9WEVGEMMVRZ";

struct Shown {
  std::string message;
  std::string formatted;
  std::string expected;
};

template <typename E>
Shown shown(const E& error, std::string expected) {
  return Shown{error.message(), fmt::format("{}", error), std::move(expected)};
}

void expect_texts(const std::vector<Shown>& table) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i);
    EXPECT_EQ(table[i].message, table[i].expected);
    EXPECT_EQ(table[i].formatted, table[i].expected);
  }
}

std::string with(const char* format, const char* a) { return fmt::format(fmt::runtime(format), a); }
std::string with(const char* format, const char* a, const char* b) {
  return fmt::format(fmt::runtime(format), a, b);
}

TEST(ErrorTexts, SelectError) {
  expect_texts({
      shown(SelectError(SelectError::AltNotFound{kFirst}), with("Alt not found: {}", kFirstText)),
      shown(SelectError(SelectError::NotAnAlt{kFirst}), with("Node {} is not an Alt", kFirstText)),
      // The child comes first in the text, the choice point second.
      shown(SelectError(SelectError::ChildNotFound{kFirst, kSecond}),
            with("Child {} not found in Alt {}", kSecondText, kFirstText)),
  });
}

TEST(ErrorTexts, EditorOpError) {
  expect_texts({
      shown(EditorOpError(EditorOpError::InvalidPosition{"7 is past the end"}),
            "Invalid position: 7 is past the end"),
      shown(EditorOpError(EditorOpError::NoText{}), "No text at position"),
      shown(EditorOpError(EditorOpError::CannotFork{"\"quoted\" reason"}),
            "Cannot fork: \"quoted\" reason"),
      shown(EditorOpError(EditorOpError::CrossesBoundary{}),
            "Cannot fork: the selection crosses an alternative's boundary"),
      shown(EditorOpError(EditorOpError::Failed{"no parent"}), "Operation failed: no parent"),
  });
}

TEST(ErrorTexts, MoveRunError) {
  expect_texts({
      shown(MoveRunError(MoveRunError::NodeNotFound{kFirst}),
            with("Node not found: {}", kFirstText)),
      shown(MoveRunError(MoveRunError::NotSiblings{kFirst, kSecond}),
            with("Nodes {} and {} are not children of one sequence", kFirstText, kSecondText)),
      // The last node of the run is named first.
      shown(MoveRunError(MoveRunError::Reversed{kFirst, kSecond}),
            with("Node {} comes before node {}", kSecondText, kFirstText)),
      shown(MoveRunError(MoveRunError::InsideRun{kSecond}),
            with("Node {} is inside the run being moved", kSecondText)),
  });
}

TEST(ErrorTexts, CharInsertError) {
  expect_texts({
      shown(CharInsertError(CharInsertError::NodeNotFound{kFirst}),
            with("Node not found: {}", kFirstText)),
      shown(CharInsertError(CharInsertError::NotText{kFirst}),
            with("Node {} is not a Text", kFirstText)),
      shown(CharInsertError(CharInsertError::OutOfRange{12, 5}),
            "Position 12 is out of range (text length: 5)"),
  });
}

TEST(ErrorTexts, FileError) {
  expect_texts({
      shown(FileError(FileError::NotQuenna{}), "not a quenna file: no \"format\": \"quenna\""),
      shown(FileError(FileError::Version{4294967295u}),
            "unsupported .quenna.json version 4294967295"),
      shown(FileError(FileError::CheckpointTime{-9223372036854775807LL - 1}),
            "checkpoint timestamp out of range: -9223372036854775808"),
      shown(FileError(FileError::Json{json::Error::missing("structure")}),
            "JSON error: " + json::Error::missing("structure").message()),
  });
}

TEST(ErrorTexts, BundleError) {
  const std::vector<validate::ValidationProblem> problems = {
      validate::ValidationProblem::empty_alternative(kFirst),
      validate::ValidationProblem::orphan_configuration(kSecond),
  };
  const std::error_code denied = std::make_error_code(std::errc::permission_denied);
  expect_texts({
      shown(BundleError(BundleError::Missing{}), "not a quenna bundle: no quenna.json in it"),
      shown(BundleError(BundleError::Container{zip::ReadError::NotAnArchive, ""}),
            "could not read the container: " +
                std::string(zip::message(zip::ReadError::NotAnArchive))),
      shown(BundleError(BundleError::Container{zip::ReadError::Unreadable, "snapshot.zorl"}),
            "could not read the container: snapshot.zorl could not be read (its data is "
            "damaged)"),
      // A wrapped file error shows its own text alone.
      shown(BundleError(BundleError::File{FileError(FileError::Version{2})}),
            "unsupported .quenna.json version 2"),
      shown(BundleError(BundleError::Io{denied}), denied.message()),
      shown(BundleError(BundleError::Invalid{problems}),
            "not a valid quenna: " + validate::report(problems)),
      shown(BundleError(BundleError::History{"no \"steps\""}),
            "this quenna's history was written before decision 009: no \"steps\""),
      shown(BundleError(BundleError::NotText{"quenna.json", 3, 14}),
            "quenna.json is not UTF-8 text at line 3 column 14"),
  });
}

TEST(ErrorTexts, SessionError) {
  using E = SessionError;
  const collaboration::CollaborationError peer_error =
      collaboration::CollaborationError::EmptyAlt{kFirst};
  expect_texts({
      shown(E(EditorOpError(EditorOpError::NoText{})), "No text at position"),
      shown(E(E::Configuration{E::Configuration::MissingChild{kFirst, kSecond}}),
            with("Invalid configuration: alt {} references missing child {}", kFirstText,
                 kSecondText)),
      shown(E(E::Configuration{E::Configuration::EmptyAlt{kFirst}}),
            with("Empty alternative: alt {} has no children", kFirstText)),
      shown(E(SelectError(SelectError::ChildNotFound{kFirst, kSecond})),
            with("Child {} not found in Alt {}", kSecondText, kFirstText)),
      shown(E(E::Lookup{E::Lookup::NotFound{kFirst}}), with("Node not found: {}", kFirstText)),
      shown(E(E::Lookup{E::Lookup::NotAnAlt{kFirst}}), with("Node {} is not an Alt", kFirstText)),
      shown(E(E::Lookup{E::Lookup::NoTakes{kFirst}}), with("Alt {} has no children", kFirstText)),
      shown(E(MoveRunError(MoveRunError::Reversed{kFirst, kSecond})),
            with("Node {} comes before node {}", kSecondText, kFirstText)),
      shown(E(CharInsertError(CharInsertError::OutOfRange{3, 2})),
            "Position 3 is out of range (text length: 2)"),
      shown(E(E::Delete{E::Delete::NotFound{kFirst}}), with("Node not found: {}", kFirstText)),
      shown(E(E::Delete{E::Delete::Root{}}), "Cannot delete root node"),
      shown(E(E::Delete{E::Delete::LastNode{kFirst}}),
            with("Deleting {} would leave no document", kFirstText)),
      shown(E(peer_error), peer_error.message()),
      shown(E(E::NothingToFork{}), "Nothing to fork: no selection and no word at the cursor"),
      shown(E(E::BreakInAlternative{}),
            "A paragraph break goes outside a variant, not inside an alternative"),
      shown(E(E::NoCursor{}), "No cursor to edit at"),
      shown(E(E::NoAlternatives{kFirst}),
            with("No alt {} with alternatives to change", kFirstText)),
      shown(E(E::NothingToComment{}), "Nothing to comment on: no words selected"),
      shown(E(E::NoComment{kSecond}), with("No comment {} in the quenna", kSecondText)),
  });
}

TEST(ErrorTexts, SessionErrorCasesKeepTheirOrder) {
  using E = SessionError;
  EXPECT_EQ(E(EditorOpError(EditorOpError::NoText{})).variant().index(), 0u);
  EXPECT_EQ(E(E::Configuration{E::Configuration::EmptyAlt{kFirst}}).variant().index(), 1u);
  EXPECT_EQ(E(collaboration::CollaborationError::Unreachable{}).variant().index(), 7u);
  EXPECT_EQ(E(E::NoComment{kFirst}).variant().index(), 13u);
}

TEST(ErrorTexts, RenderErrorsBecomeConfigurationErrors) {
  const SessionError missing(render::RenderError::invalid_configuration(kFirst, kSecond));
  ASSERT_TRUE(missing.is<SessionError::Configuration>());
  EXPECT_EQ(missing.message(), with("Invalid configuration: alt {} references missing child {}",
                                    kFirstText, kSecondText));
  const SessionError empty(render::RenderError::empty_alt(kFirst));
  EXPECT_EQ(empty.message(), with("Empty alternative: alt {} has no children", kFirstText));
}

// A session error travels through a block move type-erased, so it must copy whole.
TEST(ErrorTexts, SessionErrorsCopyThroughABlockMove) {
  const SessionError original(
      SessionError::Collaboration{collaboration::CollaborationError::NoSuchNode{kFirst}});
  const blocks::MoveBlockError wrapped =
      blocks::MoveBlockError::wrapping(blocks::WrappedError::wrap(original));
  const blocks::MoveBlockError copy = wrapped;
  EXPECT_EQ(copy.message(), original.message());
  const auto& held = std::any_cast<const SessionError&>(copy.session->value());
  EXPECT_TRUE(held.is<SessionError::Collaboration>());
  EXPECT_EQ(held.message(), original.message());
}

}  // namespace errors_test
}  // namespace quenna
