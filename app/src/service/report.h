#pragma once
// Diagnostic reports: the fingerprint that spots duplicates, the ledger of
// delivered reports with its daily allowance, the outbox where a report waits
// until it is delivered, and the POST to the report endpoint.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http.h"

namespace report {

inline constexpr std::string_view kTarget = "murrelet_lib::report";
inline constexpr std::size_t kMaxReportBytes = 4'194'304;
inline constexpr std::int64_t kLedgerKeepSecs = 2'592'000;   // 30 days
inline constexpr std::int64_t kAllowanceWindowSecs = 86'400;  // one day
inline constexpr std::size_t kAllowance = 5;
inline constexpr std::chrono::seconds kPostTimeout{20};
// What waits in the outbox is bounded: a report past this is refused, not kept.
inline constexpr std::size_t kOutboxMaxFiles = 100;
inline constexpr std::uint64_t kOutboxMaxBytes = 64ull * 1024 * 1024;
// The answer when neither the build nor MURRELET_REPORT_ENDPOINT names where reports go.
inline constexpr std::string_view kNotConfigured = "reports are not configured in this build of murrelet";

// The report as it is stored and posted: compact JSON, object keys in byte order.
std::string report_bytes(const nlohmann::json& report);

// 16 hex digits of the FNV-1a-64 hash of the normalised description, a 0 byte
// and "/context/error".
std::string fingerprint(const nlohmann::json& report);
std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t hash = 0xcbf29ce484222325ULL);

struct LedgerEntry {
  std::int64_t at = 0;  // Unix seconds at which sending began
  std::string fp;
};

struct Ledger {
  std::vector<LedgerEntry> sent;
  // The entries of the file no older than 30 days (future ones stay); an
  // unreadable or malformed file reads as an empty ledger.
  static Ledger read(const std::filesystem::path& path, std::int64_t now);
  std::string to_bytes() const;  // {"sent":[{"at":…,"fp":"…"},…]}
};

// Held around every read-modify-write of the ledger, by the command and the flusher.
std::mutex& ledger_lock();

enum class GateDecision { already_sent, allowance_used, send_now };
GateDecision check_gate(const std::filesystem::path& ledger, std::string_view fp, std::int64_t now);

// Appends a delivery to the ledger (pruned as it is read); a failure is logged.
void record_sent(const std::filesystem::path& ledger, std::string_view fp, std::int64_t now);

// Whether a file in the outbox has this fingerprint.
bool queued_already(const std::filesystem::path& outbox, std::string_view fp);

// Creates the parent folders, writes a fresh temporary sibling, flushes it and
// renames it over `path`.
std::expected<void, std::string> write_outbox_atomic(const std::filesystem::path& path, std::string_view bytes);

// "{unix ms}-{pid}-{n}.json" with a process-wide counter.
std::string next_outbox_name();
// The Unix milliseconds an outbox name "{ms}-{pid}-{n}.json" was written at;
// none for a name of any other form.
std::optional<std::int64_t> written_ms(std::string_view name);

// MURRELET_REPORT_ENDPOINT when set (even empty), else the build's endpoint
// (empty when the build names none: reports then wait in the outbox).
std::string endpoint();
// Whether reports have somewhere to go: MURRELET_REPORT_ENDPOINT is set (an
// empty value queues them on purpose) or the build names an endpoint.
bool endpoint_configured();

enum class PostOutcome { accepted, rejected, retry };

std::expected<std::shared_ptr<platform::http::Client>, std::string> build_client(
    std::chrono::milliseconds total = kPostTimeout);

// One POST of the bytes as JSON: 201 accepted, 400 rejected, anything else retry.
PostOutcome post_report(const platform::http::Client& client, const std::string& url, std::string_view bytes);

// Whole Unix seconds; 0 before 1970.
std::int64_t unix_now();

// What sending needs from outside: where the files live, where reports go, the
// clock, the client and the private paths taken out of a report's text.
struct Environment {
  std::filesystem::path data_dir;
  std::string endpoint;
  bool configured = true;  // false: nothing is kept or posted (see endpoint_configured)
  std::function<std::int64_t()> now = unix_now;
  std::function<std::expected<std::shared_ptr<platform::http::Client>, std::string>()> client = [] {
    return build_client();
  };
  // (path, replacement) pairs, in order: the notes folder, then the home folder.
  std::vector<std::pair<std::string, std::string>> scrub;

  std::filesystem::path outbox() const { return data_dir / "reports"; }
  std::filesystem::path ledger() const { return data_dir / "reports-sent.json"; }
};

// Every text in the report with the private paths replaced; pictures and other
// data URLs ("data:…;base64,…") are bytes, not text, and stay exactly as given.
nlohmann::json scrub_report(nlohmann::json report, const std::vector<std::pair<std::string, std::string>>& scrub);

// {"status": "sent"} or {"status": "queued"}.
struct SendOutcome {
  bool sent = false;
  nlohmann::ordered_json to_json() const { return {{"status", sent ? "sent" : "queued"}}; }
};

// The command "report_send": see the step list in report.cpp.
std::expected<SendOutcome, std::string> report_send(const nlohmann::json& report, const Environment& env);

}  // namespace report
