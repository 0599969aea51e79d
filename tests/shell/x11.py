"""The window as the X server sees it, through libX11 (ctypes): finding a process's top-level
window by its title and sending it the close request a window manager's close button sends
(WM_PROTOCOLS / WM_DELETE_WINDOW)."""

import ctypes
import ctypes.util
import os

_x = ctypes.CDLL(ctypes.util.find_library("X11"))
_x.XOpenDisplay.restype = ctypes.c_void_p
_x.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x.XDefaultRootWindow.restype = ctypes.c_ulong
_x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x.XInternAtom.restype = ctypes.c_ulong
_x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                          ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                          ctypes.POINTER(ctypes.c_uint)]
_x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.POINTER(ctypes.c_char))]
_x.XFree.argtypes = [ctypes.c_void_p]
_x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
_x.XFlush.argtypes = [ctypes.c_void_p]
_x.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                  ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                  ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                  ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]

# Windows come and go under the search: an error about one that went is no reason to end.
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
_x.XSetErrorHandler.argtypes = [ctypes.c_void_p]
_x.XSetErrorHandler(ctypes.cast(_ERROR_HANDLER, ctypes.c_void_p))

_CLIENT_MESSAGE = 33
_CARDINAL = 6


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("message", _ClientMessage), ("pad", ctypes.c_long * 24)]


class Display:
    def __init__(self):
        self.d = _x.XOpenDisplay(os.environ["DISPLAY"].encode())
        if not self.d:
            raise RuntimeError("cannot open the X display")

    def close(self):
        _x.XCloseDisplay(self.d)

    def atom(self, name):
        return _x.XInternAtom(self.d, name.encode(), 0)

    def _children(self, window):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        kids, n = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not _x.XQueryTree(self.d, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(kids),
                             ctypes.byref(n)):
            return []
        out = [kids[i] for i in range(n.value)]
        if kids:
            _x.XFree(kids)
        return out

    def _pid(self, window):
        kind, fmt, n, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        if _x.XGetWindowProperty(self.d, window, self.atom("_NET_WM_PID"), 0, 1, 0, _CARDINAL, ctypes.byref(kind),
                                 ctypes.byref(fmt), ctypes.byref(n), ctypes.byref(after),
                                 ctypes.byref(data)) != 0 or not data.value:
            return None
        pid = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0] if n.value == 1 else None
        _x.XFree(data)
        return pid

    def window_of(self, pid, title="Quillet"):
        """The top-level window of process `pid` with that title (not GDK's hidden leader
        window, named after the program); None while there is none."""
        for w in self._children(_x.XDefaultRootWindow(self.d)):
            if self._pid(w) != pid:
                continue
            name = ctypes.POINTER(ctypes.c_char)()
            if _x.XFetchName(self.d, w, ctypes.byref(name)) and name:
                named = ctypes.cast(name, ctypes.c_char_p).value
                _x.XFree(name)
                if named == title.encode():
                    return w
        return None

    def request_close(self, window):
        """What a window manager's close button sends the window."""
        e = _Event()
        e.message.type = _CLIENT_MESSAGE
        e.message.window = window
        e.message.message_type = self.atom("WM_PROTOCOLS")
        e.message.format = 32
        e.message.data[0] = self.atom("WM_DELETE_WINDOW")
        e.message.data[1] = 0  # CurrentTime
        _x.XSendEvent(self.d, window, 0, 0, ctypes.byref(e))
        _x.XFlush(self.d)
