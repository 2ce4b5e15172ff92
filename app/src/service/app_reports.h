#pragma once
// The report machinery as the running program sets it up: the data directory,
// the endpoint, and the folder names taken out of what is sent.
#include "base/context.h"
#include "service/context.h"
#include "service/report.h"

namespace report {

Environment environment_for(AppContext& app);

// "report_context": device facts, the scrubbed log tail, the dictation set-up.
ReportContext collect_context(AppContext& app);

// Starts the outbox flusher for the running program.
void start_outbox_flusher(AppContext& app);

}  // namespace report
