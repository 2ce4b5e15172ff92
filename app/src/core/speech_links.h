#pragma once
// What speech recognition uses of the rest of the program (the recordings, the
// audio engine, the page's held events), wired in at start-up. Built here, at
// the top, because recordings and the page sit beside recognition, not below it.
struct AppContext;

namespace speech_links {

// Puts the program's services in place of recognition's stand-ins.
void install(AppContext& app);

}  // namespace speech_links
