// The desktop shell over WebKitGTK: the asset scheme, the script bridge, the navigation filter
// and the main window.
#include "shell/webkitgtk/backend.h"
#include "shell/window_backend.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "shell/access.h"
#include "shell/bridge.h"
#include "shell/navigation.h"
#include "shell/policy.h"
#include "shell/responder.h"
#include "shell/webkitgtk/bridge_script.h"
#include "shell/webkitgtk/dev_trust.h"
#include "shell/webkitgtk/gobject.h"
#include "shell/webkitgtk/inspector_env.h"
#include "shell/webkitgtk/single_instance.h"

namespace orvane::shell {

namespace {

constexpr const char* kScheme = ORVANE_ASSET_SCHEME;
constexpr const char* kHost = ORVANE_ASSET_HOST;
#ifdef ORVANE_RELEASE
constexpr bool kRelease = true;
#else
constexpr bool kRelease = false;
#endif

// Test builds only, and only when the environment asks: WebDriver automation, and traces of the
// page's first command and of every command for the start-up and round-trip benchmarks.
bool env_flag(const char* name) {
#ifdef ORVANE_AUTOMATION_HOOKS
  const char* value = std::getenv(name);
  return value != nullptr && std::string_view(value) == "1";
#else
  (void)name;
  return false;
#endif
}

// One line on the standard error stream: the label and the monotonic clock in nanoseconds.
void trace_now(const char* label) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::fprintf(stderr, "%s %lld\n", label,
               static_cast<long long>(now.tv_sec) * 1000000000LL + static_cast<long long>(now.tv_nsec));
  std::fflush(stderr);
}

std::string data_folder(const char* base) { return std::string(base) + "/orvane-hub/webview"; }

// Runs `fn` on the main loop's thread (at once when already there).
void on_main_thread(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// One pending reply of the page; released on the main thread whichever thread drops it.
struct ReplyHandle {
  WebKitScriptMessageReply* reply;
  JSCContext* js;

  ReplyHandle(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
  ReplyHandle(const ReplyHandle&) = delete;
  ReplyHandle& operator=(const ReplyHandle&) = delete;
  ~ReplyHandle() {
    WebKitScriptMessageReply* r = reply;
    JSCContext* c = js;
    on_main_thread([r, c] {
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }

  void send(const std::string& envelope) {
    JSCValue* value = jsc_value_new_string(js, envelope.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

class GtkShell;

struct WindowState {
  GtkShell* shell = nullptr;
  NavigationFilter filter;
  WebKitWebView* view = nullptr;
};

class GtkShell final : public Application {
 public:
  const Context& context() const override { return context_; }
  std::expected<void, std::string> create_window(const WindowEntry& entry, NavigationFilter filter) override;
  std::expected<void, std::string> run(Builder builder, Context context);

 private:
  static void serve(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer window);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer window);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  void handle_call(WindowState& window, const std::string& text, std::shared_ptr<ReplyHandle> reply);
  // Runs the set-up hook once; its failure ends the loop.
  void run_setup();
  // Brings the main window to the front (a later start of the program asked for it).
  void present_main_window();

  Context context_;
  Builder builder_;
  WebKitWebContext* web_context_ = nullptr;
  bool automation_ = false;
  bool trace_first_command_ = false;
  bool trace_commands_ = false;
  bool first_command_seen_ = false;
  bool setup_done_ = false;
  std::optional<std::string> setup_error_;
  std::vector<std::unique_ptr<WindowState>> windows_;
};

void GtkShell::serve(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = serve_asset(*shell->context_.assets, path != nullptr ? path : "/");
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = served->body.size();
  auto* body = new std::string(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); },
                                             body);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(served->content_type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(served->content_type).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (served->html) {
    const auto hashes = shell->context_.assets->policy_hashes(served->path);
    const std::string policy = policy_header(shell->context_.config.release_policy, hashes);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean GtkShell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer data) {
  auto* window = static_cast<WindowState*>(data);
  auto handle = std::make_shared<ReplyHandle>(reply, jsc_value_get_context(value));
  if (!jsc_value_is_string(value)) {
    handle->send(encode_answer(0, {false, "malformed bridge message"}));
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  std::string message(text != nullptr ? text : "");
  g_free(text);
  window->shell->handle_call(*window, message, std::move(handle));
  return TRUE;
}

void GtkShell::handle_call(WindowState& window, const std::string& text, std::shared_ptr<ReplyHandle> reply) {
  if ((trace_first_command_ && !first_command_seen_) || trace_commands_) {
    trace_now(first_command_seen_ ? "orvane-command" : "orvane-first-command");
  }
  first_command_seen_ = true;
  // Who is asking comes first: nothing of a foreign page's message is even decoded.
  const char* page = webkit_web_view_get_uri(window.view);
  const bool local = page != nullptr && is_app_origin(page, kScheme, kHost);
  if (!local) {
    reply->send(encode_answer(0, {false, foreign_page_text()}));
    return;
  }
  auto decoded = decode_request(text);
  if (!decoded) {
    reply->send(encode_answer(decoded.error().id, {false, decoded.error().text}));
    return;
  }
  // The answer may come from a worker thread; the page's reply is touched only on this one.
  Responder responder(decoded->id, decoded->cmd, [reply, trace = trace_commands_](std::string envelope) {
    on_main_thread([reply, trace, envelope = std::move(envelope)] {
      reply->send(envelope);
      if (trace) trace_now("orvane-answer");
    });
  });
  switch (decide_access(decoded->cmd, local)) {
    case AccessDecision::not_allowed:
      responder.reject(not_allowed_text(decoded->cmd));
      return;
    case AccessDecision::channel_fetch:
      // No command of this program streams over a channel, so there is never data to fetch.
      responder.reject("no channel data");
      return;
    case AccessDecision::dispatch:
      break;
  }
  const std::string name = decoded->cmd;
  bool handled = false;
  try {
    handled = builder_.invoke &&
              builder_.invoke(builder_.state, Call{name, std::move(decoded->args), decoded->raw, responder.callback()});
  } catch (...) {
    responder.reject("command " + name + " failed");
    return;
  }
  if (!handled) responder.reject(unknown_command_text(name));
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) {
  auto* window = static_cast<WindowState*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && window->filter && window->filter(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// The editing entries a user expects of a text field (and Copy for selected text); WebKit's
// others (navigation, "Inspect Element", input methods, Unicode control characters, emoji, media,
// links opening new windows) have no place in this application. Empty menus are not shown.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  bool last_kept_separator = true;  // no separator at the top
  for (GList* node = items; node != nullptr; node = node->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(node->data);
    bool keep = false;
    if (webkit_context_menu_item_is_separator(item)) {
      keep = !last_kept_separator;
    } else {
      switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
          keep = true;
          break;
        default:
          break;
      }
    }
    if (keep) {
      last_kept_separator = webkit_context_menu_item_is_separator(item);
    } else {
      webkit_context_menu_remove(menu, item);
    }
  }
  g_list_free(items);
  // No separator at the bottom either.
  if (GList* rest = webkit_context_menu_get_items(menu)) {
    auto* last = static_cast<WebKitContextMenuItem*>(g_list_last(rest)->data);
    if (webkit_context_menu_item_is_separator(last)) webkit_context_menu_remove(menu, last);
  }
  const guint count = webkit_context_menu_get_n_items(menu);
#ifdef ORVANE_AUTOMATION_HOOKS
  // The end-to-end tests read what the menu held, one line per menu, as GTK's menu itself is
  // out of the driver's reach.
  if (const char* log = std::getenv("ORVANE_CONTEXT_MENU_LOG"); log != nullptr && *log != '\0') {
    std::string line;
    for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(node->data);
      if (!line.empty()) line += '|';
      if (webkit_context_menu_item_is_separator(item)) {
        line += "-";
      } else {
        // Only the deprecated GtkAction carries the label.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GtkAction* action = webkit_context_menu_item_get_action(item);
        const char* label = action != nullptr ? gtk_action_get_label(action) : nullptr;
        G_GNUC_END_IGNORE_DEPRECATIONS
        line += label != nullptr ? label : "?";
      }
    }
    if (FILE* out = std::fopen(log, "a")) {
      std::fprintf(out, "%s\n", line.c_str());
      std::fclose(out);
    }
  }
#endif
  return count == 0 ? TRUE : FALSE;  // TRUE: nothing to show
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "orvane-hub");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                     auto* shell = static_cast<GtkShell*>(data);
                     // A driver may connect before the idle set-up has run.
                     shell->run_setup();
                     return shell->windows_.empty() ? nullptr : shell->windows_.front()->view;
                   }),
                   self);
}

std::expected<void, std::string> GtkShell::create_window(const WindowEntry& entry, NavigationFilter filter) {
  auto state = std::make_unique<WindowState>();
  state->shell = this;
  state->filter = std::move(filter);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandlerName, nullptr)) {
    g_object_unref(content);
    return std::unexpected(std::string("cannot register the script bridge"));
  }
  g_signal_connect(content, "script-message-with-reply-received::orvane", G_CALLBACK(on_message), state.get());
  WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  // One page of forms and lists, drawn without the GPU compositor: its buffers (software GL where
  // there is no GPU) cost more memory than the page, and every frame of a progress bar or spinner
  // costs a composite. No WebGL or web audio, which the page never uses.
  GObjectPtr<WebKitSettings> settings(webkit_settings_new_with_settings(
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, "enable-webgl", FALSE,
      "enable-webaudio", FALSE, nullptr));
  GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                                   content, "settings", settings.get(), "is-controlled-by-automation",
                                                   automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(content);  // the view holds it
  if (view_widget == nullptr) return std::unexpected(std::string("cannot create the web view"));
  state->view = WEBKIT_WEB_VIEW(view_widget);
  g_signal_connect(view_widget, "decide-policy", G_CALLBACK(on_decide_policy), state.get());
  g_signal_connect(view_widget, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view_widget, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), entry.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), entry.width, entry.height);
  gtk_window_set_resizable(GTK_WINDOW(window), entry.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), entry.decorations);
  if (entry.min_width > 0 || entry.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = entry.min_width;
    hints.min_height = entry.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (entry.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  if (!context_.window_icon.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, context_.window_icon.data(), context_.window_icon.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(GTK_WINDOW(window), icon);
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
      std::fprintf(stderr, "orvane-hub: the window icon could not be loaded\n");
    }
    g_object_unref(loader);
  }
  if (entry.maximized) gtk_window_maximize(GTK_WINDOW(window));
  if (entry.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
  gtk_container_add(GTK_CONTAINER(window), view_widget);
  // Closing the window ends the loop and with it the process.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  const std::string url = std::string(kScheme) + "://" + kHost + "/" + entry.url;
  webkit_web_view_load_uri(state->view, url.c_str());
  if (entry.visible) gtk_widget_show_all(window);
  if (entry.focus) gtk_widget_grab_focus(view_widget);
  windows_.push_back(std::move(state));
  return {};
}

std::expected<void, std::string> GtkShell::run(Builder builder, Context context) {
  builder_ = std::move(builder);
  context_ = std::move(context);
  // Before anything of WebKit exists: the web context reads these when it is made.
  remove_inspector_variables(kRelease);
  // The window draws without the GPU compositor (see create_window), so the DMA-BUF renderer is
  // never used; left enabled, its set-up starts a GL driver (software GL where there is no GPU) and
  // costs about a tenth of a second of every start. A value set by the user stays.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
  // The page is dark only; the window's own widgets (menus, the frame where GTK draws it) follow.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  // Two copies would work on the same files: a second start shows the first one's window and ends.
  if (hand_over_to_running_copy(context_.config.package.identifier, [this] { present_main_window(); })) return {};

  const std::string data_dir = data_folder(g_get_user_data_dir());
  const std::string cache_dir = data_folder(g_get_user_cache_dir());
  // The page's local storage lives here between runs.
  GObjectPtr<WebKitWebsiteDataManager> data(WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
      WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.c_str(), "base-cache-directory",
      cache_dir.c_str(), nullptr)));
  // The page and everything it shows come from the embedded assets and are served uncached, and
  // there is one page with no history to go back to: the smallest cache model fits (no page cache,
  // small memory and disk caches), where a web browser's keeps pages and resources around.
  web_context_ = webkit_web_context_new_with_website_data_manager(data.get());
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_context_, kScheme, serve, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // A secure origin that may fetch the maker's server over HTTPS with CORS.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  automation_ = env_flag("ORVANE_WEBDRIVER");
  trace_first_command_ = env_flag("ORVANE_TRACE_FIRST_COMMAND");
  trace_commands_ = env_flag("ORVANE_TRACE_COMMANDS");
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
#if defined(ORVANE_EXTRA_CA_FILE) && !defined(ORVANE_RELEASE)
  trust_development_server(web_context_, context_.config.server_origin, ORVANE_EXTRA_CA_FILE);
#endif

  // The set-up hook runs once the loop is ready.
  g_idle_add(
      [](gpointer self) -> gboolean {
        static_cast<GtkShell*>(self)->run_setup();
        return G_SOURCE_REMOVE;
      },
      this);
  gtk_main();
  if (setup_error_) return std::unexpected(*setup_error_);
  return {};
}

void GtkShell::run_setup() {
  if (setup_done_) return;
  setup_done_ = true;
  std::expected<void, std::string> done;
  try {
    done = builder_.setup ? builder_.setup(*this) : std::expected<void, std::string>{};
  } catch (const std::exception& e) {
    done = std::unexpected(std::string(e.what()));
  }
  if (!done) {
    setup_error_ = done.error();
    gtk_main_quit();
  }
}

void GtkShell::present_main_window() {
  if (windows_.empty()) return;  // the set-up hook is about to show it
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(windows_.front()->view));
  if (GTK_IS_WINDOW(top)) gtk_window_present(GTK_WINDOW(top));
}

class WebKitGtkBackend final : public Backend {
 public:
  std::expected<void, std::string> run(Builder builder, Context context) override {
    // Lives until the process ends: late answers of worker tasks may still reach it.
    static GtkShell* shell = new GtkShell();
    return shell->run(std::move(builder), std::move(context));
  }
};

}  // namespace

Backend& webkitgtk_backend() {
  static WebKitGtkBackend backend;
  return backend;
}

}  // namespace orvane::shell

namespace orvane::shell {

Backend& window_backend() { return webkitgtk_backend(); }

}  // namespace orvane::shell
