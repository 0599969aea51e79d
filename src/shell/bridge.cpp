// The web view and its bridge: the application's origin (embedded files under the
// security policy), command calls with async replies, raw-body calls, channels, events.

#include <algorithm>
#include <memory>

#include "app/dispatcher.hpp"
#include "app/frame_trace.hpp"
#include "base/thread_role.hpp"
#include "base/whole_number.hpp"
#include "export/jobs.hpp"
#include "projects/save_pieces.hpp"
#include "shell/gl_renderer.hpp"
#include "shell/main_queue.hpp"
#include "shell/security.hpp"
#include "shell/shell.hpp"

namespace quillet {

Shell& shell() {
  static Shell s;
  return s;
}

namespace {

// True in the page only when it is our own origin's.
constexpr std::string_view kOurPageTest = "location.protocol===\"app:\"&&location.host===\"localhost\"";

void evaluate(WebKitWebView* view, const std::string& script, GAsyncReadyCallback done = nullptr) {
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, done, nullptr);
}

// Runs a call of the page's bridge only while our own page is shown: checked here, and again
// in the page itself, whose location no other page can fake. False when it does not run.
bool evaluate_in_our_page(WebKitWebView* view, const std::string& call, GAsyncReadyCallback done = nullptr) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!page_is_ours(uri ? uri : "")) return false;
  evaluate(view, std::string(kOurPageTest) + "&&!!window.__QUILLET__&&window.__QUILLET__." + call, done);
  return true;
}

void deliver_channel_message(std::uint64_t channel_id, const std::string& message) {
  assert_on(ThreadRole::Main);
  if (!shell().web_view) return;
  evaluate_in_our_page(shell().web_view, "channel(" + std::to_string(channel_id) + "," + message + ")");
}

std::uint64_t current_page() {
  assert_on(ThreadRole::Main);
  return shell().page_generation;
}

std::shared_ptr<PageSink> current_sink = std::make_shared<PageSink>(0, deliver_channel_message, current_page);

// A reply to the page's message, answered once.
struct ScriptReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  bool done = false;
  void finish(bool ok, const std::string& json) {
    assert_on(ThreadRole::Main);
    if (done) return;
    done = true;
    // "1" + value or "0" + error text as JSON: the page's side parses it.
    std::string text = (ok ? "1" : "0") + json;
    JSCValue* v = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
};

Respond reply_from_main(std::function<void(bool, const std::string&)> finish) {
  auto f = std::make_shared<std::function<void(bool, const std::string&)>>(std::move(finish));
  return [f](bool ok, std::string json) { run_on_main([f, ok, json = std::move(json)] { (*f)(ok, json); }); };
}

void dispatch(Call call) {
  std::string name = call.args.command;
  Respond respond = call.respond;
  if (!invoke_handler(*shell().state, std::move(call)))
    respond(false, json::quote(command_not_found_text(name)));
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer) {
  auto r = std::make_shared<ScriptReply>(ScriptReply{
      webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
  Respond respond = reply_from_main([r](bool ok, const std::string& json) { r->finish(ok, json); });

  // The arguments' objects and arrays stay text until their command reads them: a saved
  // project's message is tens of megabytes, and a tree of it several times that.
  char* raw = jsc_value_to_string(value);
  json::Value msg;
  json::Error err;
  bool parsed = json::parse_keeping_text(raw ? raw : "", 2, msg, err);
  g_free(raw);
  const std::string* cmd = nullptr;
  if (parsed) {
    const json::Value* c = msg.get("cmd");
    cmd = c ? c->as_string() : nullptr;
  }
  if (!cmd) {
    respond(false, json::quote("malformed command message"));
    return TRUE;
  }
  Shell& s = shell();
  const char* uri = s.web_view ? webkit_web_view_get_uri(s.web_view) : nullptr;
  // Only our own page reaches the back end: a page from elsewhere gets nothing.
  if (!page_is_ours(uri ? uri : "")) {
    respond(false, json::quote("calls are accepted only from the application's own page"));
    return TRUE;
  }
  json::Value args = json::Object{};
  if (auto* members = msg.as_object())
    for (auto& [k, v] : *members)
      if (k == "args" && v.as_object()) args = std::move(v);

  constexpr std::string_view shell_prefix = "shell:";
  if (std::string_view(*cmd).starts_with(shell_prefix)) {
    std::string op = cmd->substr(shell_prefix.size());
    if (!caller_admitted(s.window_label, uri ? uri : "") || !operation_granted(op, s.automation)) {
      respond(false, json::quote(op + " not allowed"));
      return TRUE;
    }
    if (auto* members = args.as_object())
      for (auto& m : *members) m.second = json::expanded(std::move(m.second));
    run_shell_operation(op, args, respond);
    return TRUE;
  }
  dispatch(Call{Args{*cmd, std::move(args), {}, {}, current_sink}, respond});
  return TRUE;
}

void finish_request(WebKitURISchemeRequest* req, guint status, std::string_view type, std::string body,
                    SoupMessageHeaders* headers) {
  assert_on(ThreadRole::Main);
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(resp, status, nullptr);
  webkit_uri_scheme_response_set_content_type(resp, std::string(type).c_str());
  // The page sees only the headers given here, so the type goes in as well.
  if (!headers) headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", std::string(type).c_str());
  webkit_uri_scheme_response_set_http_headers(resp, headers);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_app_request(WebKitURISchemeRequest* req, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(req);
  if (path.empty() || path == "/") path = "/index.html";
  const AppContext& ctx = *shell().context;
  auto data = ctx.assets.get(path);
  if (!data) {
    finish_request(req, 404, "text/plain", "Not Found", nullptr);
    return;
  }
  std::string_view type = content_type_for(path);
  SoupMessageHeaders* headers = nullptr;
  if (type == "text/html") {
    headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    std::string origin = shell().files ? file_server_origin(shell().files) : "";
    soup_message_headers_append(headers, "Content-Security-Policy",
                                policy_text(ctx.csp, origin, ctx.assets.script_hashes(path)).c_str());
  }
  finish_request(req, 200, type, std::move(*data), headers);
}

SoupMessageHeaders* cors_headers() {
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
  soup_message_headers_append(h, "Access-Control-Allow-Methods", "POST");
  soup_message_headers_append(h, "Access-Control-Allow-Headers",
                              "content-type, x-body-length, x-job-id, x-frame, x-band-top, x-band-rows, "
                              "x-band-left, x-band-cols, x-frame-bands, "
                              "x-save-id, x-save-piece");
  return h;
}

// The page says how long its body is, since the body's stream cannot: the buffer is then
// sized once, rather than doubled and copied on the way to a frame's or a project's length.
constexpr std::size_t kLargestLengthHint = std::size_t{1} << 30;

template <class N = std::size_t>
std::optional<N> header_number(const Args& args, std::string_view name) {
  auto given = args.header(name);
  N n = 0;
  if (!given || !whole_number(*given, n)) return std::nullopt;
  return n;
}

std::size_t length_hint(const Args& args) {
  return std::min(header_number(args, "x-body-length").value_or(0), kLargestLengthHint);
}

// Reads straight into the body's own buffer, so a frame is copied once when its length is
// known. Without it the buffer grows by doubling.
std::string read_all(GInputStream* in, std::size_t hint) {
  std::string out;
  if (!in) return out;
  // One byte over the hint: a read that fills it shows the body is longer than said.
  out.resize(std::max<std::size_t>(hint + 1, 1 << 16));
  std::size_t used = 0;
  for (;;) {
    gsize want = out.size() - used, n = 0;
    bool ok = g_input_stream_read_all(in, out.data() + used, want, &n, nullptr, nullptr);
    used += n;
    if (!ok || n < want) break;
    out.resize(out.size() * 2);
  }
  out.resize(used);
  return out;
}

// Raw-body calls: POST ipc://localhost/<command>, the body and headers as sent.
void on_ipc_request(WebKitURISchemeRequest* req, gpointer) {
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  if (method && std::string_view(method) == "OPTIONS") {
    finish_request(req, 204, "text/plain", "", cors_headers());
    return;
  }
  WebKitWebView* from = webkit_uri_scheme_request_get_web_view(req);
  const char* page = from ? webkit_web_view_get_uri(from) : nullptr;
  if (!page_is_ours(page ? page : "")) {
    finish_request(req, 403, "application/json",
                   json::quote("calls are accepted only from the application's own page"), nullptr);
    return;
  }
  std::string name = webkit_uri_scheme_request_get_path(req);
  if (!name.empty() && name[0] == '/') name.erase(0, 1);

  Args args{name, json::Value(json::Object{}), {}, {}, current_sink};
  args.raw = true;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req)) {
    soup_message_headers_foreach(
        h,
        [](const char* n, const char* v, gpointer user) {
          std::string lower(n);
          for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
          static_cast<Args*>(user)->headers.emplace_back(lower, v);
        },
        &args);
  }
  std::optional<std::uint32_t> frame;
  if (frame_trace_on()) {
    frame = header_number<std::uint32_t>(args, "x-frame");
    trace_frame_step("received", frame);
  }
  GInputStream* body = webkit_uri_scheme_request_get_http_body(req);
  args.body = read_all(body, length_hint(args));
  if (body) g_object_unref(body);
  trace_frame_step("read", frame);

  g_object_ref(req);
  Respond respond = reply_from_main([req, frame](bool ok, const std::string& json) {
    trace_frame_step("replied", frame);
    finish_request(req, ok ? 200 : 400, "application/json", json, cors_headers());
    g_object_unref(req);
  });
  dispatch(Call{std::move(args), respond});
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  Shell& s = shell();
  ++s.page_generation;
  current_sink = std::make_shared<PageSink>(s.page_generation, deliver_channel_message, current_page);
  // What the page that went had started can never be finished: its saves, its runs and its
  // exact exports. One page shows at a time, so all of them are its.
  if (s.state) {
    end_pending_saves(*s.state);
    s.state->runs.cancel_all();
    rt::spawn(cancel_all_export_jobs(*s.state));
  }
}

// What the page's bridge needs before its own script runs.
std::string bootstrap_script() {
  Shell& s = shell();
  std::string base = s.files ? file_server_origin(s.files) + file_server_prefix(s.files) : "";
  return "if(" + std::string(kOurPageTest) + ")window.__QUILLET_SHELL__=" +
         json::to_string(json::Value(json::Object{{"fileBase", json::Value(base)}})) + ";";
}

}  // namespace

void register_schemes(WebKitWebContext* ctx) {
  webkit_web_context_register_uri_scheme(ctx, "app", on_app_request, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(ctx, std::string(kIpcScheme).c_str(), on_ipc_request, nullptr,
                                         nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  for (const char* scheme : {"app", "ipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(sm, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme);
  }
}

WebKitWebView* create_web_view(WebKitWebContext* ctx) {
  Shell& s = shell();
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "quillet", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::quillet", G_CALLBACK(on_script_message),
                   nullptr);
  // The file server's address and token are for our own page alone.
  const char* ours[] = {"app://localhost/*", nullptr};
  WebKitUserScript* boot =
      webkit_user_script_new(bootstrap_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, ours, nullptr);
  webkit_user_content_manager_add_script(ucm, boot);
  webkit_user_script_unref(boot);

  WebKitSettings* settings = webkit_settings_new();
  // Composited layers drawn by a software OpenGL cost more than they save: every new kind of
  // drawing first has its shaders compiled on the processor, which holds frames back for
  // seconds after a project opens, while keys are typed.
  if (gl_renders_in_software())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);

  // The preview plays only the user's own files, and its clock may start the video once it
  // has loaded, after the press on Play: playback with sound needs no gesture of its own.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, "settings", settings,
      "website-policies", policies, "is-controlled-by-automation", s.automation ? TRUE : FALSE, nullptr));
  g_object_unref(policies);
  g_object_unref(settings);
  g_object_unref(ucm);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  return view;
}

std::shared_ptr<ChannelSink> page_channel_sink() { return current_sink; }

bool ask_page(const std::string& call, GAsyncReadyCallback done) {
  assert_on(ThreadRole::Main);
  Shell& s = shell();
  return s.web_view && evaluate_in_our_page(s.web_view, call, done);
}

void emit_event(const std::string& name, const std::string& payload_json) {
  assert_on(ThreadRole::Main);
  Shell& s = shell();
  if (!s.web_view) return;
  evaluate_in_our_page(s.web_view, "emit(" + json::quote(name) + "," + payload_json + ")");
}

}  // namespace quillet
