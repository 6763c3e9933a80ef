// Semantic versions: a version read gives back its own text, reads again as the same version,
// and compares equal only to itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/semver.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto v = kw::parse_semver(text)) {
    KW_FUZZ_CHECK(v->text() == text);
    auto again = kw::parse_semver(v->text());
    KW_FUZZ_CHECK(again && *again == *v);
  }
  if (auto lenient = kw::parse_semver_lenient(text)) {
    auto again = kw::parse_semver(lenient->text());
    KW_FUZZ_CHECK(again && *again == *lenient);
    // Two halves of the input as two versions: the order is a strict one.
    const std::string a = text.substr(0, text.size() / 2), b = text.substr(text.size() / 2);
    auto va = kw::parse_semver_lenient(a), vb = kw::parse_semver_lenient(b);
    if (va && vb) {
      const auto ab = kw::compare_semver(*va, *vb), ba = kw::compare_semver(*vb, *va);
      KW_FUZZ_CHECK((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0));
      KW_FUZZ_CHECK((ab == 0) == (va->text() == vb->text()));
    }
  }
  return 0;
}
