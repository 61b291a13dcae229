/*
 * Reads, writes and creates the small JSON record that gives an installation its id. load() passes
 * the file's text to read(); if either step yields nothing, it makes a record with a new id and
 * saves it over the old one. A record carries its own path, so save() needs no argument.
 */
#include "app/updates/record.hpp"

#include <system_error>
#include <vector>

#include "app/small_file.hpp"
#include "core/atomic_file.hpp"

namespace quenna_app::updates::record {

using Json = nlohmann::ordered_json;

std::optional<Record> read(std::string_view text) {
  int install_ids = 0;
  int last_checks = 0;
  // The parsed object holds one value per key, so a repeated key shows only during parsing. Depth
  // 1 means the outermost object's keys; an "install_id" nested deeper is not counted.
  Json::parser_callback_t count_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth == 1 && event == Json::parse_event_t::key && parsed.is_string()) {
      const std::string& key = parsed.get_ref<const std::string&>();
      if (key == "install_id") ++install_ids;
      if (key == "last_check") ++last_checks;
    }
    return true;
  };
  Json parsed;
  try {
    parsed = Json::parse(text, count_keys);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  // The count also proves that the key exists, so the lookup below cannot insert one.
  if (!parsed.is_object() || install_ids != 1 || last_checks > 1) return std::nullopt;
  Record record;
  const Json& id = parsed["install_id"];
  if (!id.is_string()) return std::nullopt;
  std::optional<uuid::Uuid> install_id = uuid::parse(id.get<std::string>());
  if (!install_id) return std::nullopt;
  record.install_id = *install_id;
  if (auto last = parsed.find("last_check"); last != parsed.end()) {
    // A null counts as no date, and text() then leaves the key out.
    if (last->is_string()) {
      record.last_check = last->get<std::string>();
    } else if (!last->is_null()) {
      return std::nullopt;
    }
  }
  for (auto& [key, value] : parsed.items()) {
    if (key != "install_id" && key != "last_check") record.others[key] = value;
  }
  return record;
}

std::string Record::text() const {
  Json file = Json::object();
  file["install_id"] = install_id.text();
  if (last_check) file["last_check"] = *last_check;
  // read() keeps the two known keys out of `others`, so this does not overwrite them.
  for (const auto& [key, value] : others.items()) file[key] = value;
  return file.dump(2);
}

void Record::save() const {
  if (!path) return;
  std::error_code ignored;
  std::filesystem::create_directories(path->parent_path(), ignored);
  (void)quenna::write_atomically(*path, text());
}

Record load(const std::optional<std::filesystem::path>& path) {
  if (path) {
    small_file::Contents contents = small_file::read(*path);
    if (contents.kind == small_file::Contents::Kind::Text) {
      if (std::optional<Record> record = read(contents.bytes)) {
        record->path = path;
        return std::move(*record);
      }
    }
  }
  Record fresh;
  fresh.path = path;
  fresh.install_id = uuid::random_v4();
  fresh.save();
  return fresh;
}

}  // namespace quenna_app::updates::record
