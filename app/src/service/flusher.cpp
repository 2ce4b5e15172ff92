/*
 * Each pass lists the outbox folder, sorts the names and settles every file in turn: the time in
 * its name, its size, then the ledger's gate decide whether its bytes are posted, dropped or left
 * for later. The ledger on disk is shared with report_send, so the gate is asked before each post
 * and a delivery is recorded straight after it. A background thread repeats the pass for the life
 * of the process, with a freshly made Environment each time.
 */
#include "service/flusher.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/json_depth.h"
#include "base/stored_file.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "service/scrub.h"

namespace report {
namespace {

namespace fs = std::filesystem;

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// The outbox's report files, oldest name first.
std::optional<std::vector<std::string>> outbox_names(const fs::path& outbox) {
  std::error_code ec;
  fs::directory_iterator it(outbox, ec);
  // A missing folder ends the pass without a word, while an existing empty one yields an empty
  // list.
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (it->path().extension() != ".json" || lossy_utf8(name) != name) continue;
    names.push_back(std::move(name));
  }
  // Text order is time order as long as the milliseconds have equally many digits, which holds for
  // 13 digits from 2001 to 2286.
  std::sort(names.begin(), names.end());
  return names;
}

// Says once per process why a file is left in the outbox, not every hour.
void note_left_alone(const std::string& name, std::string_view why) {
  static std::mutex lock;
  static std::set<std::string> told;
  std::lock_guard held(lock);
  // The set is capped so that it cannot grow without end; once 1000 names are in it, further names
  // are left without a message.
  if (told.size() >= 1000 || !told.insert(name).second) return;
  logging::warn(kTarget, "report {}: {}, left in the outbox", name, why);
}

}  // namespace

void flush_outbox(const Environment& env) {
  const fs::path outbox = env.outbox();
  auto names = outbox_names(outbox);
  if (!names) return;
  if (!env.configured) {
    static std::once_flag told;
    std::call_once(told, [&] {
      logging::info(kTarget, "outbox flush: reports are not configured in this build; {} file(s) wait", names->size());
    });
    return;
  }
  // Read once, so every file of the pass is judged against the same moment, which is also the time
  // recorded for its deliveries.
  const std::int64_t now = env.now();
  auto client = env.client();
  if (!client) {
    logging::warn(kTarget, "outbox flush: could not build an HTTP client: {}", client.error());
    return;
  }
  const fs::path ledger = env.ledger();

  for (const auto& name : *names) {
    const fs::path file = outbox / name;
    // Only files this program wrote: other names (leftovers, copies) are not ours to post.
    auto written = written_ms(name);
    if (!written) {
      note_left_alone(name, "not a name this program writes");
      continue;
    }
    // Division drops the milliseconds: a name with 1799999880999 counts as 1799999880, so at
    // 1800000000 its age is 120 and it is due.
    const std::int64_t age = now - *written / 1000;
    if (age > kLedgerKeepSecs) {
      remove_quietly(file);
      logging::info(kTarget, "report {}: too old, discarding unsent", name);
      continue;
    }
    // A file still being posted by report_send is young; one stamped in the
    // future (a clock that was set back) is due now rather than never.
    if (age >= 0 && age < kMinAgeSecs) continue;

    std::error_code ec;
    // If the size cannot be had, the file goes on to the read below, which reports the failure.
    if (auto size = fs::file_size(file, ec); !ec && size > kMaxReportBytes) {
      note_left_alone(name, "larger than a report may be");
      continue;
    }
    auto bytes = stored_file::read(file, kMaxReportBytes);
    if (!bytes) {
      logging::warn(kTarget, "report {}: could not read from the outbox: {}", name, bytes.error().text);
      continue;
    }
    auto doc = json_util::check_depth(*bytes) ? nlohmann::json::parse(*bytes, nullptr, false)
                                              : nlohmann::json(nlohmann::json::value_t::discarded);
    const std::string fp = doc.is_discarded() ? std::string() : fingerprint(doc);

    switch (check_gate(ledger, fp, now)) {
      case GateDecision::already_sent:
        remove_quietly(file);
        logging::info(kTarget, "report {}: identical to one already sent, dropped", name);
        continue;
      case GateDecision::allowance_used:
        // The allowance is common to all files, so the pass ends here; duplicates further down
        // also wait for a later pass.
        return;
      case GateDecision::send_now:
        break;
    }
    switch (post_report(**client, env.endpoint, *bytes)) {
      case PostOutcome::accepted:
        // Should the removal fail, the ledger entry lets a later pass drop the file instead of
        // posting it twice.
        remove_quietly(file);
        record_sent(ledger, fp, now);
        logging::info(kTarget, "report {}: sent from outbox", name);
        break;
      case PostOutcome::rejected:
        // Nothing is recorded, so a rejected report uses up no allowance.
        remove_quietly(file);
        logging::warn(kTarget, "report {}: rejected (400) from outbox, discarding", name);
        break;
      case PostOutcome::retry:
        logging::info(kTarget, "report {}: still queued", name);
        break;
    }
  }
}

void spawn_outbox_flusher(std::function<Environment()> environment) {
  auto started = runtime::spawn_named("report-outbox", [environment = std::move(environment)] {
    std::this_thread::sleep_for(kFirstPassDelay);
    for (;;) {
      flush_outbox(environment());
      std::this_thread::sleep_for(kPassInterval);
    }
  });
  if (!started) logging::warn(kTarget, "could not start the report outbox flusher: {}", started.error());
}

}  // namespace report
