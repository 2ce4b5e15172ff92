// Opening URLs and paths with the system's handlers, and revealing files in the
// file manager.
#include <gio/gio.h>

#include <fmt/format.h>

#include <cctype>
#include <filesystem>

#include "platform/internal.h"
#include "platform/log.h"

namespace shell::opener {
namespace {

std::expected<void, std::string> launch(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    // The message is copied before g_clear_error frees the error that holds it.
    std::string message = error ? error->message : "no handler";
    g_clear_error(&error);
    return std::unexpected(message);
  }
  return {};
}

std::string file_uri(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  std::string out = uri ? uri : "";
  g_free(uri);
  g_object_unref(file);
  return out;
}

}  // namespace

bool is_external_scheme(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme;
  // std::tolower is undefined for negative values, hence the cast to unsigned char first.
  for (char c : url.substr(0, colon)) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "http" || scheme == "https") return url.substr(colon).starts_with("://");
  return scheme == "mailto" || scheme == "tel";
}

std::expected<void, std::string> open_url(const std::string& url) {
  if (!is_external_scheme(url)) return std::unexpected(fmt::format("Not allowed to open url {}", url));
  logging::info(detail::kTarget, "opening {} with the system's handler", url);
  return launch(url);
}

std::expected<void, std::string> open_path(const std::string& path) {
  std::error_code ec;
  // The error_code overload doesn't throw; a path that can't be examined counts as missing here.
  if (!std::filesystem::exists(path, ec)) return std::unexpected(fmt::format("{} does not exist", path));
  logging::info(detail::kTarget, "opening {} with the system's handler", path);
  return launch(file_uri(path));
}

// Asks the desktop's file manager over D-Bus to show the item, and opens the containing folder
// when there is no session bus or the call fails. The call is synchronous and can hold the calling
// thread for up to 3 seconds.
std::expected<void, std::string> reveal(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::unexpected(fmt::format("{} does not exist", path));
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", file_uri(path).c_str());
    // g_variant_new below ends the builder and the call takes over the resulting floating value,
    // so neither is released here.
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
    g_object_unref(bus);
    if (reply) {
      g_variant_unref(reply);
      return {};
    }
    logging::info(detail::kTarget, "no file manager answered ({}); opening the folder instead",
                  error ? error->message : "no answer");
    g_clear_error(&error);
  }
  // A bare name such as "notes.txt" has an empty parent path, which stands for the current
  // directory.
  auto folder = std::filesystem::path(path).parent_path();
  return launch(file_uri(folder.empty() ? std::string(".") : folder.string()));
}

}  // namespace shell::opener
