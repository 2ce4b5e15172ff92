// Plain text on the system clipboard.
#include <gtk/gtk.h>

#include "platform/internal.h"

namespace shell::clipboard {
namespace {

struct Pending {
  std::function<void(command::Result)> respond;
};

// Runs once for each request and frees the Pending after answering. GTK passes null when it has no
// text to give, which is answered as an empty string.
void on_text(GtkClipboard*, const gchar* text, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  pending->respond(nlohmann::ordered_json(text ? text : ""));
  delete pending;
}

}  // namespace

// Returns before the answer is known; the heap-allocated Pending keeps respond alive until on_text
// runs.
void read_text(std::function<void(command::Result)> respond) {
  GtkClipboard* board = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_request_text(board, on_text, new Pending{std::move(respond)});
}

void write_text(const std::string& text) {
  GtkClipboard* board = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(board, text.c_str(), static_cast<gint>(text.size()));
  // Asks for the text to be kept after the program exits.
  gtk_clipboard_store(board);
}

}  // namespace shell::clipboard
