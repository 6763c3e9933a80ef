// Per-user data protection: bytes sealed with XSalsa20-Poly1305 (libsodium's secretbox) under a
// random 32-byte key that only this user can reach. The key normally lives in the desktop's
// Secret Service (gtk/secrets.h provides that store); where no Secret Service answers, it lives
// in a key file readable by this user alone (key_file.h). The sealed bytes say which store holds
// their key, so data sealed under the key file still opens once a Secret Service shows up.
//
// Sealed form: version byte 1, key-store byte (1 Secret Service, 2 key file), 24-byte nonce, then
// the secretbox ciphertext (16-byte tag and the encrypted bytes).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/platform.h"

namespace kw::linux_platform {

using Bytes = platform::Bytes;

inline constexpr std::size_t kDataKeySize = 32;

// Somewhere a data key is kept.
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // The stored key; nullopt when none is stored yet; an error when the store cannot be reached
  // or holds something that is not a key.
  virtual Result<std::optional<Bytes>> load() = 0;
  // Stores a fresh key; only called after load() found none.
  virtual Status store(const Bytes& key) = 0;
  // Where the key is kept, for the one message that says the fallback is in use.
  virtual std::string describe() const = 0;
};

class DataProtector {
 public:
  enum class Place : std::uint8_t { kSecretService = 1, kKeyFile = 2 };

  // `secret_service` may be null (no desktop store at all); `key_file` is the fallback. `report`
  // is told once, in words, when data is sealed under the key file because the Secret Service
  // failed; it never receives key material.
  DataProtector(std::unique_ptr<KeyStore> secret_service, std::unique_ptr<KeyStore> key_file,
                std::function<void(const std::string&)> report = {});

  Result<Bytes> protect(const Bytes& plain);
  Result<Bytes> unprotect(const Bytes& sealed);

 private:
  KeyStore* store_for(Place place);
  // The key of `place`, created and stored first when `create` and none exists yet.
  Result<Bytes> key_for(Place place, bool create);

  std::unique_ptr<KeyStore> secret_service_, key_file_;
  std::function<void(const std::string&)> report_;
  // Held across the store's exchange on purpose: two first uses at once must not each create
  // and store a different key.
  std::mutex key_mutex_;
  std::optional<Bytes> keys_[2];
  bool reported_ = false;
};

// secretbox under `key` with a random nonce, in the sealed form above.
Bytes seal_bytes(const Bytes& key, std::uint8_t place, const Bytes& plain);
// The plain bytes, or an error when `sealed` is not in the sealed form or fails its tag.
Result<Bytes> open_sealed(const Bytes& key, const Bytes& sealed);

}  // namespace kw::linux_platform
