#pragma once
// The X server's side of a window under test: finding a program's window,
// reading its title, pressing keys through XTEST, closing it as a window
// manager would, and reading its pixels from the screen. Include it after
// test or benchmark headers: X11's macros (None, Bool, Status) break them.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "window/session.hpp"

namespace velmora_studio_lib::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class X11Screen {
 public:
  X11Screen() : display_(XOpenDisplay(nullptr)) {
    // Windows come and go while they are looked at (a program's passing
    // windows, one that just closed); a request about a window that is gone
    // fails and is treated as "not found" instead of ending the process.
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  }
  ~X11Screen() {
    if (display_) XCloseDisplay(display_);
  }
  ::Display* get() const { return display_; }

  std::optional<std::string> text_property(Window window, const char* name) {
    Atom atom = XInternAtom(display_, name, False);
    Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, atom, 0, 1 << 20, False, utf8, &type, &format, &count, &after,
                           &data) != Success ||
        data == nullptr) {
      return std::nullopt;
    }
    std::string text(reinterpret_cast<char*>(data), count);
    XFree(data);
    return text;
  }

  std::optional<long> pid_of(Window window) {
    Atom atom = XInternAtom(display_, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) != Success ||
        data == nullptr || count == 0) {
      if (data) XFree(data);
      return std::nullopt;
    }
    long pid = *reinterpret_cast<long*>(data);
    XFree(data);
    return pid;
  }

  // The mapped top-level window of the process (with that title, when
  // one is given: a program's dialog is a top-level window of its own).
  std::optional<Window> window_of(pid_t pid, const std::optional<std::string>& title = std::nullopt) {
    for (const Window window : windows_of(pid)) {
      if (!title || text_property(window, "_NET_WM_NAME") == title) return window;
    }
    return std::nullopt;
  }

  // Every mapped top-level window of the process.
  std::vector<Window> windows_of(pid_t pid) {
    Window root = DefaultRootWindow(display_), parent, *children = nullptr;
    unsigned int count = 0;
    std::vector<Window> found;
    if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return found;
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable &&
          pid_of(children[i]) == pid) {
        found.push_back(children[i]);
      }
    }
    if (children) XFree(children);
    return found;
  }

  void press(Window window, KeySym key) {
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
    KeyCode code = XKeysymToKeycode(display_, key);
    XTestFakeKeyEvent(display_, code, True, 0);
    XTestFakeKeyEvent(display_, code, False, 0);
    XSync(display_, False);
  }

  // A key held down for `length`: the X server repeats it meanwhile, as it
  // does for a key the user leans on.
  void hold(Window window, KeySym key, std::chrono::milliseconds length) {
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
    KeyCode code = XKeysymToKeycode(display_, key);
    XTestFakeKeyEvent(display_, code, True, 0);
    XSync(display_, False);
    std::this_thread::sleep_for(length);
    XTestFakeKeyEvent(display_, code, False, 0);
    XSync(display_, False);
  }

  void press(Window window, KeySym modifier, KeySym key) {
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
    KeyCode mod = XKeysymToKeycode(display_, modifier);
    KeyCode code = XKeysymToKeycode(display_, key);
    XTestFakeKeyEvent(display_, mod, True, 0);
    XTestFakeKeyEvent(display_, code, True, 0);
    XTestFakeKeyEvent(display_, code, False, 0);
    XTestFakeKeyEvent(display_, mod, False, 0);
    XSync(display_, False);
  }

  // Where the window is on the screen: its top left corner and its size.
  struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
  };
  std::optional<Box> box_of(Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes)) return std::nullopt;
    Window child;
    Box box{0, 0, attributes.width, attributes.height};
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &box.x, &box.y, &child);
    return box;
  }

  // A click of the first button at a point of the screen.
  void click(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(50ms);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
  }

  // A drag with the first button from one point of the screen to another,
  // in steps and with pauses, as a hand makes one; with `back`, the hand
  // comes back from there and lets go where it started.
  void drag(int from_x, int from_y, int to_x, int to_y, bool back = false) {
    const auto pause = [&](std::chrono::milliseconds length) {
      XSync(display_, False);
      std::this_thread::sleep_for(length);
    };
    const auto move = [&](int ax, int ay, int bx, int by) {
      constexpr int kSteps = 30;
      for (int i = 1; i <= kSteps; ++i) {
        XTestFakeMotionEvent(display_, -1, ax + (bx - ax) * i / kSteps, ay + (by - ay) * i / kSteps, CurrentTime);
        pause(40ms);
      }
      pause(500ms);
    };
    XTestFakeMotionEvent(display_, -1, from_x, from_y, CurrentTime);
    pause(200ms);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    pause(200ms);
    move(from_x, from_y, to_x, to_y);
    if (back) move(to_x, to_y, from_x, from_y);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    pause(100ms);
  }

  void close_window(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);
  }

  // The window's pixels, read from the screen rather than from the window:
  // the web content is drawn by another process into a window of its own
  // that the top-level window's image does not hold.
  GdkPixbuf* capture(Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes)) return nullptr;
    Window root = DefaultRootWindow(display_), child;
    int x0 = 0, y0 = 0;
    XTranslateCoordinates(display_, window, root, 0, 0, &x0, &y0, &child);
    XImage* image =
        XGetImage(display_, root, x0, y0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (image == nullptr) return nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, attributes.width, attributes.height);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < attributes.height; ++y) {
      for (int x = 0; x < attributes.width; ++x) {
        unsigned long pixel = XGetPixel(image, x, y);
        guchar* out = pixels + y * stride + x * 3;
        out[0] = static_cast<guchar>((pixel >> 16) & 0xff);
        out[1] = static_cast<guchar>((pixel >> 8) & 0xff);
        out[2] = static_cast<guchar>(pixel & 0xff);
      }
    }
    XDestroyImage(image);
    return pixbuf;
  }

  // Whether the window shows a page: a band of rows 40 to 400 read straight
  // from the screen (small, so that polling it does not hold up the X
  // server that has to draw the page).
  bool shows_page(Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes) || attributes.height <= 40) return false;
    Window root = DefaultRootWindow(display_), child;
    int x0 = 0, y0 = 0;
    XTranslateCoordinates(display_, window, root, 0, 0, &x0, &y0, &child);
    const int band = std::min(attributes.height, 400) - 40;
    XImage* image = XGetImage(display_, root, x0, y0 + 40, attributes.width, band, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    const unsigned long first = XGetPixel(image, 0, 0);
    bool differs = false;
    for (int y = 0; y < image->height && !differs; y += 3) {
      for (int x = 0; x < image->width && !differs; x += 3) differs = XGetPixel(image, x, y) != first;
    }
    XDestroyImage(image);
    return differs;
  }

  // The share, in percent, of three rows across the window (at a quarter,
  // half and three quarters of its height) that is light, each channel
  // above 0xc0: a light page is nearly all of it, the text of a dark one
  // little. Three rows, not the window, so that it is read many times a
  // second and a frame or two of a light page does not go unseen.
  std::optional<int> light_share(Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes) || attributes.height <= 40) return std::nullopt;
    Window root = DefaultRootWindow(display_), child;
    int x0 = 0, y0 = 0;
    XTranslateCoordinates(display_, window, root, 0, 0, &x0, &y0, &child);
    long light = 0, all = 0;
    for (int row = 1; row <= 3; ++row) {
      XImage* image = XGetImage(display_, root, x0, y0 + attributes.height * row / 4, attributes.width, 1,
                                AllPlanes, ZPixmap);
      if (image == nullptr) return std::nullopt;
      for (int x = 0; x < image->width; x += 2) {
        const unsigned long pixel = XGetPixel(image, x, 0);
        ++all;
        if (((pixel >> 16) & 0xff) > 0xc0 && ((pixel >> 8) & 0xff) > 0xc0 && (pixel & 0xff) > 0xc0) ++light;
      }
      XDestroyImage(image);
    }
    return all == 0 ? 0 : static_cast<int>(light * 100 / all);
  }

  // Whether the page has been painted: below the menu bar the window holds
  // more than the one colour of an empty view.
  static bool page_painted(GdkPixbuf* pixbuf) {
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const guchar* first = pixels + 40 * stride;
    for (int y = 40; y < height; y += 2) {
      for (int x = 0; x < width; x += 2) {
        const guchar* p = pixels + y * stride + x * 3;
        if (p[0] != first[0] || p[1] != first[1] || p[2] != first[2]) return true;
      }
    }
    return false;
  }

  static bool same_pixels(GdkPixbuf* a, GdkPixbuf* b) {
    const size_t size = gdk_pixbuf_get_byte_length(a);
    return size == gdk_pixbuf_get_byte_length(b) &&
           std::memcmp(gdk_pixbuf_read_pixels(a), gdk_pixbuf_read_pixels(b), size) == 0;
  }

  // Waits until the page shows and has stopped changing for a moment, then
  // saves the window as a PNG file. A page that keeps moving (an animated
  // background on a slow machine) is saved as last seen once painted: the
  // picture is for people to look at, not what the test checks.
  bool screenshot_when_painted(Window window, const fs::path& file) {
    GdkPixbuf* last = nullptr;
    auto stable_since = std::chrono::steady_clock::now();
    bool settled = wait_until(20s, [&] {
      GdkPixbuf* shot = capture(window);
      if (shot == nullptr) return false;
      const auto now = std::chrono::steady_clock::now();
      if (!last || !same_pixels(last, shot) || !page_painted(shot)) stable_since = now;
      if (last) g_object_unref(last);
      last = shot;
      return now - stable_since >= 400ms;
    });
    if (!last) return false;
    const bool painted = settled || page_painted(last);
    bool saved = gdk_pixbuf_save(last, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(last);
    return painted && saved;
  }

 private:
  ::Display* display_;
};

}  // namespace velmora_studio_lib::testing
