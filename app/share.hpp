#pragma once

// Share ids: the name under which a document is shared through the sync server. The
// canonical text is "qzn_" followed by the 26 characters of a ULID in Crockford base 32,
// written in lower case (30 characters in all). An id is a bearer capability: whoever holds
// it can read and write the shared document, so a fresh one draws its random bits from the
// system's generator, never from a fixed clock.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/ulid.hpp"

namespace quenna_app::share {

class ShareId {
 public:
  // "qzn_" + the text of `id` in lower case.
  static ShareId of(const quenna::Ulid& id);
  // A new id: the present millisecond time and 80 bits from the system's random generator,
  // whatever clock the thread holds.
  static ShareId fresh();
  // Reads an id as a writer may paste it. White space (Unicode) around it is dropped and
  // ASCII letters are taken in lower case. A text that begins with "qzn_" must be exactly a
  // canonical id once lower-cased, and is read no other way; any other text, its "-"
  // removed, must be 32 hexadecimal digits (a UUID's 128 bits, with or without dashes), read
  // as the ULID of those bits. None otherwise.
  static std::optional<ShareId> parse(std::string_view text);

  // The canonical text.
  const std::string& text() const { return text_; }

  friend bool operator==(const ShareId&, const ShareId&) = default;

 private:
  explicit ShareId(std::string text) : text_(std::move(text)) {}

  std::string text_;
};

}  // namespace quenna_app::share
