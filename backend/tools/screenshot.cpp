// Saves the X screen, or one top-level window of it, as a PNG: screenshot [--window TITLE] OUT.png
// (used by scripts/run and the tests under Xvfb, where no desktop screenshot tool is installed).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace {

struct Area {
  int x, y, width, height;
};

// The front-most shown top-level window titled `title`, as an area of the screen. Under a window
// manager that frames its windows the title is on the frame's child, whose area is taken.
std::optional<Area> window_area(Display* display, Window parent, const std::string& title, int depth = 0) {
  Window root_return = 0, parent_return = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count)) return std::nullopt;
  std::optional<Area> found;
  // Children come bottom first.
  for (unsigned i = count; i-- > 0 && !found;) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    char* name = nullptr;
    const bool match = XFetchName(display, children[i], &name) && name != nullptr && title == name;
    if (name != nullptr) XFree(name);
    if (match) {
      int x = 0, y = 0;
      Window child = 0;
      XTranslateCoordinates(display, children[i], DefaultRootWindow(display), 0, 0, &x, &y, &child);
      found = Area{x, y, attributes.width, attributes.height};
    } else if (depth < 2) {
      found = window_area(display, children[i], title, depth + 1);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> title;
  const char* out = nullptr;
  if (argc == 2) {
    out = argv[1];
  } else if (argc == 4 && std::strcmp(argv[1], "--window") == 0) {
    title = argv[2];
    out = argv[3];
  } else {
    std::fprintf(stderr, "usage: screenshot [--window TITLE] OUT.png\n");
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "screenshot: cannot open the display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  const int screen_width = gdk_window_get_width(root);
  const int screen_height = gdk_window_get_height(root);
  Area area{0, 0, screen_width, screen_height};
  if (title) {
    GdkDisplay* gdk_display = gdk_display_get_default();
    if (!GDK_IS_X11_DISPLAY(gdk_display)) {
      std::fprintf(stderr, "screenshot: --window needs an X display\n");
      return 1;
    }
    Display* display = gdk_x11_display_get_xdisplay(gdk_display);
    const auto window = window_area(display, DefaultRootWindow(display), *title);
    if (!window) {
      std::fprintf(stderr, "screenshot: no window titled \"%s\" is shown\n", title->c_str());
      return 1;
    }
    // Only what is on the screen.
    area.x = std::max(0, window->x);
    area.y = std::max(0, window->y);
    area.width = std::min(window->x + window->width, screen_width) - area.x;
    area.height = std::min(window->y + window->height, screen_height) - area.y;
    if (area.width <= 0 || area.height <= 0) {
      std::fprintf(stderr, "screenshot: the window \"%s\" is off the screen\n", title->c_str());
      return 1;
    }
  }
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, area.x, area.y, area.width, area.height);
  if (shot == nullptr) {
    std::fprintf(stderr, "screenshot: cannot read the screen\n");
    return 1;
  }
  GError* error = nullptr;
  const gboolean saved = gdk_pixbuf_save(shot, out, "png", &error, nullptr);
  g_object_unref(shot);
  if (!saved) {
    std::fprintf(stderr, "screenshot: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  return 0;
}
