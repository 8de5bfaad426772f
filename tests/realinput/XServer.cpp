/*
 * Wraps the Xlib and XTest calls that real input needs behind a void* connection, which is cast
 * back to ::Display* in one helper. The input functions send fake motion, button and key events
 * and then call XSync, so each returns only after the server has handled them. The query functions
 * read the window manager's root property, the input focus, a window's origin on the screen and
 * the pointer's position.
 */
#include "XServer.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace tarnwick::test::realinput::x
{
namespace
{
::Display* d (Connection c)
{
    return static_cast<::Display*> (c);
}
}

Connection open (const std::string& displayName)
{
    return XOpenDisplay (displayName.c_str());
}

void close (Connection c)
{
    if (c != nullptr)
        XCloseDisplay (d (c));
}

bool hasXTest (Connection c)
{
    int event, error, major, minor;
    // Only whether the extension is present matters; the version and the base codes are thrown
    // away.
    return XTestQueryExtension (d (c), &event, &error, &major, &minor);
}

bool windowManagerRunning (Connection c)
{
    // When _NET_SUPPORTING_WM_CHECK on the root holds exactly one window id, a window manager is
    // taken to be running; the window id itself is not checked.
    const Atom check = XInternAtom (d (c), "_NET_SUPPORTING_WM_CHECK", False);
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty (d (c), DefaultRootWindow (d (c)), check, 0, 1, False, XA_WINDOW, &type,
                                           &format, &count, &after, &data)
                        == Success
                    && count == 1;
    if (data != nullptr)
        XFree (data);
    return found;
}

void motion (Connection c, int x, int y)
{
    // Screen -1 means the current screen; x and y are absolute root coordinates.
    XTestFakeMotionEvent (d (c), -1, x, y, CurrentTime);
    XSync (d (c), False);
}

void button (Connection c, int b, bool down)
{
    XTestFakeButtonEvent (d (c), (unsigned) b, down ? True : False, CurrentTime);
    XSync (d (c), False);
}

bool key (Connection c, const std::string& keysymName, const std::vector<std::string>& modifiers)
{
    // A single character that XStringToKeysym does not know falls back to its byte as the keysym.
    KeySym sym = XStringToKeysym (keysymName.c_str());
    if (sym == NoSymbol && keysymName.size() == 1)
        sym = (KeySym) (unsigned char) keysymName[0];
    const KeyCode code = XKeysymToKeycode (d (c), sym);
    if (code == 0)
        return false;

    std::vector<std::string> held (modifiers);
    // When the keysym sits only on the shifted level of its keycode (group 0, level 1), shift is
    // added. For example, 'A' shares a key with 'a', so Shift_L is pressed around it.
    if (XkbKeycodeToKeysym (d (c), code, 0, 0) != sym && XkbKeycodeToKeysym (d (c), code, 0, 1) == sym)
        held.push_back ("shift");
    std::vector<KeyCode> down;
    for (const auto& m : held)
    {
        // Any modifier name other than shift, ctrl or alt maps to Super_L.
        const char* name = m == "shift" ? "Shift_L" : m == "ctrl" ? "Control_L"
                                                : m == "alt"      ? "Alt_L"
                                                                  : "Super_L";
        down.push_back (XKeysymToKeycode (d (c), XStringToKeysym (name)));
        XTestFakeKeyEvent (d (c), down.back(), True, CurrentTime);
    }
    XTestFakeKeyEvent (d (c), code, True, CurrentTime);
    XTestFakeKeyEvent (d (c), code, False, CurrentTime);
    // Modifiers are released in the reverse of the order they were pressed.
    for (auto it = down.rbegin(); it != down.rend(); ++it)
        XTestFakeKeyEvent (d (c), *it, False, CurrentTime);
    XSync (d (c), False);
    return true;
}

void sync (Connection c)
{
    XSync (d (c), False);
}

bool originOnScreen (Connection c, WindowId window, int& x, int& y)
{
    ::Window child = 0;
    // Translates the window's (0, 0) to root coordinates; XTranslateCoordinates returns zero when
    // the two windows are on different screens.
    return XTranslateCoordinates (d (c), (::Window) window, DefaultRootWindow (d (c)), 0, 0, &x, &y, &child) != 0;
}

WindowId inputFocus (Connection c)
{
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus (d (c), &focus, &revert);
    return focus;
}

void pointer (Connection c, int& x, int& y)
{
    ::Window root = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned mask = 0;
    // Only the root-relative position is kept; the child window, window coordinates and button
    // mask are thrown away.
    XQueryPointer (d (c), DefaultRootWindow (d (c)), &root, &child, &x, &y, &wx, &wy, &mask);
}
}
