#include "kept/library_json.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

namespace kw::kept {

using nlohmann::json;

namespace {

// Field order of a record, which is also the order of the positional form.
enum Field { kVid, kSid, kName, kSize, kFile, kToken, kSent, kDoneAt, kAdded, kError, kFieldCount };
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "vid", "sid", "name", "size", "file", "token", "sent", "done_at", "added", "error"};
constexpr int kRequiredFields = 5;  // vid, sid, name, size, file

// Integers: non-negative, no fraction, no exponent (nlohmann parses those as floats, and a
// minus sign, even on zero, as a signed integer).
std::optional<std::uint64_t> as_u64(const json& v) {
  if (!v.is_number_unsigned()) return std::nullopt;
  return v.get<std::uint64_t>();
}

// Sets one field from its value; false when the value has the wrong type.
bool set_field(Kept& k, int field, const json& v) {
  switch (field) {
    case kVid:
    case kSid:
    case kName:
    case kFile:
    case kToken: {
      if (!v.is_string()) return false;
      std::string& target = field == kVid    ? k.vid
                            : field == kSid  ? k.sid
                            : field == kName ? k.name
                            : field == kFile ? k.file
                                             : k.token;
      target = v.get<std::string>();
      return true;
    }
    case kSize:
    case kSent:
    case kAdded: {
      auto n = as_u64(v);
      if (!n) return false;
      (field == kSize ? k.size : field == kSent ? k.sent : k.added) = *n;
      return true;
    }
    case kDoneAt: {
      if (v.is_null()) {
        k.done_at.reset();
        return true;
      }
      auto n = as_u64(v);
      if (!n) return false;
      k.done_at = *n;
      return true;
    }
    case kError:
      if (v.is_null()) {
        k.error.reset();
        return true;
      }
      if (!v.is_string()) return false;
      k.error = v.get<std::string>();
      return true;
  }
  return false;
}

}  // namespace

json prefs_to_json(const Prefs& prefs) {
  return json{
      {"auto", prefs.auto_upload}, {"keep_days", prefs.keep_days}, {"paused", prefs.paused}};
}

json kept_to_json(const Kept& k, const std::string& stored_token) {
  json o = json::object();
  o["added"] = k.added;
  o["done_at"] = k.done_at ? json(*k.done_at) : json(nullptr);
  o["error"] = k.error ? json(*k.error) : json(nullptr);
  o["file"] = k.file;
  o["name"] = k.name;
  o["sent"] = k.sent;
  o["sid"] = k.sid;
  o["size"] = k.size;
  o["token"] = stored_token;
  o["vid"] = k.vid;
  return o;
}

std::optional<Kept> kept_from_json(const json& value) {
  Kept k;
  if (value.is_object()) {
    std::array<bool, kFieldCount> seen{};
    for (int f = 0; f < kFieldCount; ++f) {
      auto it = value.find(kFieldNames[f]);
      if (it == value.end()) continue;
      if (!set_field(k, f, *it)) return std::nullopt;
      seen[f] = true;
    }
    for (int f = 0; f < kRequiredFields; ++f)
      if (!seen[f]) return std::nullopt;
    return k;
  }
  if (value.is_array()) {
    if (value.size() < kRequiredFields || value.size() > kFieldCount) return std::nullopt;
    for (std::size_t f = 0; f < value.size(); ++f)
      if (!set_field(k, static_cast<int>(f), value[f])) return std::nullopt;
    return k;
  }
  return std::nullopt;
}

std::optional<Prefs> prefs_from_json(const json& value) {
  const json *a = nullptr, *d = nullptr, *p = nullptr;
  if (value.is_object()) {
    auto find = [&](const char* key) -> const json* {
      auto it = value.find(key);
      return it == value.end() ? nullptr : &*it;
    };
    a = find("auto");
    d = find("keep_days");
    p = find("paused");
  } else if (value.is_array() && value.size() == 3) {
    a = &value[0];
    d = &value[1];
    p = &value[2];
  }
  if (!a || !d || !p || !a->is_boolean() || !p->is_boolean()) return std::nullopt;
  auto days = as_u64(*d);
  if (!days || *days > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  Prefs prefs;
  prefs.auto_upload = a->get<bool>();
  prefs.keep_days = static_cast<std::uint32_t>(*days);
  prefs.paused = p->get<bool>();
  return prefs;
}

std::string compact_text(const json& document) {
  // Texts in the library are valid UTF-8 (they come from JSON or are checked); replacing
  // anything else keeps a save from failing on one bad text.
  return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace kw::kept
