// A document from outside nests as deep as its size allows, far deeper than a fuzzed input of a
// few kilobytes can: each document target also reads its input with the first "[]" in it grown
// into arrays nested 150,000 deep, and with its first "[" repeated as often and never closed.
// Reading that much text is slow, so only every fourth input (by its length) is grown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kw::fuzz {

inline constexpr std::size_t kDeepLevels = 150000;

inline std::vector<std::string> deepened(std::string_view in) {
  std::vector<std::string> out;
  if (in.size() % 4 != 0) return out;
  if (const auto at = in.find("[]"); at != std::string_view::npos)
    out.push_back(std::string(in.substr(0, at)) + std::string(kDeepLevels, '[') +
                  std::string(kDeepLevels, ']') + std::string(in.substr(at + 2)));
  if (const auto at = in.find('['); at != std::string_view::npos)
    out.push_back(std::string(in.substr(0, at)) + std::string(kDeepLevels, '[') +
                  std::string(in.substr(at + 1)));
  return out;
}

// Runs `check` on the input as it is, then on each of its deep forms.
template <class Check>
int check_as_is_and_deep(const std::uint8_t* data, std::size_t size, const Check& check) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  check(text);
  for (const std::string& deep : deepened(text)) check(deep);
  return 0;
}

}  // namespace kw::fuzz
