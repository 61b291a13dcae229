/*
 * Asks the update server whether a newer release exists and turns its answer into an offer,
 * nothing, or an error. ask() builds the address with url_of(), sends one request, sorts the
 * answer by status and passes the body of a 200 to read_answer(). That function checks the JSON's
 * shape first, then compares the offered version with the running one through parse_version() and
 * the ordering operator. Failures travel as values, and CheckError::message() words them for
 * display.
 */
#include "app/updates/request.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app/http.hpp"

namespace quenna_app::updates::request {
namespace {

// An empty text is not a number, which is how number() comes to refuse "1..2" as a version core.
bool is_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// N separators give N + 1 parts, empty ones included: "1..2" gives "1", "" and "2", and an empty
// text gives one empty part. The callers depend on seeing the empty parts so that they can refuse
// them.
std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(at, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::optional<std::uint64_t> number(std::string_view text) {
  if (!is_digits(text)) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With 1844674407370955161 read so far, a next digit of
    // 5 still fits and gives the largest 64-bit value; for a 6 the bound drops to
    // 1844674407370955160 and the text is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Pre-release precedence: numeric identifiers by value and below alphanumeric ones.
std::strong_ordering compare_pre(std::string_view a, std::string_view b) {
  const bool a_number = is_digits(a);
  const bool b_number = is_digits(b);
  if (a_number && b_number) {
    // Without leading zeros, which parse_version() refuses here, the longer number is the larger:
    // "9" is below "10" by length alone. Nothing is converted, so identifiers too long for 64 bits
    // still compare correctly.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_number != b_number)
    return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

// Build identifiers: all-digit ones below others, by value (leading zeros aside), then the
// shorter text lower.
std::strong_ordering compare_build(std::string_view a, std::string_view b) {
  const bool a_number = is_digits(a);
  const bool b_number = is_digits(b);
  if (a_number && b_number) {
    // For a text of zeros only the search finds nothing, and the minimum turns that into an empty
    // value. "7" and "007" then tie by value and the length puts "7" first; "0" comes before "00"
    // in the same way.
    const std::string_view a_value = a.substr(std::min(a.find_first_not_of('0'), a.size()));
    const std::string_view b_value = b.substr(std::min(b.find_first_not_of('0'), b.size()));
    if (a_value.size() != b_value.size()) return a_value.size() <=> b_value.size();
    if (auto by_value = a_value.compare(b_value) <=> 0; by_value != 0) return by_value;
    return a.size() <=> b.size();
  }
  if (a_number != b_number)
    return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

// The first differing pair decides. When one list is the start of the other, the shorter is lower:
// "alpha" is below "alpha.1".
template <class Compare>
std::strong_ordering compare_lists(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b, Compare compare) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (auto order = compare(a[i], b[i]); order != 0) return order;
  }
  return a.size() <=> b.size();
}

// `numbers_strict` is set for pre-release identifiers, where "01" is refused. Build identifiers
// may carry leading zeros, so "001" is kept there as written, and compare_build() has to cope with
// it.
std::expected<std::vector<std::string>, std::string> identifiers(std::string_view text,
                                                                 bool numbers_strict) {
  std::vector<std::string> out;
  for (std::string_view part : split(text, '.')) {
    if (part.empty()) return std::unexpected(std::string("empty identifier"));
    for (char c : part) {
      if (!is_identifier_char(c)) {
        return std::unexpected(fmt::format("unexpected character '{}' in identifier", c));
      }
    }
    if (numbers_strict && is_digits(part) && part.size() > 1 && part.front() == '0') {
      return std::unexpected(std::string("invalid leading zero in pre-release identifier"));
    }
    out.emplace_back(part);
  }
  return out;
}

// The received text in double quotes, a quote, backslash or control character escaped.
std::string quoted_text(std::string_view text) {
  // Keeps text from the server on one line inside an error message. Bytes from 0x80 up pass
  // unchanged, so UTF-8 characters stay whole.
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", byte);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

CheckError unreadable(std::string detail) {
  return CheckError{CheckError::Kind::Unreadable, std::move(detail), 0};
}

// The JSON reader's message without its exception tag.
std::string reader_message(const nlohmann::json::exception& error) {
  std::string_view text = error.what();
  if (text.starts_with('[')) {
    const std::size_t end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

}  // namespace

std::string Version::text() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre_release.empty()) out += fmt::format("-{}", fmt::join(pre_release, "."));
  if (!build.empty()) out += fmt::format("+{}", fmt::join(build, "."));
  return out;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // A release outranks its own pre-releases: 1.0.0 is above 1.0.0-rc.1. This must come before the
  // list comparison, which would rank the empty list lowest.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto order = compare_lists(a.pre_release, b.pre_release, compare_pre); order != 0) {
    return order;
  }
  return compare_lists(a.build, b.build, compare_build);
}

std::expected<Version, std::string> parse_version(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("empty string, expected a version"));
  std::string_view core = text;
  std::optional<std::string_view> pre;
  std::optional<std::string_view> build;
  // The build part is cut off first because it may itself hold a dash: "1.2.3+a-b" has no
  // pre-release. Of the dashes left, the first one separates, so "1.2.3-rc-1" has the pre-release
  // "rc-1".
  if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
  }
  if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
  }
  const std::vector<std::string_view> numbers = split(core, '.');
  if (numbers.size() != 3) {
    return std::unexpected(std::string("expected major.minor.patch numbers"));
  }
  Version version;
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    // A lone "0" is allowed, "01" is not. An empty part passes this test and is refused by
    // number().
    if (numbers[i].size() > 1 && numbers[i].front() == '0') {
      return std::unexpected(std::string("invalid leading zero in version number"));
    }
    std::optional<std::uint64_t> value = number(numbers[i]);
    if (!value) return std::unexpected(std::string("invalid version number"));
    *fields[i] = *value;
  }
  // Set means that the separator was there, even with nothing behind it. "1.2.3-" therefore
  // reaches identifiers() and fails on its empty identifier instead of passing as 1.2.3.
  if (pre) {
    auto read = identifiers(*pre, true);
    if (!read) return std::unexpected(read.error());
    version.pre_release = std::move(*read);
  }
  if (build) {
    auto read = identifiers(*build, false);
    if (!read) return std::unexpected(read.error());
    version.build = std::move(*read);
  }
  return version;
}

std::string form_encode(std::string_view text) {
  std::string out;
  for (char c : text) {
    // The unsigned copy keeps bytes above 0x7f from being formatted as negative numbers; the two
    // bytes of "é" become "%C3%A9".
    const auto byte = static_cast<unsigned char>(c);
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '*' || c == '-' || c == '.' || c == '_';
    if (kept) {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

std::string CheckError::message() const {
  switch (kind) {
    case Kind::Unreachable:
      return fmt::format("the update server could not be reached: {}", detail);
    case Kind::Answered:
      return fmt::format("the update server answered {}", status);
    case Kind::Unreadable:
      return fmt::format("the update server's answer could not be read: {}", detail);
  }
  return {};
}

std::expected<std::string, std::string> url_of(const Question& question) {
  const std::string base = http::join(question.server, "/api/updates/quenna");
  // Checked on the joined address, while the message quotes the server as it was configured, which
  // is the text a user can correct.
  if (!http::is_absolute(base)) {
    return std::unexpected(fmt::format("\"{}\" is not an absolute address", question.server));
  }
  // A missing and an empty system version are both sent as "unknown", so the query has the same
  // five keys each time.
  const std::string os_version =
      question.os_version && !question.os_version->empty() ? *question.os_version : "unknown";
  const std::pair<std::string_view, std::string> pairs[] = {
      {"version", question.version.text()}, {"target", question.target},
      {"channel", question.channel},        {"install_id", question.install_id.text()},
      {"os_version", os_version},
  };
  std::string query;
  for (const auto& [key, value] : pairs) {
    if (!query.empty()) query.push_back('&');
    query += form_encode(key) + "=" + form_encode(value);
  }
  // A base that already holds a query is extended with "&" rather than given a second "?".
  return base + (base.find('?') == std::string::npos ? "?" : "&") + query;
}

std::expected<std::optional<Offer>, CheckError> read_answer(std::string_view body,
                                                            const Version& version) {
  using Json = nlohmann::json;
  std::vector<std::string> repeated;
  std::vector<std::string> seen;
  static constexpr std::string_view kKnown[] = {"version",   "notes", "url",     "sha256",
                                                "signature", "size",  "required"};
  // Repeats are only noted here and parsing goes on, so broken JSON is reported ahead of a
  // duplicate field. Unknown keys are not recorded and may repeat.
  Json::parser_callback_t note_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth == 1 && event == Json::parse_event_t::key && parsed.is_string()) {
      const std::string key = parsed.get<std::string>();
      if (std::find(std::begin(kKnown), std::end(kKnown), key) != std::end(kKnown)) {
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) repeated.push_back(key);
        seen.push_back(key);
      }
    }
    return true;
  };
  Json answer;
  try {
    answer = Json::parse(body, note_keys);
  } catch (const Json::exception& error) {
    return std::unexpected(unreadable(reader_message(error)));
  }
  if (!repeated.empty())
    return std::unexpected(unreadable(fmt::format("duplicate field `{}`", repeated.front())));
  if (!answer.is_object()) return std::unexpected(unreadable("expected an object"));

  // Looks up a required key and applies the given type test. The pointer it returns points into
  // `answer`, which must stay alive and unchanged while the fields are in use.
  auto field = [&](std::string_view key, bool (Json::*is)() const noexcept,
                   std::string_view kind) -> std::expected<const Json*, CheckError> {
    const auto found = answer.find(key);
    if (found == answer.end())
      return std::unexpected(unreadable(fmt::format("missing field `{}`", key)));
    if (!((*found).*is)()) {
      return std::unexpected(
          unreadable(fmt::format("invalid type for `{}`, expected {}", key, kind)));
    }
    return &*found;
  };
  auto version_field = field("version", &Json::is_string, "a string");
  auto url_field = field("url", &Json::is_string, "a string");
  auto sha_field = field("sha256", &Json::is_string, "a string");
  auto signature_field = field("signature", &Json::is_string, "a string");
  // A negative or fractional number fails this test, so the later conversion to 64 bits cannot
  // change the value.
  auto size_field = field("size", &Json::is_number_unsigned, "an unsigned integer");
  auto required_field = field("required", &Json::is_boolean, "a boolean");
  // With several bad fields, the first in this order is the one reported.
  for (const auto* checked :
       {&version_field, &url_field, &sha_field, &signature_field, &size_field, &required_field}) {
    if (!*checked) return std::unexpected(checked->error());
  }
  std::optional<std::string> notes;
  if (const auto found = answer.find("notes"); found != answer.end() && !found->is_null()) {
    if (!found->is_string()) {
      return std::unexpected(unreadable("invalid type for `notes`, expected a string or null"));
    }
    notes = found->get<std::string>();
  }

  const std::string received = (*version_field)->get<std::string>();
  auto offered = parse_version(received);
  if (!offered) {
    return std::unexpected(
        unreadable(fmt::format("version {}: {}", quoted_text(received), offered.error())));
  }
  // Comes after the type checks and before the address is examined: a malformed answer is an error
  // even for an old release, but an old release whose address names no file is simply no offer.
  // Build metadata counts, so 1.0.0+2 is offered to 1.0.0+1.
  if (!(*offered > version)) return std::optional<Offer>();

  const std::string url = (*url_field)->get<std::string>();
  std::optional<std::string> path = http::path_of(url);
  std::string file_name;
  // A path of "/dl/quenna.tar.xz" gives "quenna.tar.xz". A path ending in "/" leaves the name
  // empty and is refused below.
  if (path && path->starts_with('/')) file_name = path->substr(path->rfind('/') + 1);
  if (file_name.empty()) {
    return std::unexpected(unreadable(fmt::format("url {} names no file", quoted_text(url))));
  }
  Offer offer;
  offer.file_name = std::move(file_name);
  offer.version = std::move(*offered);
  offer.url = url;
  offer.sha256 = (*sha_field)->get<std::string>();
  offer.signature = (*signature_field)->get<std::string>();
  offer.size = (*size_field)->get<std::uint64_t>();
  offer.required = (*required_field)->get<bool>();
  offer.notes = std::move(notes);
  return std::optional<Offer>(std::move(offer));
}

std::expected<std::optional<Offer>, CheckError> ask(const Question& question) {
  auto url = url_of(question);
  // An unusable address is reported as Unreachable, before anything is sent.
  if (!url) return std::unexpected(CheckError{CheckError::Kind::Unreachable, url.error(), 0});
  http::Request request;
  request.url = *url;
  request.user_agent = fmt::format("Quenna/{}", question.version.text());
  request.timeout = std::chrono::seconds(30);
  request.max_body = 10u * 1024u * 1024u;
  auto answered = http::send(request);
  if (!answered) {
    return std::unexpected(CheckError{CheckError::Kind::Unreachable, answered.error().text, 0});
  }
  if (answered->status == 204) return std::optional<Offer>();
  // Only 200 carries an offer; another success status, such as 202, is an error like any other.
  if (answered->status != 200) {
    return std::unexpected(
        CheckError{CheckError::Kind::Answered, {}, static_cast<std::uint16_t>(answered->status)});
  }
  return read_answer(answered->body, question.version);
}

}  // namespace quenna_app::updates::request
