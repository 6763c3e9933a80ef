// Standard Base64 (RFC 4648, with padding), as minisign files and the update manifest use it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Decodes padded standard Base64. Line breaks and blanks around and between groups are skipped;
// anything else that is not part of the alphabet gives nullopt.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace kw
