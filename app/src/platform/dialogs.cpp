// Save-file and open-file/choose-folder dialogs (GtkFileChooserNative, which
// goes through the desktop portal when there is one).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>

#include "platform/internal.h"

namespace shell::dialogs {
namespace {

using json = nlohmann::ordered_json;

// What one open dialog needs until the user answers. run_dialog allocates it and on_response,
// which ends the dialog, deletes it.
struct Pending {
  GtkFileChooserNative* dialog;
  bool multiple;
  std::function<void(command::Result)> respond;
};

// Turns each usable entry of "filters" into a GTK filter. An entry that is no object or has no
// extension array is skipped, and so is an extension that is not a string, so malformed options
// never stop the dialog.
void add_filters(GtkFileChooser* chooser, const json& options) {
  if (!options.contains("filters") || !options["filters"].is_array()) return;
  for (const auto& f : options["filters"]) {
    if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, detail::text_field(f, "name").c_str());
    for (const auto& ext : f["extensions"])
      if (ext.is_string()) {
        // "png" becomes "*.png", while "*" stays as it is; "*.*" would leave out names without a
        // dot.
        std::string pattern = ext.get<std::string>() == "*" ? "*" : "*." + ext.get<std::string>();
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
}

// Answers the page and frees everything the dialog held. The answer is null unless the user
// accepted; otherwise it is one path, or an array when several were allowed, even if just one file
// was picked.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    json paths = json::array();
    for (GSList* it = files; it; it = it->next) {
      paths.push_back(static_cast<char*>(it->data));
      // The list and each name in it belong to the caller; the JSON array has its own copy by now.
      g_free(it->data);
    }
    g_slist_free(files);
    if (pending->multiple)
      result = paths;
    else if (!paths.empty())
      result = paths[0];
  }
  pending->respond(std::move(result));
  g_object_unref(pending->dialog);
  delete pending;
}

// Builds the dialog, shows it and returns at once; the answer comes later through on_response.
// Without a main window it opens with no parent.
void run_dialog(GtkFileChooserAction action, const json& options, bool multiple,
                std::function<void(command::Result)> respond) {
  const auto& s = detail::state();
  std::string title = detail::text_field(options, "title");
  // A dialog without a title looks broken in the window list and the title bar.
  if (title.empty())
    title = action == GTK_FILE_CHOOSER_ACTION_SAVE          ? "Save — murrelet"
            : action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "Choose a folder — murrelet"
                                                              : "Open — murrelet";
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), s.window ? GTK_WINDOW(s.window) : nullptr, action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (options.is_object()) {
    add_filters(chooser, options);
    std::string given = detail::text_field(options, "defaultPath");
    if (!given.empty()) {
      std::filesystem::path path(given);
      std::error_code ec;
      // An existing folder is where the dialog starts. Anything else is split: "/home/u/notes.txt"
      // opens "/home/u" and, when saving, suggests "notes.txt". A bare "notes.txt" has no parent,
      // so the starting folder is left alone. The error_code form makes an unreadable path count
      // as no folder instead of throwing.
      if (std::filesystem::is_directory(path, ec)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
      } else {
        if (path.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
        if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
      }
    }
  }
  // Owned by the signal handler from here on, so it must be connected before the dialog is shown.
  auto* pending = new Pending{dialog, multiple, std::move(respond)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

void save(const json& options, std::function<void(command::Result)> respond) {
  run_dialog(GTK_FILE_CHOOSER_ACTION_SAVE, options, false, std::move(respond));
}

// With "directory" set the same dialog picks folders, and "multiple" still decides whether the
// answer is an array.
void open(const json& options, std::function<void(command::Result)> respond) {
  bool directory = detail::flag_field(options, "directory");
  bool multiple = detail::flag_field(options, "multiple");
  run_dialog(directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, options, multiple,
             std::move(respond));
}

}  // namespace shell::dialogs

namespace shell::dialogs {
namespace {

// The page's alert() and confirm() become the desktop's own message dialogs:
// WebKit would otherwise draw them inside the 200 x 40 pill.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  auto type = webkit_script_dialog_get_dialog_type(dialog);
  // FALSE leaves the other kinds, such as prompt(), to WebKit's own handling.
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  const auto& s = detail::state();
  // The page's text goes in as an argument of "%s", so a percent sign in it is not read as a
  // format.
  GtkWidget* box = gtk_message_dialog_new(
      s.window ? GTK_WINDOW(s.window) : nullptr, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
      type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
      webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), "murrelet");
  gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  // Runs a nested main loop until the box is answered, so the script stays paused while other
  // events are still handled.
  gint response = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  // Only OK confirms; Cancel, Escape and closing the box all count as no.
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
  return TRUE;
}

}  // namespace

void route_script_dialogs(WebKitWebView* view) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
}

}  // namespace shell::dialogs
