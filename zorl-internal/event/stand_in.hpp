#pragma once

// Text pieces for the text event delta and the text-chunk delta until the rich text supplies
// its own: owned UTF-8 text measured in Unicode scalar values, joining freely.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "zorl-common/die.hpp"
#include "zorl-common/utf.hpp"

namespace zorl_internal::event::stand_in {

class TextPiece {
 public:
  TextPiece() = default;
  explicit TextPiece(std::string text) : text_(std::move(text)) {}

  const std::string& text() const { return text_; }

  std::size_t rle_len() const { return zorl_common::utf::scalar_count(text_); }
  bool can_merge(const TextPiece&) const { return true; }
  void merge_right(const TextPiece& right) { text_ += right.text_; }
  void merge_left(const TextPiece& left) { text_.insert(0, left.text_); }
  TextPiece split(std::size_t pos) {
    const std::size_t at = zorl_common::utf::byte_offset_of_scalar(text_, pos);
    TextPiece tail(text_.substr(at));
    text_.resize(at);
    return tail;
  }
  TextPiece slice(std::size_t from, std::size_t to) const {
    if (from > to) zorl_common::die("text slice out of range");
    return TextPiece(std::string(zorl_common::utf::scalar_slice(text_, from, to)));
  }
  bool try_insert(std::size_t pos, const TextPiece& other) {
    text_.insert(zorl_common::utf::byte_offset_of_scalar(text_, pos), other.text_);
    return true;
  }

  friend bool operator==(const TextPiece&, const TextPiece&) = default;

 private:
  std::string text_;
};

// Debug: the text slice's own form, StringSlice { bytes: "text" }, so events print alike once
// the real slice replaces this one.
void fmt_debug(std::string& out, const TextPiece& v, bool alternate);

}  // namespace zorl_internal::event::stand_in
