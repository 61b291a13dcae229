#include "app/history_map/layout.hpp"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>

#include "app/history_map/paths.hpp"
#include "core/kind.hpp"

namespace quenna_app::history_map::layout {
namespace {

using paths::Chain;
using quenna::checkpoint::Step;

constexpr std::int64_t kDaySeconds = 86'400;
// A path starts at least this far right of its fork point at the time levels.
constexpr double kForkGap = 16;

// One step the map shows, with its x in level units. The step is borrowed from the source.
struct Raw {
  const Step* step = nullptr;
  double x = 0;
  bool current = false;
  bool real = true;
  bool linked = false;  // a fork or merge step
};

// The records of every chain in one array, kept per thread between calls: a layout runs each
// frame, and reusing the array spares allocating and faulting in megabytes every time.
struct Scratch {
  std::vector<Raw> raws;
  std::vector<std::size_t> begins;  // chain c's records are [begins[c], begins[c + 1])
};

bool is_load(const Step& step) { return step.kind.is<quenna::kind::Kind::Load>(); }

DateTime day_start_of(DateTime t) { return DateTime{t.seconds - t.seconds_of_day(), 0}; }

// The moment the time axis starts from: the earliest step's day, or month at `Month`, `Year`.
DateTime origin_of(Level level, DateTime earliest) {
  if (level == Level::Month || level == Level::Year) return model::month_start(earliest);
  return model::day_start(earliest);
}

// The end of the map, `end` rounded up to the level's coarse period.
DateTime rounded_up(Level level, DateTime end) {
  switch (level) {
    case Level::Hour:
      return model::plus_seconds(model::hour_start(end), 3600);
    case Level::Day:
    case Level::Week:
      // From the date's first second, so it holds where midnight itself cannot be formed.
      return model::plus_seconds(day_start_of(end), kDaySeconds);
    default:
      return model::plus_months(model::month_start(end), 1);
  }
}

// The spot kind of a record.
SpotKind kind_of(const Raw& raw, bool fresh) {
  const Step& step = *raw.step;
  if (step.checkpoint) {
    return spot::Checkpoint{step.id, step.checkpoint->name, step.at, step.merged.has_value(),
                            raw.current};
  }
  if (raw.current) return spot::Current{step.at, raw.real ? !fresh : true};
  return spot::Step{step.at};
}

// The earliest time counts the steps that are not left out, placed or not; the latest counts
// every step, so a map keeps its width when steps are left out.
struct Span {
  std::optional<DateTime> earliest;
  std::optional<DateTime> latest;
};

// Appends the chain's records to `out`, each with its x along `level` from the epoch (none in
// the overview) and whether it is one of the `linked` steps; `holders` gains the chain's
// `index` for each linked step no earlier chain holds.
void raws_of(const Chain& chain, const Source& source, bool current_path,
             const absl::flat_hash_set<StepId>& left_out, const paths::FewSteps& linked,
             Level level, std::size_t index, absl::flat_hash_map<StepId, std::size_t>& holders,
             Span& span, std::vector<Raw>& out) {
  const bool timed = level != Level::Overview;
  const Step* current_step = current_path && source.current ? &*source.current : nullptr;
  const bool trimming = !left_out.empty();
  for (const Step* step : chain.steps) {
    const bool is_linked = !linked.empty() && linked.contains(step->id);
    if (is_linked) holders.try_emplace(step->id, index);
    if (!span.latest || step->at > *span.latest) span.latest = step->at;
    if (trimming && left_out.contains(step->id)) continue;
    if (!span.earliest || step->at < *span.earliest) span.earliest = step->at;
    const bool current = current_step != nullptr && current_step->id == step->id;
    if (is_load(*step) && !step->checkpoint && !current) continue;
    out.push_back(Raw{step, timed ? model::x_of(level, step->at) : 0, current, true, is_linked});
  }
  // An empty current path stands at the current step: a placeholder shows it.
  if (chain.steps.empty() && current_path && source.current) {
    out.push_back(
        Raw{&*source.current, timed ? model::x_of(level, source.current->at) : 0, true, false});
  }
}

// Where a fork or merge step was placed: its x in level units and its place.
struct Linked {
  double x = 0;
  PlaceIndex place;
};

float clamped(double x, double lo, double hi) {
  return static_cast<float>(std::max(lo, std::min(x, hi)));
}

// Track lists of earlier maps, kept per thread. A list that no map shares any more is
// refilled in place, its places' storage and all, rather than allocated anew: a map of a long
// history holds megabytes of places, and freeing and faulting them in again each frame costs
// more than filling them. Two lists let a caller keep the last map while the next is made.
std::shared_ptr<std::vector<Places>> track_list() {
  thread_local std::array<std::shared_ptr<std::vector<Places>>, 2> kept;
  for (auto& list : kept) {
    if (list && list.use_count() == 1) return list;
  }
  for (auto& list : kept) {
    if (!list) {
      list = std::make_shared<std::vector<Places>>();
      return list;
    }
  }
  return std::make_shared<std::vector<Places>>();
}

}  // namespace

Map lay_out(const Source& source, Level level, DateTime now, const View& view,
            std::optional<PlaceIndex> marker) {
  std::vector<Chain> chains = paths::chains(source);
  if (chains.empty()) return Map{};
  const bool overview = level == Level::Overview;
  const double width = view.width;
  const double height = view.height;

  // Vertical frame.
  Map map;
  const double top = overview ? 0 : 36;
  const double bottom = height < 220 ? 60 : 130;
  const double n = static_cast<double>(chains.size());
  const double spacing = std::clamp((height - top - bottom) / std::max(n - 1, 1.0), 36.0, 72.0);
  map.top = static_cast<float>(top);
  map.spacing = static_cast<float>(spacing);
  {
    const Chain& first = chains.front();
    map.fresh = first.trunk && first.path == source.on && !first.steps.empty() &&
                is_load(*first.steps.front()) && !first.steps.front()->checkpoint &&
                source.current && source.current->id == first.steps.front()->id;
  }
  const double y0 = std::min(height - (height < 220 ? 30 : 84),
                             std::round((top + height + spacing * (n - 1)) / 2));

  const absl::flat_hash_set<StepId> left_out(source.trimmed.begin(), source.trimmed.end());
  Span span;
  paths::FewSteps linked;
  for (const Chain& chain : chains) {
    if (chain.forked_from) linked.insert(*chain.forked_from);
    if (chain.merged_into) linked.insert(*chain.merged_into);
  }
  thread_local Scratch scratch;
  std::vector<Raw>& all = scratch.raws;
  std::vector<std::size_t>& begins = scratch.begins;
  all.clear();
  begins.clear();
  {
    std::size_t total = 1;  // room for a placeholder
    for (const Chain& chain : chains) total += chain.steps.size();
    all.reserve(total);
  }
  absl::flat_hash_map<StepId, std::size_t> holders;
  for (std::size_t c = 0; c < chains.size(); ++c) {
    const Chain& chain = chains[c];
    begins.push_back(all.size());
    raws_of(chain, source, chain.path == source.on, left_out, linked, level, c, holders, span, all);
  }
  begins.push_back(all.size());
  const auto records = [&](std::size_t c) {
    return std::span<Raw>(all.data() + begins[c], begins[c + 1] - begins[c]);
  };
  const double origin_x =
      overview ? 0 : model::x_of(level, origin_of(level, span.earliest.value_or(now)));

  // Records and their x along the level, chain by chain; forks look up their parent's x. Only
  // fork and merge steps are ever looked up, so only they are kept in the table.
  absl::flat_hash_map<StepId, Linked> placed_steps;
  for (std::size_t c = 0; c < chains.size(); ++c) {
    const Chain& chain = chains[c];
    const std::span<Raw> recs = records(c);
    const auto fork =
        chain.forked_from ? placed_steps.find(*chain.forked_from) : placed_steps.end();
    if (overview) {
      const double base = fork != placed_steps.end() ? fork->second.x + 1 : 0;
      for (std::size_t i = 0; i < recs.size(); ++i) recs[i].x = base + static_cast<double>(i);
    } else {
      for (Raw& raw : recs) raw.x -= origin_x;
      if (fork != placed_steps.end() && !recs.empty() &&
          recs.front().x < fork->second.x + kForkGap) {
        const double shift = fork->second.x + kForkGap - recs.front().x;
        for (Raw& raw : recs) raw.x += shift;
      }
    }
    for (std::size_t i = 0; i < recs.size() && !linked.empty(); ++i) {
      if (recs[i].real && recs[i].linked) {
        placed_steps.insert_or_assign(recs[i].step->id, Linked{recs[i].x, PlaceIndex{c, i}});
      }
    }
  }

  // Rows, from the x of every fork step on the map.
  std::vector<std::optional<double>> fork_x(chains.size());
  for (std::size_t c = 0; c < chains.size(); ++c) {
    if (chains[c].forked_from) {
      if (auto it = placed_steps.find(*chains[c].forked_from); it != placed_steps.end()) {
        fork_x[c] = it->second.x;
      }
    }
  }
  std::vector<std::optional<std::size_t>> holder(chains.size());
  for (std::size_t c = 0; c < chains.size(); ++c) {
    if (!chains[c].forked_from) continue;
    if (auto it = holders.find(*chains[c].forked_from); it != holders.end()) {
      holder[c] = it->second;
    }
  }
  paths::rows(chains, fork_x, holder);

  // Horizontal frame.
  double offset = 0;
  double margin = 0;
  double scale_x = 1;
  double content = 0;
  if (overview) {
    double max_x = 0;
    for (const Raw& raw : all) max_x = std::max(max_x, raw.x);
    // fmax and fmin let a NaN ratio fall back to the bounds rather than spread.
    const double fit = max_x > 0 ? std::fmin(std::fmax((width - 128) / max_x, 4.0), 120.0) : 120.0;
    scale_x = static_cast<double>(view.zoom) * fit;
    content = max_x * scale_x;
    offset = 56;
    margin = 72;
    map.scale = static_cast<float>(scale_x);
  } else {
    const DateTime end = rounded_up(level, std::max(now, span.latest.value_or(now)));
    content = std::max(model::x_of(level, end) - origin_x, 1.0);
    offset = width / 2 + 56;
    margin = width / 2 + 72;
  }
  map.width = static_cast<float>(offset + content + margin);
  const double scroll = view.scroll;
  const auto screen = [&](double along) { return offset + scale_x * along - scroll; };
  const auto row_y = [&](unsigned row) { return y0 - spacing * static_cast<double>(row); };

  // Where the trunk line begins: the first trunk chain's first place.
  for (std::size_t c = 0; c < chains.size(); ++c) {
    if (!chains[c].trunk) continue;
    if (const std::span<Raw> recs = records(c); !recs.empty()) {
      const auto first = static_cast<float>(screen(recs.front().x));
      map.start =
          Point{first - (map.fresh ? 0.0F : 18.0F), static_cast<float>(row_y(chains[c].row))};
    }
    break;
  }

  // Tracks and lines in one pass over the records; a line keeps only the places near the
  // screen as spots.
  std::shared_ptr<std::vector<Places>> tracks = track_list();
  // Tracks beyond this map's are dropped; the rest are overwritten field by field below.
  if (tracks->size() > chains.size()) tracks->resize(chains.size());
  tracks->reserve(chains.size());
  map.lines.reserve(chains.size());
  std::optional<PlaceIndex> first_current;
  for (std::size_t c = 0; c < chains.size(); ++c) {
    const Chain& chain = chains[c];
    const std::span<Raw> recs = records(c);
    if (c == tracks->size()) tracks->emplace_back();
    Places& track = (*tracks)[c];
    track.path = chain.path;
    track.name = chain.name;
    track.trunk = chain.trunk;
    track.row = chain.row;
    track.y = static_cast<float>(row_y(chain.row));
    Line line;
    line.name = chain.name;
    line.row = chain.row;
    line.y = track.y;
    line.merged = chain.merged_into.has_value();
    line.trunk = chain.trunk;
    track.places.resize(recs.size());
    // Written so that a NaN x is kept, as it always was.
    const auto culled = [&](double x) { return x < -kCullMargin || x > width + kCullMargin; };
    line.spots.reserve(static_cast<std::size_t>(std::count_if(
        recs.begin(), recs.end(), [&](const Raw& raw) { return !culled(screen(raw.x)); })));
    for (std::size_t i = 0; i < recs.size(); ++i) {
      const Raw& raw = recs[i];
      const Step& step = *raw.step;
      const double x = screen(raw.x);
      Place& place = track.places[i];
      if (step.checkpoint) {
        if (place.checkpoint) {
          place.checkpoint->step = step.id;
          place.checkpoint->name = step.checkpoint->name;
        } else {
          place.checkpoint = model::CheckpointMark{step.id, step.checkpoint->name};
        }
      } else {
        place.checkpoint.reset();
      }
      place.step = step.id;
      place.version = step.version;
      place.at = step.at;
      place.x = static_cast<float>(x);
      place.real = raw.real;
      place.current = raw.current;
      if (raw.current && !first_current) first_current = PlaceIndex{c, i};
      if (culled(x)) {
        ++map.culled;
        continue;
      }
      line.spots.push_back(
          Spot{kind_of(raw, map.fresh), line.row, static_cast<float>(x), line.y, line.trunk});
    }
    track.x0 = track.places.empty() ? 0.0F : track.places.front().x;
    track.x1 = track.places.empty() ? 0.0F : track.places.back().x;
    track.fork.reset();
    if (chain.forked_from) {
      if (auto it = placed_steps.find(*chain.forked_from); it != placed_steps.end()) {
        track.fork = it->second.place;
      }
    }
    if (!recs.empty()) {
      double first = screen(recs.front().x);
      if (chain.trunk && map.start) first = std::min(first, static_cast<double>(map.start->x));
      line.x0 = clamped(first, 0, width);
      line.x1 = std::max(clamped(screen(recs.back().x), 0, width), line.x0);
    }
    if (!chain.trunk && !line.spots.empty() && chain.name) {
      const bool centred = line.merged;
      const float x = centred ? (line.x0 + line.x1) / 2 : line.spots.back().x + 12;
      line.label = PathName{*chain.name, x, line.y, centred};
    }
    map.lines.push_back(std::move(line));
  }

  // Marker: the requested place when it exists, else the current one.
  std::optional<PlaceIndex> at = marker;
  if (at && (at->track >= tracks->size() || at->place >= (*tracks)[at->track].places.size())) {
    at.reset();
  }
  if (!at) at = first_current;
  if (at) {
    const Places& track = (*tracks)[at->track];
    const Place& place = track.places[at->place];
    map.marker = Marker{at->track, at->place, place, place.x, track.y, track.trunk};
  }

  // Fork and merge joints.
  const auto joint = [&](float from_x, float from_y, float to_x, float to_y, bool merge) {
    const float dy = std::max(std::abs(to_y - from_y), 1.0F);
    const float radius = std::min({std::max(to_x - from_x, 1.0F), std::max(map.spacing, 1.0F), dy});
    map.joints.push_back(Joint{from_x, from_y, to_x, to_y, radius, dy - radius, merge, false});
  };
  const auto placed =
      [&](const std::optional<StepId>& step) -> std::optional<std::pair<float, float>> {
    if (!step) return std::nullopt;
    const auto it = placed_steps.find(*step);
    if (it == placed_steps.end()) return std::nullopt;
    return std::pair{static_cast<float>(screen(it->second.x)), map.lines[it->second.place.track].y};
  };
  for (const Line& line : map.lines) {
    const Chain& chain = chains[static_cast<std::size_t>(&line - map.lines.data())];
    if (auto fork = placed(chain.forked_from)) {
      joint(fork->first, fork->second, line.x0, line.y, false);
    }
    if (auto merge = placed(chain.merged_into)) {
      joint(line.x1, line.y, merge->first, merge->second, true);
    }
  }

  if (!left_out.empty()) {
    for (const Line& line : map.lines) {
      if (!line.trunk) continue;
      map.elision = Point{line.x0 - 30, line.y};
      break;
    }
  }

  if (!overview) {
    const labels::Frame frame{origin_x, offset, scroll, width};
    map.ticks = labels::ticks(level, frame);
    map.pinned = labels::pinned(level, frame, map.ticks);
    map.now_x = static_cast<float>(offset + (model::x_of(level, now) - origin_x) - scroll);
  }
  map.tracks = std::move(tracks);
  return map;
}

}  // namespace quenna_app::history_map::layout
