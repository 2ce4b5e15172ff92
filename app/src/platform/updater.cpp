#include "platform/updater.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_depth.h"
#include "platform/log.h"
#include "platform/minisign.h"

extern char** environ;

namespace shell::updater {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "murrelet_lib::updater";

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Release data travels over HTTPS; plain HTTP only to this machine, where the
// tests' servers listen.
bool allowed_url(std::string_view url) {
  std::string u = lower_ascii(url);
  if (u.starts_with("https://")) return true;
  for (std::string_view host : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
    if (!u.starts_with(host)) continue;
    std::string_view rest = std::string_view(u).substr(host.size());
    if (rest.empty() || rest.front() == ':' || rest.front() == '/') return true;
  }
  return false;
}

std::optional<std::string> text_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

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

std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s)) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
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

int compare_identifiers(const std::string& a, const std::string& b) {
  auto na = number(a), nb = number(b);
  if (na && nb) return *na < *nb ? -1 : (*na > *nb ? 1 : 0);
  if (na) return -1;  // numeric identifiers rank below alphanumeric ones
  if (nb) return 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// Runs a program with arguments (no shell), its output going to `output`, and
// answers its exit status.
std::expected<int, std::string> run_program(const std::vector<std::string>& argv, const fs::path& output) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(fmt::format("cannot start {}: {}", argv[0], std::strerror(rc)));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return std::unexpected(fmt::format("cannot wait for {}: {}", argv[0], std::strerror(errno)));
  if (!WIFEXITED(status)) return std::unexpected(fmt::format("{} ended abnormally", argv[0]));
  return WEXITSTATUS(status);
}

std::expected<void, std::string> write_whole(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("cannot create {}: {}", path.string(), std::strerror(errno)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return std::unexpected(fmt::format("cannot write {}: {}", path.string(), std::strerror(e)));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return std::unexpected(fmt::format("cannot write {}: {}", path.string(), std::strerror(errno)));
  return {};
}

// Swaps two folders in one step when the file system can; else moves the old
// one aside first and puts it back when the new one cannot take its place.
std::expected<void, std::string> swap_in(const fs::path& fresh, const fs::path& root, const fs::path& aside) {
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS)
    return std::unexpected(fmt::format("cannot put the update in place of {}: {}", root.string(), std::strerror(errno)));
  if (::rename(root.c_str(), aside.c_str()) != 0)
    return std::unexpected(fmt::format("cannot move {} aside: {}", root.string(), std::strerror(errno)));
  if (::rename(fresh.c_str(), root.c_str()) != 0) {
    int e = errno;
    if (::rename(aside.c_str(), root.c_str()) != 0)
      logging::error(kTarget, "could not move {} back to {}: {}", aside.string(), root.string(), std::strerror(errno));
    return std::unexpected(fmt::format("cannot put the update in place of {}: {}", root.string(), std::strerror(e)));
  }
  return {};
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a), vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  auto three = [](const Version& v) { return std::tuple(v.major, v.minor, v.patch); };
  if (three(*va) != three(*vb)) return three(*va) < three(*vb) ? -1 : 1;
  // A pre-release ranks below its release.
  if (va->pre.empty() || vb->pre.empty()) return va->pre.empty() == vb->pre.empty() ? 0 : (va->pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < va->pre.size() && i < vb->pre.size(); ++i)
    if (int c = compare_identifiers(va->pre[i], vb->pre[i]); c != 0) return c;
  if (va->pre.size() == vb->pre.size()) return 0;
  return va->pre.size() < vb->pre.size() ? -1 : 1;
}

std::expected<Release, std::string> parse_manifest(std::string_view body, std::string_view target) {
  if (!json_util::check_depth(body)) return std::unexpected(std::string("the update manifest is not a JSON object"));
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::unexpected(std::string("the update manifest is not a JSON object"));
  Release release;
  auto version = text_member(json, "version");
  if (!version) version = text_member(json, "name");
  if (!version) return std::unexpected(std::string("the `version` field was not set on the updater response"));
  release.version = *version;
  if (release.version.starts_with('v')) release.version.erase(0, 1);
  release.notes = text_member(json, "notes");
  release.pub_date = text_member(json, "pub_date");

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
  auto client = platform::http::Client::create(settings.client);
  if (!client) return std::unexpected(client.error());
  return Updater(std::move(settings), std::move(*client));
}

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
    auto response = client_->send(request);
    if (!response) {
      last_error = response.error().message;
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
  return std::unexpected(last_error);
}

std::expected<std::string, std::string> Updater::download(const Release& release, const ChunkCallback& on_chunk) const {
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
  std::string bytes;
  for (;;) {
    auto chunk = body->next(std::chrono::seconds(1));
    using Kind = platform::http::BodyStream::Chunk::Kind;
    if (chunk.kind == Kind::end) break;
    if (chunk.kind == Kind::timed_out) continue;
    if (chunk.kind == Kind::failed) return std::unexpected(chunk.error);
    bytes += chunk.bytes;
    if (on_chunk) on_chunk(chunk.bytes.size(), total);
  }
  auto key = minisign::parse_public_key(settings_.public_key);
  if (!key) return std::unexpected(key.error());
  if (auto verified = minisign::verify(*key, release.signature, bytes); !verified)
    return std::unexpected(fmt::format("the update package is not trusted: {}", verified.error()));
  return bytes;
}

std::expected<void, std::string> Updater::install(const Release& release, std::string_view bytes) const {
  auto key = minisign::parse_public_key(settings_.public_key);
  if (!key) return std::unexpected(key.error());
  if (auto verified = minisign::verify(*key, release.signature, bytes); !verified)
    return std::unexpected(fmt::format("the update package is not trusted: {}", verified.error()));

  std::error_code ec;
  fs::path root = fs::weakly_canonical(settings_.install_root, ec);
  if (ec || root.empty() || !fs::is_directory(root, ec))
    return std::unexpected(fmt::format("the installed program's folder {} is not there", settings_.install_root.string()));
  const fs::path work = root.parent_path() / fmt::format(".{}.murrelet-update-{}", root.filename().string(), ::getpid());
  fs::remove_all(work, ec);
  if (!fs::create_directory(work, ec) || ec)
    return std::unexpected(fmt::format("cannot create {}: {}", work.string(), ec ? ec.message() : "it exists"));
  // Whatever happens below, the work folder goes (after a swap it holds the old tree).
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } cleanup{work};

  const fs::path archive = work / "package.tar.gz";
  const fs::path fresh = work / "tree";
  if (auto written = write_whole(archive, bytes); !written) return written;
  if (!fs::create_directory(fresh, ec)) return std::unexpected(fmt::format("cannot create {}: {}", fresh.string(), ec.message()));
  const fs::path tar_output = work / "tar.txt";
  auto unpacked = run_program({"tar", "-xzf", archive.string(), "-C", fresh.string(), "--no-same-owner"}, tar_output);
  if (!unpacked) return std::unexpected(unpacked.error());
  if (*unpacked != 0) {
    std::string said;
    std::getline(std::ifstream(tar_output), said);
    return std::unexpected(fmt::format("the update package could not be unpacked (tar: {})", said));
  }
  fs::remove(archive, ec);

  const fs::path program = fresh / "bin" / "murrelet";
  struct stat st{};
  if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
    return std::unexpected(std::string("the update package holds no program bin/murrelet"));

  if (auto swapped = swap_in(fresh, root, work / "old"); !swapped) return swapped;
  logging::info(kTarget, "installed version {} in {}", release.version, root.string());
  return {};
}

}  // namespace shell::updater
