// A streaming SHA-256 digest.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kw::intake {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  // 64 lower-case hexadecimal digits; the digest is finished afterwards.
  std::string hex();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

}  // namespace kw::intake
