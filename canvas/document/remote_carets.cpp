/*
 * Keeps one text anchor per collaborator name and works out flat page offsets and colours from
 * them on demand. The view stores anchors, not offsets, so each reading resolves them afresh
 * through the peer and the current page map. A stored or removed anchor notifies the view's
 * context, which is how the change reaches the page.
 */
#include "canvas/document/remote_carets.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "canvas/document.hpp"
#include "core/session.hpp"

namespace quenna_canvas::document::remote_carets {

std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : bytes) {
    // The cast keeps bytes above 127 from sign-extending into the upper bits, which would make the
    // hash depend on whether `char` is signed.
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

ui::Hsla color_of(std::string_view name, const palette::Palette& palette) {
  // Degrees run from 0 to 359, so 90 gives hue 0.25.
  const std::uint64_t degrees = name.empty() ? 77 : fnv1a_64(name) % 360;
  const float hue = std::min(static_cast<float>(degrees) / 360.0f, 1.0f);
  return ui::Hsla{hue, 0.72f, std::clamp(palette.faint, 0.0f, 1.0f), 1.0f};
}

std::optional<std::size_t> place(const quenna::collaboration::Peer& peer,
                                 const quenna::cursor::RenderMap& page,
                                 const quenna::collaboration::text::TextAnchor& anchor) {
  const auto located = peer.locate(anchor);
  if (!located) return std::nullopt;
  return quenna::session::flat_offset(page, *located);
}

std::vector<std::pair<std::size_t, std::size_t>> ranges_of(
    std::span<const spans::VariantSpan> spans, const quenna::Ulid& id) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (const spans::VariantSpan& span : spans) {
    if (span.alt == id) out.emplace_back(span.start, span.end);
  }
  return out;
}

}  // namespace quenna_canvas::document::remote_carets

namespace quenna_canvas::document {

void DocumentView::remote_caret(std::string name, quenna::collaboration::text::TextAnchor anchor,
                                ui::Context<DocumentView>& cx) {
  remote_anchors.insert_or_assign(std::move(name), std::move(anchor));
  cx.notify();
}

// An unknown name returns before the notification, so a repeated departure changes nothing.
void DocumentView::remote_caret_gone(std::string_view name, ui::Context<DocumentView>& cx) {
  const auto found = remote_anchors.find(std::string(name));
  if (found == remote_anchors.end()) return;
  remote_anchors.erase(found);
  cx.notify();
}

std::vector<std::pair<std::string, std::optional<std::size_t>>> DocumentView::remote_carets()
    const {
  std::vector<std::pair<std::string, std::optional<std::size_t>>> out;
  out.reserve(remote_anchors.size());
  const std::shared_ptr<const quenna::cursor::RenderMap> page = map();
  // Each stored name gets an entry; an anchor without a place is kept with an empty offset.
  for (const auto& [name, anchor] : remote_anchors) {
    out.emplace_back(name, remote_carets::place(session.peer, *page, anchor));
  }
  return out;
}

}  // namespace quenna_canvas::document
