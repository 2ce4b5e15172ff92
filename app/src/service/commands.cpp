/*
 * Answers the page's report and update calls by handing them to the report code or the app's
 * update state and turning the outcome into JSON. Failures travel on the unexpected side of the
 * result. The update commands need app.updates and give one fixed message when it is null.
 */
#include "service/commands.h"

#include "base/events.h"
#include "service/app_reports.h"
#include "service/updates.h"

namespace service::commands {
namespace {

// Answers keep the key order their records declare.
using json = command::json;

// Update commands answer this when the core registered no update state.
json no_update_state() { return json("updates are not available in this run of murrelet"); }

}  // namespace

command::Result report_send(command::Call& call) {
  auto given = call.args.any("report");
  if (!given) return std::unexpected(given.error());
  // Plain JSON keeps object keys in byte order, which the stored form needs.
  auto sent = report::report_send(nlohmann::json(*given), report::environment_for(call.app));
  if (!sent) return std::unexpected(json(sent.error()));
  return json(sent->to_json());
}

command::Result report_context(command::Call& call) { return json(report::collect_context(call.app).to_json()); }

command::Result update_check(command::Call& call) {
  if (!call.app.updates) return std::unexpected(no_update_state());
  auto found = call.app.updates->check();
  if (!found) return std::unexpected(json(found.error()));
  // A check that succeeds but finds nothing answers null, which keeps it apart from a failed
  // check.
  if (!*found) return json(nullptr);
  return json((*found)->to_json());
}

command::Result update_download(command::Call& call) {
  // The channel id is read before the update state is tested, so a bad argument is reported first.
  auto id = call.args.channel("onProgress");
  if (!id) return std::unexpected(id.error());
  if (!call.app.updates) return std::unexpected(no_update_state());
  events::Channel channel(call.app.events, *id);
  auto done = call.app.updates->download([&](const updates::Progress& p) { channel.send(json(p.to_json())); });
  // Ended before the outcome is looked at, so a failed download closes the channel too.
  channel.end();
  if (!done) return std::unexpected(json(done.error()));
  return json(nullptr);
}

command::Result update_install(command::Call& call) {
  if (!call.app.updates) return std::unexpected(no_update_state());
  auto installed = call.app.updates->install();
  // This error goes through its own to_json, while those of check and download convert directly.
  if (!installed) return std::unexpected(json(installed.error().to_json()));
  return json(nullptr);
}

}  // namespace service::commands
