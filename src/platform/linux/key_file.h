// The fallback home of the data key when no Secret Service answers: a file of 32 random bytes
// in the configuration folder, created with mode 0600 so that only this user can read it. This
// keeps the data from other users of the machine, but not from a program running as this user.
#pragma once

#include <string>

#include "platform/linux/data_protection.h"

namespace kw::linux_platform {

class KeyFileStore final : public KeyStore {
 public:
  explicit KeyFileStore(std::string path);  // empty: no configuration folder, no key file
  Result<std::optional<Bytes>> load() override;
  Status store(const Bytes& key) override;  // never replaces a key file that exists
  std::string describe() const override { return path_; }

 private:
  std::string path_;
};

}  // namespace kw::linux_platform
