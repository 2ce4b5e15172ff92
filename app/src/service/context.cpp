/*
 * Gathers the facts of a report from the system and the log. device_info reads os-release, uname,
 * cpuinfo, sysconf and the environment, and puts a fallback value in place of a fact it cannot
 * get, so it has no error path. log_tail and report_dictation take their folders and lookups as
 * arguments, which lets them run without the application. The to_json methods then turn the filled
 * records into ordered JSON.
 */
#include "service/context.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/stored_file.h"
#include "service/scrub.h"

#ifndef MURRELET_APP_VERSION
#define MURRELET_APP_VERSION "0.0.0"
#endif

namespace report {
namespace {

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

std::string unquote(std::string s) {
  // Both ends must carry the same quote mark, and the size check keeps a lone quote from counting
  // as a pair. Escapes inside the quotes stay as written.
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) return s.substr(1, s.size() - 2);
  return s;
}

// The distribution's own name for itself, from os-release.
std::optional<std::string> long_os_version() {
  // The first file that yields a name wins. One that opens but holds neither PRETTY_NAME nor NAME
  // falls through to the next, and the strings start empty again so values from two files never
  // mix.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    if (!in) continue;
    std::string line, pretty, name, version;
    while (std::getline(in, line)) {
      auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      // The split is at the first equals sign, so later ones stay in the value. Trimming comes
      // before unquoting because a trailing carriage return would hide the closing quote.
      std::string key = line.substr(0, eq), value = unquote(trim(line.substr(eq + 1)));
      if (key == "PRETTY_NAME") pretty = value;
      if (key == "NAME") name = value;
      if (key == "VERSION_ID") version = value;
    }
    if (!pretty.empty()) return pretty;
    if (!name.empty()) return version.empty() ? name : name + " " + version;
  }
  return std::nullopt;
}

std::optional<std::string> kernel_version() {
  utsname u{};
  if (uname(&u) != 0) return std::nullopt;
  return std::string(u.release);
}

std::string cpu_brand() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    // The first such line with a colon decides; later processors are not looked at.
    if (!line.starts_with("model name")) continue;
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string brand = trim(line.substr(colon + 1));
    return brand.empty() ? "unknown" : brand;
  }
  return "unknown";
}

}  // namespace

// The ordered type keeps the keys as listed here, so moving an entry changes the output.
nlohmann::ordered_json DeviceInfo::to_json() const {
  return {{"app", app}, {"os", os}, {"arch", arch}, {"cpu", cpu}, {"cores", cores}, {"memoryGb", memory_gb},
          {"locale", locale}};
}

nlohmann::ordered_json ReportDictation::to_json() const {
  return {{"source", source}, {"model", model}, {"language", language}};
}

nlohmann::ordered_json ReportContext::to_json() const {
  return {{"device", device.to_json()}, {"log", log}, {"dictation", dictation.to_json()}};
}

std::string os_text(const std::optional<std::string>& long_version, const std::optional<std::string>& kernel) {
  if (long_version && kernel) {
    // An empty kernel string is dropped so that no trailing space is added.
    if (!kernel->empty() && !long_version->ends_with(*kernel)) return *long_version + " " + *kernel;
    return *long_version;
  }
  if (long_version) return *long_version;
  if (kernel) return *kernel;
  return "linux";
}

std::int64_t memory_gb(std::uint64_t bytes) {
  // Dividing as double keeps the fraction for rounding: 15.5 GiB gives 16 and 15.49 GiB gives 15.
  return static_cast<std::int64_t>(std::llround(static_cast<double>(bytes) / static_cast<double>(1ULL << 30)));
}

std::string system_locale() {
  // Ordered by precedence: LC_ALL overrides LC_MESSAGES, which overrides LANG.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(var);
    if (!value || !*value) continue;
    std::string tag(value);
    tag = tag.substr(0, tag.find_first_of(".@"));
    // "C.UTF-8" has been cut to "C" by now; it names no language, so the next variable gets its
    // turn.
    if (tag.empty() || tag == "C" || tag == "POSIX") continue;
    for (auto& c : tag)
      if (c == '_') c = '-';
    return tag;
  }
  return "en-US";
}

std::string home_dir() {
  // HOME wins over the password database when it is set and not empty.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

DeviceInfo device_info() {
  DeviceInfo info;
  info.app = MURRELET_APP_VERSION;
  info.os = os_text(long_os_version(), kernel_version());
  info.arch = "x86_64";
  info.cpu = cpu_brand();
  info.cores = std::thread::hardware_concurrency();
  // sysconf gives -1 on failure, so both values are checked before the casts to unsigned;
  // otherwise memory is reported as 0.
  const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGESIZE);
  info.memory_gb = pages > 0 && page_size > 0
                       ? memory_gb(static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size))
                       : 0;
  info.locale = system_locale();
  return info;
}

std::vector<std::string> log_tail(const std::filesystem::path& dir, std::string_view home, std::string_view notes) {
  // The log rotates at about a megabyte; a far larger file is not read at all.
  auto bytes = stored_file::read(dir / "murrelet.log", 16u << 20);
  // The whole file is checked, not just the tail: one invalid byte in an old line gives an empty
  // log.
  if (!bytes || lossy_utf8(*bytes) != *bytes) return {};
  std::vector<std::string_view> lines;
  std::string_view text = *bytes;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    // Only a carriage return that precedes a newline is removed; an unfinished last line keeps its
    // own.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  const std::size_t first = lines.size() > kLogTailLines ? lines.size() - kLogTailLines : 0;
  std::vector<std::string> out;
  out.reserve(lines.size() - first);
  // Notes are replaced first because the folder may lie under home: once "/home/ann" had become
  // "~", a notes path of "/home/ann/notes" would no longer match.
  for (std::size_t i = first; i < lines.size(); ++i)
    out.push_back(scrub_home(scrub_path(lines[i], notes, kNotesPlaceholder), home));
  return out;
}

ReportDictation report_dictation(std::string_view provider, std::string_view language,
                                 const DictationLookups& lookups) {
  // An empty provider means local dictation, which reports "en" whatever language was passed.
  if (provider.empty()) {
    auto model = lookups.local_model ? lookups.local_model() : std::unexpected(std::string("no catalogue"));
    return {"local", model ? *model : std::string(), "en"};
  }
  // An unset lookup and a provider without a model both end as an empty model name.
  std::optional<std::string> model = lookups.cloud_model ? lookups.cloud_model(provider) : std::nullopt;
  return {std::string(provider), model.value_or(""), language.empty() ? "auto" : std::string(language)};
}

}  // namespace report
