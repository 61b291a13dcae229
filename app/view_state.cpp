#include "app/view_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "app/small_file.hpp"
#include "core/atomic_file.hpp"

namespace quenna_app::view_state {
namespace {

namespace fs = std::filesystem;
namespace json = quenna::json;

// A float written with the fewest digits that read back to the same float, as a double
// carrying those digits, so the JSON writer prints "0.1" rather than the float's binary
// expansion.
double shortest(float value) {
  std::string digits = fmt::format("{}", value);
  double out = value;
  std::from_chars(digits.data(), digits.data() + digits.size(), out);
  return out;
}

// A height read from the file as a float: a number outside the float's range is clamped to
// the largest float of its sign first (converting it unclamped is undefined).
float height_of(double number) {
  constexpr double kLargest = std::numeric_limits<float>::max();
  return static_cast<float>(std::clamp(number, -kLargest, kLargest));
}

// The record of one document's value. A value that is not an object, or whose
// "pane_height" is neither a number nor null, is kept whole as `unread`; the other keys of
// such an object still fill `rest`, so that a new height keeps them.
Record parse_record(const json::Value& value) {
  Record record;
  const json::Object* object = value.as_object();
  if (object == nullptr) {
    record.unread = value;
    return record;
  }
  bool readable = true;
  for (const json::Member& member : *object) {
    if (member.key != "pane_height") {
      record.rest.insert_or_assign(member.key, member.value);
      continue;
    }
    if (member.value.is_null()) {
      record.pane_height.reset();
    } else if (auto number = member.value.as_f64()) {
      record.pane_height = height_of(*number);
    } else {
      readable = false;
    }
  }
  if (!readable) {
    record.pane_height.reset();
    record.unread = value;
  }
  return record;
}

// Writes only over nothing or a regular file (a link counts as what it leads to): a file
// replaced through a link to a device would replace the device.
void write_file(const fs::path& path, const Records& records) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (fs::exists(status) && !fs::is_regular_file(status)) return;
  error.clear();
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), error);
  if (error) return;
  // A failed write loses only the newest height on disk; the records in memory keep it.
  (void)quenna::write_atomically(path, write(records));
}

}  // namespace

Records parse(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return {};
  const json::Object* object = value->as_object();
  if (object == nullptr) return {};
  Records records;
  for (const json::Member& member : *object) {
    records.insert_or_assign(member.key, parse_record(member.value));
  }
  return records;
}

std::string write(const Records& records) {
  std::string out;
  json::Writer writer(out, json::Layout::Pretty);
  writer.begin_object();
  for (const auto& [identity, record] : records) {
    writer.key(identity);
    if (record.unread) {
      writer.value(*record.unread);
      continue;
    }
    writer.begin_object();
    if (record.pane_height) {
      writer.key("pane_height");
      if (std::isfinite(*record.pane_height)) {
        writer.number(shortest(*record.pane_height));
      } else {
        writer.null();
      }
    }
    for (const auto& [key, value] : record.rest) {
      writer.key(key);
      writer.value(value);
    }
    writer.end_object();
  }
  writer.end_object();
  return out;
}

void create(ui::App& app, const std::optional<fs::path>& data_folder) {
  if (!data_folder) return;
  Store store;
  store.path = *data_folder / kFileName;
  // Only a regular file is read, never blocking and never past the cap; anything else
  // gives no records, like an unreadable file.
  small_file::Contents read = small_file::read(*store.path);
  if (read.kind == small_file::Contents::Kind::Text) store.records = parse(read.bytes);
  app.set_global(std::move(store));
}

Record read(ui::App& app, std::string_view identity) {
  const Store* store = app.try_global<Store>();
  if (store == nullptr) return {};
  auto found = store->records.find(std::string(identity));
  if (found == store->records.end()) return Record{};
  return Record{found->second.pane_height, found->second.rest};
}

std::optional<float> history_height(std::span<const float> panel_sizes) {
  if (panel_sizes.size() < 2) return std::nullopt;
  return panel_sizes[1];
}

void record_pane_height(ui::App& app, std::string_view identity, float height) {
  Record record = read(app, identity);
  record.pane_height = height;
  Store* store = app.try_global<Store>();
  if (store == nullptr) return;
  auto found = store->records.find(std::string(identity));
  if (found != store->records.end() && found->second == record) return;
  app.update_global<Store>([&](Store& held, ui::App&) {
    held.records.insert_or_assign(std::string(identity), std::move(record));
    if (held.path) write_file(*held.path, held.records);
  });
}

}  // namespace quenna_app::view_state
