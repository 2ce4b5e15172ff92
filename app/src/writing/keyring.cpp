#include "writing/keyring.h"

#include <libsecret/secret.h>

#include <atomic>
#include <memory>

#include <fmt/format.h>

namespace secrets::keyring {
namespace {

const SecretSchema* schema() {
  // Matched by our three attributes only, so the items are found by any
  // Secret Service client that looks for them the same way.
  static const SecretSchema s = [] {
    SecretSchema made{};
    made.name = "com.fenwright.murrelet.ProviderKey";
    made.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    const char* names[] = {"service", "username", "target", "application"};
    for (std::size_t i = 0; i < std::size(names); ++i)
      made.attributes[i] = {names[i], SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  return &s;
}

struct HashTableFree {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableFree>;

Attributes lookup_attributes(const std::string& user) {
  GHashTable* t = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(t, const_cast<char*>("service"), const_cast<char*>(kService.data()));
  g_hash_table_insert(t, const_cast<char*>("username"), const_cast<char*>(user.c_str()));
  g_hash_table_insert(t, const_cast<char*>("target"), const_cast<char*>("default"));
  return Attributes(t);
}

std::atomic<std::int64_t> timeout_ms{kTimeout.count()};

// Every failure of the Secret Service itself (not on the bus, a D-Bus error,
// a locked collection, a dismissed prompt, our time-out) means the keyring
// cannot be used: no back-end. The reason is kept for the log only.
SecretError map_error(const GError* error, bool timed_out) {
  if (timed_out) return SecretError::no_backend("the Secret Service did not answer in time");
  return SecretError::no_backend(error && error->message ? error->message : "the Secret Service failed");
}

// Runs one asynchronous call on a private main context of this thread until
// its callback comes or the time-out passes (then it is cancelled, and the
// cancelled call's own callback is still waited for).
class Call {
 public:
  Call() : context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
    g_main_context_push_thread_default(context_);
  }
  ~Call() {
    if (result_) g_object_unref(result_);
    g_main_context_pop_thread_default(context_);
    g_object_unref(cancellable_);
    g_main_context_unref(context_);
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  GCancellable* cancellable() const { return cancellable_; }
  GAsyncReadyCallback callback() const { return &Call::finished; }
  gpointer self() { return this; }

  GAsyncResult* wait() {
    GSource* timer = g_timeout_source_new(static_cast<guint>(timeout_ms.load()));
    g_source_set_callback(timer, [](gpointer self) -> gboolean {
      auto* call = static_cast<Call*>(self);
      call->timed_out_ = true;
      g_cancellable_cancel(call->cancellable_);
      return G_SOURCE_REMOVE;
    }, this, nullptr);
    g_source_attach(timer, context_);
    while (!result_) g_main_context_iteration(context_, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    return result_;
  }
  bool timed_out() const { return timed_out_; }

 private:
  static void finished(GObject*, GAsyncResult* result, gpointer self) {
    static_cast<Call*>(self)->result_ = G_ASYNC_RESULT(g_object_ref(result));
  }
  GMainContext* context_;
  GCancellable* cancellable_;
  GAsyncResult* result_ = nullptr;
  bool timed_out_ = false;
};

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

}  // namespace

void set_timeout_for_tests(std::chrono::milliseconds timeout) { timeout_ms = timeout.count(); }

std::expected<std::optional<std::string>, SecretError> read(const std::string& user) {
  auto attributes = lookup_attributes(user);
  Call call;
  secret_service_search(nullptr, schema(), attributes.get(),
                        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
                        call.cancellable(), call.callback(), call.self());
  GError* raw = nullptr;
  GList* items = secret_service_search_finish(nullptr, call.wait(), &raw);
  Error error(raw);
  if (error) return std::unexpected(map_error(error.get(), call.timed_out()));
  const guint count = g_list_length(items);
  std::expected<std::optional<std::string>, SecretError> result = std::optional<std::string>{};
  if (count > 1) {
    std::string paths;
    for (GList* i = items; i; i = i->next) {
      if (!paths.empty()) paths += ", ";
      paths += g_dbus_proxy_get_object_path(G_DBUS_PROXY(i->data));
    }
    result = std::unexpected(SecretError::backend(fmt::format("Entry is matched by {} credentials: [{}]", count, paths)));
  } else if (count == 1) {
    SecretValue* value = secret_item_get_secret(SECRET_ITEM(items->data));
    if (!value) {
      result = std::unexpected(SecretError::no_backend("the keyring stayed locked"));
    } else {
      const gchar* text = secret_value_get_text(value);
      if (!text)
        result = std::unexpected(SecretError::backend("Data is not UTF-8 encoded"));
      else
        result = std::optional<std::string>(text);
      secret_value_unref(value);
    }
  }
  g_list_free_full(items, g_object_unref);
  return result;
}

std::expected<void, SecretError> write(const std::string& user, const std::string& secret) {
  auto attributes = lookup_attributes(user);
  g_hash_table_insert(attributes.get(), const_cast<char*>("application"), const_cast<char*>("murrelet"));
  const std::string label = fmt::format("{}@{}:{} (murrelet, libsecret)", user, kService, "default");
  Call call;
  secret_password_storev(schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                         call.cancellable(), call.callback(), call.self());
  GError* raw = nullptr;
  const gboolean stored = secret_password_store_finish(call.wait(), &raw);
  Error error(raw);
  if (error || !stored) return std::unexpected(map_error(error.get(), call.timed_out()));
  return {};
}

std::expected<void, SecretError> remove(const std::string& user) {
  auto attributes = lookup_attributes(user);
  Call call;
  secret_password_clearv(schema(), attributes.get(), call.cancellable(), call.callback(), call.self());
  GError* raw = nullptr;
  (void)secret_password_clear_finish(call.wait(), &raw);
  Error error(raw);
  if (error) return std::unexpected(map_error(error.get(), call.timed_out()));
  return {};
}

}  // namespace secrets::keyring
