/* Asks the top-level windows titled ARGV[1] to close, as a window manager's close button does:
 * a WM_DELETE_WINDOW client message. Exit code 1 when no such window exists. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <string.h>

static int titled(Display* d, Window w, const char* title) {
  /* The UTF-8 title first; the legacy one is not UTF-8 for titles beyond ASCII. */
  Atom type;
  int format, same = 0;
  unsigned long n, after;
  unsigned char* name = NULL;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(d, "UTF8_STRING", False), &type, &format, &n, &after,
                         &name) == Success &&
      name) {
    same = strcmp((const char*)name, title) == 0;
    XFree(name);
    return same;
  }
  XTextProperty p;
  if (XGetWMName(d, w, &p) && p.value) {
    same = strcmp((const char*)p.value, title) == 0;
    XFree(p.value);
  }
  return same;
}

static int close_in(Display* d, Window parent, const char* title, Atom protocols, Atom del) {
  Window root, up, *kids = NULL;
  unsigned int n = 0;
  int found = 0;
  if (!XQueryTree(d, parent, &root, &up, &kids, &n)) return 0;
  for (unsigned int i = 0; i < n; ++i) {
    if (titled(d, kids[i], title)) {
      XEvent e;
      memset(&e, 0, sizeof e);
      e.xclient.type = ClientMessage;
      e.xclient.window = kids[i];
      e.xclient.message_type = protocols;
      e.xclient.format = 32;
      e.xclient.data.l[0] = (long)del;
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, kids[i], False, NoEventMask, &e);
      found = 1;
    } else {
      found |= close_in(d, kids[i], title, protocols, del);
    }
  }
  if (kids) XFree(kids);
  return found;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s TITLE\n", argv[0]);
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) return 2;
  int found = close_in(d, DefaultRootWindow(d), argv[1], XInternAtom(d, "WM_PROTOCOLS", False),
                       XInternAtom(d, "WM_DELETE_WINDOW", False));
  XSync(d, False);
  XCloseDisplay(d);
  return found ? 0 : 1;
}
