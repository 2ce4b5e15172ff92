/*
 * Turns a report into scrubbed bytes and a fingerprint, keeps it in the outbox folder and tries to
 * post it once. report_send runs the steps in order: scrub, size check, ledger gate, search for a
 * waiting copy, room in the outbox, write, post, record. The file is written before the post, so
 * whatever goes unsent is left for the flusher, which uses the same gate, post and record
 * functions. The ledger file is the shared state, and check_gate and record_sent take its lock
 * themselves.
 */
#include "service/report.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

#include "base/atomic.h"
#include "base/json_depth.h"
#include "base/paths.h"
#include "base/stored_file.h"
#include "platform/log.h"
#include "service/scrub.h"

#ifndef MURRELET_REPORT_ENDPOINT
#define MURRELET_REPORT_ENDPOINT ""
#endif

namespace report {
namespace {

namespace fs = std::filesystem;

std::atomic<std::uint64_t> next_counter{0};

// Runs of Unicode white space become one space, ends trimmed, then full
// Unicode lower-casing.
std::string normalise_description(std::string_view text) {
  // Malformed UTF-8 becomes replacement characters here, so such text still gives a fingerprint.
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString joined;
  bool pending_space = false;
  for (int32_t i = 0; i < source.length();) {
    UChar32 c = source.char32At(i);
    // Steps by one or two UTF-16 units, so a character outside the basic plane is never split.
    i += U16_LENGTH(c);
    if (u_isUWhiteSpace(c)) {
      // A space is only noted, and written once another character follows: leading space finds
      // nothing joined yet and trailing space is never written. "  Twice  now " becomes "Twice
      // now".
      pending_space = !joined.isEmpty();
      continue;
    }
    if (pending_space) joined.append(static_cast<UChar>(' '));
    pending_space = false;
    joined.append(c);
  }
  // The root locale keeps the result, and so the fingerprint, independent of the machine's
  // language; Turkish rules would lower-case "I" differently.
  joined.toLower(icu::Locale::getRoot());
  std::string out;
  joined.toUTF8String(out);
  return out;
}

// now − at without overflow.
__int128 age(std::int64_t now, std::int64_t at) { return static_cast<__int128>(now) - at; }

std::optional<std::int64_t> signed_integer(const nlohmann::json& v) {
  // The parser stores non-negative integers as unsigned, so both kinds must be accepted. Fractions
  // and values above INT64_MAX give nothing.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  return std::nullopt;
}

std::optional<Ledger> parse_ledger(std::string_view bytes) {
  if (!json_util::check_depth(bytes)) return std::nullopt;
  auto doc = nlohmann::json::parse(bytes, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto sent = doc.find("sent");
  if (sent == doc.end() || !sent->is_array()) return std::nullopt;
  Ledger ledger;
  for (const auto& item : *sent) {
    // One bad entry refuses the whole ledger; entries before it are not salvaged.
    if (!item.is_object()) return std::nullopt;
    auto at = item.find("at");
    auto fp = item.find("fp");
    if (at == item.end() || fp == item.end() || !fp->is_string()) return std::nullopt;
    auto when = signed_integer(*at);
    if (!when) return std::nullopt;
    ledger.sent.push_back({*when, fp->get<std::string>()});
  }
  return ledger;
}

// Refuses the empty string and any sign; the sign matters because from_chars would accept a
// leading minus.
bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What makes the outbox full, if it is: too many reports waiting or too many
// of their bytes. Only what the flusher would post counts: a leftover
// temporary file, a file of another name or one larger than a report may be
// is never posted nor removed by it, and must not keep new reports out.
std::optional<std::string> outbox_full(const fs::path& outbox) {
  std::error_code ec;
  fs::directory_iterator it(outbox, ec);
  // A folder that does not exist yet is not full; the first write creates it.
  if (ec) return std::nullopt;
  std::size_t files = 0;
  std::uint64_t bytes = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file(ec) || !written_ms(it->path().filename().string())) continue;
    const auto size = it->file_size(ec);
    if (ec || size > kMaxReportBytes) continue;
    ++files;
    bytes += size;
    // Tested after counting, so with 100 reports waiting the next one is refused. The size of the
    // report about to be written is not part of the byte total.
    if (files >= kOutboxMaxFiles) return fmt::format("{} files", files);
    if (bytes >= kOutboxMaxBytes) return fmt::format("{} bytes", bytes);
  }
  return std::nullopt;
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// "data:<type>;base64,<base64>": an encoded picture, whose letters can spell a
// short home folder such as "/root" by chance.
bool is_base64_data_url(std::string_view text) {
  if (!text.starts_with("data:")) return false;
  auto comma = text.find(',');
  if (comma == std::string_view::npos || !text.substr(0, comma).ends_with(";base64")) return false;
  // One character outside the base64 alphabet, such as a space or a dot, makes the whole text
  // ordinary, and it is then scrubbed.
  for (char c : text.substr(comma + 1))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=') return false;
  return true;
}

nlohmann::json scrub_value(nlohmann::json value, const std::vector<std::pair<std::string, std::string>>& scrub) {
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    if (is_base64_data_url(text)) return value;
    // Each pair works on the result of the one before, so a folder inside another must come first:
    // with the home folder replaced already, the notes folder's full path would no longer be
    // found.
    for (const auto& [path, replacement] : scrub) text = scrub_path(text, path, replacement);
    return text;
  }
  // For an object this walks the values only; keys stay as they are.
  if (value.is_array() || value.is_object())
    for (auto& member : value) member = scrub_value(std::move(member), scrub);
  return value;
}

}  // namespace

std::optional<std::int64_t> written_ms(std::string_view name) {
  if (!name.ends_with(".json")) return std::nullopt;
  name.remove_suffix(5);
  auto first = name.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = name.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto ms = name.substr(0, first);
  // The name is cut at its first two dashes, so a third dash falls into the last part and fails
  // the digit check. "1700000000000-12-0.json" splits into 1700000000000, 12 and 0.
  if (!digits(ms) || !digits(name.substr(first + 1, second - first - 1)) || !digits(name.substr(second + 1)))
    return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(ms.data(), ms.data() + ms.size(), value);
  // A number of digits alone can still be too large for 64 bits; from_chars reports that and the
  // name is refused.
  if (ec != std::errc() || end != ms.data() + ms.size()) return std::nullopt;
  return value;
}

std::string report_bytes(const nlohmann::json& report) {
  // Invalid UTF-8 is replaced, because the default handler would throw.
  return report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t hash) {
  // The unsigned type keeps bytes above 127 from being sign-extended before the XOR. The
  // multiplication is meant to wrap at 64 bits, and passing an earlier result as the hash
  // continues it over more bytes.
  for (unsigned char b : bytes) {
    hash ^= b;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string fingerprint(const nlohmann::json& report) {
  std::string description, error;
  if (report.is_object()) {
    if (auto it = report.find("description"); it != report.end() && it->is_string())
      description = normalise_description(it->get_ref<const std::string&>());
    // Only the description is normalised; the error text counts exactly as written. A missing or
    // non-text part counts as empty.
    const auto pointer = nlohmann::json::json_pointer("/context/error");
    if (report.contains(pointer) && report.at(pointer).is_string()) error = report.at(pointer).get<std::string>();
  }
  std::uint64_t hash = fnv1a64(description);
  // The 0 byte keeps "ab" with "c" apart from "a" with "bc". Its length is given because a view
  // made from the literal alone would be empty.
  hash = fnv1a64(std::string_view("\0", 1), hash);
  hash = fnv1a64(error, hash);
  return fmt::format("{:016x}", hash);
}

Ledger Ledger::read(const fs::path& path, std::int64_t now) {
  Ledger ledger;
  if (auto bytes = stored_file::read(path, stored_file::kSmallJsonLimit))
    if (auto parsed = parse_ledger(*bytes)) ledger = std::move(*parsed);
  // Pruned in memory only; the file itself shrinks when record_sent next writes it.
  std::erase_if(ledger.sent, [now](const LedgerEntry& e) { return age(now, e.at) > kLedgerKeepSecs; });
  return ledger;
}

std::string Ledger::to_bytes() const {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const auto& e : sent) entries.push_back({{"at", e.at}, {"fp", e.fp}});
  return nlohmann::ordered_json{{"sent", std::move(entries)}}.dump();
}

// The mutex is not recursive, so a caller must not hold it when calling check_gate or record_sent.
std::mutex& ledger_lock() {
  static std::mutex lock;
  return lock;
}

GateDecision check_gate(const fs::path& ledger_path, std::string_view fp, std::int64_t now) {
  std::lock_guard held(ledger_lock());
  const Ledger ledger = Ledger::read(ledger_path, now);
  std::size_t today = 0;
  for (const auto& e : ledger.sent) {
    // A match anywhere wins over a used-up allowance, which is why the allowance is judged only
    // after the loop.
    if (e.fp == fp) return GateDecision::already_sent;
    // An entry exactly 86400 seconds old no longer counts, while one stamped in the future has a
    // negative age and does.
    if (age(now, e.at) < kAllowanceWindowSecs) ++today;
  }
  return today < kAllowance ? GateDecision::send_now : GateDecision::allowance_used;
}

void record_sent(const fs::path& ledger_path, std::string_view fp, std::int64_t now) {
  std::lock_guard held(ledger_lock());
  // Read again under the lock, so deliveries recorded since the gate was asked are kept.
  Ledger ledger = Ledger::read(ledger_path, now);
  ledger.sent.push_back({now, std::string(fp)});
  // The report is already delivered at this point, so a failed write is logged and not passed on.
  if (auto written = write_outbox_atomic(ledger_path, ledger.to_bytes()); !written)
    logging::warn(kTarget, "could not record a sent report: {}", written.error());
}

bool queued_already(const fs::path& outbox, std::string_view fp) {
  std::error_code ec;
  fs::directory_iterator it(outbox, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error counts as no match: at worst a second copy is queued, which the gate drops once the
    // first is recorded as sent.
    if (ec) return false;
    auto bytes = stored_file::read(it->path(), kMaxReportBytes);
    if (!bytes) continue;
    if (!json_util::check_depth(*bytes)) continue;
    auto doc = nlohmann::json::parse(*bytes, nullptr, false);
    if (doc.is_discarded()) continue;
    if (fingerprint(doc) == fp) return true;
  }
  return false;
}

std::expected<void, std::string> write_outbox_atomic(const fs::path& path, std::string_view bytes) {
  // A bare file name has no parent, and there is then nothing to create.
  if (path.has_parent_path()) {
    if (auto made = paths::create_private_dirs(path.parent_path()); !made)
      return std::unexpected(fmt::format("cannot create {}: {}", path.parent_path().string(), made.error()));
  }
  return atomic::write_file(path, bytes);
}

std::string next_outbox_name() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // The process id and counter keep names apart within one millisecond. The form must stay what
  // written_ms accepts, or the flusher would never post the file.
  return fmt::format("{}-{}-{}.json", ms, static_cast<long>(::getpid()), next_counter.fetch_add(1));
}

std::string endpoint() {
  if (const char* value = std::getenv("MURRELET_REPORT_ENDPOINT"); value && lossy_utf8(value) == value) return value;
  return MURRELET_REPORT_ENDPOINT;
}

bool endpoint_configured() { return std::getenv("MURRELET_REPORT_ENDPOINT") != nullptr || !std::string_view(MURRELET_REPORT_ENDPOINT).empty(); }

std::expected<std::shared_ptr<platform::http::Client>, std::string> build_client(std::chrono::milliseconds total) {
  platform::http::ClientConfig config;
  config.timeouts.total = total;
  return platform::http::Client::create(config);
}

PostOutcome post_report(const platform::http::Client& client, const std::string& url, std::string_view bytes) {
  // With no address nothing is tried, and the report stays queued.
  if (url.empty()) return PostOutcome::retry;
  platform::http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"content-type", "application/json"}};
  request.body = std::string(bytes);
  auto response = client.send(request);
  if (!response) return PostOutcome::retry;
  if (response->status == 201) return PostOutcome::accepted;
  if (response->status == 400) return PostOutcome::rejected;
  // Even a 200 counts as retry, since only 201 confirms that the report was taken.
  return PostOutcome::retry;
}

std::int64_t unix_now() {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

nlohmann::json scrub_report(nlohmann::json report, const std::vector<std::pair<std::string, std::string>>& scrub) {
  return scrub_value(std::move(report), scrub);
}

std::expected<SendOutcome, std::string> report_send(const nlohmann::json& given, const Environment& env) {
  // The folders' names never leave the machine, wherever the page put them.
  const nlohmann::json report = scrub_report(given, env.scrub);
  const std::string bytes = report_bytes(report);
  if (bytes.size() > kMaxReportBytes) return std::unexpected(std::string("that report is too large to send"));
  // Kept, it would wait for a service that this build never names.
  if (!env.configured) return std::unexpected(std::string(kNotConfigured));

  const fs::path outbox = env.outbox();
  const fs::path ledger = env.ledger();
  const std::string fp = fingerprint(report);
  const std::int64_t now = env.now();

  // The answer is kept until after the write: a used-up allowance stops the post, but the report
  // must still be stored for the flusher.
  const GateDecision gate = check_gate(ledger, fp, now);
  if (gate == GateDecision::already_sent) {
    logging::info(kTarget, "report {}: identical to one already sent, not sent again", fp);
    return SendOutcome{true};
  }
  if (queued_already(outbox, fp)) {
    logging::info(kTarget, "report {}: identical to one already waiting", fp);
    return SendOutcome{false};
  }

  if (auto full = outbox_full(outbox)) {
    logging::warn(kTarget, "report {}: the outbox is full ({}), not kept", fp, *full);
    return std::unexpected(std::string("the report outbox is full: too many reports are waiting to be sent"));
  }
  const std::string name = next_outbox_name();
  const fs::path file = outbox / name;
  // Stored before posting, so a failed post or a process that ends midway leaves the report for a
  // later pass.
  if (auto written = write_outbox_atomic(file, bytes); !written) return std::unexpected(written.error());

  if (gate == GateDecision::allowance_used) {
    logging::info(kTarget, "report {}: today's allowance is used, waiting", name);
    return SendOutcome{false};
  }

  auto client = env.client();
  if (!client) {
    // The report stays in the outbox for the flusher, but this send failed and says so.
    logging::warn(kTarget, "report {}: could not build an HTTP client: {}", name, client.error());
    return std::unexpected(client.error());
  }
  // The default client gives up after 20 seconds, well inside the 120 seconds for which the
  // flusher leaves a new file alone, so the two do not post it at once.
  switch (post_report(**client, env.endpoint, bytes)) {
    case PostOutcome::accepted:
      remove_quietly(file);
      record_sent(ledger, fp, now);
      logging::info(kTarget, "report {}: sent", name);
      return SendOutcome{true};
    case PostOutcome::rejected:
      remove_quietly(file);
      logging::warn(kTarget, "report {}: rejected (400), discarding", name);
      return std::unexpected(std::string("that report could not be sent"));
    // The file stays where it is, and the caller is told it is queued, not that sending failed.
    case PostOutcome::retry:
      break;
  }
  logging::info(kTarget, "report {}: queued for retry", name);
  return SendOutcome{false};
}

}  // namespace report
