#pragma once

// The engine's error values.
//
// `ZorlError`: the error of nearly every fallible engine operation. `ZorlTreeError`: the error
// of tree-container operations, carried inside `ZorlError::TreeError`. `ZorlEncodeError`: the
// error of export. `ColumnarError`: a failure of the columnar serialisation, converted into a
// `ZorlError` by `ZorlError::from`.
//
// Each variant is a nested struct; a variant with one unnamed value (tuple-like) and one with
// named fields (record-like) differ only in their debug forms: Name(value) against
// Name { field: value }. `message()` and "{}" give the fixed display text; "{:?}" and "{:#?}"
// the debug forms.

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-common/debug_format.hpp"
#include "zorl-common/id.hpp"
#include "zorl-common/internal_string.hpp"

namespace zorl_common::error {

// The nine kinds of columnar failure, in their fixed order.
enum class ColumnarErrorKind : std::uint8_t {
  Serialize,        // a fault of the compact forms; the text is the serialiser's own
  ColumnarEncode,   // "`{}` during columnar encoding"
  ColumnarDecode,   // "`{}` during columnar decoding"
  RleEncode,        // "`{}` during rle encoding"
  RleDecode,        // "`{}` during rle decoding"
  InvalidStrategy,  // "invalid strategy code `{}`"
  Io,               // "io error: {}"
  Overflow,         // "overflow error"
  Unknown,          // "unknown data store error"
};

// A columnar failure: its kind and the fault's own text (the serialiser's message, the encoder
// or decoder fault, the strategy code in decimal, the io error; empty for Overflow and Unknown).
struct ColumnarError {
  ColumnarErrorKind kind = ColumnarErrorKind::Unknown;
  std::string text;

  static ColumnarError serialize(std::string text) {
    return {ColumnarErrorKind::Serialize, std::move(text)};
  }
  // A fault of the compact forms, with the compact reader's sentence.
  static ColumnarError serialize(compact::CompactError error) {
    return serialize(std::string(compact::message(error)));
  }
  static ColumnarError columnar_encode(std::string text) {
    return {ColumnarErrorKind::ColumnarEncode, std::move(text)};
  }
  static ColumnarError columnar_decode(std::string text) {
    return {ColumnarErrorKind::ColumnarDecode, std::move(text)};
  }
  static ColumnarError rle_encode(std::string text) {
    return {ColumnarErrorKind::RleEncode, std::move(text)};
  }
  static ColumnarError rle_decode(std::string text) {
    return {ColumnarErrorKind::RleDecode, std::move(text)};
  }
  static ColumnarError invalid_strategy(std::uint8_t code);
  static ColumnarError io(std::string text) { return {ColumnarErrorKind::Io, std::move(text)}; }
  static ColumnarError overflow() { return {ColumnarErrorKind::Overflow, {}}; }
  static ColumnarError unknown() { return {ColumnarErrorKind::Unknown, {}}; }

  // The display text, e.g. "`Invalid count` during rle decoding".
  std::string message() const;

  friend bool operator==(const ColumnarError&, const ColumnarError&) = default;
};

// Errors of tree-container operations.
class ZorlTreeError {
 public:
  struct CyclicMoveError {
    friend bool operator==(const CyclicMoveError&, const CyclicMoveError&) = default;
  };
  struct InvalidParent {
    friend bool operator==(const InvalidParent&, const InvalidParent&) = default;
  };
  struct TreeNodeParentNotFound {
    TreeID id;
    friend bool operator==(const TreeNodeParentNotFound&, const TreeNodeParentNotFound&) = default;
  };
  struct TreeNodeNotExist {
    TreeID id;
    friend bool operator==(const TreeNodeNotExist&, const TreeNodeNotExist&) = default;
  };
  struct IndexOutOfBound {
    std::uint64_t len{};
    std::uint64_t index{};
    friend bool operator==(const IndexOutOfBound&, const IndexOutOfBound&) = default;
  };
  struct FractionalIndexNotEnabled {
    friend bool operator==(const FractionalIndexNotEnabled&,
                           const FractionalIndexNotEnabled&) = default;
  };
  struct TreeNodeDeletedOrNotExist {
    TreeID id;
    friend bool operator==(const TreeNodeDeletedOrNotExist&,
                           const TreeNodeDeletedOrNotExist&) = default;
  };

  using Variant =
      std::variant<CyclicMoveError, InvalidParent, TreeNodeParentNotFound, TreeNodeNotExist,
                   IndexOutOfBound, FractionalIndexNotEnabled, TreeNodeDeletedOrNotExist>;

  template <typename T>
  requires std::is_constructible_v<Variant, T&&> ZorlTreeError(T&& v)
      : v_(std::forward<T>(v)) {}  // NOLINT: every variant converts
  // Copying, moving, destroying and comparing visit every alternative; they are defined once
  // in error.cpp so that each file using the error does not instantiate the visits again.
  ZorlTreeError(const ZorlTreeError&);
  ZorlTreeError(ZorlTreeError&&) noexcept;
  ZorlTreeError& operator=(const ZorlTreeError&);
  ZorlTreeError& operator=(ZorlTreeError&&) noexcept;
  ~ZorlTreeError();

  const Variant& variant() const { return v_; }
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(v_);
  }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }
  template <typename T>
  T* get_if() {
    return std::get_if<T>(&v_);
  }

  // The display text.
  std::string message() const;

  friend bool operator==(const ZorlTreeError&, const ZorlTreeError&);

 private:
  Variant v_;
};

// The engine's error. Variants are in their fixed declaration order (0 to 38).
class ZorlError {
 public:
  struct UnmatchedContext {
    std::uint64_t expected{};
    std::uint64_t found{};
    friend bool operator==(const UnmatchedContext&, const UnmatchedContext&) = default;
  };
  struct DecodeVersionVectorError {
    friend bool operator==(const DecodeVersionVectorError&,
                           const DecodeVersionVectorError&) = default;
  };
  struct DecodeError {
    std::string text;
    friend bool operator==(const DecodeError&, const DecodeError&) = default;
  };
  struct DecodeDataCorruptionError {
    friend bool operator==(const DecodeDataCorruptionError&,
                           const DecodeDataCorruptionError&) = default;
  };
  struct DecodeChecksumMismatchError {
    friend bool operator==(const DecodeChecksumMismatchError&,
                           const DecodeChecksumMismatchError&) = default;
  };
  struct IncompatibleFutureEncodingError {
    std::uint64_t version{};
    friend bool operator==(const IncompatibleFutureEncodingError&,
                           const IncompatibleFutureEncodingError&) = default;
  };
  struct BindingError {
    std::string text;
    friend bool operator==(const BindingError&, const BindingError&) = default;
  };
  struct LockError {
    friend bool operator==(const LockError&, const LockError&) = default;
  };
  struct DuplicatedTransactionError {
    friend bool operator==(const DuplicatedTransactionError&,
                           const DuplicatedTransactionError&) = default;
  };
  struct NotFoundError {
    std::string text;
    friend bool operator==(const NotFoundError&, const NotFoundError&) = default;
  };
  struct TransactionError {
    std::string text;
    friend bool operator==(const TransactionError&, const TransactionError&) = default;
  };
  struct OutOfBound {
    std::uint64_t pos{};
    std::uint64_t len{};
    std::string info;
    friend bool operator==(const OutOfBound&, const OutOfBound&) = default;
  };
  struct UsedOpID {
    ID id;
    friend bool operator==(const UsedOpID&, const UsedOpID&) = default;
  };
  struct ConcurrentOpsWithSamePeerID {
    std::uint64_t peer{};
    std::int32_t last_counter{};
    std::int32_t current{};
    friend bool operator==(const ConcurrentOpsWithSamePeerID&,
                           const ConcurrentOpsWithSamePeerID&) = default;
  };
  struct TreeError {
    ZorlTreeError error;
    friend bool operator==(const TreeError&, const TreeError&) = default;
  };
  struct ArgErr {
    std::string text;
    friend bool operator==(const ArgErr&, const ArgErr&) = default;
  };
  struct AutoCommitNotStarted {
    friend bool operator==(const AutoCommitNotStarted&, const AutoCommitNotStarted&) = default;
  };
  struct StyleConfigMissing {
    InternalString key;
    friend bool operator==(const StyleConfigMissing&, const StyleConfigMissing&) = default;
  };
  struct Unknown {
    std::string text;
    friend bool operator==(const Unknown&, const Unknown&) = default;
  };
  struct FrontiersNotFound {
    ID id;
    friend bool operator==(const FrontiersNotFound&, const FrontiersNotFound&) = default;
  };
  struct ImportWhenInTxn {
    friend bool operator==(const ImportWhenInTxn&, const ImportWhenInTxn&) = default;
  };
  struct MisuseDetachedContainer {
    std::string_view method;
    friend bool operator==(const MisuseDetachedContainer&,
                           const MisuseDetachedContainer&) = default;
  };
  struct NotImplemented {
    std::string_view text;
    friend bool operator==(const NotImplemented&, const NotImplemented&) = default;
  };
  struct ReattachAttachedContainer {
    friend bool operator==(const ReattachAttachedContainer&,
                           const ReattachAttachedContainer&) = default;
  };
  struct EditWhenDetached {
    friend bool operator==(const EditWhenDetached&, const EditWhenDetached&) = default;
  };
  struct UndoInvalidIdSpan {
    ID id;
    friend bool operator==(const UndoInvalidIdSpan&, const UndoInvalidIdSpan&) = default;
  };
  struct UndoWithDifferentPeerId {
    std::uint64_t expected{};
    std::uint64_t actual{};
    friend bool operator==(const UndoWithDifferentPeerId&,
                           const UndoWithDifferentPeerId&) = default;
  };
  struct UndoGroupAlreadyStarted {
    friend bool operator==(const UndoGroupAlreadyStarted&,
                           const UndoGroupAlreadyStarted&) = default;
  };
  struct InvalidJsonSchema {
    friend bool operator==(const InvalidJsonSchema&, const InvalidJsonSchema&) = default;
  };
  struct UTF8InUnicodeCodePoint {
    std::uint64_t pos{};
    friend bool operator==(const UTF8InUnicodeCodePoint&, const UTF8InUnicodeCodePoint&) = default;
  };
  struct UTF16InUnicodeCodePoint {
    std::uint64_t pos{};
    friend bool operator==(const UTF16InUnicodeCodePoint&,
                           const UTF16InUnicodeCodePoint&) = default;
  };
  struct EndIndexLessThanStartIndex {
    std::uint64_t start{};
    std::uint64_t end{};
    friend bool operator==(const EndIndexLessThanStartIndex&,
                           const EndIndexLessThanStartIndex&) = default;
  };
  struct InvalidRootContainerName {
    friend bool operator==(const InvalidRootContainerName&,
                           const InvalidRootContainerName&) = default;
  };
  struct ImportUpdatesThatDependsOnOutdatedVersion {
    friend bool operator==(const ImportUpdatesThatDependsOnOutdatedVersion&,
                           const ImportUpdatesThatDependsOnOutdatedVersion&) = default;
  };
  struct SwitchToVersionBeforeShallowRoot {
    friend bool operator==(const SwitchToVersionBeforeShallowRoot&,
                           const SwitchToVersionBeforeShallowRoot&) = default;
  };
  struct ContainerDeleted {
    ContainerID container;
    friend bool operator==(const ContainerDeleted&, const ContainerDeleted&) = default;
  };
  struct InvalidPeerID {
    friend bool operator==(const InvalidPeerID&, const InvalidPeerID&) = default;
  };
  struct ContainersNotFound {
    std::vector<ContainerID> containers;
    friend bool operator==(const ContainersNotFound&, const ContainersNotFound&) = default;
  };
  struct ImportUnsupportedEncodingMode {
    friend bool operator==(const ImportUnsupportedEncodingMode&,
                           const ImportUnsupportedEncodingMode&) = default;
  };

  using Variant = std::variant<
      UnmatchedContext, DecodeVersionVectorError, DecodeError, DecodeDataCorruptionError,
      DecodeChecksumMismatchError, IncompatibleFutureEncodingError, BindingError, LockError,
      DuplicatedTransactionError, NotFoundError, TransactionError, OutOfBound, UsedOpID,
      ConcurrentOpsWithSamePeerID, TreeError, ArgErr, AutoCommitNotStarted, StyleConfigMissing,
      Unknown, FrontiersNotFound, ImportWhenInTxn, MisuseDetachedContainer, NotImplemented,
      ReattachAttachedContainer, EditWhenDetached, UndoInvalidIdSpan, UndoWithDifferentPeerId,
      UndoGroupAlreadyStarted, InvalidJsonSchema, UTF8InUnicodeCodePoint, UTF16InUnicodeCodePoint,
      EndIndexLessThanStartIndex, InvalidRootContainerName,
      ImportUpdatesThatDependsOnOutdatedVersion, SwitchToVersionBeforeShallowRoot, ContainerDeleted,
      InvalidPeerID, ContainersNotFound, ImportUnsupportedEncodingMode>;

  template <typename T>
  requires std::is_constructible_v<Variant, T&&> ZorlError(T&& v)
      : v_(std::forward<T>(v)) {}  // NOLINT: every variant converts
  // Copying, moving, destroying and comparing visit every alternative; they are defined once
  // in error.cpp so that each file using the error does not instantiate the visits again.
  ZorlError(const ZorlError&);
  ZorlError(ZorlError&&) noexcept;
  ZorlError& operator=(const ZorlError&);
  ZorlError& operator=(ZorlError&&) noexcept;
  ~ZorlError();

  // A columnar failure: column decode, run-length and overflow faults become
  // DecodeError("Failed to decode Columnar: " + its text); any other kind Unknown(its text).
  static ZorlError from(ColumnarError error);

  const Variant& variant() const { return v_; }
  std::size_t index() const { return v_.index(); }
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(v_);
  }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }
  template <typename T>
  T* get_if() {
    return std::get_if<T>(&v_);
  }

  // The display text.
  std::string message() const;

  friend bool operator==(const ZorlError&, const ZorlError&);

 private:
  Variant v_;
};

// Errors of the export operations.
class ZorlEncodeError {
 public:
  struct FrontiersNotFound {
    std::string text;
    friend bool operator==(const FrontiersNotFound&, const FrontiersNotFound&) = default;
  };
  struct ShallowSnapshotIncompatibleWithOldFormat {
    friend bool operator==(const ShallowSnapshotIncompatibleWithOldFormat&,
                           const ShallowSnapshotIncompatibleWithOldFormat&) = default;
  };
  struct UnknownContainer {
    friend bool operator==(const UnknownContainer&, const UnknownContainer&) = default;
  };
  struct InternalError {
    std::string text;
    friend bool operator==(const InternalError&, const InternalError&) = default;
  };

  using Variant = std::variant<FrontiersNotFound, ShallowSnapshotIncompatibleWithOldFormat,
                               UnknownContainer, InternalError>;

  template <typename T>
  requires std::is_constructible_v<Variant, T&&> ZorlEncodeError(T&& v)
      : v_(std::forward<T>(v)) {}  // NOLINT: every variant converts
  // Copying, moving, destroying and comparing visit every alternative; they are defined once
  // in error.cpp so that each file using the error does not instantiate the visits again.
  ZorlEncodeError(const ZorlEncodeError&);
  ZorlEncodeError(ZorlEncodeError&&) noexcept;
  ZorlEncodeError& operator=(const ZorlEncodeError&);
  ZorlEncodeError& operator=(ZorlEncodeError&&) noexcept;
  ~ZorlEncodeError();

  // NotFoundError(text) -> FrontiersNotFound(text); Unknown(text) -> InternalError(text);
  // FrontiersNotFound(id) -> FrontiersNotFound("c@p"); anything else -> InternalError(its
  // display text).
  static ZorlEncodeError from(ZorlError error);

  // InternalError(format_internal_error_message(message, location)).
  static ZorlEncodeError internal(std::string_view message,
                                  std::source_location location = std::source_location::current());

  const Variant& variant() const { return v_; }
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(v_);
  }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }
  template <typename T>
  T* get_if() {
    return std::get_if<T>(&v_);
  }

  // The display text.
  std::string message() const;

  friend bool operator==(const ZorlEncodeError&, const ZorlEncodeError&);

 private:
  Variant v_;
};

// "{message} at {file}:{line}:{column}", followed by "\nBacktrace:\n" and the current thread's
// backtrace when capture is on (the environment variable ZORL_BACKTRACE set and not "0").
// `location` defaults to the caller's.
std::string format_internal_error_message(
    std::string message, std::source_location location = std::source_location::current());

void fmt_display(std::string& out, const ColumnarError& v);
void fmt_debug(std::string& out, const ColumnarError& v, bool alternate);
void fmt_display(std::string& out, const ZorlTreeError& v);
void fmt_debug(std::string& out, const ZorlTreeError& v, bool alternate);
void fmt_display(std::string& out, const ZorlError& v);
void fmt_debug(std::string& out, const ZorlError& v, bool alternate);
void fmt_display(std::string& out, const ZorlEncodeError& v);
void fmt_debug(std::string& out, const ZorlEncodeError& v, bool alternate);

}  // namespace zorl_common::error

namespace zorl_common {
using error::ColumnarError;
using error::ColumnarErrorKind;
using error::ZorlEncodeError;
using error::ZorlError;
using error::ZorlTreeError;
}  // namespace zorl_common

template <>
struct fmt::formatter<zorl_common::error::ColumnarError>
    : zorl_common::debug_format::Formatter<zorl_common::error::ColumnarError> {};
template <>
struct fmt::formatter<zorl_common::error::ZorlTreeError>
    : zorl_common::debug_format::Formatter<zorl_common::error::ZorlTreeError> {};
template <>
struct fmt::formatter<zorl_common::error::ZorlError>
    : zorl_common::debug_format::Formatter<zorl_common::error::ZorlError> {};
template <>
struct fmt::formatter<zorl_common::error::ZorlEncodeError>
    : zorl_common::debug_format::Formatter<zorl_common::error::ZorlEncodeError> {};
