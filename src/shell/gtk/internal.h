#pragma once
// Pieces of the GTK shell shared between its files. Everything here runs on the main thread
// unless its comment says otherwise.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "core/executor.h"
#include "commands/table.h"
#include "core/json.h"
#include "proc/process_state.h"
#include "shell/answer_store.h"
#include "shell/event_queue.h"

namespace kobarin::shell {

// Answers one bridge message exactly once. send() may be called from any thread: off the main
// thread the answer hops over with g_idle_add_full before WebKit is touched.
class PageReply : public std::enable_shared_from_this<PageReply> {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context);
  ~PageReply();
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  void send(Result<Json> answer);
  // Answers from now on with JSON text that the page parses instead of a value: the envelope,
  // or for a long list its pieces (see kAnswerPieceBytes). Set on the main thread before the
  // message is handed on.
  void answer_as_text() { as_text_ = true; }
  // Where a command may hand out its answer while it still makes it (AnswerPieces): none
  // unless the page reads the answer as text. The first piece answers the page with the
  // address of the answer being written; the command's own answer then ends it.
  std::shared_ptr<AnswerPieces> pieces_for_command();

 private:
  struct Outgoing {
    std::string envelope;  // {"ok":…} or {"error":…}
    // Instead, a list's pieces (json_array_pieces), which the page fetches (see AnswerStore).
    std::string pieces;
  };
  void send_on_main(Outgoing& out);
  void send_piece(std::string array);
  void send_stream_on_main(const std::shared_ptr<AnswerStream>& stream);
  void end_stream(Result<Json> answer, std::shared_ptr<AnswerStream> stream);
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool as_text_ = false;
  // The answer being written, from its first piece on (the command's thread sets it).
  std::mutex stream_mutex_;
  std::shared_ptr<AnswerStream> stream_;
  // The answer is the list the window's start read ahead (AnswerPieces::for_start).
  bool for_start_ = false;
};
using PageReplyPtr = std::shared_ptr<PageReply>;

class ShellApp : public App {
 public:
  void emit(std::string_view event, const Json& payload) override;
  std::optional<fs::path> resource_dir() const override { return installed_resource_dir(); }
  std::string version() const override;
};

struct Shell {
  std::shared_ptr<ProcessState> state = std::make_shared<ProcessState>();
  ShellApp app;
  std::unique_ptr<CommandTable> table;
  std::thread::id main_thread;
  bool automation = false;  // started by WebKitWebDriver
  bool test_mode = false;   // automation and KOBARIN_TEST_COMMANDS=1
  std::string exe_path;     // resolved at start, so a relaunch runs the file now at that path
  std::vector<std::string> args;  // as started, for the relaunch

  WebKitWebContext* context = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  int min_width = 0, min_height = 0;

  EventQueue events;
  bool events_in_flight = false;
  bool events_more = false;
  gint64 events_sent_at = 0;  // monotonic µs of the last batch sent
  guint events_timer = 0;     // the wait before the next batch, while one runs
  uint64_t events_delivered = 0;  // the pushes the page has been handed
  uint64_t events_in_flight_last = 0;
  // Long answers until the page fetches them from kobarin://app/answer/NAME.
  AnswerStore answers;
  // Answers that wait for the events pushed before them (see after_events).
  std::vector<std::pair<uint64_t, std::function<void()>>> held_answers;

  GdkEvent* last_press = nullptr;  // the last button press on the view: starts drags
};

Shell& shell();
bool on_main_thread();
// Runs `fn` on the main thread, later; safe from any thread.
void run_on_main(std::function<void()> fn);

// schemes.cpp
void register_schemes(WebKitWebContext* context);

// bridge.cpp: a view that may load outside pages only when `allow_outside` (test views).
WebKitWebView* create_bridged_view(bool controlled_by_automation, bool allow_outside);
const char* bridge_script();
// With the test switch: what the start's read of the library does as it goes (a change made to
// the library while it reads, for a test); none otherwise.
std::function<void(uint64_t, uint64_t)> test_read_ahead_progress();

// A user style sheet setting the page's font lists to the families installed here (fonts.cpp).
void add_installed_font_lists(WebKitUserContentManager* ucm);

// events.cpp
void emit_shell_event(const std::string& name, const Json& payload);
// Main thread: runs `send` once the page has been handed every event up to `mark`
// (EventQueue::mark), at once when it already has. Keeps answers behind their own progress.
void after_events(uint64_t mark, std::function<void()> send);

// Shell calls: the page's direct requests that are not commands. Each answers `reply`.
using ShellCallFn = std::function<void(const Json& args, PageReplyPtr reply)>;
void add_window_calls(std::map<std::string, ShellCallFn>& calls);
void add_dialog_calls(std::map<std::string, ShellCallFn>& calls);
void add_drag_calls(std::map<std::string, ShellCallFn>& calls);
void add_test_calls(std::map<std::string, ShellCallFn>& calls);
// updater.cpp: check, download, install, relaunch.
void add_updater_calls(std::map<std::string, ShellCallFn>& calls);
// updater.cpp: reads what a relaunch repeats and clears what an update left behind.
void start_updater();

// drag.cpp: files dropped onto the view become drag-drop events.
void watch_file_drops(WebKitWebView* view);

// window.cpp
GtkWidget* create_main_window(WebKitWebView* view);
// web_process.cpp: the interface loads again when the view's web process ends.
void reload_when_page_dies(WebKitWebView* view);

// theme.cpp: light or dark as the desktop says.
void follow_desktop_color_scheme();

// gio_types.cpp: GIO's types set up on the main thread before any other thread starts.
void set_up_gio_types();

// automation.cpp
void enable_automation(WebKitWebContext* context);

// test_hooks.cpp
void register_test_commands(CommandTable& table);

}  // namespace kobarin::shell
