/*
 * Loads and stores one binary key in the desktop's Secret Service through blocking libsecret
 * calls. Both directions build the same schema from the identifier and use the same attribute
 * pair, so a lookup finds what an earlier store wrote. Failures come back as error results, while
 * a key that was never stored is a successful but empty result.
 */
#include "platform/gtk/secrets.h"

#include <libsecret/secret.h>

namespace kw::gtk_platform {
namespace {

const char kAttribute[] = "purpose";
const char kPurpose[] = "data-key";

// The schema borrows the characters of `name`, so that string must outlive it; both callers pass
// the schema_name_ member. The null attribute name ends the list.
SecretSchema make_schema(const std::string& name) {
  SecretSchema schema{};
  schema.name = name.c_str();
  schema.flags = SECRET_SCHEMA_NONE;
  schema.attributes[0] = {kAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}

// Consumes `error`: the message is copied before the free, and a null error gets a general text.
Error take_error(GError* error) {
  Error e{error ? error->message : "The Secret Service failed"};
  if (error) g_error_free(error);
  return e;
}

}  // namespace

SecretServiceKeyStore::SecretServiceKeyStore(std::string identifier)
    : schema_name_(std::move(identifier)) {}

Result<std::optional<linux_platform::Bytes>> SecretServiceKeyStore::load() {
  const SecretSchema schema = make_schema(schema_name_);
  GError* error = nullptr;
  SecretValue* value =
      secret_password_lookup_binary_sync(&schema, nullptr, &error, kAttribute, kPurpose, nullptr);
  if (error) {
    if (value) secret_value_unref(value);
    return take_error(error);
  }
  // No value and no error means nothing is stored yet, which DataProtector::key_for treats
  // differently from a failure.
  if (!value) return std::optional<linux_platform::Bytes>();
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  // Copied out before the unref, because `data` points into `value`.
  linux_platform::Bytes key(reinterpret_cast<const std::uint8_t*>(data),
                            reinterpret_cast<const std::uint8_t*>(data) + length);
  secret_value_unref(value);
  return std::optional<linux_platform::Bytes>(std::move(key));
}

Status SecretServiceKeyStore::store(const linux_platform::Bytes& key) {
  const SecretSchema schema = make_schema(schema_name_);
  SecretValue* value =
      secret_value_new(reinterpret_cast<const gchar*>(key.data()), static_cast<gssize>(key.size()),
                       "application/octet-stream");
  GError* error = nullptr;
  const gboolean stored =
      secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "KestrelWing data key",
                                        value, nullptr, &error, kAttribute, kPurpose, nullptr);
  secret_value_unref(value);
  if (!stored) return take_error(error);
  return {};
}

}  // namespace kw::gtk_platform
