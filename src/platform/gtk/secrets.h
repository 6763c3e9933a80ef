// The data key's home in the desktop's Secret Service (GNOME Keyring, KWallet and others), kept
// as a binary secret under a schema named after the application identifier. The sealing itself
// and the key-file fallback live in linux/data_protection.h and linux/key_file.h.
#pragma once

#include <string>

#include "platform/linux/data_protection.h"

namespace kw::gtk_platform {

class SecretServiceKeyStore final : public linux_platform::KeyStore {
 public:
  explicit SecretServiceKeyStore(std::string identifier);
  Result<std::optional<linux_platform::Bytes>> load() override;
  Status store(const linux_platform::Bytes& key) override;
  std::string describe() const override { return "the Secret Service"; }

 private:
  std::string schema_name_;
};

}  // namespace kw::gtk_platform
