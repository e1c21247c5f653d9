// Credentials in the user's default keyring collection through the Secret Service (libsecret).
#include "platform/credentials.h"

#include <libsecret/secret.h>

#include <string>

namespace orvane::platform {

namespace {

struct GObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
struct HashTableUnref {
  void operator()(GHashTable* table) const noexcept { g_hash_table_unref(table); }
};
struct SecretValueUnref {
  // libsecret keeps secret values in its own non-swappable memory and zeroes it when freed.
  void operator()(SecretValue* value) const noexcept { secret_value_unref(value); }
};
struct ErrorFree {
  void operator()(GError* error) const noexcept { g_error_free(error); }
};

using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Items are matched by their attributes only, so an entry written by another tool for the same
// service and account (secret-tool) is the same credential.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.orvaneaudio.hub.Credential";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0].name = "service";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    s.attributes[1].name = "account";
    s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &schema;
}

// The address of one credential. Owns the attribute strings the table points into.
class Address {
 public:
  Address(std::string_view service, std::string_view account)
      : service_(service), account_(account), table_(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table_.get(), const_cast<char*>("service"), service_.data());
    g_hash_table_insert(table_.get(), const_cast<char*>("account"), account_.data());
  }
  Address(const Address&) = delete;
  Address& operator=(const Address&) = delete;

  // An embedded NUL would silently shorten the address.
  bool valid() const noexcept {
    return !service_.empty() && !account_.empty() && service_.find('\0') == std::string::npos &&
           account_.find('\0') == std::string::npos;
  }
  GHashTable* table() const noexcept { return table_.get(); }
  std::string label() const { return "Orvane Hub (" + account_ + ")"; }

 private:
  std::string service_;
  std::string account_;
  AttributesPtr table_;
};

// The answers about an item that is no longer there.
bool vanished(const GError* error) {
  return g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
}

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(ServicePtr service) : service_(std::move(service)) {}

  CredentialRead get(std::string_view service, std::string_view account, SecretBuffer& out) override {
    const Address address(service, account);
    if (!address.valid()) return CredentialRead::failed;
    GError* raw_error = nullptr;
    ValuePtr value(secret_service_lookup_sync(service_.get(), credential_schema(), address.table(), nullptr, &raw_error));
    const ErrorPtr error(raw_error);
    if (error) return CredentialRead::failed;
    if (!value) return CredentialRead::missing;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    out.assign({reinterpret_cast<const std::uint8_t*>(bytes), length});
    return CredentialRead::found;
  }

  bool set(std::string_view service, std::string_view account, std::span<const std::uint8_t> secret) override {
    const Address address(service, account);
    if (!address.valid()) return false;
    ValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(secret.data()), static_cast<gssize>(secret.size()),
                                    "text/plain"));
    GError* raw_error = nullptr;
    const gboolean stored =
        secret_service_store_sync(service_.get(), credential_schema(), address.table(), SECRET_COLLECTION_DEFAULT,
                                  address.label().c_str(), value.get(), nullptr, &raw_error);
    const ErrorPtr error(raw_error);
    return stored && !error;
  }

  // Not secret_service_clear: when one of its deletions fails (an item that another program
  // removed between its search and its deletion) it answers twice, a GLib critical. Each match is
  // deleted here instead, and one that is already gone counts as gone; locked ones are left, as
  // the clear leaves them.
  bool remove(std::string_view service, std::string_view account) override {
    const Address address(service, account);
    if (!address.valid()) return false;
    // A search fails as a whole when a match vanishes while it reads the matches: then again.
    GList* items = nullptr;
    for (int attempt = 0;; ++attempt) {
      GError* raw_error = nullptr;
      items = secret_service_search_sync(service_.get(), credential_schema(), address.table(), SECRET_SEARCH_ALL,
                                         nullptr, &raw_error);
      const ErrorPtr error(raw_error);
      if (!error) break;
      if (!vanished(error.get()) || attempt == 4) return false;
    }
    bool removed = true;
    for (GList* node = items; node != nullptr; node = node->next) {
      auto* item = SECRET_ITEM(node->data);
      if (secret_item_get_locked(item)) continue;
      GError* raw_error = nullptr;
      secret_item_delete_sync(item, nullptr, &raw_error);
      const ErrorPtr error(raw_error);
      if (error && !vanished(error.get())) removed = false;
    }
    g_list_free_full(items, g_object_unref);
    return removed;
  }

 private:
  ServicePtr service_;
};

}  // namespace

std::unique_ptr<CredentialStore> open_system_credential_store() {
  GError* raw_error = nullptr;
  ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw_error));
  const ErrorPtr error(raw_error);
  if (error || !service) return nullptr;
  return std::make_unique<SecretServiceStore>(std::move(service));
}

}  // namespace orvane::platform
