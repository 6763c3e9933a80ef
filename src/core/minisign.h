// Minisign public keys and signatures, verified with libsodium (Ed25519, BLAKE2b-512).
//
// A signature file has four lines: "untrusted comment: …", the Base64 of the algorithm tag ("Ed"
// for the legacy signature of the data itself, "ED" for the signature of its BLAKE2b-512 hash),
// the 8-byte key id and the 64-byte signature, then "trusted comment: …", then the Base64 of the
// global signature over the signature and the trusted comment's text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kw::minisign {

inline constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr const char* kUnexpectedAlgorithm = "Unexpected signature algorithm";
inline constexpr const char* kDifferentKey =
    "The signature was created with a different key than the one provided";
inline constexpr const char* kVerificationFailed = "The signature verification failed";

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the data's BLAKE2b-512 hash
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// A public-key file (an untrusted comment line, then the key line), or the key line alone.
Result<PublicKey> parse_public_key(std::string_view text);

// The four lines of a signature file; blank lines at its end and "\r" before line breaks are fine.
Result<Signature> parse_signature(std::string_view text);

// Both the signature of `data` and the global signature must hold under `key`.
Status verify(const PublicKey& key, const Signature& sig, const std::uint8_t* data,
              std::size_t size);

}  // namespace kw::minisign
