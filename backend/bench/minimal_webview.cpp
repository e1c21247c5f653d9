// Benchmark baseline: the same page in a bare WebKitGTK window, served from a folder under the
// same scheme and host, with a bridge that answers every command with null.
//   minimal_webview PAGE_DIR
// With ORVANE_TRACE_FIRST_COMMAND=1 it prints "orvane-first-command <CLOCK_MONOTONIC ns>" to
// standard error when the page's first command arrives, as the application does.
// With ORVANE_BENCH_ROUNDTRIP=N it waits until the page has settled, has the page make N
// back-to-back calls, prints "minimal_roundtrip_us <median>" (the time between two successive
// arrivals, as app.sh measures the application) and ends: the least a round trip through this
// web view costs, with an answer given at once on the thread that receives the call.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

std::string g_root;
bool g_trace = false;
// Set on the first message whether or not tracing is on, so the trace line is printed at most
// once.
bool g_seen = false;
long g_roundtrip_calls = 0;  // 0: no round-trip measurement
// Turned on by start_calls, so calls the page made before then leave no entry in g_arrivals.
bool g_counting = false;
std::vector<long long> g_arrivals;

// Reads the monotonic clock, so a change of the wall clock cannot distort an interval.
long long now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + static_cast<long long>(now.tv_nsec);
}

// N arrivals give N-1 intervals, turned from nanoseconds to microseconds. Arrivals at 0, 90000,
// 200000 and 300000 ns give 90, 110 and 100, sorted 90, 100, 110, so 100 is printed. With an even
// number of intervals the upper of the middle two is taken, and a single arrival prints 0.
// Quitting the main loop here is what ends the program after a measurement.
void report_roundtrip() {
  std::vector<double> intervals;
  for (std::size_t i = 1; i < g_arrivals.size(); ++i) intervals.push_back((g_arrivals[i] - g_arrivals[i - 1]) / 1000.0);
  std::sort(intervals.begin(), intervals.end());
  std::printf("minimal_roundtrip_us %.0f\n", intervals.empty() ? 0.0 : intervals[intervals.size() / 2]);
  std::fflush(stdout);
  gtk_main_quit();
}

// Timer callback that has the page make the calls. Each one is awaited, so the next is sent only
// after the previous answer has reached the page, and the time between arrivals is one full round
// trip. Counting starts before the script is handed over, so the first call is recorded too.
gboolean start_calls(gpointer view) {
  g_counting = true;
  const std::string script = "(async () => { for (let i = 0; i < " + std::to_string(g_roundtrip_calls) +
                             "; i++) await window.__ORVANE__.invoke('installer_tasks'); })();";
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
  // Makes the timer fire once; otherwise a new batch of calls would start every two seconds.
  return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  // The page's own first calls are over by then.
  if (event == WEBKIT_LOAD_FINISHED && g_roundtrip_calls > 0) g_timeout_add(2000, start_calls, view);
}

// The page's side of the bridge. Each call goes out as a JSON string with its own id, and the
// promise from postMessage resolves to the text that on_message returns. An answer with ok set
// yields its value; any other is thrown as an error.
const char* kScript = R"JS((() => {
  const post = window.webkit.messageHandlers.orvane.postMessage.bind(window.webkit.messageHandlers.orvane);
  let seq = 0;
  window.__ORVANE__ = { desktop: true, invoke(cmd, args) {
    const id = ++seq;
    return post(JSON.stringify({ id, cmd, args })).then((r) => { const a = JSON.parse(r); if (a.ok) return a.value; throw a.error; });
  } };
})();)JS";

const char* type_for(const std::string& path) {
  auto ends = [&](const char* s) {
    const std::string suffix(s);
    // The length test must come first: for a path shorter than the suffix the subtraction would
    // wrap around and compare would throw.
    return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".jpg")) return "image/jpeg";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".woff")) return "font/woff";
  return "application/octet-stream";
}

// Answers each request under the scheme from g_root. A path that cannot be read gets the index
// page instead of an error, and only a missing index page fails the request.
void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  gchar* contents = nullptr;
  gsize size = 0;
  std::string file = g_root + path;
  // The ".." test comes first, so such a path is not opened at all and falls through to the index
  // page with contents still null.
  if (path.find("..") != std::string::npos || !g_file_get_contents(file.c_str(), &contents, &size, nullptr)) {
    file = g_root + "/index.html";
    // The path changes along with the file so that type_for reports HTML, not the type of the name
    // first asked for.
    path = "/index.html";
    if (!g_file_get_contents(file.c_str(), &contents, &size, nullptr)) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
  }
  // The stream takes over contents and releases it with g_free, so it must not be freed here. The
  // request holds its own reference, which is why ours is dropped below.
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), type_for(path));
  g_object_unref(stream);
}

// Handles one page call on the main loop's thread: notes its arrival, reads the id and replies
// before returning, without looking at the command or its arguments.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  if (g_trace && !g_seen) {
    std::fprintf(stderr, "orvane-first-command %lld\n", now_ns());
    std::fflush(stderr);
  }
  g_seen = true;
  // Stamped on entry, so an interval spans this answer, its way to the page and the next call's
  // way back.
  if (g_counting) g_arrivals.push_back(now_ns());
  char* json = jsc_value_to_string(value);
  JSCValue* parsed = jsc_value_new_from_json(jsc_value_get_context(value), json);
  g_free(json);
  JSCValue* id_value = jsc_value_object_get_property(parsed, "id");
  char* id = jsc_value_to_string(id_value);
  // The id is pasted in without quotes because the page sends a number: id 7 gives
  // {"id":7,"ok":true,"value":null}.
  const std::string answer = std::string("{\"id\":") + id + ",\"ok\":true,\"value\":null}";
  g_free(id);
  g_object_unref(id_value);
  g_object_unref(parsed);
  JSCValue* text = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
  webkit_script_message_reply_return_value(reply, text);
  g_object_unref(text);
  // Checked after the reply, so the last call is answered too before the main loop is told to
  // quit.
  if (g_counting && static_cast<long>(g_arrivals.size()) >= g_roundtrip_calls) report_roundtrip();
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: minimal_webview PAGE_DIR\n");
    return 2;
  }
  g_root = argv[1];
  const char* trace = std::getenv("ORVANE_TRACE_FIRST_COMMAND");
  g_trace = trace != nullptr && std::string(trace) == "1";
  // Text that is not a number reads as 0 and a negative count is raised to 0; both leave the
  // measurement off.
  if (const char* calls = std::getenv("ORVANE_BENCH_ROUNDTRIP")) g_roundtrip_calls = std::max(0L, std::atol(calls));
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "orvane", serve, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // This name must match the one kScript uses under messageHandlers and the detail after "::" in
  // the signal name below.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "orvane", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::orvane", G_CALLBACK(on_message), nullptr);
  // Injected at document start so that window.__ORVANE__ exists before the page's own scripts run.
  WebKitUserScript* script = webkit_user_script_new(kScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // Built with g_object_new because the context and the content manager can only be set while the
  // view is constructed.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 760);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  // Loading starts after the scheme, the script and the signals are in place, since the page needs
  // all of them from its first request.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "orvane://orvane.localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
