// Comment threads in the session: adding one over the selection, replies, resolving and
// reopening as steps of their own, and where each thread stands.

#include "core/session/comments.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/collaboration.hpp"
#include "core/collaboration/entered.hpp"
#include "core/kind.hpp"
#include "core/session.hpp"

namespace quenna::session {

namespace comments {

NodeIndex number_nodes(const node::Node& root, const absl::flat_hash_set<Ulid>* only) {
  NodeIndex index;
  std::vector<const node::Node*> pending{&root};
  std::size_t order = 0;
  while (!pending.empty()) {
    const node::Node* node = pending.back();
    pending.pop_back();
    if (only == nullptr || only->contains(node->id())) {
      index.try_emplace(node->id(), Numbered{order, node});
    }
    ++order;
    const std::span<const node::Node> children = node->children();
    // Pushed last to first, so the first child comes off next.
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      pending.push_back(&*child);
    }
  }
  return index;
}

namespace {

// `locate` with `excerpt(range)` and `shown(range)` giving a range's quoted text and where it
// shows.
template <typename Excerpt, typename Shown>
std::optional<Located> locate_with(const Ulid& id, const comment::Comment& comment,
                                   RangesByComment& ranges, Excerpt&& excerpt, Shown&& shown) {
  auto entry = ranges.extract(id);
  if (entry.empty()) return std::nullopt;
  std::vector<NumberedRange> list = std::move(entry.mapped());
  if (list.empty()) return std::nullopt;
  std::stable_sort(list.begin(), list.end(), [](const NumberedRange& a, const NumberedRange& b) {
    return std::pair(a.order, a.range.start) < std::pair(b.order, b.range.start);
  });

  Located located{Position{list.front().order, list.front().range.start},
                  LocatedComment{comment.clone(), id, {}, {}, {}}};
  LocatedComment& out = located.comment;
  out.ranges.reserve(list.size());
  out.excerpts.reserve(list.size());
  for (const NumberedRange& numbered : list) {
    out.ranges.push_back(numbered.range);
    out.excerpts.push_back(excerpt(numbered.range));
    if (std::optional<FlatRange> at = shown(numbered.range)) out.spans.push_back(*at);
  }
  return located;
}

// Where `range` shows among the spans of its run, `shown`.
std::optional<FlatRange> shown_in(std::span<const MarkedRun::Shown> shown, const TextRange& range) {
  // A reversed range counts as the empty range at its start, so it must lie in the span too.
  const std::size_t end = std::max(range.start, range.end);
  for (const MarkedRun::Shown& span : shown) {
    if (span.node_start <= range.start && end <= span.node_end) {
      return FlatRange{span.start + (range.start - span.node_start),
                       span.start + (end - span.node_start)};
    }
  }
  return std::nullopt;
}

// The spans of `map` showing `run`, in map order.
std::vector<MarkedRun::Shown> shown_spans(const cursor::RenderMap& map, const Ulid& run) {
  std::vector<MarkedRun::Shown> out;
  for (std::optional<std::size_t> i = map.spans.find_key(run); i;
       i = map.spans.find_key(run, *i + 1)) {
    const cursor::RenderSpan& span = map.spans[*i];
    out.push_back(MarkedRun::Shown{*i, span.node_start, span.node_end, span.start, span.end});
  }
  return out;
}

}  // namespace

std::optional<Located> locate(const Ulid& id, const comment::Comment& comment,
                              RangesByComment& ranges, const MarkedRuns& runs) {
  return locate_with(
      id, comment, ranges,
      [&](const TextRange& range) -> std::string {
        const auto found = runs.find(range.run);
        if (found == runs.end() || !found->second.text) return {};
        // The slice clamps both ends to the run and is empty when the end does not follow the
        // start.
        return found->second.text->slice(range.start, range.end).to_string();
      },
      [&](const TextRange& range) -> std::optional<FlatRange> {
        const auto found = runs.find(range.run);
        if (found == runs.end()) return std::nullopt;
        return shown_in(found->second.shown, range);
      });
}

MarkedRuns mark(const node::Node& root, const cursor::RenderMap& map,
                const absl::flat_hash_set<Ulid>& marked) {
  const NodeIndex index = number_nodes(root, &marked);
  MarkedRuns runs;
  runs.reserve(marked.size());
  for (const Ulid& run : marked) {
    MarkedRun& out = runs[run];
    const auto found = index.find(run);
    if (found == index.end()) continue;
    out.order = found->second.order;
    if (const auto* text = found->second.node->get_if<node::Text>()) out.text = text->content;
    out.shown = shown_spans(map, run);
  }
  return runs;
}

bool follow_typing(MarkedRuns& runs, const cursor::RenderMap& from, const cursor::RenderMap& map,
                   const node::Node& root, std::span<const Ulid> typed) {
  if (from.spans.size() != map.spans.size()) return false;
  // Every span of a typed run, by its index (the same in both maps), and how much it grew.
  std::vector<std::pair<std::size_t, std::ptrdiff_t>> grown;
  absl::flat_hash_set<Ulid> done;
  for (const Ulid& run : typed) {
    if (!done.insert(run).second) continue;
    std::optional<std::size_t> was = from.spans.find_key(run);
    std::optional<std::size_t> is = map.spans.find_key(run);
    // A typed run must still be shown, to be found again through its path.
    if (!is) return false;
    while (was || is) {
      if (!was || !is || *was != *is) return false;
      const cursor::RenderSpan& before = from.spans[*was];
      const cursor::RenderSpan& after = map.spans[*is];
      grown.emplace_back(*is, static_cast<std::ptrdiff_t>(after.end - after.start) -
                                  static_cast<std::ptrdiff_t>(before.end - before.start));
      was = from.spans.find_key(run, *was + 1);
      is = map.spans.find_key(run, *is + 1);
    }
  }
  // The typed runs that are marked take their texts and spans from the tree and the map now.
  for (const Ulid& run : done) {
    const auto marked = runs.find(run);
    if (marked == runs.end() || !marked->second.order) continue;
    const std::optional<std::size_t> at = map.spans.find_key(run);
    const node::Node* node = cursor::run_of(root, map.spans[*at]);
    if (node == nullptr) return false;
    marked->second.text = node->get_if<node::Text>()->content;
    marked->second.shown = shown_spans(map, run);
  }
  std::ranges::sort(grown);
  // `moved[i]`: how far a span after the first i grown spans moved.
  std::vector<std::ptrdiff_t> moved(grown.size() + 1, 0);
  for (std::size_t i = 0; i < grown.size(); ++i) moved[i + 1] = moved[i] + grown[i].second;
  for (auto& [id, run] : runs) {
    if (done.contains(id)) continue;
    for (MarkedRun::Shown& shown : run.shown) {
      const auto before = std::ranges::lower_bound(grown, shown.index, {},
                                                   &std::pair<std::size_t, std::ptrdiff_t>::first);
      const std::ptrdiff_t by = moved[static_cast<std::size_t>(before - grown.begin())];
      shown.start = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(shown.start) + by);
      shown.end = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(shown.end) + by);
    }
  }
  return true;
}

}  // namespace comments

namespace {

using comments::LocatedComment;

bool comment_selection_empty(const std::optional<Selection>& selection) {
  return !selection || selection->anchor == selection->head;
}

}  // namespace

// ---- changing threads ----

Result<Ulid> Session::add_comment(const comment::Author& author, std::string_view body) {
  if (comment_selection_empty(selection)) {
    return std::unexpected(SessionError::NothingToComment{});
  }
  const std::size_t low = std::min(selection->anchor, selection->head);
  const std::size_t high = std::max(selection->anchor, selection->head);
  const std::shared_ptr<const cursor::RenderMap> held_map = map_under(selection_configuration);
  const cursor::Entries<cursor::RenderSpan>& spans = held_map->spans;
  std::vector<collaboration::RunRange> ranges;
  // Spans lie in rendered order: the first that can overlap the range is the first ending
  // after its start, and none past the range's end can.
  const auto first =
      spans.begin() +
      static_cast<std::ptrdiff_t>(
          spans.partition_index([&](const cursor::RenderSpan& span, std::ptrdiff_t shift) {
            return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(span.end) + shift) <= low;
          }));
  for (auto at = first; at != spans.end() && at->start < high; ++at) {
    const cursor::RenderSpan& span = *at;
    const std::size_t start = span.node_start + (low > span.start ? low - span.start : 0);
    const std::size_t end = span.node_start + (std::min(span.end, high) - span.start);
    if (start < end) ranges.push_back(collaboration::RunRange{span.node, start, end});
  }
  // Markers alone hold no words to anchor a thread to.
  if (ranges.empty()) return std::unexpected(SessionError::NothingToComment{});

  const Ulid id = clock::ulid();
  const comment::Comment thread{author, clock::now(), std::string(body), {}, std::nullopt};
  // Refused before the step begins, so that nothing of it reaches the history.
  if (auto text = collaboration::check_comment(thread); !text) {
    return std::unexpected(std::move(text.error()));
  }
  begin(kind::StepAction::Comment);
  if (auto added = peer.add_comment(id, ranges, thread); !added) {
    // Marks written before the failure are in the peer all the same.
    return peer_failed(added.error());
  }
  changed();
  project();
  return id;
}

Result<Ulid> Session::reply_to_comment(const Ulid& id, const comment::Author& author,
                                       std::string_view body) {
  if (!document.comments.threads.contains(id)) {
    return std::unexpected(SessionError::NoComment{id});
  }
  const comment::Reply reply{clock::ulid(), author, clock::now(), std::string(body)};
  if (auto text = collaboration::check_text(author.name, "author's name"); !text) {
    return std::unexpected(std::move(text.error()));
  }
  if (auto text = collaboration::check_text(body, "reply"); !text) {
    return std::unexpected(std::move(text.error()));
  }
  begin(kind::StepAction::Reply);
  if (auto added = peer.reply(id, reply); !added) {
    return peer_failed(added.error());
  }
  changed();
  project();
  return reply.id;
}

Result<bool> Session::resolve_comment(const Ulid& id, const comment::Author& by) {
  const auto thread = document.comments.threads.find(id);
  if (thread == document.comments.threads.end()) {
    return std::unexpected(SessionError::NoComment{id});
  }
  if (thread->second.resolved) return false;
  if (auto text = collaboration::check_text(by.name, "author's name"); !text) {
    return std::unexpected(std::move(text.error()));
  }
  begin(kind::StepAction::Resolve);
  if (auto resolved = peer.resolve(id, comment::Resolution{by, clock::now()}); !resolved) {
    return peer_failed(resolved.error());
  }
  changed();
  project();
  return true;
}

Result<bool> Session::reopen_comment(const Ulid& id) {
  const auto thread = document.comments.threads.find(id);
  if (thread == document.comments.threads.end()) {
    return std::unexpected(SessionError::NoComment{id});
  }
  if (!thread->second.resolved) return false;
  begin(kind::StepAction::Reopen);
  if (auto reopened = peer.reopen(id); !reopened) {
    return peer_failed(reopened.error());
  }
  changed();
  project();
  return true;
}

// ---- where threads stand ----

std::vector<LocatedComment> Session::comments() const {
  const comment::Comments& stored = document.comments;
  if (stored.threads.empty() && stored.ranges.empty()) return {};

  // After typing, the runs marked last time are brought along from the map they were located
  // in; anything else marks them again, numbering the whole tree.
  const std::shared_ptr<const cursor::RenderMap> held_map = shown_map();
  comments::Memo& memo = comments_memo_;
  const std::optional<MapPatch>& patch = map_patch();
  bool kept = patch && !memo.map.owner_before(patch->from) && !patch->from.owner_before(memo.map) &&
              memo.runs.size() == stored.ranges.size();
  for (auto it = stored.ranges.begin(); kept && it != stored.ranges.end(); ++it) {
    kept = memo.runs.contains(it->first);
  }
  if (kept) {
    kept = comments::follow_typing(memo.runs, *patch->from, *held_map, document.root, patch->runs);
  }
  if (!kept) {
    absl::flat_hash_set<Ulid> marked;
    marked.reserve(stored.ranges.size());
    for (const auto& [run, list] : stored.ranges) marked.insert(run);
    memo.runs = comments::mark(document.root, *held_map, marked);
  }
  memo.map = held_map;

  comments::RangesByComment by_thread;
  for (const auto& [run, list] : stored.ranges) {
    const auto marked = memo.runs.find(run);
    // Ranges in runs the tree no longer holds locate nothing.
    if (marked == memo.runs.end() || !marked->second.order) continue;
    for (const comment::CommentRange& range : list) {
      by_thread[range.comment].push_back(comments::NumberedRange{
          *marked->second.order, comments::TextRange{run, range.start, range.end}});
    }
  }

  std::vector<comments::Located> found;
  for (const auto& [id, thread] : stored.threads) {
    if (std::optional<comments::Located> located =
            comments::locate(id, thread, by_thread, memo.runs)) {
      found.push_back(std::move(*located));
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const comments::Located& a, const comments::Located& b) {
                     if (a.position != b.position) return a.position < b.position;
                     return a.comment.id < b.comment.id;
                   });
  std::vector<LocatedComment> out;
  out.reserve(found.size());
  for (comments::Located& located : found) out.push_back(std::move(located.comment));
  return out;
}

std::vector<LocatedComment> Session::open_and_shown() const {
  std::vector<LocatedComment> open = comments();
  std::erase_if(open, [](const LocatedComment& located) {
    return located.comment.resolved.has_value() || located.spans.empty();
  });
  std::stable_sort(open.begin(), open.end(), [](const LocatedComment& a, const LocatedComment& b) {
    if (a.spans.front().start != b.spans.front().start) {
      return a.spans.front().start < b.spans.front().start;
    }
    return a.id < b.id;
  });
  return open;
}

std::optional<LocatedComment> Session::next_comment(std::size_t p) const {
  std::vector<LocatedComment> open = open_and_shown();
  for (LocatedComment& located : open) {
    if (located.spans.front().start > p) return std::move(located);
  }
  return std::nullopt;
}

std::optional<LocatedComment> Session::previous_comment(std::size_t p) const {
  std::vector<LocatedComment> open = open_and_shown();
  for (auto located = open.rbegin(); located != open.rend(); ++located) {
    if (located->spans.front().start < p) return std::move(*located);
  }
  return std::nullopt;
}

}  // namespace quenna::session
