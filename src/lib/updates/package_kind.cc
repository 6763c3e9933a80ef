/*
 * Tells the kind of an update package by comparing its leading bytes with known signatures, one
 * kind after another. The signatures differ in their first bytes, so at most one kind can match.
 * Content that matches none, an empty buffer included, gives nullopt.
 */
#include "lib/updates/package_kind.h"

#include <algorithm>
#include <array>

namespace kw::updates {

namespace {

template <std::size_t N>
bool begins_with(const std::vector<std::uint8_t>& bytes, const std::array<std::uint8_t, N>& magic) {
  // The size test comes first, so that std::equal does not read past the end of a shorter buffer.
  return bytes.size() >= N && std::equal(magic.begin(), magic.end(), bytes.begin());
}

}  // namespace

std::optional<PackageKind> package_kind(const std::vector<std::uint8_t>& bytes) {
  static constexpr std::array<std::uint8_t, 2> kMz = {'M', 'Z'};
  static constexpr std::array<std::uint8_t, 8> kCompoundFile = {0xD0, 0xCF, 0x11, 0xE0,
                                                                0xA1, 0xB1, 0x1A, 0xE1};
  // A local file header, the end record of an empty archive, or a spanned archive's marker.
  static constexpr std::array<std::array<std::uint8_t, 4>, 3> kZip = {
      {{'P', 'K', 0x03, 0x04}, {'P', 'K', 0x05, 0x06}, {'P', 'K', 0x07, 0x08}}};
  if (begins_with(bytes, kMz)) return PackageKind::kExe;
  if (begins_with(bytes, kCompoundFile)) return PackageKind::kMsi;
  for (const auto& magic : kZip)
    if (begins_with(bytes, magic)) return PackageKind::kZip;
  return std::nullopt;
}

}  // namespace kw::updates
