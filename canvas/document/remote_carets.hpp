#pragma once

// Carets of the other windows and collaborators on the page: where each one stands in the
// page's flat text and the colour its collaborator's name gives it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "canvas/palette.hpp"
#include "canvas/spans.hpp"
#include "core/collaboration.hpp"
#include "core/collaboration/text.hpp"
#include "core/cursor.hpp"
#include "core/ulid.hpp"
#include "ui/geometry.hpp"

namespace quenna_canvas::document::remote_carets {

// 64-bit FNV-1a of `bytes` (offset basis 14695981039346656037, prime 1099511628211).
std::uint64_t fnv1a_64(std::string_view bytes);

// A collaborator's colour: hue (hash of the name mod 360) / 360, 77 / 360 for an empty name;
// saturation 0.72; lightness the palette's `faint` clamped to 0..1; opaque. The same in every
// window and run.
ui::Hsla color_of(std::string_view name, const palette::Palette& palette);

// Where `anchor` stands in the page's flat text (characters): the run `peer` locates it in,
// through the first span of `page` of that run whose run range holds the offset, both ends
// included. None when the anchor no longer resolves or its run is not shown.
std::optional<std::size_t> place(const quenna::collaboration::Peer& peer,
                                 const quenna::cursor::RenderMap& page,
                                 const quenna::collaboration::text::TextAnchor& anchor);

// The (start, end) of every span in `spans` whose choice point is `id`, in order.
std::vector<std::pair<std::size_t, std::size_t>> ranges_of(
    std::span<const spans::VariantSpan> spans, const quenna::Ulid& id);

}  // namespace quenna_canvas::document::remote_carets
