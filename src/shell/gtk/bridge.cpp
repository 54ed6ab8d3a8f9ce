// The bridge between the page and the native side: one script-message handler per view, the
// command path, the shell calls, and the lock that keeps every view on the application's pages.

#include "platform/platform.h"
#include "shell/bridge_message.h"
#include "shell/config.h"
#include "shell/gtk/internal.h"

namespace kobarin::shell {

PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

PageReply::~PageReply() {
  // The last holder may be a worker thread; the WebKit objects are let go on the main thread.
  auto* reply = reply_;
  auto* context = context_;
  if (on_main_thread()) {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  } else {
    run_on_main([reply, context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
}

namespace {

// Holds the reply only weakly: the command's job holds both, and the reply goes with the job.
class StreamedPieces : public AnswerPieces {
 public:
  StreamedPieces(std::function<void(std::string)> send, std::function<void()> start)
      : send_(std::move(send)), start_(std::move(start)) {}
  void piece(std::string array) override { send_(std::move(array)); }
  void for_start() override { start_(); }

 private:
  std::function<void(std::string)> send_;
  std::function<void()> start_;
};

// The line that ends an answer written while it is read: without it, the page takes what
// came as lost.
constexpr std::string_view kStreamEnd = "null\n";

}  // namespace

std::shared_ptr<AnswerPieces> PageReply::pieces_for_command() {
  if (!as_text_) return nullptr;
  std::weak_ptr<PageReply> weak = weak_from_this();
  return std::make_shared<StreamedPieces>(
      [weak](std::string array) {
        if (auto self = weak.lock()) self->send_piece(std::move(array));
      },
      [weak] {
        if (auto self = weak.lock()) {
          std::lock_guard lock(self->stream_mutex_);
          if (!self->stream_) self->for_start_ = true;
        }
      });
}

void PageReply::send_piece(std::string array) {
  std::shared_ptr<AnswerStream> stream;
  bool first = false;
  {
    std::lock_guard lock(stream_mutex_);
    if (!stream_) stream_ = std::make_shared<AnswerStream>(), first = true;
    stream = stream_;
  }
  array += '\n';
  stream->append(std::move(array));
  if (first) {
    // The page begins to read at once; only the answer's end waits for the events before it.
    auto deliver = [self = shared_from_this(), stream] { self->send_stream_on_main(stream); };
    if (on_main_thread()) deliver();
    else run_on_main(std::move(deliver));
  }
}

void PageReply::send_stream_on_main(const std::shared_ptr<AnswerStream>& stream) {
  JSCValue* value = nullptr;
  bool start;
  {
    std::lock_guard lock(stream_mutex_);
    start = for_start_;
  }
  if (auto name = shell().answers.put(stream)) {
    std::string where = "{\"answerAt\":\"" + std::string(kAnswerAddress) + *name + "\",\"ends\":true" +
                        (start ? ",\"start\":true}" : "}");
    value = jsc_value_new_from_json(context_, where.c_str());
  }
  if (value) {
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  } else {
    stream->fail();
    webkit_script_message_reply_return_error_message(reply_, "the answer could not be read");
  }
}

void PageReply::end_stream(Result<Json> answer, std::shared_ptr<AnswerStream> stream) {
  // The command's answer is the elements after its last piece: a list, or the stream fails.
  std::string rest;
  bool whole = false;
  if (answer && answer->is_array()) {
    std::optional<std::string_view> written = prewritten_text(*answer);
    std::string text = written ? std::string(*written) : to_compact_json(*answer);
    whole = true;
    if (text != "[]") rest = std::move(text.append("\n"));
  } else if (answer && prewritten_text(*answer)) {
    std::string_view text = *prewritten_text(*answer);
    whole = text.size() >= 2 && text.front() == '[' && text.back() == ']';
    if (whole && text != "[]") rest = std::string(text).append("\n");
  }
  // The last elements go to the page at once, to be read while the events pushed before the
  // end reach it; only the end line waits for them, so they come first, as for a whole answer.
  if (whole) stream->append(std::move(rest));
  // A command that failed after its first pieces ends the answer with its error instead, one
  // line the page takes for the error it is; any other answer that is not a list is unreadable.
  std::string failure = answer ? std::string() : answer_envelope(answer).append("\n");
  const uint64_t mark = shell().events.mark();
  auto deliver = [stream = std::move(stream), whole, failure = std::move(failure), mark]() mutable {
    after_events(mark, [stream, whole, failure = std::move(failure)]() mutable {
      if (!whole && failure.empty()) return stream->fail();
      stream->append(whole ? std::string(kStreamEnd) : std::move(failure));
      stream->finish();
    });
  };
  if (on_main_thread()) deliver();
  else run_on_main(std::move(deliver));
}

void PageReply::send(Result<Json> answer) {
  std::shared_ptr<AnswerStream> stream;
  {
    std::lock_guard lock(stream_mutex_);
    stream = stream_;
  }
  if (stream) return end_stream(std::move(answer), std::move(stream));
  Outgoing out;
  if (as_text_ && answer) {
    // A text written beforehand (a library's list) is cut into its pieces from where it lies.
    std::optional<std::string_view> written = prewritten_text(*answer);
    std::string printed = written ? std::string() : to_compact_json(*answer);
    std::string_view text = written ? *written : std::string_view(printed);
    // A list that knows where its elements begin is cut without reading it again.
    if (auto starts = written ? prewritten_element_starts(*answer) : std::nullopt)
      out.pieces = json_array_pieces(text, kAnswerPieceBytes, *starts);
    if (out.pieces.empty()) out.pieces = json_array_pieces(text, kAnswerPieceBytes);
    if (out.pieces.empty()) {
      out.envelope.reserve(text.size() + 7);
      out.envelope.append("{\"ok\":").append(text).append("}");
    }
  } else {
    out.envelope = answer_envelope(answer);
  }
  // Events pushed before this answer reach the page first: a progress event arriving after
  // the answer would show a run as still going.
  const uint64_t mark = shell().events.mark();
  // The hop holds the reply alive until the main thread has used it.
  auto deliver = [self = shared_from_this(), out = std::make_shared<Outgoing>(std::move(out)), mark] {
    after_events(mark, [self, out] { self->send_on_main(*out); });
  };
  if (on_main_thread())
    deliver();
  else
    run_on_main(std::move(deliver));
}

void PageReply::send_on_main(Outgoing& out) {
  // The texts are compact JSON: valid UTF-8 (bad bytes were replaced) without a raw NUL.
  JSCValue* value = nullptr;
  if (!out.pieces.empty()) {
    // The page fetches the pieces by an address only it is told.
    if (auto name = shell().answers.put(std::move(out.pieces))) {
      std::string where = "{\"answerAt\":\"" + std::string(kAnswerAddress) + *name + "\"}";
      value = jsc_value_new_from_json(context_, where.c_str());
    }
  } else if (as_text_) {
    value = jsc_value_new_string(context_, out.envelope.c_str());
  } else {
    value = jsc_value_new_from_json(context_, out.envelope.c_str());
  }
  if (value) {
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(reply_, "the answer could not be read");
  }
}

namespace {

struct ViewHost {
  WebKitWebView* view = nullptr;
  bool allow_outside = false;
};

const std::map<std::string, ShellCallFn>& shell_calls() {
  static const auto* calls = [] {
    auto* m = new std::map<std::string, ShellCallFn>;
    add_window_calls(*m);
    add_dialog_calls(*m);
    add_drag_calls(*m);
    add_updater_calls(*m);
    (*m)["app.version"] = [](const Json&, PageReplyPtr r) { r->send(Json(shell().app.version())); };
    (*m)["app.name"] = [](const Json&, PageReplyPtr r) { r->send(Json(std::string(kProductName))); };
    (*m)["opener.openUrl"] = [](const Json& args, PageReplyPtr r) {
      auto it = args.find("url");
      if (it == args.end() || !it->is_string()) return r->send(fail("invalid args `url` for opener.openUrl"));
      std::string url = it->get<std::string>();
      if (!opener_allows(url)) return r->send(fail("Not allowed to open this address: " + url));
      platform::open_url(url);
      r->send(Json(nullptr));
    };
    // The page's own clipboard needs a user gesture; the report is copied after an await.
    (*m)["clipboard.writeText"] = [](const Json& args, PageReplyPtr r) {
      auto it = args.find("text");
      if (it == args.end() || !it->is_string()) return r->send(fail("invalid args `text` for clipboard.writeText"));
      const std::string& text = it->get_ref<const std::string&>();
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), static_cast<gint>(text.size()));
      r->send(Json(nullptr));
    };
    if (shell().test_mode) add_test_calls(*m);
    return m;
  }();
  return *calls;
}

// Replies carrying a whole PageReply into the table's Reply: the shared pointer keeps the
// WebKit reply alive until a worker thread has answered.
void run_command(const std::string& name, Json args, PageReplyPtr reply) {
  bool handled = shell().table->dispatch(
      name, std::move(args), [reply](Result<Json> r) { reply->send(std::move(r)); }, reply->pieces_for_command());
  if (!handled) reply->send(fail(command_not_found_error(name)));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* raw, gpointer data) {
  auto* host = static_cast<ViewHost*>(data);
  auto reply = std::make_shared<PageReply>(raw, jsc_value_get_context(value));
  try {
    const char* uri = webkit_web_view_get_uri(host->view);
    if (!uri || !is_app_uri(uri)) {
      reply->send(fail("The bridge answers only the application's own pages."));
      return TRUE;
    }
    if (!jsc_value_is_string(value)) {
      reply->send(fail("The bridge expects a JSON text."));
      return TRUE;
    }
    char* text = jsc_value_to_string(value);
    auto message = parse_bridge_message(text ? text : "");
    g_free(text);
    if (!message) {
      reply->send(message.take_error());
      return TRUE;
    }
    if (message->text_answer) reply->answer_as_text();
    if (message->op == BridgeMessage::Op::Invoke) {
      run_command(message->name, std::move(message->args), reply);
      return TRUE;
    }
    const auto& calls = shell_calls();
    auto it = calls.find(message->name);
    if (it == calls.end()) {
      reply->send(fail(command_not_found_error(message->name)));
      return TRUE;
    }
    it->second(message->args, reply);
  } catch (const std::exception& e) {
    reply->send(fail(e.what()));
  } catch (...) {
    reply->send(fail("The bridge failed unexpectedly."));
  }
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* host = static_cast<ViewHost*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // Never turn an answer into a download.
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) webkit_policy_decision_ignore(decision);
    else webkit_policy_decision_use(decision);
    return TRUE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  std::string target = uri ? uri : "";
  bool ours = is_app_uri(target);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (ours || host->allow_outside)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Everything else stays out of the window: no second window, no outside page, no file.
  // A link the user clicked that the opener accepts goes to the desktop's browser instead.
  webkit_policy_decision_ignore(decision);
  if (!ours && webkit_navigation_action_is_user_gesture(action) &&
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      opener_allows(target))
    platform::open_url(target);
  return TRUE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer) {
  Shell& s = shell();
  if (s.last_press) gdk_event_free(s.last_press);
  s.last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  return FALSE;
}

}  // namespace

WebKitWebView* create_bridged_view(bool controlled_by_automation, bool allow_outside) {
  Shell& s = shell();
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  auto* host = new ViewHost{nullptr, allow_outside};
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "kobarin", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::kobarin", G_CALLBACK(on_message), host);
  static const char* const allow[] = {"kobarin://app/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(bridge_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  add_installed_font_lists(ucm);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (s.test_mode) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.context, "user-content-manager",
                                            ucm, "settings", settings, "is-controlled-by-automation",
                                            controlled_by_automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  host->view = view;
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy), host,
                        [](gpointer h, GClosure*) { delete static_cast<ViewHost*>(h); }, GConnectFlags(0));
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), nullptr);
  return view;
}

}  // namespace kobarin::shell
