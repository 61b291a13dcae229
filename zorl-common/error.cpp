/*
 * Turns the library's error types into text and into one another. The display functions form a
 * sentence for people, the debug functions the variant's name with its payload, and for the three
 * variant-based types `message()` is simply the display form. Both kinds of function visit the
 * variant with one lambda per alternative and no catch-all, so an alternative added later has to
 * be handled in both before the code compiles. Conversions run from columnar error to general
 * error to encode error, and what has no counterpart on the next level survives only as message
 * text.
 */
#include "zorl-common/error.hpp"

#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace zorl_common::error {

using debug_format::DebugStruct;
using debug_format::DebugTuple;

namespace {

// Merges several lambdas into one callable for std::visit. The using-declaration brings the
// inherited call operators into a single overload set; without it, a call would be ambiguous
// between the base classes instead of being resolved by argument type.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets `Overloaded{lambda, ...}` deduce its base classes from the lambdas, whose types have no
// name that could be written out.
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

// Reads the environment anew on each call. An unset variable turns capture off, and so does
// exactly "0"; other values turn it on, including the empty string, "00" and "false".
bool backtrace_capture_enabled() {
  const char* flag = std::getenv("ZORL_BACKTRACE");
  return flag != nullptr && std::string_view(flag) != "0";
}

// Renders the current call stack one frame per line, innermost first. The buffer holds 64 frames,
// so a deeper stack loses its outermost callers.
std::string capture_backtrace() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  // backtrace_symbols returns one malloc'ed block holding both the pointer array and the strings,
  // so a single free of the array releases everything and the strings must not be freed one by
  // one. The result is null when that allocation fails; the loop then still prints each frame
  // number, with a placeholder beside it.
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, n), &std::free);
  std::string out;
  for (int i = 0; i < n; ++i) {
    // The number is right-aligned in four columns, so frame 3 starts with three spaces and then
    // "3: ".
    fmt::format_to(std::back_inserter(out), "{:4}: {}\n", i,
                   symbols ? symbols.get()[i] : "<unknown>");
  }
  return out;
}

}  // namespace

// Keeps the code as decimal text, because the payload shared by the kinds is a string.
// std::to_string widens the byte to an int first, so code 7 becomes "7" and not the control
// character with that value.
ColumnarError ColumnarError::invalid_strategy(std::uint8_t code) {
  return {ColumnarErrorKind::InvalidStrategy, std::to_string(code)};
}

// Serialize hands back its text unchanged, Overflow and Unknown ignore the text, and the other
// kinds wrap it in a sentence. For example, RleDecode with the text "bad run" gives "`bad run`
// during rle decoding".
std::string ColumnarError::message() const {
  switch (kind) {
    case ColumnarErrorKind::Serialize:
      return text;
    case ColumnarErrorKind::ColumnarEncode:
      return fmt::format("`{}` during columnar encoding", text);
    case ColumnarErrorKind::ColumnarDecode:
      return fmt::format("`{}` during columnar decoding", text);
    case ColumnarErrorKind::RleEncode:
      return fmt::format("`{}` during rle encoding", text);
    case ColumnarErrorKind::RleDecode:
      return fmt::format("`{}` during rle decoding", text);
    case ColumnarErrorKind::InvalidStrategy:
      return fmt::format("invalid strategy code `{}`", text);
    case ColumnarErrorKind::Io:
      return fmt::format("io error: {}", text);
    case ColumnarErrorKind::Overflow:
      return "overflow error";
    case ColumnarErrorKind::Unknown:
      return "unknown data store error";
  }
  // Reached when `kind` holds a value matching no case above; without this return, control would
  // run off the end of a function that must yield a string.
  return "unknown data store error";
}

// Here the display form rests on `message()`, the reverse of the variant-based errors below, whose
// `message()` calls their display function. Making this type's `message()` do likewise would
// recurse without end.
void fmt_display(std::string& out, const ColumnarError& v) { out += v.message(); }

// The printed names are literals and differ in part from the enumerators: Serialize prints as
// SerializeError and Io as IoError, while InvalidStrategy and Unknown stay as they are. Text
// passed through `field` is quoted and escaped, so Io with the text "disk full" reads
// IoError("disk full"). A kind matching no case appends nothing.
void fmt_debug(std::string& out, const ColumnarError& v, bool alternate) {
  switch (v.kind) {
    case ColumnarErrorKind::Serialize:
      DebugTuple(out, "SerializeError", alternate).field(v.text).finish();
      return;
    case ColumnarErrorKind::ColumnarEncode:
      DebugTuple(out, "ColumnarEncodeError", alternate).field(v.text).finish();
      return;
    case ColumnarErrorKind::ColumnarDecode:
      DebugTuple(out, "ColumnarDecodeError", alternate).field(v.text).finish();
      return;
    case ColumnarErrorKind::RleEncode:
      DebugTuple(out, "RleEncodeError", alternate).field(v.text).finish();
      return;
    case ColumnarErrorKind::RleDecode:
      DebugTuple(out, "RleDecodeError", alternate).field(v.text).finish();
      return;
    case ColumnarErrorKind::InvalidStrategy:
      // `field_text` inserts the stored text as it stands, so code 7 prints as InvalidStrategy(7);
      // `field` would quote it as a string and give InvalidStrategy("7").
      DebugTuple(out, "InvalidStrategy", alternate).field_text(v.text).finish();
      return;
    case ColumnarErrorKind::Io:
      DebugTuple(out, "IoError", alternate).field(v.text).finish();
      return;
    case ColumnarErrorKind::Overflow:
      out += "OverflowError";
      return;
    case ColumnarErrorKind::Unknown:
      out += "Unknown";
      return;
  }
}

// Appends to `out` without clearing it, so the caller may already have put a prefix there. Node
// ids are rendered through their debug form with `alternate` left at false, which keeps the
// sentence on one line.
void fmt_display(std::string& out, const ZorlTreeError& error) {
  std::visit(
      Overloaded{
          [&](const ZorlTreeError::CyclicMoveError&) {
            out += "`Cycle move` occurs when moving tree nodes.";
          },
          [&](const ZorlTreeError::InvalidParent&) { out += "The provided parent id is invalid"; },
          [&](const ZorlTreeError::TreeNodeParentNotFound& v) {
            fmt::format_to(std::back_inserter(out), "The parent of tree node is not found {}",
                           debug_format::debug_string(v.id));
          },
          [&](const ZorlTreeError::TreeNodeNotExist& v) {
            fmt::format_to(std::back_inserter(out), "TreeID {} doesn't exist",
                           debug_format::debug_string(v.id));
          },
          [&](const ZorlTreeError::IndexOutOfBound& v) {
            // The index is printed before the length, the reverse of the debug form. Index 5 with
            // length 3 reads "The index(5) should be <= the length of children (3)"; by that
            // wording an index equal to the length is still in range.
            fmt::format_to(std::back_inserter(out),
                           "The index({}) should be <= the length of children ({})", v.index,
                           v.len);
          },
          [&](const ZorlTreeError::FractionalIndexNotEnabled&) {
            out +=
                "Fractional index is not enabled, you should enable it first by "
                "`ZorlTree::set_enable_fractional_index`";
          },
          [&](const ZorlTreeError::TreeNodeDeletedOrNotExist& v) {
            fmt::format_to(std::back_inserter(out), "TreeID {} is deleted or does not exist",
                           debug_format::debug_string(v.id));
          },
      },
      error.variant());
}

// Alternatives whose lambda ignores its argument print just their name. The others hand
// `alternate` down through the builder, so a nested id is laid out in the same style as the error
// around it. The builders declare no destructor, so a chain that lacks `finish()` is not completed
// by anything else.
void fmt_debug(std::string& out, const ZorlTreeError& error, bool alternate) {
  std::visit(Overloaded{
                 [&](const ZorlTreeError::CyclicMoveError&) { out += "CyclicMoveError"; },
                 [&](const ZorlTreeError::InvalidParent&) { out += "InvalidParent"; },
                 [&](const ZorlTreeError::TreeNodeParentNotFound& v) {
                   DebugTuple(out, "TreeNodeParentNotFound", alternate).field(v.id).finish();
                 },
                 [&](const ZorlTreeError::TreeNodeNotExist& v) {
                   DebugTuple(out, "TreeNodeNotExist", alternate).field(v.id).finish();
                 },
                 [&](const ZorlTreeError::IndexOutOfBound& v) {
                   // With length 3 and index 5 the one-line form is IndexOutOfBound { len: 3,
                   // index: 5 }.
                   DebugStruct(out, "IndexOutOfBound", alternate)
                       .field("len", v.len)
                       .field("index", v.index)
                       .finish();
                 },
                 [&](const ZorlTreeError::FractionalIndexNotEnabled&) {
                   out += "FractionalIndexNotEnabled";
                 },
                 [&](const ZorlTreeError::TreeNodeDeletedOrNotExist& v) {
                   DebugTuple(out, "TreeNodeDeletedOrNotExist", alternate).field(v.id).finish();
                 },
             },
             error.variant());
}

// Unqualified lookup inside `display_string` finds this type's `fmt_display` through its
// namespace, so the text is the same as formatting the error with "{}".
std::string ZorlTreeError::message() const { return debug_format::display_string(*this); }

// Payload values written with a plain "{}" use their own display form; the few passed through
// `debug_string` use their debug form. Some alternatives carry data that the sentence leaves out,
// so code that logs an error and needs every detail should use the debug form.
void fmt_display(std::string& out, const ZorlError& error) {
  std::visit(
      Overloaded{
          [&](const ZorlError::UnmatchedContext& v) {
            // The found id comes first and the expected one second. With expected 1 and found 2
            // the text reads "Context's client_id(2) does not match Container's client_id(1)".
            fmt::format_to(std::back_inserter(out),
                           "Context's client_id({}) does not match Container's client_id({})",
                           v.found, v.expected);
          },
          [&](const ZorlError::DecodeVersionVectorError&) {
            out += "Decode error: Version vector error. Please provide correct version.";
          },
          [&](const ZorlError::DecodeError& v) {
            fmt::format_to(std::back_inserter(out), "Decode error: ({})", v.text);
          },
          [&](const ZorlError::DecodeDataCorruptionError&) {
            out +=
                "Decode error: The data is either corrupted or originates from an older version "
                "that is incompatible due to a breaking change.";
          },
          [&](const ZorlError::DecodeChecksumMismatchError&) {
            out += "Decode error: Checksum mismatch. The data is corrupted.";
          },
          [&](const ZorlError::IncompatibleFutureEncodingError& v) {
            fmt::format_to(std::back_inserter(out),
                           "Decode error: Encoding version \"{}\" is incompatible. Zorl's encoding "
                           "is backward compatible but not forward compatible. Please upgrade the "
                           "version of Zorl to support this version of the exported data.",
                           v.version);
          },
          [&](const ZorlError::BindingError& v) {
            fmt::format_to(std::back_inserter(out), "Binding error ({})", v.text);
          },
          [&](const ZorlError::LockError&) { out += "Cannot get lock or the lock is poisoned"; },
          [&](const ZorlError::DuplicatedTransactionError&) {
            out += "Each AppState can only have one transaction at a time";
          },
          [&](const ZorlError::NotFoundError& v) {
            fmt::format_to(std::back_inserter(out), "Cannot find ({})", v.text);
          },
          [&](const ZorlError::TransactionError& v) {
            fmt::format_to(std::back_inserter(out), "Transaction error ({})", v.text);
          },
          [&](const ZorlError::OutOfBound& v) {
            // `info` follows the final full stop and a space, so an empty `info` leaves a trailing
            // space. Position 9 in length 5 with no info ends in "is 9, but the length is 5. ".
            fmt::format_to(std::back_inserter(out),
                           "Index out of bound. The given pos is {}, but the length is {}. {}",
                           v.pos, v.len, v.info);
          },
          [&](const ZorlError::UsedOpID& v) {
            // The sentence ends in a space that is part of the text; an exact comparison has to
            // include it.
            fmt::format_to(std::back_inserter(out),
                           "Every op id should be unique. ID {} has been used. You should use a "
                           "new PeerID to edit the content. ",
                           v.id);
          },
          [&](const ZorlError::ConcurrentOpsWithSamePeerID& v) {
            fmt::format_to(std::back_inserter(out),
                           "Concurrent ops with the same peer id is not allowed. PeerID: {}, "
                           "LastCounter: {}, CurrentCounter: {}",
                           v.peer, v.last_counter, v.current);
          },
          [&](const ZorlError::TreeError& v) {
            // The nested error adds its own display sentence after this prefix, so its wording is
            // maintained in that error's display function and not here.
            fmt::format_to(std::back_inserter(out), "Movable Tree Error: {}", v.error);
          },
          [&](const ZorlError::ArgErr& v) {
            fmt::format_to(std::back_inserter(out), "Invalid argument ({})", v.text);
          },
          [&](const ZorlError::AutoCommitNotStarted&) {
            out +=
                "Auto commit has not started. The doc is readonly when detached and detached "
                "editing is not enabled.";
          },
          [&](const ZorlError::StyleConfigMissing& v) {
            // The parentheses and double quotes here are literal and surround the debug form of
            // the key, which adds any quoting of its own inside them.
            fmt::format_to(std::back_inserter(out),
                           "Style configuration missing for \"({})\". Please provide the style "
                           "configuration using `config_text_style` on your Zorl doc.",
                           debug_format::debug_string(v.key));
          },
          [&](const ZorlError::Unknown& v) {
            fmt::format_to(std::back_inserter(out), "Unknown Error ({})", v.text);
          },
          [&](const ZorlError::FrontiersNotFound& v) {
            fmt::format_to(std::back_inserter(out), "The given ID ({}) is not contained by the doc",
                           v.id);
          },
          [&](const ZorlError::ImportWhenInTxn&) {
            out += "Cannot import when the doc is in a transaction";
          },
          [&](const ZorlError::MisuseDetachedContainer& v) {
            fmt::format_to(std::back_inserter(out),
                           "The given method ({}) is not allowed when the container is detached. "
                           "You should insert the container to the doc first.",
                           v.method);
          },
          [&](const ZorlError::NotImplemented& v) {
            fmt::format_to(std::back_inserter(out), "Not implemented: {}", v.text);
          },
          [&](const ZorlError::ReattachAttachedContainer&) {
            out += "Reattach a container that is already attached";
          },
          [&](const ZorlError::EditWhenDetached&) {
            out += "Edit is not allowed when the doc is in the detached mode.";
          },
          [&](const ZorlError::UndoInvalidIdSpan& v) {
            // This wording is identical to the one for FrontiersNotFound. To tell the two apart,
            // test the alternative or use the debug form, which prints different names.
            fmt::format_to(std::back_inserter(out), "The given ID ({}) is not contained by the doc",
                           v.id);
          },
          [&](const ZorlError::UndoWithDifferentPeerId& v) {
            fmt::format_to(std::back_inserter(out),
                           "PeerID cannot be changed. Expected: {}, Actual: {}", v.expected,
                           v.actual);
          },
          [&](const ZorlError::UndoGroupAlreadyStarted&) {
            out += "There is already an active undo group, call `group_end` first";
          },
          [&](const ZorlError::InvalidJsonSchema&) { out += "Invalid JSON schema"; },
          [&](const ZorlError::UTF8InUnicodeCodePoint&) {
            // `pos` is left out of this sentence and of the UTF-16 one below; it appears in the
            // debug form.
            out += "Cannot insert or delete utf-8 in the middle of the codepoint in Unicode";
          },
          [&](const ZorlError::UTF16InUnicodeCodePoint&) {
            out += "Cannot insert or delete utf-16 in the middle of the codepoint in Unicode";
          },
          [&](const ZorlError::EndIndexLessThanStartIndex&) {
            // The offending `start` and `end` are likewise visible only in the debug form.
            out += "The end index cannot be less than the start index";
          },
          [&](const ZorlError::InvalidRootContainerName&) {
            // The doubled backslash prints as a backslash followed by 0. A single one would put a
            // real NUL character into the message, and code treating it as a C string would cut it
            // off there.
            out += "Invalid root container name! Don't include '/' or '\\0'";
          },
          [&](const ZorlError::ImportUpdatesThatDependsOnOutdatedVersion&) {
            out +=
                "Import Failed: The dependencies of the importing updates are not included in the "
                "shallow history of the doc.";
          },
          [&](const ZorlError::SwitchToVersionBeforeShallowRoot&) {
            out +=
                "You cannot switch a document to a version before the shallow history's start "
                "version.";
          },
          [&](const ZorlError::ContainerDeleted& v) {
            fmt::format_to(
                std::back_inserter(out),
                "The container {} is deleted. You cannot apply the op on a deleted container.",
                v.container);
          },
          [&](const ZorlError::InvalidPeerID&) {
            out +=
                "You cannot set the `PeerID` with `PeerID::MAX`, which is an internal specific "
                "value";
          },
          [&](const ZorlError::ContainersNotFound& v) {
            // The whole collection is rendered by one debug call, on a single line because
            // `alternate` defaults to false.
            fmt::format_to(std::back_inserter(out), "The containers {} are not found in the doc",
                           debug_format::debug_string(v.containers));
          },
          [&](const ZorlError::ImportUnsupportedEncodingMode&) {
            out += "Import failed: Deprecated encoding mode";
          },
      },
      error.variant());
}

// Names the alternative and shows its payload with strings quoted, where the display form shows
// them bare: a DecodeError with the text "abc" gives DecodeError("abc") here and "Decode error:
// (abc)" there. The names are literals, so renaming an alternative does not change its printed
// name by itself. Single-value payloads use the tuple form, and those printed with named fields
// use the struct form even when there is just one, as in UsedOpID.
void fmt_debug(std::string& out, const ZorlError& error, bool alternate) {
  std::visit(
      Overloaded{
          [&](const ZorlError::UnmatchedContext& v) {
            // Expected precedes found, unlike in the display sentence: UnmatchedContext {
            // expected: 1, found: 2 }.
            DebugStruct(out, "UnmatchedContext", alternate)
                .field("expected", v.expected)
                .field("found", v.found)
                .finish();
          },
          [&](const ZorlError::DecodeVersionVectorError&) { out += "DecodeVersionVectorError"; },
          [&](const ZorlError::DecodeError& v) {
            DebugTuple(out, "DecodeError", alternate).field(v.text).finish();
          },
          [&](const ZorlError::DecodeDataCorruptionError&) { out += "DecodeDataCorruptionError"; },
          [&](const ZorlError::DecodeChecksumMismatchError&) {
            out += "DecodeChecksumMismatchError";
          },
          [&](const ZorlError::IncompatibleFutureEncodingError& v) {
            DebugTuple(out, "IncompatibleFutureEncodingError", alternate).field(v.version).finish();
          },
          [&](const ZorlError::BindingError& v) {
            DebugTuple(out, "BindingError", alternate).field(v.text).finish();
          },
          [&](const ZorlError::LockError&) { out += "LockError"; },
          [&](const ZorlError::DuplicatedTransactionError&) {
            out += "DuplicatedTransactionError";
          },
          [&](const ZorlError::NotFoundError& v) {
            DebugTuple(out, "NotFoundError", alternate).field(v.text).finish();
          },
          [&](const ZorlError::TransactionError& v) {
            DebugTuple(out, "TransactionError", alternate).field(v.text).finish();
          },
          [&](const ZorlError::OutOfBound& v) {
            DebugStruct(out, "OutOfBound", alternate)
                .field("pos", v.pos)
                .field("len", v.len)
                .field("info", v.info)
                .finish();
          },
          [&](const ZorlError::UsedOpID& v) {
            DebugStruct(out, "UsedOpID", alternate).field("id", v.id).finish();
          },
          [&](const ZorlError::ConcurrentOpsWithSamePeerID& v) {
            DebugStruct(out, "ConcurrentOpsWithSamePeerID", alternate)
                .field("peer", v.peer)
                .field("last_counter", v.last_counter)
                .field("current", v.current)
                .finish();
          },
          [&](const ZorlError::TreeError& v) {
            // Passing `alternate` on matters for this nested error: in pretty mode its own fields
            // are broken into lines too, one level deeper than the outer name.
            DebugTuple(out, "TreeError", alternate).field(v.error).finish();
          },
          [&](const ZorlError::ArgErr& v) {
            DebugTuple(out, "ArgErr", alternate).field(v.text).finish();
          },
          [&](const ZorlError::AutoCommitNotStarted&) { out += "AutoCommitNotStarted"; },
          [&](const ZorlError::StyleConfigMissing& v) {
            DebugTuple(out, "StyleConfigMissing", alternate).field(v.key).finish();
          },
          [&](const ZorlError::Unknown& v) {
            DebugTuple(out, "Unknown", alternate).field(v.text).finish();
          },
          [&](const ZorlError::FrontiersNotFound& v) {
            DebugTuple(out, "FrontiersNotFound", alternate).field(v.id).finish();
          },
          [&](const ZorlError::ImportWhenInTxn&) { out += "ImportWhenInTxn"; },
          [&](const ZorlError::MisuseDetachedContainer& v) {
            DebugStruct(out, "MisuseDetachedContainer", alternate)
                .field("method", v.method)
                .finish();
          },
          [&](const ZorlError::NotImplemented& v) {
            DebugTuple(out, "NotImplemented", alternate).field(v.text).finish();
          },
          [&](const ZorlError::ReattachAttachedContainer&) { out += "ReattachAttachedContainer"; },
          [&](const ZorlError::EditWhenDetached&) { out += "EditWhenDetached"; },
          [&](const ZorlError::UndoInvalidIdSpan& v) {
            DebugTuple(out, "UndoInvalidIdSpan", alternate).field(v.id).finish();
          },
          [&](const ZorlError::UndoWithDifferentPeerId& v) {
            DebugStruct(out, "UndoWithDifferentPeerId", alternate)
                .field("expected", v.expected)
                .field("actual", v.actual)
                .finish();
          },
          [&](const ZorlError::UndoGroupAlreadyStarted&) { out += "UndoGroupAlreadyStarted"; },
          [&](const ZorlError::InvalidJsonSchema&) { out += "InvalidJsonSchema"; },
          [&](const ZorlError::UTF8InUnicodeCodePoint& v) {
            DebugStruct(out, "UTF8InUnicodeCodePoint", alternate).field("pos", v.pos).finish();
          },
          [&](const ZorlError::UTF16InUnicodeCodePoint& v) {
            DebugStruct(out, "UTF16InUnicodeCodePoint", alternate).field("pos", v.pos).finish();
          },
          [&](const ZorlError::EndIndexLessThanStartIndex& v) {
            // With start 4 and end 2 the one-line form is EndIndexLessThanStartIndex { start: 4,
            // end: 2 }.
            DebugStruct(out, "EndIndexLessThanStartIndex", alternate)
                .field("start", v.start)
                .field("end", v.end)
                .finish();
          },
          [&](const ZorlError::InvalidRootContainerName&) { out += "InvalidRootContainerName"; },
          [&](const ZorlError::ImportUpdatesThatDependsOnOutdatedVersion&) {
            out += "ImportUpdatesThatDependsOnOutdatedVersion";
          },
          [&](const ZorlError::SwitchToVersionBeforeShallowRoot&) {
            out += "SwitchToVersionBeforeShallowRoot";
          },
          [&](const ZorlError::ContainerDeleted& v) {
            DebugStruct(out, "ContainerDeleted", alternate)
                .field("container", v.container)
                .finish();
          },
          [&](const ZorlError::InvalidPeerID&) { out += "InvalidPeerID"; },
          [&](const ZorlError::ContainersNotFound& v) {
            DebugStruct(out, "ContainersNotFound", alternate)
                .field("containers", v.containers)
                .finish();
          },
          [&](const ZorlError::ImportUnsupportedEncodingMode&) {
            out += "ImportUnsupportedEncodingMode";
          },
      },
      error.variant());
}

std::string ZorlError::message() const { return debug_format::display_string(*this); }

// Four kinds become a DecodeError that wraps the columnar message. Overflow, for example, ends up
// displayed as "Decode error: (Failed to decode Columnar: overflow error)". The original kind is
// gone after the conversion; just its wording remains, so code that must branch on the kind has to
// do so beforehand.
ZorlError ZorlError::from(ColumnarError error) {
  switch (error.kind) {
    case ColumnarErrorKind::ColumnarDecode:
    case ColumnarErrorKind::RleEncode:
    case ColumnarErrorKind::RleDecode:
    case ColumnarErrorKind::Overflow:
      return DecodeError{fmt::format("Failed to decode Columnar: {}", error.message())};
    // Takes the remaining kinds, and would silently take a newly added one as well. Strategy code
    // 7 arrives here and displays as "Unknown Error (invalid strategy code `7`)".
    default:
      return Unknown{error.message()};
  }
}

// The payload strings go in unquoted, and the alternatives without a payload are fixed sentences.
// An InternalError made by `internal` also carries a source position, so its "Export failed" text
// can span several lines when a backtrace is attached.
void fmt_display(std::string& out, const ZorlEncodeError& error) {
  std::visit(Overloaded{
                 [&](const ZorlEncodeError::FrontiersNotFound& v) {
                   fmt::format_to(std::back_inserter(out),
                                  "The frontiers are not found in this doc: {}", v.text);
                 },
                 [&](const ZorlEncodeError::ShallowSnapshotIncompatibleWithOldFormat&) {
                   out +=
                       "Shallow snapshot incompatible with old snapshot format. Use new snapshot "
                       "format or avoid shallow snapshots for storage.";
                 },
                 [&](const ZorlEncodeError::UnknownContainer&) {
                   out +=
                       "Cannot export shallow snapshot with unknown container type. Please upgrade "
                       "the Zorl version.";
                 },
                 [&](const ZorlEncodeError::InternalError& v) {
                   fmt::format_to(std::back_inserter(out), "Export failed: {}", v.text);
                 },
             },
             error.variant());
}

// Since payload strings are escaped here, the line breaks of an attached backtrace show as \n and
// the form stays on one line unless `alternate` is set.
void fmt_debug(std::string& out, const ZorlEncodeError& error, bool alternate) {
  std::visit(Overloaded{
                 [&](const ZorlEncodeError::FrontiersNotFound& v) {
                   DebugTuple(out, "FrontiersNotFound", alternate).field(v.text).finish();
                 },
                 [&](const ZorlEncodeError::ShallowSnapshotIncompatibleWithOldFormat&) {
                   out += "ShallowSnapshotIncompatibleWithOldFormat";
                 },
                 [&](const ZorlEncodeError::UnknownContainer&) { out += "UnknownContainer"; },
                 [&](const ZorlEncodeError::InternalError& v) {
                   DebugTuple(out, "InternalError", alternate).field(v.text).finish();
                 },
             },
             error.variant());
}

std::string ZorlEncodeError::message() const { return debug_format::display_string(*this); }

// Takes the error by value so that the strings can be moved out of it. `get_if` yields null for an
// alternative that is not held, and a branch that moves a payload returns at once, so the fallback
// at the end still sees an intact error.
ZorlEncodeError ZorlEncodeError::from(ZorlError error) {
  if (auto* e = error.get_if<ZorlError::NotFoundError>())
    return FrontiersNotFound{std::move(e->text)};
  // Unwraps the bare text instead of using the whole sentence: "x" later displays as "Export
  // failed: x", where the fallback would give "Export failed: Unknown Error (x)". A columnar Io
  // error converted twice therefore reads "Export failed: io error: ..." without an extra wrapper.
  if (auto* e = error.get_if<ZorlError::Unknown>()) return InternalError{std::move(e->text)};
  if (auto* e = error.get_if<ZorlError::FrontiersNotFound>()) {
    // The general error holds an id and the encode error holds text, so the id is rendered in its
    // display form here.
    return FrontiersNotFound{fmt::format("{}", e->id)};
  }
  // Everything else is reduced to its display sentence. InvalidJsonSchema, for example, becomes an
  // InternalError shown as "Export failed: Invalid JSON schema".
  return InternalError{error.message()};
}

// Passes `location` on explicitly, so the text names the position it was given and not this
// function. The view is copied into a string because the formatter takes ownership of its message.
ZorlEncodeError ZorlEncodeError::internal(std::string_view message, std::source_location location) {
  return InternalError{format_internal_error_message(std::string(message), location)};
}

// Produces the message followed by file, line and column, such as "bad state at a.cpp:12:5".
std::string format_internal_error_message(std::string message, std::source_location location) {
  std::string out = fmt::format("{} at {}:{}:{}", message, location.file_name(), location.line(),
                                location.column());
  // The stack is taken here, at formatting time, so its first frames belong to this error-building
  // code and the code of interest lies further out. With capture on, the result ends in a newline,
  // because each frame line does.
  if (backtrace_capture_enabled()) {
    out += "\nBacktrace:\n";
    out += capture_backtrace();
  }
  return out;
}

// Defaulting these members outside the class makes them user-provided and has the variant's copy,
// move and destroy code generated in this file. A change to the alternatives needs no edit here as
// long as they remain copyable and movable.
ZorlTreeError::ZorlTreeError(const ZorlTreeError&) = default;
// noexcept lets containers such as std::vector move these errors when they grow instead of copying
// them; an exception from a payload's move would end the program.
ZorlTreeError::ZorlTreeError(ZorlTreeError&&) noexcept = default;
ZorlTreeError& ZorlTreeError::operator=(const ZorlTreeError&) = default;
ZorlTreeError& ZorlTreeError::operator=(ZorlTreeError&&) noexcept = default;
ZorlTreeError::~ZorlTreeError() = default;
// Variant comparison looks at the held alternative first and at the payload only when both match,
// so each alternative needs an equality operator of its own.
bool operator==(const ZorlTreeError& a, const ZorlTreeError& b) { return a.v_ == b.v_; }

ZorlError::ZorlError(const ZorlError&) = default;
// A moved-from error still holds the same alternative, but its payload has been moved from, so it
// should be assigned to or destroyed and not reported.
ZorlError::ZorlError(ZorlError&&) noexcept = default;
ZorlError& ZorlError::operator=(const ZorlError&) = default;
ZorlError& ZorlError::operator=(ZorlError&&) noexcept = default;
ZorlError::~ZorlError() = default;
// Equality is stricter than equal text: FrontiersNotFound and UndoInvalidIdSpan with the same id
// display alike yet compare unequal, since they are different alternatives.
bool operator==(const ZorlError& a, const ZorlError& b) { return a.v_ == b.v_; }

ZorlEncodeError::ZorlEncodeError(const ZorlEncodeError&) = default;
ZorlEncodeError::ZorlEncodeError(ZorlEncodeError&&) noexcept = default;
ZorlEncodeError& ZorlEncodeError::operator=(const ZorlEncodeError&) = default;
ZorlEncodeError& ZorlEncodeError::operator=(ZorlEncodeError&&) noexcept = default;
ZorlEncodeError::~ZorlEncodeError() = default;
// InternalError compares by its full text. Two errors built by `internal` with the same message at
// different source positions are therefore unequal, and an attached backtrace takes part in the
// comparison as well.
bool operator==(const ZorlEncodeError& a, const ZorlEncodeError& b) { return a.v_ == b.v_; }

}  // namespace zorl_common::error
