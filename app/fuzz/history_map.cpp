// Feeds any moment, any x and any frame through the history map's scales, calendar steps, tick
// grid, pinned heading and when-words. The input is read as: a level byte, a moment (8 bytes of
// seconds, 4 of nanoseconds), a second moment for "now", an x, and a frame (origin x, offset,
// scroll, width), each number little-endian; missing bytes read as zero.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "app/history_map/labels.hpp"
#include "app/history_map/model.hpp"
#include "zorl-common/die.hpp"

namespace {

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;

  template <typename T>
  T next() {
    unsigned char bytes[sizeof(T)] = {};
    for (std::size_t i = 0; i < sizeof(T) && at < size; ++i) bytes[i] = data[at++];
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }

  quenna::DateTime moment() {
    const auto seconds = next<std::int64_t>();
    return quenna::DateTime{seconds, next<std::uint32_t>() % 1'000'000'000u};
  }
};

void check_moment(const quenna::DateTime& t, const char* what) {
  if (t.nanos >= 1'000'000'000u) zorl_common::die(what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace model = quenna_app::history_map::model;
  namespace labels = quenna_app::history_map::labels;
  Reader in{data, size};
  // Any byte, not only the six levels: values past the overview act as Year.
  const auto level = static_cast<model::Level>(in.next<std::uint8_t>());
  const quenna::DateTime t = in.moment();
  const quenna::DateTime now = in.moment();
  const double x = in.next<double>();
  labels::Frame frame;
  frame.origin_x = in.next<double>();
  frame.offset = in.next<double>();
  frame.scroll = in.next<double>();
  frame.width = in.next<double>();

  const double tx = model::x_of(level, t);
  if (!std::isfinite(tx)) zorl_common::die("x_of gave a value that is not finite");
  check_moment(model::at_x(level, tx), "at_x of x_of gave a broken moment");
  check_moment(model::at_x(level, x), "at_x gave a broken moment");
  check_moment(model::hour_start(t), "hour_start gave a broken moment");
  check_moment(model::day_start(t), "day_start gave a broken moment");
  check_moment(model::month_start(t), "month_start gave a broken moment");
  check_moment(model::plus_months(t, in.next<std::int64_t>()), "plus_months broke a moment");
  check_moment(model::plus_nanos(t, in.next<std::int64_t>()), "plus_nanos broke a moment");
  if (model::month_start(t) > t || model::day_start(t) > t || model::hour_start(t) > t) {
    zorl_common::die("a period starts after its moment");
  }

  if (labels::when_words(t, now).empty()) zorl_common::die("when_words gave nothing");
  auto ticks = labels::ticks(level, frame);
  if (ticks.size() > static_cast<std::size_t>(labels::kMaxTickSteps)) {
    zorl_common::die("more ticks than the loop allows");
  }
  for (const auto& tick : ticks) {
    if (tick.label.empty() || tick.major != tick.heading.has_value()) {
      zorl_common::die("a tick without a label, or major without a heading");
    }
  }
  (void)labels::pinned(level, frame, ticks);
  return 0;
}
