#pragma once
// The page's permissions over the shell's own operations ("plugin:window|destroy").
// The program's commands are not subject to them.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/config.h"

namespace shell::acl {

// True for names of shell operations ("plugin:" prefix), false for program commands.
bool is_shell_operation(std::string_view name);

// Checks one call of a shell operation by the window `label`. Fails with
// "Command {name} not allowed by ACL", or for a URL outside the opener's scope
// with "Not allowed to open url {url}".
std::expected<void, std::string> check(const config::Permissions& permissions, std::string_view label,
                                       std::string_view name, const nlohmann::ordered_json& args);

// Whether `url` matches one of the patterns ("scheme:*" or "scheme://*"; a
// trailing "*" matches anything, the rest must match exactly, scheme case-insensitively).
bool url_matches(std::string_view url, std::string_view pattern);

}  // namespace shell::acl
