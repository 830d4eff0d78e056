#include "ui/secret_store.h"

#include <chrono>
#include <condition_variable>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <mutex>
#include <thread>

namespace ui {
namespace {

// The well-known bus name of the Secret Service API.
constexpr const char* kServiceName = "org.freedesktop.secrets";

// A GCancellable that a thread of its own cancels once Ms have passed, unless the call it bounds
// has returned first.
class TDeadline {
public:
  explicit TDeadline(int Ms)
      : FEnd(std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms)),
        FCancellable(g_cancellable_new()), FWatch([this] {
          std::unique_lock lock(FMutex);
          if (!FWake.wait_until(lock, FEnd, [this] { return FFinished; }))
            g_cancellable_cancel(FCancellable);
        }) {}
  ~TDeadline() {
    {
      std::lock_guard lock(FMutex);
      FFinished = true;
    }
    FWake.notify_all();
    FWatch.join();
    g_object_unref(FCancellable);
  }
  TDeadline(const TDeadline&) = delete;
  TDeadline& operator=(const TDeadline&) = delete;

  GCancellable* Cancellable() const { return FCancellable; }
  // What is left, for the D-Bus calls that take a time-out of their own (at least 1 ms: 0 would
  // mean the bus's default of 25 s).
  int LeftMs() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        FEnd - std::chrono::steady_clock::now());
    return left.count() > 1 ? static_cast<int>(left.count()) : 1;
  }

private:
  std::chrono::steady_clock::time_point FEnd;
  GCancellable* FCancellable;
  std::mutex FMutex;
  std::condition_variable FWake;
  bool FFinished = false;
  std::thread FWatch; // last: it uses the members above
};

// A call of the bus daemon itself (org.freedesktop.DBus) that answers with one boolean or one
// string array; false when it fails.
bool AskBus(GDBusConnection* Bus, const char* Method, GVariant* Parameters,
            const GVariantType* Reply, const TDeadline& Deadline, GVariant** Answer) {
  *Answer = g_dbus_connection_call_sync(Bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus", Method, Parameters, Reply,
                                        G_DBUS_CALL_FLAGS_NONE, Deadline.LeftMs(),
                                        Deadline.Cancellable(), nullptr);
  return *Answer != nullptr;
}

// Whether the Secret Service is on the session bus, or the bus would start it (D-Bus
// activation, as desktops without a keyring at login do). Looked at first, so that a session
// without one costs two quick questions to the bus instead of a wait for libsecret's calls.
bool ServiceOnBus(const TDeadline& Deadline) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, Deadline.Cancellable(), nullptr);
  if (bus == nullptr) return false;
  // The program outlives the session bus: a bus that goes away leaves it without a Secret
  // Service, it does not end it (GDBus's default for the shared session connection).
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  bool present = false;
  GVariant* answer = nullptr;
  if (AskBus(bus, "NameHasOwner", g_variant_new("(s)", kServiceName), G_VARIANT_TYPE("(b)"),
             Deadline, &answer)) {
    gboolean owned = FALSE;
    g_variant_get(answer, "(b)", &owned);
    g_variant_unref(answer);
    present = owned != FALSE;
  }
  if (!present &&
      AskBus(bus, "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), Deadline, &answer)) {
    GVariant* names = g_variant_get_child_value(answer, 0);
    const gchar** list = g_variant_get_strv(names, nullptr);
    for (const gchar** name = list; *name != nullptr && !present; ++name)
      present = g_str_equal(*name, kServiceName);
    g_free(list);
    g_variant_unref(names);
    g_variant_unref(answer);
  }
  g_object_unref(bus);
  return present;
}

// Whether the service answers and its default collection, where secrets are stored, exists and
// is unlocked. A locked one would make libsecret ask the service to unlock it, which puts a
// password prompt before the user: the program does not ask for that, the user unlocks the
// keyring when they choose to. A missing one would make libsecret create it, with a prompt too.
bool ServiceUsable(const TDeadline& Deadline) {
  if (!ServiceOnBus(Deadline)) return false;
  SecretService* service =
      secret_service_get_sync(SECRET_SERVICE_NONE, Deadline.Cancellable(), nullptr);
  if (service == nullptr) return false;
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, Deadline.Cancellable(), nullptr);
  g_object_unref(service);
  if (collection == nullptr) return false;
  const bool unlocked = !secret_collection_get_locked(collection);
  g_object_unref(collection);
  return unlocked;
}

// The program's schema and the account's attributes, as libsecret's password calls take them.
class TSecretQuery {
public:
  explicit TSecretQuery(const TSecretAccount& Account)
      : FAttributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)) {
    GHashTable* types = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(types, const_cast<char*>("program"),
                        GINT_TO_POINTER(SECRET_SCHEMA_ATTRIBUTE_STRING));
    g_hash_table_insert(FAttributes, g_strdup("program"), g_strdup(Account.Program.c_str()));
    for (const auto& [name, value] : Account.Attributes) {
      g_hash_table_insert(types, const_cast<char*>(name.c_str()),
                          GINT_TO_POINTER(SECRET_SCHEMA_ATTRIBUTE_STRING));
      g_hash_table_insert(FAttributes, g_strdup(name.c_str()), g_strdup(value.c_str()));
    }
    // The schema's name is stored with the secret (xdg:schema) and has to match as well.
    const std::string name = "dev.netloom." + Account.Program;
    FSchema = secret_schema_newv(name.c_str(), SECRET_SCHEMA_NONE, types);
    g_hash_table_unref(types);
  }
  ~TSecretQuery() {
    secret_schema_unref(FSchema);
    g_hash_table_unref(FAttributes);
  }
  TSecretQuery(const TSecretQuery&) = delete;
  TSecretQuery& operator=(const TSecretQuery&) = delete;

  const SecretSchema* Schema() const { return FSchema; }
  GHashTable* Attributes() const { return FAttributes; }

private:
  SecretSchema* FSchema = nullptr;
  GHashTable* FAttributes;
};

} // namespace

std::optional<std::string> LookupSecret(const TSecretAccount& Account) {
  const TDeadline deadline(SecretTimeoutMs);
  if (!ServiceUsable(deadline)) return std::nullopt;
  const TSecretQuery query(Account);
  gchar* found = secret_password_lookupv_sync(query.Schema(), query.Attributes(),
                                              deadline.Cancellable(), nullptr);
  if (found == nullptr) return std::nullopt;
  std::string secret(found);
  // Overwrites the copy libsecret handed over before freeing it.
  secret_password_free(found);
  return secret;
}

bool StoreSecret(const TSecretAccount& Account, std::string_view Label, std::string_view Secret) {
  const TDeadline deadline(SecretTimeoutMs);
  if (!ServiceUsable(deadline)) return false;
  const TSecretQuery query(Account);
  // libsecret stores with "replace": an item of the same schema and attributes is overwritten.
  return secret_password_storev_sync(query.Schema(), query.Attributes(), SECRET_COLLECTION_DEFAULT,
                                     std::string(Label).c_str(), std::string(Secret).c_str(),
                                     deadline.Cancellable(), nullptr) != FALSE;
}

bool ClearSecret(const TSecretAccount& Account) {
  const TDeadline deadline(SecretTimeoutMs);
  if (!ServiceUsable(deadline)) return false;
  const TSecretQuery query(Account);
  GError* error = nullptr;
  // False without an error: there was nothing to remove, which is what was asked.
  const gboolean removed = secret_password_clearv_sync(query.Schema(), query.Attributes(),
                                                       deadline.Cancellable(), &error);
  const bool answered = error == nullptr;
  g_clear_error(&error);
  return removed != FALSE || answered;
}

bool RememberSecret(const TSecretAccount& Account, std::string_view Label, std::string_view Secret,
                    bool Keep) {
  if (Keep && !Secret.empty()) return StoreSecret(Account, Label, Secret);
  return ClearSecret(Account);
}

} // namespace ui
