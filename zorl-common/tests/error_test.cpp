/*
 * Pins the exact text and the conversions of the error types. Most tests are tables: a row pairs a
 * constructed error with its expected strings, and a loop formats the error and compares. The
 * display form is the sentence for users, while the debug form names the variant and its payload
 * in a struct-like notation. The conversion test then follows errors from one type into another,
 * where the display text of the source often becomes the payload of the result. The last test
 * drives internal error messages through an environment variable, so it changes state that the
 * whole process shares.
 */
#include "zorl-common/error.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zorl_common::error {
namespace {

// Each kind is rendered by three routes: message(), the `{}` format and the `{:?}` format. The
// first two must agree, which is why a row has one display string for both.
TEST(ColumnarError, DisplayAndDebugOfEveryKind) {
  struct Case {
    ColumnarError error;
    std::string display, debug;
  };
  // The display of a serialize error is the bare payload, whereas the encode and decode kinds wrap
  // theirs in backticks and add the phase. Debug text uses the variant's name, not the factory's:
  // serialize("x") would print as SerializeError("x").
  const Case cases[] = {
      {ColumnarError::serialize("end of input"), "end of input",
       R"(SerializeError("end of input"))"},
      {ColumnarError::columnar_encode("x"), "`x` during columnar encoding",
       R"(ColumnarEncodeError("x"))"},
      {ColumnarError::columnar_decode("x"), "`x` during columnar decoding",
       R"(ColumnarDecodeError("x"))"},
      {ColumnarError::rle_encode("delta overflow 64 bits"),
       "`delta overflow 64 bits` during rle encoding",
       R"(RleEncodeError("delta overflow 64 bits"))"},
      {ColumnarError::rle_decode("Invalid count"), "`Invalid count` during rle decoding",
       R"(RleDecodeError("Invalid count"))"},
      {ColumnarError::invalid_strategy(7), "invalid strategy code `7`", "InvalidStrategy(7)"},
      {ColumnarError::io("broken pipe"), "io error: broken pipe", R"(IoError("broken pipe"))"},
      {ColumnarError::overflow(), "overflow error", "OverflowError"},
      {ColumnarError::unknown(), "unknown data store error", "Unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.display);
    EXPECT_EQ(fmt::format("{}", c.error), c.display);
    EXPECT_EQ(fmt::format("{:?}", c.error), c.debug);
  }
}

using E = ZorlError;
using T = ZorlTreeError;

// Every variant of the three enumerations with its display and debug text.
TEST(EngineErrors, DisplayAndDebugTable) {
  // These two ids feed the rows that carry containers. An id is built as {peer, counter} but
  // printed as counter@peer, so {12, 3} appears as 3@12. The display form of the normal id is
  // cid:3@12:Text and its debug form is Normal(Text 3@12).
  const ContainerID root = ContainerID::new_root("doc", ContainerType::Map);
  const ContainerID text = ContainerID::new_normal({12, 3}, ContainerType::Text);
  struct Case {
    ZorlError error;
    std::string display, debug;
  };
  // Row order matters, because the loop below compares the position of a row with the variant's
  // index. Initialisers follow field order, which may differ from the order in the sentence:
  // UnmatchedContext{1, 2} means expected 1 and found 2, yet its display mentions 2 first. The
  // DecodeError row carries quotes to show that display leaves the payload as it is while debug
  // escapes it.
  const Case cases[] = {
      {E::UnmatchedContext{1, 2}, "Context's client_id(2) does not match Container's client_id(1)",
       "UnmatchedContext { expected: 1, found: 2 }"},
      {E::DecodeVersionVectorError{},
       "Decode error: Version vector error. Please provide correct version.",
       "DecodeVersionVectorError"},
      {E::DecodeError{"bad \"x\""}, "Decode error: (bad \"x\")", R"(DecodeError("bad \"x\""))"},
      {E::DecodeDataCorruptionError{},
       "Decode error: The data is either corrupted or originates from an older version that is "
       "incompatible due to a breaking change.",
       "DecodeDataCorruptionError"},
      {E::DecodeChecksumMismatchError{}, "Decode error: Checksum mismatch. The data is corrupted.",
       "DecodeChecksumMismatchError"},
      {E::IncompatibleFutureEncodingError{9},
       "Decode error: Encoding version \"9\" is incompatible. Zorl's encoding is backward "
       "compatible but not forward compatible. Please upgrade the version of Zorl to support "
       "this version of the exported data.",
       "IncompatibleFutureEncodingError(9)"},
      {E::BindingError{"b"}, "Binding error (b)", R"(BindingError("b"))"},
      {E::LockError{}, "Cannot get lock or the lock is poisoned", "LockError"},
      {E::DuplicatedTransactionError{}, "Each AppState can only have one transaction at a time",
       "DuplicatedTransactionError"},
      {E::NotFoundError{"x"}, "Cannot find (x)", R"(NotFoundError("x"))"},
      {E::TransactionError{"t"}, "Transaction error (t)", R"(TransactionError("t"))"},
      {E::OutOfBound{5, 3, ""}, "Index out of bound. The given pos is 5, but the length is 3. ",
       R"(OutOfBound { pos: 5, len: 3, info: "" })"},
      {E::UsedOpID{{10, 3}},
       "Every op id should be unique. ID 3@10 has been used. You should use a new PeerID to edit "
       "the content. ",
       "UsedOpID { id: 3@10 }"},
      {E::ConcurrentOpsWithSamePeerID{7, 3, 1},
       "Concurrent ops with the same peer id is not allowed. PeerID: 7, LastCounter: 3, "
       "CurrentCounter: 1",
       "ConcurrentOpsWithSamePeerID { peer: 7, last_counter: 3, current: 1 }"},
      {E::TreeError{T::IndexOutOfBound{2, 4}},
       "Movable Tree Error: The index(4) should be <= the length of children (2)",
       "TreeError(IndexOutOfBound { len: 2, index: 4 })"},
      {E::ArgErr{"a"}, "Invalid argument (a)", R"(ArgErr("a"))"},
      {E::AutoCommitNotStarted{},
       "Auto commit has not started. The doc is readonly when detached and detached editing is "
       "not enabled.",
       "AutoCommitNotStarted"},
      {E::StyleConfigMissing{InternalString("bold")},
       "Style configuration missing for \"(InternalString(\"bold\"))\". Please provide the style "
       "configuration using `config_text_style` on your Zorl doc.",
       R"(StyleConfigMissing(InternalString("bold")))"},
      {E::Unknown{"u"}, "Unknown Error (u)", R"(Unknown("u"))"},
      {E::FrontiersNotFound{{10, 3}}, "The given ID (3@10) is not contained by the doc",
       "FrontiersNotFound(3@10)"},
      {E::ImportWhenInTxn{}, "Cannot import when the doc is in a transaction", "ImportWhenInTxn"},
      {E::MisuseDetachedContainer{"insert"},
       "The given method (insert) is not allowed when the container is detached. You should "
       "insert the container to the doc first.",
       R"(MisuseDetachedContainer { method: "insert" })"},
      {E::NotImplemented{"this"}, "Not implemented: this", R"(NotImplemented("this"))"},
      {E::ReattachAttachedContainer{}, "Reattach a container that is already attached",
       "ReattachAttachedContainer"},
      {E::EditWhenDetached{}, "Edit is not allowed when the doc is in the detached mode.",
       "EditWhenDetached"},
      {E::UndoInvalidIdSpan{{10, 3}}, "The given ID (3@10) is not contained by the doc",
       "UndoInvalidIdSpan(3@10)"},
      {E::UndoWithDifferentPeerId{1, 2}, "PeerID cannot be changed. Expected: 1, Actual: 2",
       "UndoWithDifferentPeerId { expected: 1, actual: 2 }"},
      {E::UndoGroupAlreadyStarted{},
       "There is already an active undo group, call `group_end` first", "UndoGroupAlreadyStarted"},
      {E::InvalidJsonSchema{}, "Invalid JSON schema", "InvalidJsonSchema"},
      {E::UTF8InUnicodeCodePoint{9},
       "Cannot insert or delete utf-8 in the middle of the codepoint in Unicode",
       "UTF8InUnicodeCodePoint { pos: 9 }"},
      {E::UTF16InUnicodeCodePoint{9},
       "Cannot insert or delete utf-16 in the middle of the codepoint in Unicode",
       "UTF16InUnicodeCodePoint { pos: 9 }"},
      {E::EndIndexLessThanStartIndex{4, 2}, "The end index cannot be less than the start index",
       "EndIndexLessThanStartIndex { start: 4, end: 2 }"},
      {E::InvalidRootContainerName{}, "Invalid root container name! Don't include '/' or '\\0'",
       "InvalidRootContainerName"},
      {E::ImportUpdatesThatDependsOnOutdatedVersion{},
       "Import Failed: The dependencies of the importing updates are not included in the "
       "shallow history of the doc.",
       "ImportUpdatesThatDependsOnOutdatedVersion"},
      {E::SwitchToVersionBeforeShallowRoot{},
       "You cannot switch a document to a version before the shallow history's start version.",
       "SwitchToVersionBeforeShallowRoot"},
      {E::ContainerDeleted{text},
       "The container cid:3@12:Text is deleted. You cannot apply the op on a deleted container.",
       "ContainerDeleted { container: Normal(Text 3@12) }"},
      {E::InvalidPeerID{},
       "You cannot set the `PeerID` with `PeerID::MAX`, which is an internal specific value",
       "InvalidPeerID"},
      {E::ContainersNotFound{{root, text}},
       R"(The containers [Root("doc" Map), Normal(Text 3@12)] are not found in the doc)",
       R"(ContainersNotFound { containers: [Root("doc" Map), Normal(Text 3@12)] })"},
      {E::ImportUnsupportedEncodingMode{}, "Import failed: Deprecated encoding mode",
       "ImportUnsupportedEncodingMode"},
  };
  // Adding an alternative to ZorlError without a row here fails at this point. It is an ASSERT
  // because the index comparisons in the loop mean nothing once table and variant differ in
  // length.
  ASSERT_EQ(std::size(cases), std::variant_size_v<ZorlError::Variant>);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // Together with the size check this proves that the rows cover each alternative exactly once.
    // Inserting or reordering a variant requires the same change in the table.
    EXPECT_EQ(c.error.index(), i);  // declaration order
    EXPECT_EQ(c.error.message(), c.display) << i;
    EXPECT_EQ(fmt::format("{}", c.error), c.display) << i;
    EXPECT_EQ(fmt::format("{:?}", c.error), c.debug) << i;
  }

  struct TreeCase {
    ZorlTreeError error;
    std::string display, debug;
  };
  // Several of these messages embed the debug form of the id, so "TreeID TreeID { ... }" is the
  // expected text: the first word belongs to the sentence and the second to the printed struct.
  // The row with counter -2 shows that counters are signed. IndexOutOfBound takes the length
  // first, although its display starts with the index.
  const TreeCase tree_cases[] = {
      {T::CyclicMoveError{}, "`Cycle move` occurs when moving tree nodes.", "CyclicMoveError"},
      {T::InvalidParent{}, "The provided parent id is invalid", "InvalidParent"},
      {T::TreeNodeParentNotFound{{1, 2}},
       "The parent of tree node is not found TreeID { peer: 1, counter: 2 }",
       "TreeNodeParentNotFound(TreeID { peer: 1, counter: 2 })"},
      {T::TreeNodeNotExist{{1, 2}}, "TreeID TreeID { peer: 1, counter: 2 } doesn't exist",
       "TreeNodeNotExist(TreeID { peer: 1, counter: 2 })"},
      {T::IndexOutOfBound{2, 4}, "The index(4) should be <= the length of children (2)",
       "IndexOutOfBound { len: 2, index: 4 }"},
      {T::FractionalIndexNotEnabled{},
       "Fractional index is not enabled, you should enable it first by "
       "`ZorlTree::set_enable_fractional_index`",
       "FractionalIndexNotEnabled"},
      {T::TreeNodeDeletedOrNotExist{{1, -2}},
       "TreeID TreeID { peer: 1, counter: -2 } is deleted or does not exist",
       "TreeNodeDeletedOrNotExist(TreeID { peer: 1, counter: -2 })"},
  };
  // Tree errors are formatted here on their own; the main table covers the case where one is
  // nested in ZorlError::TreeError and gains the "Movable Tree Error: " prefix.
  for (const auto& c : tree_cases) {
    EXPECT_EQ(fmt::format("{}", c.error), c.display);
    EXPECT_EQ(fmt::format("{:?}", c.error), c.debug);
  }

  struct EncodeCase {
    ZorlEncodeError error;
    std::string display, debug;
  };
  // FrontiersNotFound holds a string in this type but an id in ZorlError. That is why its debug
  // payload is quoted here, "3@10", and bare in the table above.
  const EncodeCase encode_cases[] = {
      {ZorlEncodeError::FrontiersNotFound{"3@10"}, "The frontiers are not found in this doc: 3@10",
       R"(FrontiersNotFound("3@10"))"},
      {ZorlEncodeError::ShallowSnapshotIncompatibleWithOldFormat{},
       "Shallow snapshot incompatible with old snapshot format. Use new snapshot format or avoid "
       "shallow snapshots for storage.",
       "ShallowSnapshotIncompatibleWithOldFormat"},
      {ZorlEncodeError::UnknownContainer{},
       "Cannot export shallow snapshot with unknown container type. Please upgrade the Zorl "
       "version.",
       "UnknownContainer"},
      {ZorlEncodeError::InternalError{"x"}, "Export failed: x", R"(InternalError("x"))"},
  };
  for (const auto& c : encode_cases) {
    EXPECT_EQ(fmt::format("{}", c.error), c.display);
    EXPECT_EQ(fmt::format("{:?}", c.error), c.debug);
  }
}

// The alternate form puts each field on its own line, indents by four spaces per level and ends
// each entry with a comma, the last one too. In the nested case TreeError, TreeNodeNotExist and
// TreeID open one level each, so `peer` sits twelve spaces in.
TEST(EngineErrors, AlternateDebugForm) {
  ZorlError e = E::OutOfBound{5, 3, "x"};
  EXPECT_EQ(fmt::format("{:#?}", e), "OutOfBound {\n    pos: 5,\n    len: 3,\n    info: \"x\",\n}");
  ZorlError tree = E::TreeError{T::TreeNodeNotExist{{1, 2}}};
  EXPECT_EQ(fmt::format("{:#?}", tree),
            "TreeError(\n    TreeNodeNotExist(\n        TreeID {\n            peer: 1,\n"
            "            counter: 2,\n        },\n    ),\n)");
}

// Converting between error types loses the original variant, so these tables fix which variant
// each source maps to and how much of its text survives.
TEST(EngineErrors, Conversions) {
  struct ColumnarCase {
    ColumnarError error;
    std::string display;
  };
  // Overflow, both rle kinds and columnar decode turn into DecodeError with a "Failed to decode
  // Columnar: " prefix. The remaining kinds turn into Unknown, which carries just their display
  // text. Note the split between the two encode kinds: rle_encode lands in the first group and
  // columnar_encode in the second.
  const ColumnarCase columnar[] = {
      {ColumnarError::overflow(), "Decode error: (Failed to decode Columnar: overflow error)"},
      {ColumnarError::rle_decode("Invalid count"),
       "Decode error: (Failed to decode Columnar: `Invalid count` during rle decoding)"},
      {ColumnarError::rle_encode("e"),
       "Decode error: (Failed to decode Columnar: `e` during rle encoding)"},
      {ColumnarError::columnar_decode("d"),
       "Decode error: (Failed to decode Columnar: `d` during columnar decoding)"},
      {ColumnarError::serialize("end of input"), "Unknown Error (end of input)"},
      {ColumnarError::columnar_encode("c"), "Unknown Error (`c` during columnar encoding)"},
      {ColumnarError::invalid_strategy(3), "Unknown Error (invalid strategy code `3`)"},
      {ColumnarError::io("x"), "Unknown Error (io error: x)"},
      {ColumnarError::unknown(), "Unknown Error (unknown data store error)"},
  };
  // Comparing the message is enough to identify the resulting variant too, since "Decode error: ("
  // and "Unknown Error (" come from different alternatives.
  for (const auto& c : columnar) {
    EXPECT_EQ(ZorlError::from(c.error).message(), c.display);
  }

  struct EncodeCase {
    ZorlError error;
    ZorlEncodeError expected;
  };
  // Three sources are treated specially. FrontiersNotFound has its id rendered as counter@peer,
  // NotFoundError passes its string on as FrontiersNotFound, and Unknown hands over the bare
  // payload, giving "u" and not "Unknown Error (u)". The other rows show the general case, where
  // the full display text goes into InternalError: DecodeError{"d"} becomes "Decode error: (d)".
  const EncodeCase encode[] = {
      {E::FrontiersNotFound{{10, 3}}, ZorlEncodeError::FrontiersNotFound{"3@10"}},
      {E::NotFoundError{"x"}, ZorlEncodeError::FrontiersNotFound{"x"}},
      {E::Unknown{"u"}, ZorlEncodeError::InternalError{"u"}},
      {E::LockError{}, ZorlEncodeError::InternalError{"Cannot get lock or the lock is poisoned"}},
      {E::DecodeError{"d"}, ZorlEncodeError::InternalError{"Decode error: (d)"}},
  };
  for (const auto& c : encode) {
    EXPECT_EQ(ZorlEncodeError::from(c.error), c.expected) << c.error.message();
  }
  // The export prefix is added when the message is rendered and is not stored in the payload, as
  // the LockError row above shows.
  EXPECT_EQ(ZorlEncodeError::from(E::LockError{}).message(),
            "Export failed: Cannot get lock or the lock is poisoned");
}

// The variable is changed between calls and the output has to follow, so the setting must take
// effect per call. It is cleared at the start to be independent of the caller's environment, and
// cleared again after the last use so that later tests in this process start without it.
TEST(EngineErrors, InternalErrorMessages) {
  ::unsetenv("ZORL_BACKTRACE");
  // One captured location serves both the calls and the expected strings, so edits that move this
  // code don't break the comparison.
  auto here = std::source_location::current();
  std::string text = format_internal_error_message("broken", here);
  EXPECT_EQ(text, fmt::format("broken at {}:{}:{}", here.file_name(), here.line(), here.column()));
  EXPECT_EQ(text.find('\n'), std::string::npos);

  // No location is passed here, so the check for this file's name proves that the message reports
  // the place of the call. Only the start and the file name are compared, because line and column
  // change with edits.
  auto encoded = ZorlEncodeError::internal("snap");
  ASSERT_TRUE(encoded.is<ZorlEncodeError::InternalError>());
  EXPECT_TRUE(encoded.message().starts_with("Export failed: snap at "));
  EXPECT_NE(encoded.message().find("error_test.cpp:"), std::string::npos);

  ::setenv("ZORL_BACKTRACE", "0", 1);
  // A value of "0" counts as off, just like an unset variable.
  EXPECT_EQ(format_internal_error_message("m", here).find("Backtrace"), std::string::npos);
  ::setenv("ZORL_BACKTRACE", "1", 1);
  std::string with_trace = format_internal_error_message("m", here);
  ::unsetenv("ZORL_BACKTRACE");
  // The frames vary between builds and machines, so just the heading and the text before it are
  // compared. The first line stays the same as without a trace; the trace follows after a line
  // break.
  EXPECT_NE(with_trace.find("\nBacktrace:\n"), std::string::npos);
  EXPECT_TRUE(with_trace.starts_with(
      fmt::format("m at {}:{}:{}\nBacktrace:\n", here.file_name(), here.line(), here.column())));
}

}  // namespace
}  // namespace zorl_common::error
