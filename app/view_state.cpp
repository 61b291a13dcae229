#include "app/view_state.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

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

std::optional<Record> parse_record(const json::Value& value) {
  const json::Object* object = value.as_object();
  if (object == nullptr) return std::nullopt;
  Record record;
  for (const json::Member& member : *object) {
    if (member.key != "pane_height") {
      record.rest.insert_or_assign(member.key, member.value);
      continue;
    }
    if (member.value.is_null()) {
      record.pane_height.reset();
    } else if (auto number = member.value.as_f64()) {
      record.pane_height = static_cast<float>(*number);
    } else {
      return std::nullopt;
    }
  }
  return record;
}

void write_file(const fs::path& path, const Records& records) {
  std::error_code error;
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
    auto record = parse_record(member.value);
    if (!record) return {};
    records.insert_or_assign(member.key, std::move(*record));
  }
  return records;
}

std::string write(const Records& records) {
  std::string out;
  json::Writer writer(out, json::Layout::Pretty);
  writer.begin_object();
  for (const auto& [identity, record] : records) {
    writer.key(identity);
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
  std::ifstream in(*store.path, std::ios::binary);
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    if (in.good() || in.eof()) store.records = parse(text.str());
  }
  app.set_global(std::move(store));
}

Record read(ui::App& app, std::string_view identity) {
  const Store* store = app.try_global<Store>();
  if (store == nullptr) return {};
  auto found = store->records.find(std::string(identity));
  return found == store->records.end() ? Record{} : found->second;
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
