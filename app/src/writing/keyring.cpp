#include "writing/keyring.h"

#include <libsecret/secret.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "platform/log.h"
#include "platform/runtime.h"

namespace secrets::keyring {
namespace {

constexpr std::string_view kTarget = "murrelet_lib::secrets";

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

// The table points into `user`, which must outlive it.
Attributes lookup_attributes(const std::string& user) {
  GHashTable* t = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(t, const_cast<char*>("service"), const_cast<char*>(kService.data()));
  g_hash_table_insert(t, const_cast<char*>("username"), const_cast<char*>(user.c_str()));
  g_hash_table_insert(t, const_cast<char*>("target"), const_cast<char*>("default"));
  return Attributes(t);
}

std::atomic<std::int64_t> look_ms{kLookTimeout.count()};
std::atomic<std::int64_t> prompt_ms{kPromptTimeout.count()};

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

// Every failure of the Secret Service itself (not on the bus, a D-Bus error,
// a locked collection, a dismissed prompt) means the keyring cannot be used:
// no back-end. The reason is kept for the log only.
SecretError failed(const GError* error) {
  return SecretError::no_backend(error && error->message ? error->message : "the Secret Service failed");
}

struct ItemsFree {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using Items = std::unique_ptr<GList, ItemsFree>;

// Two items with the same look-up attributes: which key is meant cannot be told.
SecretError matched_twice(GList* items) {
  std::string paths;
  for (GList* i = items; i; i = i->next) {
    if (!paths.empty()) paths += ", ";
    paths += g_dbus_proxy_get_object_path(G_DBUS_PROXY(i->data));
  }
  return SecretError::backend(fmt::format("Entry is matched by {} credentials: [{}]", g_list_length(items), paths));
}

// One call in progress, shared by its waiting caller and the keyring thread.
struct Pending {
  GCancellable* cancellable = g_cancellable_new();
  std::mutex lock;
  std::condition_variable answered;
  bool done = false;
  std::optional<SecretError> given_up;  // set when the caller was let go without an answer
  ~Pending() { g_object_unref(cancellable); }
};

template <class T>
struct Call : Pending {
  using Outcome = std::expected<T, SecretError>;
  // Both run on the keyring thread: the first starts the libsecret call,
  // the second reads its result (and anything that needs that thread).
  std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)> start;
  std::function<Outcome(GAsyncResult*)> finish;
  std::optional<Outcome> outcome;
};

// The thread every libsecret call runs on: its main context stays alive for
// the whole process, so libsecret's own proxies and prompts always have a
// loop to answer on, whatever the threads that ask.
class Thread {
 public:
  static Thread& get() {
    // Never destroyed: the thread may still hold a call while the program exits.
    static Thread* thread = new Thread();
    return *thread;
  }

  // Runs one call, waiting at most `limit` for it.
  template <class T>
  std::expected<T, SecretError> run(std::chrono::milliseconds limit, std::shared_ptr<Call<T>> call) {
    {
      std::lock_guard held(lock_);
      if (stopped_) return std::unexpected(SecretError::no_backend("the program is quitting"));
      pending_.insert(call);
    }
    g_main_context_invoke_full(context(), G_PRIORITY_DEFAULT, &Thread::begin<T>,
                               new std::shared_ptr<Call<T>>(call), &Thread::release<T>);
    bool answered = false;
    {
      std::unique_lock held(call->lock);
      answered = call->answered.wait_for(held, limit, [&] { return call->done; });
      if (!answered) {
        call->done = true;
        call->given_up = SecretError::no_backend("the Secret Service did not answer in time");
      }
    }
    {
      std::lock_guard held(lock_);
      pending_.erase(call);
    }
    // A prompt nobody answers is taken down rather than left on the screen.
    if (!answered) g_cancellable_cancel(call->cancellable);
    if (call->given_up) return std::unexpected(*call->given_up);
    return std::move(*call->outcome);
  }

  void stop() {
    std::vector<std::shared_ptr<Pending>> calls;
    {
      std::lock_guard held(lock_);
      stopped_ = true;
      calls.assign(pending_.begin(), pending_.end());
    }
    for (auto& call : calls) {
      {
        std::lock_guard held(call->lock);
        if (!call->done) {
          call->done = true;
          call->given_up = SecretError::no_backend("the program is quitting");
        }
      }
      call->answered.notify_all();
      g_cancellable_cancel(call->cancellable);
    }
  }

 private:
  Thread() = default;

  // Started by the first call, so a program that never needs the keyring
  // (or quits first) never starts it.
  GMainContext* context() {
    std::call_once(started_, [this] {
      context_ = g_main_context_new();
      auto started = runtime::spawn_named("murrelet-keyring", [context = context_] {
        g_main_context_push_thread_default(context);
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        g_main_loop_run(loop);
      });
      // Without its thread every call runs out its time-out and counts as no keyring.
      if (!started) logging::error(kTarget, "the keyring's thread could not be started: {}", started.error());
    });
    return context_;
  }

  template <class T>
  static gboolean begin(gpointer data) {
    auto& call = *static_cast<std::shared_ptr<Call<T>>*>(data);
    {
      // A caller already let go (quitting, its time-out) needs no prompt shown for it.
      std::lock_guard held(call->lock);
      if (call->done) return G_SOURCE_REMOVE;
    }
    call->start(call->cancellable, &Thread::finished<T>, new std::shared_ptr<Call<T>>(call));
    return G_SOURCE_REMOVE;
  }
  template <class T>
  static void release(gpointer data) {
    delete static_cast<std::shared_ptr<Call<T>>*>(data);
  }
  template <class T>
  static void finished(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Call<T>>> owned(static_cast<std::shared_ptr<Call<T>>*>(data));
    auto& call = *owned;
    auto outcome = call->finish(result);
    {
      std::lock_guard held(call->lock);
      if (call->done) return;  // its caller has gone on without it
      call->outcome = std::move(outcome);
      call->done = true;
    }
    call->answered.notify_all();
  }

  std::once_flag started_;
  GMainContext* context_ = nullptr;
  std::mutex lock_;
  bool stopped_ = false;
  std::set<std::shared_ptr<Pending>> pending_;
};

template <class T>
std::shared_ptr<Call<T>> make_call(std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)> start,
                                   std::function<std::expected<T, SecretError>(GAsyncResult*)> finish) {
  auto call = std::make_shared<Call<T>>();
  call->start = std::move(start);
  call->finish = std::move(finish);
  return call;
}

std::chrono::milliseconds limit(const std::atomic<std::int64_t>& ms) { return std::chrono::milliseconds(ms.load()); }

}  // namespace

void set_timeouts_for_tests(std::chrono::milliseconds look, std::chrono::milliseconds prompt) {
  look_ms = look.count();
  prompt_ms = prompt.count();
}

std::expected<bool, SecretError> exists(const std::string& user) {
  auto call = make_call<bool>(
      [user](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        auto attributes = lookup_attributes(user);
        // Locked items count too, and nothing is unlocked: no prompt.
        secret_service_search(nullptr, schema(), attributes.get(), SECRET_SEARCH_ALL, cancellable, done, data);
      },
      [](GAsyncResult* result) -> std::expected<bool, SecretError> {
        GError* raw = nullptr;
        Items items(secret_service_search_finish(nullptr, result, &raw));
        Error error(raw);
        if (error) return std::unexpected(failed(error.get()));
        if (g_list_length(items.get()) > 1) return std::unexpected(matched_twice(items.get()));
        return items != nullptr;
      });
  return Thread::get().run(limit(look_ms), call);
}

std::expected<std::optional<std::string>, SecretError> read(const std::string& user) {
  using Found = std::optional<std::string>;
  auto call = make_call<Found>(
      [user](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        auto attributes = lookup_attributes(user);
        secret_service_search(nullptr, schema(), attributes.get(),
                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                             SECRET_SEARCH_LOAD_SECRETS),
                              cancellable, done, data);
      },
      [](GAsyncResult* result) -> std::expected<Found, SecretError> {
        GError* raw = nullptr;
        Items items(secret_service_search_finish(nullptr, result, &raw));
        Error error(raw);
        if (error) return std::unexpected(failed(error.get()));
        if (!items) return Found{};
        if (g_list_length(items.get()) > 1) return std::unexpected(matched_twice(items.get()));
        SecretValue* value = secret_item_get_secret(SECRET_ITEM(items->data));
        if (!value) return std::unexpected(SecretError::no_backend("the keyring stayed locked"));
        const gchar* text = secret_value_get_text(value);
        std::expected<Found, SecretError> out =
            text ? std::expected<Found, SecretError>(Found(text))
                 : std::unexpected(SecretError::backend("Data is not UTF-8 encoded"));
        secret_value_unref(value);
        return out;
      });
  return Thread::get().run(limit(prompt_ms), call);
}

std::expected<void, SecretError> write(const std::string& user, const std::string& secret) {
  auto call = make_call<std::monostate>(
      [user, secret](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        auto attributes = lookup_attributes(user);
        g_hash_table_insert(attributes.get(), const_cast<char*>("application"), const_cast<char*>("murrelet"));
        const std::string label = fmt::format("{}@{}:{} (murrelet, libsecret)", user, kService, "default");
        secret_password_storev(schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                               cancellable, done, data);
      },
      [](GAsyncResult* result) -> std::expected<std::monostate, SecretError> {
        GError* raw = nullptr;
        const gboolean stored = secret_password_store_finish(result, &raw);
        Error error(raw);
        if (error || !stored) return std::unexpected(failed(error.get()));
        return std::monostate{};
      });
  auto outcome = Thread::get().run(limit(prompt_ms), call);
  if (!outcome) return std::unexpected(outcome.error());
  return {};
}

std::expected<void, SecretError> remove(const std::string& user) {
  auto call = make_call<std::monostate>(
      [user](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        auto attributes = lookup_attributes(user);
        secret_password_clearv(schema(), attributes.get(), cancellable, done, data);
      },
      [](GAsyncResult* result) -> std::expected<std::monostate, SecretError> {
        GError* raw = nullptr;
        (void)secret_password_clear_finish(result, &raw);
        Error error(raw);
        if (error) return std::unexpected(failed(error.get()));
        return std::monostate{};
      });
  auto outcome = Thread::get().run(limit(prompt_ms), call);
  if (!outcome) return std::unexpected(outcome.error());
  return {};
}

void stop() { Thread::get().stop(); }

}  // namespace secrets::keyring
