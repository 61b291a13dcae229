/*
 * Reads JSON text into a tree of `Value`s, looks members up with errors that name them, and writes
 * values back as text. Parsing feeds the library's SAX events to a `Builder`, which stacks the
 * open containers and settles repeated keys as an object closes. The parse that notes positions
 * also records where each value begins, then walks the finished tree in the same order to pair the
 * two. `Positions` finds values by address, so it serves that very tree and no copy of it. Reading
 * reports trouble as an `Error`; a `Writer` called out of order calls `die`.
 */
#include "core/json.hpp"

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

#include "zorl-common/die.hpp"

namespace quenna::json {

// ---------------------------------------------------------------- Value

Type Value::type() const {
  // The cases are positions in the variant `v_` and must change with its list of alternatives. Two
  // of them give `Integer`, since whole numbers are held either signed or unsigned.
  switch (v_.index()) {
    case 0:
      return Type::Null;
    case 1:
      return Type::Bool;
    case 2:
    case 3:
      return Type::Integer;
    case 4:
      return Type::Float;
    case 5:
      return Type::String;
    case 6:
      return Type::Array;
    default:
      return Type::Object;
  }
}

std::optional<bool> Value::as_bool() const {
  if (const bool* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}

// Either integer form answers. An unsigned number above 9223372036854775807 gives none instead of
// wrapping to a negative one, and a float gives none even when it is whole.
std::optional<std::int64_t> Value::as_i64() const {
  if (const auto* n = std::get_if<std::int64_t>(&v_)) return *n;
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) {
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(*u);
    }
  }
  return std::nullopt;
}

// Answers for a number held as unsigned; one held as signed gives none without a look at its
// value.
std::optional<std::uint64_t> Value::as_u64() const {
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) return *u;
  return std::nullopt;
}

// Integers convert too, rounding where a double lacks the digits: 9007199254740993 becomes
// 9007199254740992.
std::optional<double> Value::as_f64() const {
  if (const auto* d = std::get_if<double>(&v_)) return *d;
  if (const auto* n = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*n);
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) return static_cast<double>(*u);
  return std::nullopt;
}

// These accessors give a pointer into the value, or null when it holds another type. The pointer
// is good while the value lives and keeps that content.
const std::string* Value::as_string() const { return std::get_if<std::string>(&v_); }
const Array* Value::as_array() const { return std::get_if<Array>(&v_); }
Array* Value::as_array() { return std::get_if<Array>(&v_); }
const Object* Value::as_object() const { return std::get_if<Object>(&v_); }
Object* Value::as_object() { return std::get_if<Object>(&v_); }

bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

// ---------------------------------------------------------------- Errors

std::string Error::message() const {
  if (line == 0) return description;
  return fmt::format("{} at line {} column {}", description, line, column);
}

Error Error::missing(std::string_view member) {
  return {ErrorKind::MissingMember, fmt::format("missing member \"{}\"", member)};
}

Error Error::duplicate(std::string_view member) {
  return {ErrorKind::DuplicateMember, fmt::format("duplicate member \"{}\"", member)};
}

// Has the same kind as `missing` and differs in wording alone, so code that branches on the kind
// treats both alike. `duplicate_field` and `duplicate` pair up in the same way.
Error Error::missing_field(std::string_view key) {
  return {ErrorKind::MissingMember, fmt::format("missing field `{}`", key)};
}

Error Error::duplicate_field(std::string_view key) {
  return {ErrorKind::DuplicateMember, fmt::format("duplicate field `{}`", key)};
}

Error Error::wrong_type(std::string_view member, std::string_view expected) {
  return {ErrorKind::WrongType, fmt::format("\"{}\" must be {}", member, expected)};
}

Error Error::invalid(std::string description) {
  return {ErrorKind::InvalidValue, std::move(description)};
}

// ---------------------------------------------------------------- Reading

namespace {

// 1-based line and column of the byte at `offset` (columns count bytes).
std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t offset) {
  // An offset past the end is taken as the place just after the last byte.
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {line, offset - line_start + 1};
}

// Drops the library's "[json.exception.…] parse error at line …, column …: " prefix so that
// our own position form is the only one in the message.
std::string describe(const std::string& what) {
  // Each step below leaves the text as it is when its pattern is absent, so a message worded
  // otherwise comes through whole.
  std::string_view text = what;
  if (auto close = text.find("] "); close != std::string_view::npos && text.starts_with("[")) {
    text.remove_prefix(close + 2);
  }
  if (text.starts_with("parse error")) {
    if (auto colon = text.find(": "); colon != std::string_view::npos) {
      text.remove_prefix(colon + 2);
    }
  }
  // The echoed token can be long and hold the very bytes that were ill-formed.
  if (auto echo = text.find("; last read: "); echo != std::string_view::npos) {
    // This cuts to the end, so a list of expected tokens after the echo goes too.
    text = text.substr(0, echo);
  }
  std::string out;
  if (text.starts_with("syntax error while parsing ")) {
    if (auto dash = text.find(" - "); dash != std::string_view::npos) {
      // "syntax error while parsing value - invalid literal" becomes "syntax error: invalid
      // literal".
      out = "syntax error: ";
      text.remove_prefix(dash + 3);
    }
  }
  out += text;
  return out;
}

// An iterator over the text that leaves in `*read_to` how far the parser has read, so that a
// builder noting positions can tell where each value began. Only parses that note positions
// read through it; the others read plain pointers.
class ReadingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // Forward iterators must be default constructible. One made this way has no mark to write to and
  // must not be advanced.
  ReadingIterator() = default;
  ReadingIterator(const char* at, const char** read_to) : at_(at), read_to_(read_to) {}

  reference operator*() const { return *at_; }
  ReadingIterator& operator++() {
    *read_to_ = ++at_;
    return *this;
  }
  ReadingIterator operator++(int) {
    ReadingIterator before = *this;
    ++*this;
    return before;
  }
  // Compares places in the text alone; the shared mark is no part of an iterator's identity.
  friend bool operator==(const ReadingIterator& a, const ReadingIterator& b) {
    return a.at_ == b.at_;
  }

 private:
  const char* at_ = nullptr;
  // The mark belongs to the builder and is shared by the copies of an iterator, so it stays
  // current however the library passes iterators around.
  const char** read_to_ = nullptr;
};

// Byte offsets of where a value and, for a member's value, its key began.
struct Start {
  std::size_t value;
  std::size_t key;  // kNoKey when the value is no member's
};
// No offset into a text can reach this value, so it cannot be mistaken for one.
constexpr std::size_t kNoKey = std::numeric_limits<std::size_t>::max();

// Builds a Value from the library's SAX events. Containers under construction sit on an
// explicit stack, so nesting never recurses here; the library's parser is iterative too.
// With kPositions, it also notes in text order where each value began (`starts()`): the
// library reports a value once its last byte is read (a number one byte later), and between
// the end of one event's bytes and the start of the next value stand only whitespace, commas
// and colons.
template <bool kPositions>
class Builder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  Builder(std::string_view text, Repeats repeats) : text_(text), repeats_(repeats) {
    if constexpr (kPositions) {
      // Offsets are measured from the start of the text, so the mark must point there before the
      // first byte is read.
      read_to_ = text.data();
      // The library skips a byte order mark before the value.
      if (text.starts_with("\xEF\xBB\xBF")) scanned_ = 3;
    }
  }

  // A scalar event notes its start and stores the value. True tells the library to go on, and
  // false from a handler stops the parse.
  bool null() { return value_read(Value()); }
  bool boolean(bool b) { return value_read(Value(b)); }
  bool number_integer(number_integer_t n) { return value_read(Value(n)); }
  bool number_unsigned(number_unsigned_t n) { return value_read(Value(n)); }
  bool number_float(number_float_t d, const string_t&) { return value_read(Value(d)); }
  bool string(string_t& s) { return value_read(Value(std::move(s))); }
  bool binary(binary_t&) { return false; }  // never produced from JSON text

  bool start_object(std::size_t) {
    // Noted before the contents arrive, which puts a container ahead of its elements in `starts_`.
    note_value_start();
    return open(Value(Object{}));
  }
  bool key(string_t& k) {
    if constexpr (kPositions) {
      // Held until the member's value begins, when `note_value_start` pairs the two and clears it.
      pending_key_ = next_token(scanned_);
      scanned_ = read_offset();
    }
    // A stack is needed because a nested object brings its own keys while the outer one still
    // waits: in {"a":{"b":1}} both "a" and "b" are held when the 1 arrives.
    pending_keys_.push_back(std::move(k));
    return true;
  }
  bool end_object() {
    note_token_end();
    // Repeats are settled while the object is still on top of the stack, before `close` hands it
    // to its parent.
    if (repeats_ != Repeats::Keep && !settle_repeats(*stack_.back().as_object())) return false;
    return close();
  }
  bool start_array(std::size_t) {
    note_value_start();
    return open(Value(Array{}));
  }
  bool end_array() {
    note_token_end();
    return close();
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& e) {
    // The library counts the bytes it has read, so the last one read is at `position - 1`; the
    // test for 0 keeps the subtraction from wrapping.
    auto [line, column] = line_and_column(text_, position == 0 ? 0 : position - 1);
    error_ = Error{ErrorKind::Syntax, describe(e.what()), line, column};
    return false;
  }

  // Called by the parser's caller once the parse ended.
  void set_too_deep(std::size_t offset) {
    auto [line, column] = line_and_column(text_, offset);
    error_ = Error{ErrorKind::TooDeep, fmt::format("nesting deeper than {} levels", kMaxDepth),
                   line, column};
  }

  std::optional<Error>& error() { return error_; }
  bool too_deep() const { return too_deep_; }
  Value& result() { return result_; }
  // Where the values began, in the order of their first bytes (a container before its
  // contents), which is the order of a depth-first walk of the result.
  std::vector<Start>& starts() { return starts_; }
  // Where the reading iterators leave how far the parser has read.
  const char** read_to() { return &read_to_; }

 private:
  bool value_read(Value v) {
    note_value_start();
    return put(std::move(v));
  }

  std::size_t read_offset() const { return static_cast<std::size_t>(read_to_ - text_.data()); }

  // A closing bracket does not stop this scan short, because `note_token_end` has already moved
  // `scanned_` past it.
  std::size_t next_token(std::size_t from) const {
    while (from < text_.size()) {
      const char c = text_[from];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ',' && c != ':') break;
      ++from;
    }
    return from;
  }

  void note_value_start() {
    if constexpr (kPositions) {
      starts_.push_back({next_token(scanned_), pending_key_});
      // Cleared so that one key serves one value: in {"a":[1]} the key goes to the array, and the
      // 1 has none.
      pending_key_ = kNoKey;
      // After a number the parser stands one byte further on, but that byte can only be a
      // separator or a closing bracket. In "[1,2]" the mark is at 3 after the 1 is reported, just
      // where the 2 begins.
      scanned_ = read_offset();
    }
  }

  void note_token_end() {
    if constexpr (kPositions) scanned_ = read_offset();
  }

  bool open(Value container) {
    // The stack's size is the present depth, so exactly `kMaxDepth` nested containers are
    // accepted. No error is set here; `run` sees the flag and looks for the place.
    if (stack_.size() >= kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    stack_.push_back(std::move(container));
    return true;
  }

  // Drops every member whose key occurs again later in the object, or, when repeats are
  // refused, fails on the first such key.
  bool settle_repeats(Object& object) {
    std::vector<bool> later_repeat(object.size(), false);
    bool any = false;
    // Small objects (most records) are cheaper to scan than to hash.
    constexpr std::size_t kScanLimit = 16;
    if (object.size() <= kScanLimit) {
      for (std::size_t i = 0; i < object.size(); ++i) {
        // Stops at the first later match, since one is enough to mark the member.
        for (std::size_t j = i + 1; j < object.size() && !later_repeat[i]; ++j) {
          later_repeat[i] = object[i].key == object[j].key;
        }
        any = any || later_repeat[i];
      }
    } else {
      // The set borrows the keys of the members, so it has to be gone before the members are moved
      // below.
      absl::flat_hash_set<std::string_view> seen;
      // Going backwards, the last use of a key is the first one inserted and stays unmarked. The
      // keys a, b, a leave the members b, a.
      for (std::size_t i = object.size(); i-- > 0;) {
        later_repeat[i] = !seen.insert(object[i].key).second;
        any = any || later_repeat[i];
      }
    }
    if (!any) return true;
    if (repeats_ == Repeats::Refuse) {
      // Going forwards names the repeated key that appears first in the text.
      for (std::size_t i = 0; i < object.size(); ++i) {
        if (later_repeat[i]) {
          error_ = Error::duplicate(object[i].key);
          return false;
        }
      }
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < object.size(); ++i) {
      if (later_repeat[i]) continue;
      // `kept` is at most `i`, so a member still to be looked at is not overwritten; the test
      // avoids moving a member onto itself.
      if (kept != i) object[kept] = std::move(object[i]);
      ++kept;
    }
    object.resize(kept);
    return true;
  }

  bool close() {
    Value done = std::move(stack_.back());
    // Popped before `put`, which must find the parent on top of the stack.
    stack_.pop_back();
    return put(std::move(done));
  }

  bool put(Value v) {
    // With no open container the value is the whole document.
    if (stack_.empty()) {
      result_ = std::move(v);
      return true;
    }
    Value& top = stack_.back();
    if (Array* array = top.as_array()) {
      array->push_back(std::move(v));
    } else {
      // Nested objects have taken their own keys by now, so the last pending key is the one for
      // this value.
      top.as_object()->push_back(Member{std::move(pending_keys_.back()), std::move(v)});
      pending_keys_.pop_back();
    }
    return true;
  }

  std::string_view text_;
  Repeats repeats_;
  std::vector<Value> stack_;
  std::vector<std::string> pending_keys_;
  Value result_;
  std::optional<Error> error_;
  bool too_deep_ = false;
  // Noting positions: how far the parser has read, how far the notes have accounted for, and
  // where the key of the member whose value comes next began.
  const char* read_to_ = nullptr;
  std::size_t scanned_ = 0;
  std::size_t pending_key_ = kNoKey;
  std::vector<Start> starts_;
};

// Runs the parser over the text into the builder; on failure, the error.
template <bool kPositions>
std::optional<Error> run(std::string_view text, Builder<kPositions>& builder) {
  // Takes the failure from the first source that has it: an exception, the error the builder
  // stored, then the depth flag.
  bool ok = false;
  try {
    if constexpr (kPositions) {
      const char* const begin = text.data();
      ok = nlohmann::json::sax_parse(ReadingIterator(begin, builder.read_to()),
                                     ReadingIterator(begin + text.size(), builder.read_to()),
                                     &builder);
    } else {
      // The library is strict by default, so anything but whitespace after the value is an error.
      ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
    }
  } catch (const nlohmann::json::exception& e) {
    // An exception that reaches this point brings no place, hence line and column 0.
    return Error{ErrorKind::Syntax, describe(e.what()), 0, 0};
  }
  if (ok) return std::nullopt;
  if (builder.error()) return std::move(*builder.error());
  if (builder.too_deep()) {
    // The parser does not tell where it stopped; the opening bracket past the limit is the
    // first one at depth kMaxDepth + 1, found by a scan that skips strings.
    std::size_t depth = 0;
    std::size_t offset = text.size();
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (in_string) {
        // The byte after a backslash is skipped, so an escaped quote does not end the string.
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          in_string = false;
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == '[' || c == '{') {
        // The count goes up before the test, so the bracket found is the very one that `open`
        // refused.
        if (++depth > kMaxDepth) {
          offset = i;
          break;
        }
      } else if (c == ']' || c == '}') {
        // Cannot go below zero: the parser has already accepted the text up to the limit, so its
        // brackets match.
        --depth;
      }
    }
    builder.set_too_deep(offset);
    return std::move(*builder.error());
  }
  // Reached if a handler returned false without leaving a reason; among the builder's handlers
  // only `binary` would do that.
  zorl_common::die("json: the parser stopped without an error");
}

}  // namespace

std::expected<Value, Error> parse(std::string_view text, Repeats repeats) {
  // The builder borrows `text` during the call; the result owns its strings, so the text may go
  // away afterwards.
  Builder<false> builder(text, repeats);
  if (auto error = run(text, builder)) return std::unexpected(std::move(*error));
  return std::move(builder.result());
}

std::expected<void, Error> parse(std::string_view text, Value& out, Positions& positions) {
  // Repeats have to be kept here: dropping a member would leave its noted starts without values
  // and break the pairing below.
  Builder<true> builder(text, Repeats::Keep);
  // On failure `out` and `positions` are left as they were.
  if (auto error = run(text, builder)) return std::unexpected(std::move(*error));
  // Stored before the walk, because the entries record addresses inside `out`. Moving or reshaping
  // the tree later makes those addresses useless.
  out = std::move(builder.result());

  // The starts are in text order, so one forward pass turns offsets into lines and columns;
  // a depth-first walk of the tree meets the values in the same order.
  std::size_t line = 1;
  std::size_t line_start = 0;
  std::size_t scanned = 0;
  // Must be asked for offsets in rising order, since `scanned` only goes forward. That keeps the
  // whole conversion to a single pass over the text.
  const auto place_of = [&](std::size_t offset) {
    for (; scanned < offset; ++scanned) {
      if (text[scanned] == '\n') {
        ++line;
        line_start = scanned + 1;
      }
    }
    return Position{line, offset - line_start + 1};
  };
  const std::vector<Start>& starts = builder.starts();
  std::vector<Positions::Entry> entries;
  entries.reserve(starts.size());
  // An explicit stack, so deep nesting does not use up the call stack.
  std::vector<const Value*> pending = {&out};
  while (!pending.empty()) {
    const Value* value = pending.back();
    pending.pop_back();
    const std::size_t index = entries.size();
    if (index >= starts.size()) zorl_common::die("json: a parsed value has no noted start");
    Positions::Entry entry{value, {}, {}};
    // The key is placed before the value because it comes first in the text, as `place_of`
    // requires.
    if (starts[index].key != kNoKey) entry.key = place_of(starts[index].key);
    entry.start = place_of(starts[index].value);
    entries.push_back(entry);
    if (const Array* array = value->as_array()) {
      // Pushed in reverse so that the first element is taken off first. For [1,2] the walk meets
      // the array, 1 and 2, matching the starts 0, 1 and 3.
      for (auto it = array->rbegin(); it != array->rend(); ++it) pending.push_back(&*it);
    } else if (const Object* object = value->as_object()) {
      for (auto it = object->rbegin(); it != object->rend(); ++it) pending.push_back(&it->value);
    }
  }
  if (entries.size() != starts.size()) zorl_common::die("json: a noted start has no value");
  // Sorted by address for the binary search in `find`. `std::less` orders pointers into different
  // allocations, which a plain "<" does not promise to do.
  std::sort(entries.begin(), entries.end(),
            [](const Positions::Entry& a, const Positions::Entry& b) {
              return std::less<const Value*>()(a.value, b.value);
            });
  positions.entries_ = std::move(entries);
  return {};
}

// ---------------------------------------------------------------- Positions

const Positions::Entry* Positions::find(const Value& value) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), &value,
                             [](const Entry& entry, const Value* wanted) {
                               return std::less<const Value*>()(entry.value, wanted);
                             });
  // The search gives the first address not below the wanted one, so an unknown value, such as a
  // copy, lands on another entry or the end.
  if (it == entries_.end() || it->value != &value) return nullptr;
  return &*it;
}

std::optional<Position> Positions::of(const Value& value) const {
  if (const Entry* entry = find(value)) return entry->start;
  return std::nullopt;
}

std::optional<Position> Positions::key_of(const Value& value) const {
  const Entry* entry = find(value);
  // The key's line stays 0 for the root and for array elements, which have no key.
  if (entry == nullptr || entry->key.line == 0) return std::nullopt;
  return entry->key;
}

namespace {

Error with_place(Error error, std::optional<Position> place) {
  // A place already set is kept, so when an error is placed at several levels on its way out, the
  // innermost one wins.
  if (place && error.line == 0) {
    error.line = place->line;
    error.column = place->column;
  }
  return error;
}

}  // namespace

Error Positions::place(Error error, const Value& value, const Positions* positions) {
  // Null means that no positions were noted, and the error goes back unchanged.
  if (positions == nullptr) return error;
  return with_place(std::move(error), positions->of(value));
}

Error Positions::place_key(Error error, const Value& value, const Positions* positions) {
  if (positions == nullptr) return error;
  // Points at the member's key and not its value; without a key the error stays unplaced.
  return with_place(std::move(error), positions->key_of(value));
}

// ---------------------------------------------------------------- Record helpers

const Value* find(const Object& object, std::string_view key) {
  // The first match wins, while `find_last` takes the last: for {"a":1,"a":2} they give 1 and 2.
  // They differ only where repeated keys were kept.
  for (const Member& m : object) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

const Value* find_last(const Object& object, std::string_view key) {
  for (auto it = object.rbegin(); it != object.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

std::expected<void, Error> refuse_repeats(const Object& object,
                                          std::initializer_list<std::string_view> names) {
  // Other keys may repeat freely. With several repeated, the error names the one that comes first
  // in `names`, not in the object.
  for (std::string_view name : names) {
    int seen = 0;
    for (const Member& m : object) {
      if (m.key == name && ++seen > 1) return std::unexpected(Error::duplicate(name));
    }
  }
  return {};
}

std::expected<const Object*, Error> expect_object(const Value& value, std::string_view what) {
  if (const Object* o = value.as_object()) return o;
  // `what` goes in without quotes, unlike the member names in `wrong_type`, so it can be a
  // description.
  return std::unexpected(Error{ErrorKind::WrongType, fmt::format("{} must be an object", what)});
}

std::expected<const Value*, Error> required(const Object& object, std::string_view key) {
  // A member that is null counts as present, so the complaint about it comes from the type check
  // that follows.
  if (const Value* v = find(object, key)) return v;
  return std::unexpected(Error::missing(key));
}

std::expected<std::string, Error> to_string(const Value& value, std::string_view member) {
  // Returns a copy, so the result does not depend on the value; `to_array` and `to_object` return
  // pointers into it.
  if (const std::string* s = value.as_string()) return *s;
  return std::unexpected(Error::wrong_type(member, "a string"));
}

std::expected<bool, Error> to_bool(const Value& value, std::string_view member) {
  if (auto b = value.as_bool()) return *b;
  return std::unexpected(Error::wrong_type(member, "true or false"));
}

std::expected<std::int64_t, Error> to_i64(const Value& value, std::string_view member) {
  // A float is refused even when whole, so 1.0 fails where 1 passes.
  if (auto n = value.as_i64()) return *n;
  return std::unexpected(Error::wrong_type(member, "a signed 64-bit integer"));
}

std::expected<std::uint64_t, Error> to_u64(const Value& value, std::string_view member) {
  if (auto n = value.as_u64()) return *n;
  return std::unexpected(Error::wrong_type(member, "an unsigned 64-bit integer"));
}

std::expected<double, Error> to_f64(const Value& value, std::string_view member) {
  // Integers are accepted as well, because `as_f64` converts them.
  if (auto d = value.as_f64()) return *d;
  return std::unexpected(Error::wrong_type(member, "a number"));
}

std::expected<const Array*, Error> to_array(const Value& value, std::string_view member) {
  if (const Array* a = value.as_array()) return a;
  return std::unexpected(Error::wrong_type(member, "an array"));
}

std::expected<const Object*, Error> to_object(const Value& value, std::string_view member) {
  if (const Object* o = value.as_object()) return o;
  return std::unexpected(Error::wrong_type(member, "an object"));
}

namespace {

// Looks the member up and lets `convert` check its type, with the key as the name in its error. An
// absent member thus gives `MissingMember` and one of the wrong type `WrongType`. The return type
// is the converter's own.
template <typename F>
auto get_member(const Object& object, std::string_view key, F convert)
    -> decltype(convert(std::declval<const Value&>(), key)) {
  const Value* v = find(object, key);
  if (v == nullptr) return std::unexpected(Error::missing(key));
  return convert(*v, key);
}

}  // namespace

std::expected<std::string, Error> get_string(const Object& object, std::string_view key) {
  return get_member(object, key, to_string);
}
std::expected<bool, Error> get_bool(const Object& object, std::string_view key) {
  return get_member(object, key, to_bool);
}
std::expected<std::int64_t, Error> get_i64(const Object& object, std::string_view key) {
  return get_member(object, key, to_i64);
}
std::expected<std::uint64_t, Error> get_u64(const Object& object, std::string_view key) {
  return get_member(object, key, to_u64);
}
std::expected<double, Error> get_f64(const Object& object, std::string_view key) {
  return get_member(object, key, to_f64);
}
std::expected<const Array*, Error> get_array(const Object& object, std::string_view key) {
  return get_member(object, key, to_array);
}
std::expected<const Object*, Error> get_object(const Object& object, std::string_view key) {
  return get_member(object, key, to_object);
}

std::expected<std::optional<std::string>, Error> get_optional_string(const Object& object,
                                                                     std::string_view key) {
  const Value* v = find(object, key);
  // Absent and null mean the same here and are no error; an empty string is still a string.
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (const std::string* s = v->as_string()) return std::optional<std::string>(*s);
  return std::unexpected(Error::wrong_type(key, "a string or null"));
}

// ---------------------------------------------------------------- Writing

void append_string(std::string& out, std::string_view s) {
  out.push_back('"');
  append_string_body(out, s);
  out.push_back('"');
}

void append_string_body(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Characters that need no escape go out in runs: a document's texts are mostly such runs.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Taken as unsigned so that bytes from 0x80 up are not seen as negative and escaped as control
    // characters; UTF-8 text goes out unchanged.
    const auto u = static_cast<unsigned char>(s[i]);
    if (u >= 0x20 && u != '"' && u != '\\') continue;
    // Writes the run before the escape, and the next run starts after this byte. For a"b that is
    // a, then the escaped quote, and b after the loop.
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (u) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[u >> 4]);
        out.push_back(kHex[u & 0xF]);
    }
  }
  out.append(s.data() + run, s.size() - run);
}

void append_double(std::string& out, double d) {
  // JSON has no form for infinities or NaN, so they become null and do not read back as numbers.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // Shortest round-trip digits in scientific form, "d.ddde±x", then laid out by the rules
  // at the top of the header.
  char buf[64];
  // Shortest round-trip output needs at most 17 digits besides sign, point and exponent, so the
  // buffer cannot run out and the result code needs no check.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = sci.starts_with('-');
  if (negative) sci.remove_prefix(1);
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // `from_chars` does not accept a leading "+", which the scientific form writes for exponents of
  // zero and up.
  if (exp_text.starts_with('+')) exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  // value = 0.DIGITS × 10^point
  int n = static_cast<int>(digits.size());
  // 1234.5 is "1.2345e+03" in scientific form: the digits are 12345, n is 5 and `point` is 4, so
  // the point goes after the fourth digit.
  int point = exponent + 1;

  if (negative) out.push_back('-');
  if (digits == "0") {
    // Negative zero keeps its sign, written above, and comes out as "-0.0".
    out += "0.0";
  } else if (n <= point && point <= 16) {
    out += digits;
    // 1500 has digits 15 and `point` 4, so two zeros are added. The ".0" makes it read back as a
    // float and not as an integer.
    out.append(static_cast<std::size_t>(point - n), '0');
    out += ".0";
  } else if (0 < point && point <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  } else if (-5 < point && point <= 0) {
    out += "0.";
    // 0.00012 has digits 12 and `point` -3, so three zeros stand between the point and the digits.
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    // The exponent counts from the first digit, one less than `point`: 1e16 has `point` 17 and is
    // written "1e16".
    out += fmt::format("e{}", point - 1);
  }
}

// Appends to `out`, which must outlive the writer.
Writer::Writer(std::string& out, Layout layout) : out_(out), layout_(layout) {}

void Writer::newline_indent(std::size_t depth) {
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

void Writer::before_value() {
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (level.object) {
    // `key` has already written the comma and the indent, so a value in an object only uses up the
    // flag.
    if (!after_key_) zorl_common::die("json writer: a value inside an object needs a key");
    after_key_ = false;
    return;
  }
  if (!level.empty) out_.push_back(',');
  level.empty = false;
  // The open containers are counted with this one, so the size is the depth of its contents.
  if (layout_ == Layout::Pretty) newline_indent(levels_.size());
}

void Writer::key(std::string_view name) {
  // The last test also catches a second key in a row, before the first has its value.
  if (levels_.empty() || !levels_.back().object || after_key_) {
    zorl_common::die("json writer: a key outside an object");
  }
  Level& level = levels_.back();
  if (!level.empty) out_.push_back(',');
  level.empty = false;
  if (layout_ == Layout::Pretty) newline_indent(levels_.size());
  append_string(out_, name);
  out_ += layout_ == Layout::Pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::begin_object() {
  // Must run before the new level is pushed, because the comma and indent belong to the enclosing
  // container.
  before_value();
  out_.push_back('{');
  levels_.push_back({.object = true});
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  levels_.push_back({.object = false});
}

void Writer::close(bool object) {
  // Catches a close with nothing open, one of the wrong kind, and one that would leave a key
  // without a value.
  if (levels_.empty() || levels_.back().object != object || after_key_) {
    zorl_common::die("json writer: unbalanced close");
  }
  bool empty = levels_.back().empty;
  levels_.pop_back();
  // With the level popped, the size is the parent's depth, which lines the bracket up with the
  // line that opened it. An empty container stays on one line as {} or [].
  if (!empty && layout_ == Layout::Pretty) newline_indent(levels_.size());
  out_.push_back(object ? '}' : ']');
}

void Writer::end_object() { close(true); }
void Writer::end_array() { close(false); }

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::integer(std::int64_t n) {
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", n);
}

void Writer::unsigned_integer(std::uint64_t n) {
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", n);
}

void Writer::number(double d) {
  before_value();
  append_double(out_, d);
}

void Writer::string(std::string_view s) {
  before_value();
  append_string(out_, s);
}

void Writer::value(const Value& v) {
  switch (v.type()) {
    case Type::Null:
      return null();
    case Type::Bool:
      return boolean(*v.as_bool());
    case Type::Integer:
      // Unsigned is tried first, since numbers above the signed range answer there alone. What is
      // left is held as signed, so `as_i64` below has a value.
      if (auto u = v.as_u64()) return unsigned_integer(*u);
      return integer(*v.as_i64());
    case Type::Float:
      return number(*v.as_f64());
    case Type::String:
      return string(*v.as_string());
    case Type::Array:
      begin_array();
      // Recurses once per nesting level; a tree from `parse` has at most `kMaxDepth` of them.
      for (const Value& element : *v.as_array()) value(element);
      return end_array();
    case Type::Object:
      begin_object();
      // Members go out in stored order, repeated keys included.
      for (const Member& m : *v.as_object()) {
        key(m.key);
        value(m.value);
      }
      return end_object();
  }
}

// Gives the one value with no newline after it, in the pretty layout too.
std::string write(const Value& value, Layout layout) {
  std::string out;
  Writer writer(out, layout);
  writer.value(value);
  return out;
}

}  // namespace quenna::json
