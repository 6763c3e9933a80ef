#include "kept/library_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/text.h"
#include "kept/durable_file.h"
#include "kept/library_json.h"
#include "kept/library_paths.h"
#include "kept/token_seal.h"

namespace kw::kept {

using nlohmann::json;

namespace {

struct ReadOutcome {
  enum class Kind { kRead, kMissing, kUnreadable };
  Kind kind = Kind::kMissing;
  std::string bytes;
};

ReadOutcome read_whole(const std::string& path) {
  ReadOutcome out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.kind = errno == ENOENT ? ReadOutcome::Kind::kMissing : ReadOutcome::Kind::kUnreadable;
    return out;
  }
  out.kind = ReadOutcome::Kind::kRead;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.kind = ReadOutcome::Kind::kUnreadable;
      break;
    }
    if (n == 0) break;
    out.bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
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

void copy_aside(App& app, const std::string& path, const std::string& bytes) {
  const std::string aside = aside_name(app, path);
  (void)replace_file_durably(aside, aside + ".tmp", bytes);
}

// The stored form of a plain token: the cached one, else freshly protected. Never the clear
// token: when the data protection fails the file gets an empty token for this save.
std::string stored_token(App& app, const std::string& plain) {
  if (plain.empty()) return plain;
  {
    auto cache = app.library.sealed_tokens.lock();
    auto it = cache->find(plain);
    if (it != cache->end()) return it->second;
  }
  auto sealed = seal_token(app.platform.desktop(), plain);
  if (!sealed) return std::string();
  {
    auto tokens = app.library.sealed_tokens.lock();
    tokens->emplace(plain, *sealed);
  }
  return *sealed;
}

}  // namespace

json library_document(App& app) {
  const std::vector<Kept> items = app.library.items.get();
  const Prefs prefs = app.library.prefs.get();
  json records = json::array();
  for (const Kept& k : items) records.push_back(kept_to_json(k, stored_token(app, k.token)));
  return json{{"items", std::move(records)}, {"prefs", prefs_to_json(prefs)}};
}

void save_library(App& app) {
  std::lock_guard whole_save(app.library.save_mutex);
  const json document = library_document(app);
  const auto path = library_path(app);
  if (!path) return;
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(*path).parent_path(), ignored);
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
  const json doc = json::parse(file.bytes, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) {
    move_aside(app, *path);
    return;
  }

  bool left_out = false;  // something of the file will not survive the next save
  bool plain_tokens = false;
  std::vector<Kept> records;
  if (auto items = doc.find("items"); items != doc.end()) {
    if (items->is_array()) {
      for (const json& element : *items) {
        auto record = kept_from_json(element);
        if (!record) {
          left_out = true;
          continue;
        }
        if (!is_sealed_token(record->token)) {
          plain_tokens = plain_tokens || !record->token.empty();
        } else if (auto plain = unseal_token(app.platform.desktop(), record->token)) {
          {
            auto tokens = app.library.sealed_tokens.lock();
            tokens->emplace(*plain, record->token);
          }
          record->token = std::move(*plain);
        } else {
          // Taken to another user or computer: the video stays listed, and says why it cannot
          // upload; the file keeps the protected token in its copy aside.
          record->token.clear();
          record->error = kTokenUnreadableNote;
          left_out = true;
        }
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
  if (plain_tokens) save_library(app);
}

}  // namespace kw::kept
