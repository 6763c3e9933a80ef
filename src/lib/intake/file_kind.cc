#include "lib/intake/file_kind.h"

#include <array>
#include <string>

#include "core/text.h"

namespace kw::intake {
namespace {

constexpr std::array<std::string_view, 4> kDataExtensions = {"xrk", "xrz", "vbo", "csv"};
constexpr std::array<std::string_view, 5> kVideoExtensions = {"mp4", "mov", "m4v", "mkv", "avi"};

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

std::optional<std::string_view> name_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::optional<FileKind> kind_of_file_name(std::string_view name) {
  const auto ext = name_extension(name);
  if (!ext || ext->empty()) return std::nullopt;
  // Most names are ASCII; full lower-casing is only needed beyond it (a Kelvin sign lower-cases
  // to "k", so "XR\u212A" is a data file too).
  std::string lower;
  if (is_ascii(*ext)) {
    lower = ascii_lower(*ext);
  } else {
    if (!is_valid_utf8(*ext)) return std::nullopt;
    lower = unicode_lower(*ext);
  }
  for (auto e : kDataExtensions)
    if (lower == e) return FileKind::kData;
  for (auto e : kVideoExtensions)
    if (lower == e) return FileKind::kVideo;
  return std::nullopt;
}

const char* kind_text(FileKind kind) {
  return kind == FileKind::kData ? "data" : "video";
}

}  // namespace kw::intake
