#pragma once

// The project's one JSON reader and writer.
//
// Reading turns JSON text (RFC 8259, UTF-8) into a `Value` tree. Objects keep their members
// in the order the text gives them, repeats included, so that each record reader decides
// for itself what a repeated member means: refuse it (`refuse_repeats`), let the later one
// win (`find_last`) or take the first (`find`). A format that decides it once for every
// object of the text asks `parse` for it (`Repeats`). Numbers keep their kind: an integer literal
// that fits 64 bits (signed or unsigned) is an integer, anything else a float. Nesting of
// arrays and objects deeper than `kMaxDepth` is refused, as are non-finite numbers, ill-formed
// UTF-8 and anything but whitespace after the value.
//
// Writing gives one of two exact layouts:
// - compact: no whitespace of any kind between tokens;
// - pretty: two spaces of indentation per level, every member and array element on a line
//   of its own, ": " between a key and its value, a comma ending every line but the last of
//   its container, an empty array as "[]" and an empty object as "{}", no line break after
//   the closing bracket of the top level.
// Strings escape the quotation mark, the reverse solidus and the control characters U+0000
// to U+001F (\b \f \n \r \t in short form, the rest as \u00xx); every other character is
// written as itself in UTF-8. Floats are written with the fewest digits that read back to
// the same double; a float with an integral value keeps a ".0" so it reads back as a float;
// an exponent is used below 1e-5 and from 1e16 on ("1e-7", "1.5e300"). A float that is
// not finite is written as null.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quenna::json {

// Deepest nesting of arrays and objects the reader accepts (the top level counts as 1).
inline constexpr std::size_t kMaxDepth = 1100;

class Value;
struct Member;

// An array's elements, in order.
using Array = std::vector<Value>;
// An object's members in the order read or built; a key may occur more than once.
using Object = std::vector<Member>;

enum class Type : std::uint8_t { Null, Bool, Integer, Float, String, Array, Object };

// One JSON value. Integers are held as signed when negative and unsigned otherwise, so an
// integer compares equal to the same integer built from another C++ type; an integer never
// equals a float.
class Value {
 public:
  // Constructors are defined below, where Member is complete.
  Value();
  Value(std::nullptr_t);
  Value(bool b);
  template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) Value(T n);
  Value(double d);
  Value(std::string s);
  Value(std::string_view s);
  Value(const char* s);
  Value(Array a);
  Value(Object o);

  Type type() const;
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_integer() const { return type() == Type::Integer; }
  bool is_float() const { return type() == Type::Float; }
  bool is_number() const { return is_integer() || is_float(); }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }

  // The payload when the value has that type, else none (or a null pointer).
  std::optional<bool> as_bool() const;
  // An integer that fits the asked range; floats give none, even with integral values.
  std::optional<std::int64_t> as_i64() const;
  std::optional<std::uint64_t> as_u64() const;
  // Any number, integers converted to the nearest double.
  std::optional<double> as_f64() const;
  const std::string* as_string() const;
  const Array* as_array() const;
  Array* as_array();
  const Object* as_object() const;
  Object* as_object();

  // Deep equality; objects compare member by member in order.
  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array,
               Object>
      v_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : v_(b) {}
template <typename T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) Value::Value(T n) {
  if constexpr (std::is_signed_v<T>) {
    if (n < 0) {
      v_ = static_cast<std::int64_t>(n);
      return;
    }
  }
  v_ = static_cast<std::uint64_t>(n);
}
inline Value::Value(double d) : v_(d) {}
inline Value::Value(std::string s) : v_(std::move(s)) {}
inline Value::Value(std::string_view s) : v_(std::string(s)) {}
inline Value::Value(const char* s) : v_(std::string(s)) {}
inline Value::Value(Array a) : v_(std::move(a)) {}
inline Value::Value(Object o) : v_(std::move(o)) {}

// Why a read failed.
enum class ErrorKind : std::uint8_t {
  Syntax,           // the text is not JSON
  TooDeep,          // nesting beyond kMaxDepth
  MissingMember,    // a required member is absent
  DuplicateMember,  // a member the record names occurs twice
  WrongType,        // a value of the wrong JSON type
  InvalidValue,     // the right type, but a value the record does not accept
};

// A place in a text: a 1-based line and column. Lines end at "\n" (a "\r" before it is the
// last byte of its line); columns count bytes, so a character of several UTF-8 bytes takes as
// many columns.
struct Position {
  std::size_t line = 0;
  std::size_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// A reading error: of the text (with its 1-based line and column, in bytes), or of a record
// read from a parsed value (line and column 0, unless the reader knew where the value stood:
// see `Positions`). `message()` is the description shown after "JSON error: ".
struct Error {
  ErrorKind kind;
  std::string description;
  std::size_t line = 0;
  std::size_t column = 0;

  std::string message() const;

  static Error missing(std::string_view member);
  static Error duplicate(std::string_view member);
  // The same two failures in the wording of the history files' records: "missing field `k`",
  // "duplicate field `k`".
  static Error missing_field(std::string_view key);
  static Error duplicate_field(std::string_view key);
  // `expected` names what was wanted, e.g. "a string".
  static Error wrong_type(std::string_view member, std::string_view expected);
  static Error invalid(std::string description);
};

// What `parse` does with a key given more than once in one object.
enum class Repeats : std::uint8_t {
  Keep,       // every member stays, in text order
  LaterWins,  // only the last member with the key stays, where it stood
  Refuse,     // the text fails with a duplicate-member error
};

// Parses one JSON value spanning the whole text (whitespace around it allowed).
std::expected<Value, Error> parse(std::string_view text, Repeats repeats = Repeats::Keep);

// Where the values of a parsed tree began in its text, for errors found after parsing. Filled
// only by the `parse` that takes it, so that other reads pay nothing for it. Values are known
// by address: the answers hold for the tree that parse filled while it is neither moved nor
// changed.
class Positions {
 public:
  // Where the value's first byte stood (its quote, bracket, digit or letter); none for a
  // value not of the tree.
  std::optional<Position> of(const Value& value) const;
  // For the value of an object's member: where the member's key (its opening quote) stood;
  // none for any other value.
  std::optional<Position> key_of(const Value& value) const;

  // The error with the place of `value` (or of its member's key) when the error has no place
  // yet and the value is known; any other error is returned as it is. `positions` may be null.
  static Error place(Error error, const Value& value, const Positions* positions);
  static Error place_key(Error error, const Value& value, const Positions* positions);

 private:
  friend std::expected<void, Error> parse(std::string_view text, Value& out, Positions& positions);
  struct Entry {
    const Value* value;
    Position start;
    Position key;  // line 0 for a value that is no member's
  };
  const Entry* find(const Value& value) const;

  std::vector<Entry> entries_;  // sorted by address
};

// Parses as above, every member kept, into `out`, and fills `positions` for `out`.
std::expected<void, Error> parse(std::string_view text, Value& out, Positions& positions);

// --- Helpers for record readers. `member` names are used in error descriptions. ---

// The first / last member with the key, or null.
const Value* find(const Object& object, std::string_view key);
const Value* find_last(const Object& object, std::string_view key);

// Refuses an object in which any of `names` occurs more than once.
std::expected<void, Error> refuse_repeats(const Object& object,
                                          std::initializer_list<std::string_view> names);

// The value as an object, or a wrong-type error naming `what`.
std::expected<const Object*, Error> expect_object(const Value& value, std::string_view what);

// The first member with the key, or a missing-member error.
std::expected<const Value*, Error> required(const Object& object, std::string_view key);

// Typed reads of a value that stands for `member`.
std::expected<std::string, Error> to_string(const Value& value, std::string_view member);
std::expected<bool, Error> to_bool(const Value& value, std::string_view member);
std::expected<std::int64_t, Error> to_i64(const Value& value, std::string_view member);
std::expected<std::uint64_t, Error> to_u64(const Value& value, std::string_view member);
std::expected<double, Error> to_f64(const Value& value, std::string_view member);
std::expected<const Array*, Error> to_array(const Value& value, std::string_view member);
std::expected<const Object*, Error> to_object(const Value& value, std::string_view member);

// Required members of a given type (the first occurrence of the key).
std::expected<std::string, Error> get_string(const Object& object, std::string_view key);
std::expected<bool, Error> get_bool(const Object& object, std::string_view key);
std::expected<std::int64_t, Error> get_i64(const Object& object, std::string_view key);
std::expected<std::uint64_t, Error> get_u64(const Object& object, std::string_view key);
std::expected<double, Error> get_f64(const Object& object, std::string_view key);
std::expected<const Array*, Error> get_array(const Object& object, std::string_view key);
std::expected<const Object*, Error> get_object(const Object& object, std::string_view key);

// An optional string member: absent or null gives none.
std::expected<std::optional<std::string>, Error> get_optional_string(const Object& object,
                                                                     std::string_view key);

// --- Writing ---

enum class Layout : std::uint8_t { Compact, Pretty };

// Appends `s` as a JSON string literal (with its quotes).
void append_string(std::string& out, std::string_view s);
// Appends `s` escaped as inside a JSON string literal, without the quotes.
void append_string_body(std::string& out, std::string_view s);

// Appends JSON tokens to a string in one of the two layouts, placing commas, colons, line
// breaks and indentation itself. Callers nest begin/end calls properly and give a `key`
// before every value inside an object; a misuse is an internal error that stops the program.
class Writer {
 public:
  explicit Writer(std::string& out, Layout layout = Layout::Compact);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void null();
  void boolean(bool b);
  void integer(std::int64_t n);
  void unsigned_integer(std::uint64_t n);
  void number(double d);
  void string(std::string_view s);
  // One string given in parts: `for_each_part(append)` calls `append(std::string_view)` for
  // each part in order (the chunks of a rope), written without joining them first.
  template <typename ForEachPart>
  void string_of_parts(ForEachPart&& for_each_part) {
    before_value();
    out_.push_back('"');
    for_each_part([this](std::string_view part) { append_string_body(out_, part); });
    out_.push_back('"');
  }
  void value(const Value& v);

 private:
  struct Level {
    bool object;
    bool empty = true;
  };
  void before_value();
  void newline_indent(std::size_t depth);
  void close(bool object);

  std::string& out_;
  Layout layout_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// The whole value as text in a layout.
std::string write(const Value& value, Layout layout = Layout::Compact);
inline std::string write_pretty(const Value& value) { return write(value, Layout::Pretty); }

// Appends a double in the writer's float form (see the top of this file).
void append_double(std::string& out, double d);

}  // namespace quenna::json
