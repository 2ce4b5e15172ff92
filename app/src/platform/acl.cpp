/*
 * Decides whether a window may run a shell operation. check goes through the window label, then
 * the operation name, and for opening a URL also the patterns, which url_matches tries one by one;
 * the first failure ends it with an error text.
 */
#include "platform/acl.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace shell::acl {

bool is_shell_operation(std::string_view name) { return name.starts_with("plugin:"); }

bool url_matches(std::string_view url, std::string_view pattern) {
  // The scheme (up to ':') compares without case, the rest exactly.
  auto colon = pattern.find(':');
  // A pattern without a colon matches nothing, so a bare "*" does not open every URL.
  if (colon == std::string_view::npos) return false;
  if (url.size() <= colon || url[colon] != ':') return false;
  // tolower needs a value in the unsigned char range, hence the casts.
  for (std::size_t i = 0; i < colon; ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != std::tolower(static_cast<unsigned char>(pattern[i])))
      return false;
  std::string_view rest_url = url.substr(colon);
  std::string_view rest_pattern = pattern.substr(colon);
  // Only a star at the very end is special; elsewhere it is an ordinary character.
  if (rest_pattern.ends_with('*')) {
    rest_pattern.remove_suffix(1);
    // "https://*" needs a host after the slashes; "mailto:*" needs an address.
    return rest_url.starts_with(rest_pattern) && rest_url.size() > rest_pattern.size();
  }
  return rest_url == rest_pattern;
}

std::expected<void, std::string> check(const config::Permissions& permissions, std::string_view label,
                                       std::string_view name, const nlohmann::ordered_json& args) {
  auto refused = [&] { return std::unexpected(fmt::format("Command {} not allowed by ACL", name)); };
  if (std::find(permissions.windows.begin(), permissions.windows.end(), label) == permissions.windows.end())
    return refused();
  if (std::find(permissions.allow.begin(), permissions.allow.end(), name) == permissions.allow.end()) return refused();
  if (name == "plugin:opener|open_url") {
    // The order matters: a const json must not be indexed with a key it lacks. The pointer borrows
    // from args.
    const auto* url = args.is_object() && args.contains("url") && args["url"].is_string()
                          ? args["url"].get_ptr<const std::string*>()
                          : nullptr;
    if (!url) return std::unexpected(std::string("invalid args `url` for command `open_url`: missing field `url`"));
    // An empty pattern list refuses every URL.
    bool allowed = std::any_of(permissions.open_url_patterns.begin(), permissions.open_url_patterns.end(),
                               [&](const std::string& p) { return url_matches(*url, p); });
    if (!allowed) return std::unexpected(fmt::format("Not allowed to open url {}", *url));
  }
  return {};
}

}  // namespace shell::acl
