#pragma once

// Hand-built pieces of a history map for the map's tests: UTC moments, places and tracks, and
// history trees (`Source`) made straight from steps and paths.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/history_map/model.hpp"
#include "core/checkpoint.hpp"
#include "core/datetime.hpp"
#include "core/history/tree.hpp"
#include "core/ulid.hpp"

namespace quenna_app::history_map::testing {

using quenna::DateTime;
using quenna::Ulid;

// A UTC moment from its calendar fields.
inline DateTime utc(int year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0,
                    unsigned second = 0, std::uint32_t nanos = 0) {
  return DateTime::from_civil(year, month, day, hour, minute, second, nanos);
}

// A step or path id; larger `n` orders later.
inline Ulid map_id(std::uint64_t n) { return Ulid{1, n}; }

// A place at screen x, optionally with a checkpoint (its name, possibly none).
inline model::Place place_at(std::uint64_t step, float x,
                             std::optional<std::optional<std::string>> checkpoint = std::nullopt,
                             DateTime at = {}) {
  model::Place out;
  out.step = map_id(step);
  out.x = x;
  out.at = at;
  if (checkpoint) out.checkpoint = model::CheckpointMark{out.step, *checkpoint};
  return out;
}

// A track of these places at height y and row; x0 and x1 follow from the places.
inline model::Places track_of(std::uint64_t path, float y, unsigned row,
                              std::vector<model::Place> places,
                              std::optional<model::PlaceIndex> fork = std::nullopt) {
  model::Places out;
  out.path = map_id(path);
  out.y = y;
  out.row = row;
  out.trunk = !fork;
  out.fork = fork;
  if (!places.empty()) {
    out.x0 = places.front().x;
    out.x1 = places.back().x;
  }
  out.places = std::move(places);
  return out;
}

// A step on a path with a parent and a time in seconds.
inline quenna::checkpoint::Step map_step(std::uint64_t id, std::optional<std::uint64_t> parent,
                                         std::uint64_t path, std::int64_t seconds = 0) {
  quenna::checkpoint::Step out;
  out.id = map_id(id);
  if (parent) out.parent = map_id(*parent);
  out.path = map_id(path);
  out.at = DateTime{seconds, 0};
  return out;
}

inline quenna::checkpoint::Path map_path(std::uint64_t id,
                                         std::optional<std::uint64_t> forked_from = std::nullopt) {
  quenna::checkpoint::Path out;
  out.id = map_id(id);
  if (forked_from) out.forked_from = map_id(*forked_from);
  return out;
}

// A history tree holding only what the map reads: paths, steps grouped by path in the given
// order, and the current path.
inline quenna::history::tree::Source source_of(std::vector<quenna::checkpoint::Path> paths,
                                               std::vector<quenna::checkpoint::Step> steps,
                                               std::uint64_t on) {
  quenna::history::tree::Source out;
  for (const auto& path : paths) out.steps_by_path[path.id];
  for (auto& step : steps) out.steps_by_path[step.path].push_back(std::move(step));
  out.paths = std::move(paths);
  out.on = map_id(on);
  return out;
}

// A test run with the process in a time zone fourteen hours east of UTC and, where the system
// has one, a non-English locale; the map's times and names must not follow either.
class ElsewhereTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* zone = std::getenv("TZ");
    if (zone != nullptr) saved_zone_ = zone;
    setenv("TZ", "XST-14", 1);
    tzset();
    saved_locale_ = std::setlocale(LC_ALL, nullptr);
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "es_ES.UTF-8", "C.UTF-8"}) {
      if (std::setlocale(LC_ALL, name) != nullptr) break;
    }
  }
  void TearDown() override {
    if (saved_zone_) {
      setenv("TZ", saved_zone_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    std::setlocale(LC_ALL, saved_locale_.c_str());
  }

 private:
  std::optional<std::string> saved_zone_;
  std::string saved_locale_;
};

}  // namespace quenna_app::history_map::testing
