#include <libsecret/secret.h>

#include "platform/linux/GLibHandles.h"
#include "platform/linux/Linux.h"

namespace hub::platform::linux_ {
namespace {

constexpr const char* service = "com.quordsp.hub";
constexpr const char* account = "session";

SecretSchema makeSchema() {
  SecretSchema s{};
  s.name = service;
  s.flags = SECRET_SCHEMA_NONE;
  s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
  return s;
}

const SecretSchema* schema() {
  static const SecretSchema s = makeSchema();
  return &s;
}

struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

}  // namespace

// Every failure here (no Secret Service, a locked or refused collection) stays silent: a
// failed read means signed out, a failed write is lost.

std::optional<std::string> SecretKeychain::find() {
  GErrorSlot error;
  SecretValuePtr value(secret_password_lookup_binary_sync(schema(), nullptr, error.out(), "service", service,
                                                          "account", account, nullptr));
  if (!value) return std::nullopt;
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  if (!data || !g_utf8_validate_len(data, length, nullptr)) return std::nullopt;
  return std::string(data, length);
}

void SecretKeychain::remove() {
  GErrorSlot error;
  secret_password_clear_sync(schema(), nullptr, error.out(), "service", service, "account", account, nullptr);
}

void SecretKeychain::add(const std::string& token, const std::string& label) {
  // Binary storage keeps the exact bytes; the content type still marks them as text.
  SecretValuePtr value(secret_value_new(token.data(), static_cast<gssize>(token.size()), "text/plain"));
  GErrorSlot error;
  secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr,
                                    error.out(), "service", service, "account", account, nullptr);
}

}  // namespace hub::platform::linux_
