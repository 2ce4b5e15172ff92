#pragma once
// How the note store and the settings reach the notes state: the store's
// commands take the open store and the deferred History ids through hooks, and
// the settings route the History limits to the open folder. Installed by
// `notes::init`.
namespace notes {
void install_hooks();
}
