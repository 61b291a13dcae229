/*
 * Places the caret and the selection of a session, and answers questions about them. The caret is
 * stored as a run and an offset inside it, while a selection is a pair of flat offsets into the
 * text rendered under one configuration, so a render map translates between the two. Each move
 * ends the current step group and forgets the last kind of edit; plain caret moves also drop the
 * selection and its choice points.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "core/render.hpp"
#include "core/session.hpp"
#include "core/words.hpp"
#include "zorl-common/utf.hpp"

namespace quenna::session {

namespace {

// Two selection configurations match when both are the document's own, or when both are
// given with the same entries.
bool same_configuration(const std::optional<Configuration>& a,
                        const std::optional<Configuration>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Past the check above, an empty a means b is empty too, so neither is dereferenced without a
  // value.
  return !a || *a == *b;
}

// The characters of the document's text under its own configuration; none when it cannot be
// rendered.
std::vector<char32_t> rendered_characters(const document::Document& document) {
  std::vector<char32_t> characters;
  auto text = render::render(document.root, document.configuration);
  if (!text) return characters;
  for (std::size_t at = 0; at < text->size();) {
    std::size_t length = 1;
    characters.push_back(zorl_common::utf::decode_at(*text, at, &length));
    // Advances by at least one byte even if the decoder reports a length of zero, so the loop
    // always ends.
    at += std::max<std::size_t>(length, 1);
  }
  return characters;
}

}  // namespace

void Session::set_cursor(const Ulid& run, std::size_t offset) {
  caret = cursor::Cursor{run, offset};
  bias = cursor::Bias::After;
  selection.reset();
  selection_alts.reset();
  end_group();
  last_kind.reset();
}

void Session::goto_biased(std::size_t p, cursor::Bias placed) {
  caret = session::resolve(*shown_map(), p, placed);
  bias = placed;
  selection.reset();
  selection_alts.reset();
  end_group();
  last_kind.reset();
}

void Session::select_in(const std::optional<Configuration>& configuration, std::size_t anchor,
                        std::size_t head, cursor::Bias placed) {
  // The shared pointer keeps the map alive for as long as the reference below is used.
  const std::shared_ptr<const cursor::RenderMap> held = map_under(configuration);
  const cursor::RenderMap& map = *held;
  const std::size_t a = std::min(anchor, map.len);
  const std::size_t h = std::min(head, map.len);

  // Must be worked out before the selection and caret are overwritten below, since both old values
  // decide it. With the caret at 3, selecting 3 to 8 takes the caret's choice points; extending to
  // 12 keeps them, though the caret is now at 8. A caret that has no offset in this map counts
  // only for an anchor at 0.
  std::vector<Ulid> alts;
  if (selection && selection->anchor == a && selection_alts &&
      same_configuration(selection_configuration, configuration)) {
    // Extended from the same anchor: it stays in the choice points it started in.
    alts = *selection_alts;
  } else if (const std::optional<std::size_t> at = caret ? flat_offset(map, *caret) : std::nullopt;
             caret && (at ? *at == a : a == 0)) {
    alts = map.variants_at(*caret);
  } else {
    const cursor::Bias side = head < a ? cursor::Bias::Before : cursor::Bias::After;
    if (std::optional<cursor::Cursor> start = session::resolve(map, a, side)) {
      alts = map.variants_at(*start);
    }
  }

  selection = Selection{a, h};
  selection_alts = std::move(alts);
  selection_configuration = configuration;
  caret = session::resolve(map, h, placed);
  bias = placed;
  end_group();
  last_kind.reset();
}

std::string Session::selected_text() const {
  if (!selection) return std::string();
  auto text = render::render(
      document.root, selection_configuration ? *selection_configuration : document.configuration);
  if (!text) return std::string();
  // The anchor may follow the head: anchor 7 and head 3 slice from 3 to 7.
  const std::size_t start = std::min(selection->anchor, selection->head);
  const std::size_t end = std::max(selection->anchor, selection->head);
  return std::string(zorl_common::utf::scalar_slice(*text, start, end));
}

std::size_t Session::word_boundary(std::size_t p, bool forward) const {
  const std::vector<char32_t> characters = rendered_characters(document);
  return forward ? words::end_of_next_word(characters, p)
                 : words::start_of_previous_word(characters, p);
}

std::vector<Ulid> Session::alts_of_cursor() const {
  if (!caret) return {};
  return shown_map()->variants_at(*caret);
}

}  // namespace quenna::session
