/*
 * Finds, fetches, verifies and installs a newer release of the running program. build() refuses
 * settings without an endpoint or a readable key; check() then asks the endpoints in order, reads
 * the manifest and compares its version with the running one. The Release it gives goes to
 * download(), which streams the package to disk under a byte limit, and both go to install(),
 * which leaves the swap of folders to install_tree. download() and install() run the same
 * signature check, so a package that fails it is neither handed to the caller nor unpacked.
 * Failures travel back as values holding the text to show.
 */
#include "platform/updater.h"

#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_depth.h"
#include "platform/log.h"
#include "platform/minisign.h"

namespace shell::updater {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "murrelet_lib::updater";

// Changes only A to Z and leaves other bytes alone, so the result does not depend on the locale.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Release data travels over HTTPS; plain HTTP only to this machine, where the
// tests' servers listen.
bool allowed_url(std::string_view url) {
  // Scheme and host names ignore case, so the comparison runs on a lowered copy; the caller still
  // sends the request with the address as it was written.
  std::string u = lower_ascii(url);
  if (u.starts_with("https://")) return true;
  for (std::string_view host : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
    if (!u.starts_with(host)) continue;
    // The text after the host must be empty or start with a port or a path. Without this test a
    // longer name such as "localhostile" would pass as this machine, since it begins with the same
    // letters.
    std::string_view rest = std::string_view(u).substr(host.size());
    if (rest.empty() || rest.front() == ':' || rest.front() == '/') return true;
  }
  return false;
}

// Gives a member only when it is a string. A null, a number or an object under the key counts as
// absent, so callers have one failure to handle.
std::optional<std::string> text_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A parsed version. An empty `pre` means a full release, and that is what compare_versions looks
// at to rank it above its own pre-releases; build metadata is not kept, as it has no part in the
// order.
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
};

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Digits only, so a sign or a space gives none, and so does a value past 64 bits, because
// from_chars then reports an error.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s)) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// Reads "major.minor.patch" with an optional leading v, "-pre" and "+build". For "v1.0.0-rc.1+5"
// the v and "+5" go first, then "rc.1" is split off and "1.0.0" is left for the three numbers.
std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  // The build part must go before the search for a dash, since it may hold dashes itself: in
  // "1.0.0+a-b" the dash does not start a pre-release. With no plus sign, find gives npos and the
  // whole text stays.
  text = text.substr(0, text.find('+'));
  std::string_view pre;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  Version v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  // Splits the pre-release at its dots. An empty identifier is refused wherever it stands: "a..b"
  // is caught at the start of a round, and "a." by the test after the prefix is removed, which
  // would otherwise end the loop as if all were well.
  while (!pre.empty()) {
    auto dot = pre.find('.');
    auto id = pre.substr(0, dot);
    if (id.empty()) return std::nullopt;
    v.pre.emplace_back(id);
    if (dot == std::string_view::npos) break;
    pre.remove_prefix(dot + 1);
    if (pre.empty()) return std::nullopt;
  }
  return v;
}

// Two numeric identifiers compare by value, so 2 ranks below 10 although the text "10" sorts
// before "2". Otherwise the order is that of the bytes.
int compare_identifiers(const std::string& a, const std::string& b) {
  auto na = number(a), nb = number(b);
  if (na && nb) return *na < *nb ? -1 : (*na > *nb ? 1 : 0);
  if (na) return -1;  // numeric identifiers rank below alphanumeric ones
  if (nb) return 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// Checks the package against the build's key; a refusal is logged and says the
// update was not installed.
std::expected<void, std::string> verify_package(const Settings& settings, const Release& release, const Package& package) {
  // A key that cannot be parsed or a package that cannot be viewed fails with its own message;
  // only a signature that does not verify gets the kUntrusted beginning and the warning in the
  // log.
  auto key = minisign::parse_public_key(settings.public_key);
  if (!key) return std::unexpected(key.error());
  auto view = package.view();
  if (!view) return std::unexpected(view.error());
  if (auto verified = minisign::verify(*key, release.signature, view->bytes()); !verified) {
    logging::warn(kTarget, "update {}: the package could not be trusted, not installed: {}", release.version, verified.error());
    return std::unexpected(fmt::format("{}: {}", kUntrusted, verified.error()));
  }
  return {};
}

// The manifest's answer, read within the settings' size and time: the whole
// exchange has its own total time-out (a client of its own, since a package's
// download has none), and the body is refused as soon as it passes the cap.
std::expected<platform::http::Response, std::string> fetch_manifest(const Settings& settings,
                                                                   const platform::http::Request& request) {
  // The settings are copied before the time-out is set, so the limit holds for this exchange alone
  // and the client that download() uses keeps its own.
  platform::http::ClientConfig config = settings.client;
  config.timeouts.total = settings.manifest_timeout;
  auto client = platform::http::Client::create(config);
  if (!client) return std::unexpected(client.error());
  auto opened = (*client)->open(request);
  if (!opened) return std::unexpected(opened.error().message);
  auto& body = *opened;
  platform::http::Response response;
  response.status = body->status();
  response.headers = body->headers();
  const auto too_large = fmt::format("the update manifest is larger than {} bytes", settings.max_manifest_bytes);
  // An announced length over the cap is refused before any of the body is read. A body without a
  // length is caught in the loop below.
  if (auto length = body->content_length(); length && *length > settings.max_manifest_bytes)
    return std::unexpected(too_large);
  for (;;) {
    auto chunk = body->next(std::chrono::seconds(1));
    using Kind = platform::http::BodyStream::Chunk::Kind;
    if (chunk.kind == Kind::end) return response;
    // A second without data is no failure; the loop asks again, and the total time-out set above
    // is what ends an exchange that stays too slow.
    if (chunk.kind == Kind::timed_out) continue;
    if (chunk.kind == Kind::failed) return std::unexpected(chunk.error);
    // Checked before the piece is added, so the kept body never passes the cap. A body of exactly
    // the cap is accepted.
    if (response.body.size() + chunk.bytes.size() > settings.max_manifest_bytes) return std::unexpected(too_large);
    response.body += chunk.bytes;
  }
}

}  // namespace

// Compares the three numbers first, then the pre-release parts one by one; the first difference
// decides. A version that cannot be parsed gives none rather than an order, which check() reports
// as an error.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a), vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  auto three = [](const Version& v) { return std::tuple(v.major, v.minor, v.patch); };
  if (three(*va) != three(*vb)) return three(*va) < three(*vb) ? -1 : 1;
  // A pre-release ranks below its release.
  if (va->pre.empty() || vb->pre.empty()) return va->pre.empty() == vb->pre.empty() ? 0 : (va->pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < va->pre.size() && i < vb->pre.size(); ++i)
    if (int c = compare_identifiers(va->pre[i], vb->pre[i]); c != 0) return c;
  // All shared identifiers were equal here, so the longer list ranks higher: "1.0.0-alpha" comes
  // before "1.0.0-alpha.1".
  if (va->pre.size() == vb->pre.size()) return 0;
  return va->pre.size() < vb->pre.size() ? -1 : 1;
}

std::expected<Release, std::string> parse_manifest(std::string_view body, std::string_view target) {
  // The depth check runs on the raw text ahead of the parser, and the parser is told not to throw:
  // bad input comes back as a discarded value and gets the same message.
  if (!json_util::check_depth(body)) return std::unexpected(std::string("the update manifest is not a JSON object"));
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::unexpected(std::string("the update manifest is not a JSON object"));
  Release release;
  auto version = text_member(json, "version");
  if (!version) version = text_member(json, "name");
  if (!version) return std::unexpected(std::string("the `version` field was not set on the updater response"));
  release.version = *version;
  // The version is kept without its v, so callers show and log one form.
  if (release.version.starts_with('v')) release.version.erase(0, 1);
  release.notes = text_member(json, "notes");
  release.pub_date = text_member(json, "pub_date");

  // The address and signature come from the top level, or from the target's entry when there is a
  // "platforms" object. Once that object exists a missing entry is an error, with no return to the
  // top-level fields.
  const nlohmann::json* source = &json;
  if (auto platforms = json.find("platforms"); platforms != json.end() && platforms->is_object()) {
    auto entry = platforms->find(std::string(target));
    if (entry == platforms->end() || !entry->is_object())
      return std::unexpected(
          fmt::format("the platform `{}` was not found on the response `platforms` object", target));
    source = &*entry;
  }
  auto url = text_member(*source, "url");
  if (!url) return std::unexpected(std::string("the `url` field was not set on the updater response"));
  auto signature = text_member(*source, "signature");
  if (!signature) return std::unexpected(std::string("the `signature` field was not set on the updater response"));
  release.url = *url;
  release.signature = *signature;
  return release;
}

Updater::Updater(Settings settings, std::shared_ptr<platform::http::Client> client)
    : settings_(std::move(settings)), client_(std::move(client)) {}

std::expected<Updater, std::string> Updater::build(Settings settings) {
  if (settings.endpoints.empty() || settings.public_key.empty()) return std::unexpected(std::string(kNotConfigured));
  if (auto key = minisign::parse_public_key(settings.public_key); !key)
    return std::unexpected(fmt::format("the update key of this build cannot be read: {}", key.error()));
  // The client is created from settings.client before the settings are moved into the Updater; the
  // other way round it would read a moved-from value.
  auto client = platform::http::Client::create(settings.client);
  if (!client) return std::unexpected(client.error());
  return Updater(std::move(settings), std::move(*client));
}

// Only a refused address, a failed fetch or a status outside 200 to 299 leads on to the next
// endpoint. The first one that answers decides: 204 or a version not newer gives none, and a
// manifest that cannot be read is an error at once.
std::expected<std::optional<Release>, std::string> Updater::check() const {
  std::string last_error = std::string(kNotConfigured);
  for (const auto& endpoint : settings_.endpoints) {
    if (!allowed_url(endpoint)) {
      last_error = fmt::format("the update endpoint {} is not an https address", endpoint);
      continue;
    }
    platform::http::Request request;
    request.url = endpoint;
    request.headers = {{"Accept", "application/json"}};
    auto response = fetch_manifest(settings_, request);
    if (!response) {
      last_error = response.error();
      logging::warn(kTarget, "update endpoint {} could not be reached: {}", endpoint, last_error);
      continue;
    }
    if (response->status == 204) return std::nullopt;
    if (response->status < 200 || response->status > 299) {
      last_error = fmt::format("the update endpoint answered with status {}", response->status);
      logging::warn(kTarget, "update endpoint {}: {}", endpoint, last_error);
      continue;
    }
    auto release = parse_manifest(response->body, settings_.target);
    if (!release) return std::unexpected(release.error());
    auto order = compare_versions(release->version, settings_.current_version);
    if (!order) return std::unexpected(fmt::format("the update's version {} is not a version", release->version));
    if (*order <= 0) return std::nullopt;
    return std::optional<Release>(std::move(*release));
  }
  // Reached when no endpoint gave an answer; the caller sees the last one's failure, while fetch
  // and status failures were each logged above.
  return std::unexpected(last_error);
}

std::expected<Package, std::string> Updater::download(const Release& release, const ChunkCallback& on_chunk) const {
  if (!allowed_url(release.url))
    return std::unexpected(fmt::format("the update package {} is not an https address", release.url));
  platform::http::Request request;
  request.url = release.url;
  request.headers = {{"Accept", "application/octet-stream"}};
  auto opened = client_->open(request);
  if (!opened) return std::unexpected(opened.error().message);
  auto& body = *opened;
  if (body->status() < 200 || body->status() > 299)
    return std::unexpected(fmt::format("Download request failed with status: {}", body->status()));
  const auto total = body->content_length();
  const std::uint64_t limit = settings_.max_package_bytes;
  const auto too_large = [&] {
    logging::warn(kTarget, "update {}: the package is larger than {} bytes, not downloaded", release.version, limit);
    return std::unexpected(fmt::format("the update package is larger than {} bytes, the most an update may be", limit));
  };
  // Refuses an announced size before a file is created. The loop repeats the test on the bytes
  // that really arrive, as the length may be absent.
  if (total && *total > limit) return too_large();
  const auto dir = settings_.download_dir.empty() ? fs::temp_directory_path() : settings_.download_dir;
  auto package = Package::create(dir);
  if (!package) return std::unexpected(package.error());
  for (;;) {
    auto chunk = body->next(std::chrono::seconds(1));
    using Kind = platform::http::BodyStream::Chunk::Kind;
    if (chunk.kind == Kind::end) break;
    if (chunk.kind == Kind::timed_out) continue;
    if (chunk.kind == Kind::failed) return std::unexpected(chunk.error);
    if (package->size() + chunk.bytes.size() > limit) return too_large();
    // The piece is stored before it is reported, so the callback counts only bytes that are within
    // the limit and on disk.
    if (auto kept = package->append(chunk.bytes); !kept) return std::unexpected(kept.error());
    if (on_chunk) on_chunk(chunk.bytes.size(), total);
  }
  // The signature covers the whole package, so it can only be checked after the last piece; until
  // then nothing is returned.
  if (auto verified = verify_package(settings_, release, *package); !verified) return std::unexpected(verified.error());
  return package;
}

std::expected<void, InstallProblem> Updater::install(const Release& release, const Package& package) const {
  // The caller passes the release and the package separately, so the pair is checked again here,
  // before the installed folder is looked at.
  if (auto verified = verify_package(settings_, release, package); !verified)
    return std::unexpected(InstallProblem{InstallProblem::Kind::failed, verified.error()});
  std::error_code ec;
  // Links in the path are resolved first, so the folder that gets replaced is the real one and not
  // a link to it. The weak form accepts a path that does not exist, which the directory test then
  // refuses with a message naming the configured folder.
  fs::path root = fs::weakly_canonical(settings_.install_root, ec);
  if (ec || root.empty() || !fs::is_directory(root, ec))
    return std::unexpected(InstallProblem{
        InstallProblem::Kind::failed, fmt::format("the installed program's folder {} is not there", settings_.install_root.string())});
  auto installed = install_tree(root, package);
  if (!installed) {
    logging::warn(kTarget, "update {} not installed: {}", release.version, installed.error().message);
    return installed;
  }
  logging::info(kTarget, "installed version {} in {}", release.version, root.string());
  return {};
}

}  // namespace shell::updater
