#include "kept/library_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/durable_file.h"
#include "core/json_document.h"
#include "core/private_dirs.h"
#include "core/regular_file.h"
#include "core/text.h"
#include "kept/library_json.h"
#include "kept/library_paths.h"
#include "kept/token_seal.h"

namespace kw::kept {

using nlohmann::json;

namespace {

// The largest library file read: thousands of records at a few hundred bytes each.
constexpr std::size_t kMaxLibraryBytes = 64 * 1024 * 1024;

struct ReadOutcome {
  enum class Kind { kRead, kMissing, kUnreadable };
  Kind kind = Kind::kMissing;
  std::string bytes;
};

ReadOutcome read_whole(const std::string& path) {
  ReadOutcome out;
  int code = 0;
  auto bytes = read_small_regular_file(path, kMaxLibraryBytes, &code);
  if (!bytes) {
    out.kind = code == ENOENT ? ReadOutcome::Kind::kMissing : ReadOutcome::Kind::kUnreadable;
    return out;
  }
  out.kind = ReadOutcome::Kind::kRead;
  out.bytes = std::move(*bytes);
  return out;
}

std::string replace_extension(const std::string& path, const std::string& ext) {
  return std::filesystem::path(path).replace_extension(ext).string();
}

// A free name beside the library file for a copy of it that must not be lost.
std::string aside_name(App& app, const std::string& path) {
  const std::string base =
      replace_extension(path, "") + ".unreadable-" + std::to_string(now_secs(app));
  std::string name = base + ".json";
  for (int i = 2; ::access(name.c_str(), F_OK) == 0; ++i)
    name = base + "-" + std::to_string(i) + ".json";
  return name;
}

void move_aside(App& app, const std::string& path) {
  if (::rename(path.c_str(), aside_name(app, path).c_str()) == 0) sync_folder_of(path);
}

// Whether a copy aside of the library file already holds exactly `bytes`.
bool already_aside(const std::string& path, const std::string& bytes) {
  const std::filesystem::path file(path);
  const std::string prefix = file.stem().string() + ".unreadable-";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(file.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(".json")) continue;
    std::error_code size_ec;
    if (std::filesystem::file_size(it->path(), size_ec) != bytes.size() || size_ec) continue;
    auto held = read_small_regular_file(it->path().string(), bytes.size());
    if (held && *held == bytes) return true;
  }
  return false;
}

// One copy per distinct content: a start that finds the same file again adds nothing.
void copy_aside(App& app, const std::string& path, const std::string& bytes) {
  if (already_aside(path, bytes)) return;
  const std::string aside = aside_name(app, path);
  (void)replace_file_durably(aside, aside + ".tmp", bytes);
}

}  // namespace

json library_document(App& app) {
  const std::vector<Kept> items = app.library.items.get();
  const Prefs prefs = app.library.prefs.get();
  json records = json::array();
  for (const Kept& k : items) records.push_back(kept_to_json(k, k.stored_token));
  return json{{"items", std::move(records)}, {"prefs", prefs_to_json(prefs)}};
}

void save_library(App& app) {
  std::lock_guard whole_save(app.library.save_mutex);
  const json document = library_document(app);
  const auto path = library_path(app);
  if (!path) return;
  (void)create_private_parent_dirs(*path);
  (void)replace_file_durably(*path, replace_extension(*path, ".tmp"), compact_text(document));
}

void load_library(App& app) {
  const auto path = library_path(app);
  if (!path) return;
  ReadOutcome file = read_whole(*path);
  if (file.kind == ReadOutcome::Kind::kMissing) return;
  if (file.kind == ReadOutcome::Kind::kUnreadable) {
    move_aside(app, *path);
    return;
  }
  const auto read = read_json_document(file.bytes);
  if (!read || !read->is_object()) {
    move_aside(app, *path);
    return;
  }

  const json& doc = *read;
  bool left_out = false;  // something of the file will not survive the next save
  std::vector<Kept> records;
  if (auto items = doc.find("items"); items != doc.end()) {
    if (items->is_array()) {
      for (const json& element : *items) {
        auto record = kept_from_json(element);
        if (!record) {
          left_out = true;
          continue;
        }
        // The token is kept as the file holds it; a protected one is opened afterwards, away
        // from the event loop (open_stored_tokens), as the keyring may first ask the user.
        record->stored_token = std::move(record->token);
        record->token.clear();
        if (!is_sealed_token(record->stored_token)) record->token = record->stored_token;
        records.push_back(std::move(*record));
      }
    } else if (!items->is_null()) {
      left_out = true;
    }
  }
  std::optional<Prefs> prefs;
  if (auto p = doc.find("prefs"); p != doc.end()) {
    prefs = prefs_from_json(*p);
    left_out = left_out || !prefs;
  }

  if (left_out) copy_aside(app, *path, file.bytes);
  app.library.items.set(std::move(records));
  if (prefs) app.library.prefs.set(*prefs);
}

}  // namespace kw::kept
