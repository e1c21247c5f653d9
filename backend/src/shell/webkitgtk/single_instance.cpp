#include "shell/webkitgtk/single_instance.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <utility>

namespace orvane::shell {

bool hand_over_to_running_copy(const std::string& app_id, std::function<void()> show) {
  if (!g_application_id_is_valid(app_id.c_str())) return false;
  // Lives as long as the process: it owns the name on the bus.
  GtkApplication* app = gtk_application_new(app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  auto* boxed = new std::function<void()>(std::move(show));
  g_signal_connect_data(
      app, "activate", G_CALLBACK(+[](GApplication*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }),
      boxed, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags{});
  GError* error = nullptr;
  // Without a session bus this succeeds as a copy of its own; it fails only when the bus answers
  // in a way that makes no sense, and then this copy runs on its own too.
  if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
    std::fprintf(stderr, "orvane-hub: no single-instance check: %s\n", error != nullptr ? error->message : "");
    g_clear_error(&error);
    return false;
  }
  if (!g_application_get_is_remote(G_APPLICATION(app))) return false;
  g_application_activate(G_APPLICATION(app));
  // The request is only queued; it must leave before this process ends.
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app))) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  std::fprintf(stderr, "orvane-hub: already running; its window was brought to the front\n");
  std::fflush(stderr);
  return true;
}

}  // namespace orvane::shell
