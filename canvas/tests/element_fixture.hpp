#pragma once

// A page element laid out without a window, for the prepaint and paint tests, and a spell
// checker that marks chosen words and remembers what it was asked.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "canvas/document/element.hpp"
#include "canvas/document/element/passes.hpp"
#include "canvas/spelling.hpp"
#include "canvas/tests/page_fixture.hpp"
#include "ui/layout.hpp"

namespace quenna_canvas::element_fixture {

using document::element::DocumentElement;

// Lays `element` out at `width` with `viewport` pixels of visible height: preparation, then
// one measurement, as the layout pass does inside a window.
inline ui::Size lay_out(DocumentElement& element, float width = 1200, float viewport = 800) {
  static const auto shaper = std::make_shared<page_fixture::CountingShaper>();
  {
    auto state = element.prepared.borrow_mut();
    document::element::passes::prepare(*state, element);
  }
  document::element::passes::Measure measure =
      document::element::passes::measure_for(element, viewport, shaper);
  return measure(width, ui::AvailableSpace::max_content());
}

// Marks every occurrence of each of `words` (whole or not) and counts the texts it is given.
class FakeChecker final : public spelling::SpellChecker {
 public:
  explicit FakeChecker(std::vector<std::string> words) : words_(std::move(words)) {}
  std::vector<std::string> asked;
  std::uint64_t gen = 0;

  std::vector<spelling::ByteRange> misspelled(std::string_view text) override {
    asked.emplace_back(text);
    std::vector<spelling::ByteRange> out;
    for (const std::string& word : words_) {
      for (std::size_t at = text.find(word); at != std::string_view::npos;
           at = text.find(word, at + 1)) {
        out.push_back({at, at + word.size()});
      }
    }
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.start < b.start; });
    return out;
  }
  std::vector<std::string> guesses(std::string_view) override { return {}; }
  void learn(std::string_view) override { ++gen; }
  void ignore(std::string_view) override { ++gen; }
  std::uint64_t generation() const override { return gen; }

 private:
  std::vector<std::string> words_;
};

}  // namespace quenna_canvas::element_fixture
