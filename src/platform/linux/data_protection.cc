/*
 * Encrypts data with a key held in the Secret Service or, when that fails, in a key file. Each
 * sealed block names the store its key came from, so unprotect goes straight to that store
 * whichever one protect would choose now. Keys are fetched on first use and cached per store under
 * a mutex. Only protect may create a key.
 */
#include "platform/linux/data_protection.h"

#include <sodium.h>

#include <cstdlib>

namespace kw::linux_platform {
namespace {

constexpr std::uint8_t kVersion = 1;
// A sealed block is the version byte, the place byte, the nonce, then the authentication tag and
// the encrypted data. With libsodium's 24-byte nonce and 16-byte tag, 100 plain bytes make 2 + 24
// + 16 + 100 = 142.
constexpr std::size_t kHeader = 2 + crypto_secretbox_NONCEBYTES;
const char kUnreadable[] = "The protected data cannot be read on this account";

}  // namespace

Bytes seal_bytes(const Bytes& key, std::uint8_t place, const Bytes& plain) {
  Bytes out(kHeader + crypto_secretbox_MACBYTES + plain.size());
  out[0] = kVersion;
  out[1] = place;
  // A fresh random nonce for each block, since one must not repeat under the same key.
  randombytes_buf(out.data() + 2, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(out.data() + kHeader, plain.data(), plain.size(), out.data() + 2,
                        key.data());
  return out;
}

Result<Bytes> open_sealed(const Bytes& key, const Bytes& sealed) {
  // The size check comes first so that the subtraction below cannot wrap around.
  if (sealed.size() < kHeader + crypto_secretbox_MACBYTES || sealed[0] != kVersion)
    return make_error("Not protected data");
  Bytes plain(sealed.size() - kHeader - crypto_secretbox_MACBYTES);
  if (crypto_secretbox_open_easy(plain.data(), sealed.data() + kHeader, sealed.size() - kHeader,
                                 sealed.data() + 2, key.data()) != 0)
    return make_error(kUnreadable);
  return plain;
}

DataProtector::DataProtector(std::unique_ptr<KeyStore> secret_service,
                             std::unique_ptr<KeyStore> key_file,
                             std::function<void(const std::string&)> report)
    : secret_service_(std::move(secret_service)),
      key_file_(std::move(key_file)),
      report_(std::move(report)) {
  // Must run before the other libsodium calls in this class.
  if (sodium_init() < 0) std::abort();  // no usable random source: nothing can be protected
}

KeyStore* DataProtector::store_for(Place place) {
  return place == Place::kSecretService ? secret_service_.get() : key_file_.get();
}

Result<Bytes> DataProtector::key_for(Place place, bool create) {
  // Held through load and store, so two threads cannot each create a key. Failures are not cached;
  // the next call asks the store again.
  std::lock_guard lock(key_mutex_);
  auto& cached = keys_[static_cast<int>(place) - 1];
  if (cached) return *cached;
  KeyStore* store = store_for(place);
  if (!store) return make_error("No key store");
  auto loaded = store->load();
  if (!loaded) return loaded.error();
  if (*loaded) {
    if ((*loaded)->size() != kDataKeySize) return make_error("The stored data key is damaged");
    cached = std::move(**loaded);
    return *cached;
  }
  // When opening data, a new key would be useless, as it could not decrypt what an older key
  // sealed.
  if (!create) return make_error(kUnreadable);
  Bytes key(kDataKeySize);
  randombytes_buf(key.data(), key.size());
  if (auto stored = store->store(key); !stored) {
    // Another start may have stored its key first; that one is the key from now on.
    auto again = store->load();
    if (!again || !*again || (*again)->size() != kDataKeySize) return stored.error();
    key = std::move(**again);
  }
  cached = key;
  return key;
}

Result<Bytes> DataProtector::protect(const Bytes& plain) {
  if (secret_service_) {
    auto key = key_for(Place::kSecretService, true);
    if (key) return seal_bytes(*key, static_cast<std::uint8_t>(Place::kSecretService), plain);
    // No Secret Service answers (none installed, no session bus, the keyring refused): the key
    // file below keeps the data protected from other users instead.
    bool tell = false;
    {
      // key_for has released the mutex by now. The flag limits the message to one per protector,
      // and report_ is called after the lock is dropped.
      std::lock_guard lock(key_mutex_);
      tell = !reported_;
      reported_ = true;
    }
    if (tell && report_ && key_file_)
      report_("The Secret Service is not available (" + key.error_text() +
              "); the data key is kept in " + key_file_->describe() + " instead");
  }
  auto key = key_for(Place::kKeyFile, true);
  if (!key) return key.error();
  return seal_bytes(*key, static_cast<std::uint8_t>(Place::kKeyFile), plain);
}

Result<Bytes> DataProtector::unprotect(const Bytes& sealed) {
  // The place byte is checked before the cast, because key_for uses it to index the key cache.
  if (sealed.size() < 2 || sealed[0] != kVersion ||
      (sealed[1] != static_cast<std::uint8_t>(Place::kSecretService) &&
       sealed[1] != static_cast<std::uint8_t>(Place::kKeyFile)))
    return make_error("Not protected data");
  auto key = key_for(static_cast<Place>(sealed[1]), false);
  if (!key) return key.error();
  return open_sealed(*key, sealed);
}

}  // namespace kw::linux_platform
