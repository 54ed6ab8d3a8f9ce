// The native open dialog: folders or files, one or several, with optional name filters.

#include "shell/gtk/internal.h"

namespace kobarin::shell {
namespace {

// Carries what the answer needs from the call to the response, since the call returns while the
// dialog is still open. It is allocated in dialog.open and deleted by on_response.
struct DialogJob {
  PageReplyPtr reply;
  // Decides the shape of the answer, not just what can be picked: with true, even one chosen file
  // comes back in an array.
  bool multiple = false;
};

// g_file_get_path gives a newly allocated string, or null for a file that has no local path. Null
// becomes an empty string here, which on_response leaves out of its list.
std::string path_of(GFile* file) {
  char* p = g_file_get_path(file);
  std::string out = p ? p : "";
  g_free(p);
  return out;
}

// Ends the job: it builds the answer, sends it, then frees the job and the dialog, so neither may
// be used afterwards. Any response other than accept, such as cancel or closing the dialog, leaves
// the answer at null, which is how the page learns that nothing was chosen.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* job = static_cast<DialogJob*>(data);
  Json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    Json paths = Json::array();
    for (GSList* f = files; f; f = f->next) {
      std::string p = path_of(G_FILE(f->data));
      if (!p.empty()) paths.push_back(p);
    }
    // The caller owns both the list and a reference to each file in it, so both are released here,
    // after the paths have been copied out.
    g_slist_free_full(files, g_object_unref);
    // Picking /b/a.cbz answers ["/b/a.cbz"] when multiple is set and "/b/a.cbz" when it isn't. If
    // no chosen file had a local path, the first case gives an empty array and the second stays
    // null.
    if (job->multiple) answer = paths;
    else if (!paths.empty()) answer = paths[0];
  }
  job->reply->send(std::move(answer));
  delete job;
  // Drops the reference that gtk_file_chooser_native_new gave to dialog.open. A native dialog
  // isn't a widget that its parent window owns, so this reference has to last until the response.
  g_object_unref(dialog);
}

// Turns one {name, extensions} object into a chooser filter. An entry that isn't an object is
// passed over, and so is an extension that isn't a string, so one bad entry doesn't cost the
// others.
void add_filter(GtkFileChooser* chooser, const Json& filter) {
  if (!filter.is_object()) return;
  GtkFileFilter* f = gtk_file_filter_new();
  gtk_file_filter_set_name(f, filter.value("name", "").c_str());
  auto exts = filter.find("extensions");
  if (exts != filter.end() && exts->is_array()) {
    for (const auto& e : *exts) {
      if (!e.is_string()) continue;
      std::string ext = e.get<std::string>();
      // The wildcard is taken as it is: through the steps below it would become "*.*", which
      // leaves out names without a dot.
      if (ext == "*") {
        gtk_file_filter_add_pattern(f, "*");
        continue;
      }
      // GTK 3 patterns match case-sensitively; take both spellings of the extension.
      char* lower = g_ascii_strdown(ext.c_str(), -1);
      char* upper = g_ascii_strup(ext.c_str(), -1);
      // The extension is expected without its dot: "cbz" gives the patterns "*.cbz" and "*.CBZ".
      gtk_file_filter_add_pattern(f, (std::string("*.") + lower).c_str());
      gtk_file_filter_add_pattern(f, (std::string("*.") + upper).c_str());
      g_free(lower);
      g_free(upper);
    }
  }
  // A new filter has a floating reference, which the chooser takes over here, so there is nothing
  // to unref.
  gtk_file_chooser_add_filter(chooser, f);
}

}  // namespace

// Registers dialog.open in the table of shell calls. The handler only sets up and shows the
// dialog; the reply travels in the job and is sent from on_response, so the main loop keeps
// running while the user chooses.
void add_dialog_calls(std::map<std::string, ShellCallFn>& calls) {
  calls["dialog.open"] = [](const Json& args, PageReplyPtr reply) {
    bool directory = args.value("directory", false);
    bool multiple = args.value("multiple", false);
    // The type is checked first because the page may pass null or another type as title; the
    // default text then depends on whether folders or files are asked for.
    std::string title = args.contains("title") && args["title"].is_string() ? args["title"].get<std::string>()
                        : directory ? "Choose a Folder" : "Choose Files";
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), GTK_WINDOW(shell().window),
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    // Keeps the choice to local files, because the answer consists of plain paths and path_of has
    // none to give for a remote location.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (args.contains("defaultPath") && args["defaultPath"].is_string()) {
      std::string path = args["defaultPath"].get<std::string>();
      // A relative or empty path is ignored, and the chooser then opens wherever it would by
      // default.
      if (!path.empty() && path[0] == '/') {
        // An existing folder is opened itself, while any other path is taken as a file to select
        // in its parent: /books opens /books, and /books/a.cbz opens /books with a.cbz selected.
        if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, path.c_str());
        else gtk_file_chooser_set_filename(chooser, path.c_str());
      }
    }
    // Name filters apply to files only, so they are ignored when a folder is to be chosen.
    if (!directory && args.contains("filters") && args["filters"].is_array())
      for (const auto& f : args["filters"]) add_filter(chooser, f);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // The reply is moved into the job, so from here on only the job can answer the page.
    auto* job = new DialogJob{std::move(reply), multiple};
    // Connected before the dialog is shown, so that no response can come without a handler. The
    // handler is also what frees the job and the dialog.
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), job);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  };
}

}  // namespace kobarin::shell
