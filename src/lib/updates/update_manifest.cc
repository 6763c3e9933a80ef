/*
 * Turns the text of an update manifest into typed fields, then picks one package address and
 * signature from them. read_update_manifest stops at the first fault and leaves `url` and
 * `signature` optional, because only choose_package knows whether they are needed. Nothing here
 * touches the network or checks a signature.
 */
#include "lib/updates/update_manifest.h"

#include "core/json_document.h"
#include "core/rfc3339.h"

namespace kw::updates {

namespace {

using nlohmann::json;

// The library calls every kind of number "number"; the article is added so that the error reads as
// a sentence.
const char* type_text(const json& v) {
  if (v.is_number()) return "a number";
  return v.type_name();  // "null", "boolean", "string", "array", "object"
}

// A member that is absent or null is none; anything but a string is a fault.
Result<std::optional<std::string>> optional_string(const json& object, const char* key,
                                                   const std::string& where) {
  // There are three outcomes: an error, an empty optional, or the text. An empty string counts as
  // present. For `version` set to 5 the error reads "invalid type: a number, expected a string for
  // `version`"; `where` adds the platform entry, if any.
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string())
    return Error{"invalid type: " + std::string(type_text(*it)) + ", expected a string for `" +
                 key + "`" + where};
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

Result<UpdateManifest> read_update_manifest(std::string_view body) {
  auto read = read_json_document(body);
  if (!read) return read.error();
  json& doc = *read;
  if (!doc.is_object())
    return Error{"invalid type: " + std::string(type_text(doc)) + ", expected an object"};

  UpdateManifest m;
  auto version = optional_string(doc, "version", "");
  if (!version) return version.error();
  // "name" is looked at only when "version" is absent or null; a "version" of the wrong type has
  // already failed above.
  if (!*version) {
    version = optional_string(doc, "name", "");
    if (!version) return version.error();
  }
  if (!*version) return Error{"missing field `version`"};
  auto parsed = parse_semver_lenient(**version);
  if (!parsed) return parsed.error();
  m.version = std::move(*parsed);

  auto notes = optional_string(doc, "notes", "");
  if (!notes) return notes.error();
  m.notes = std::move(*notes);

  // The date is checked but not kept: a malformed one rejects the whole manifest.
  auto pub_date = optional_string(doc, "pub_date", "");
  if (!pub_date) return pub_date.error();
  if (*pub_date)
    if (auto s = check_rfc3339(**pub_date); !s) return s.error();

  // Null counts as absent, but an empty object is kept and so rules out the top-level "url" and
  // "signature" in choose_package.
  if (const auto it = doc.find("platforms"); it != doc.end() && !it->is_null()) {
    if (!it->is_object())
      return Error{"invalid type: " + std::string(type_text(*it)) +
                   ", expected an object for `platforms`"};
    m.platforms = std::move(*it);
  }
  auto url = optional_string(doc, "url", "");
  if (!url) return url.error();
  m.url = std::move(*url);
  auto signature = optional_string(doc, "signature", "");
  if (!signature) return signature.error();
  m.signature = std::move(*signature);
  return m;
}

Result<PackageRef> choose_package(const UpdateManifest& m) {
  if (!m.platforms) {
    if (!m.url) return Error{"the `url` field was not set on the updater response"};
    if (!m.signature) return Error{"the `signature` field was not set on the updater response"};
    return PackageRef{*m.url, *m.signature};
  }
  for (const char* key : kPlatformKeys) {
    const auto it = m.platforms->find(key);
    // The first key present decides. If its entry is faulty, the result is an error, and the next
    // key is not tried.
    if (it == m.platforms->end()) continue;
    const std::string where = std::string(" in the platform entry `") + key + "`";
    if (!it->is_object())
      return Error{"invalid type: " + std::string(type_text(*it)) + ", expected an object" + where};
    auto url = optional_string(*it, "url", where);
    if (!url) return url.error();
    if (!*url) return Error{"missing field `url`" + where};
    auto signature = optional_string(*it, "signature", where);
    if (!signature) return signature.error();
    if (!*signature) return Error{"missing field `signature`" + where};
    // The first star opens the Result, the second the optional inside it; both were checked above.
    return PackageRef{**url, **signature};
  }
  std::string keys;
  for (const char* key : kPlatformKeys)
    keys += std::string(keys.empty() ? "" : ", ") + "`" + key + "`";
  return Error{"None of the fallback platforms " + keys +
               " were found in the response `platforms` object"};
}

}  // namespace kw::updates
