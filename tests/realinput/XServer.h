#pragma once
// The few X11 and XTest calls real input needs, behind plain types: X11's
// headers (Time, Font, None...) clash with the framework's names, so only
// XServer.cpp includes them.

#include <string>
#include <vector>

namespace tarnwick::test::realinput::x
{
using Connection = void*;         // an X display connection; nullptr = none
using WindowId = unsigned long;   // an X window

Connection open (const std::string& displayName);
void close (Connection);
bool hasXTest (Connection);
// A window manager that follows the desktop conventions names a window of
// its own on the root window once it manages the screen.
bool windowManagerRunning (Connection);

// Input through the server, as a mouse and keyboard make it.
void motion (Connection, int x, int y);
void button (Connection, int button, bool down);
// One key press and release by keysym name ("Tab", "a", "space"), with the
// named modifiers ("shift", "ctrl", "alt") held around it; a character on
// a key's shifted level gets Shift too. False when no key makes it.
bool key (Connection, const std::string& keysymName, const std::vector<std::string>& modifiers);
// Returns once the server has handled everything sent so far.
void sync (Connection);

// Where a window's origin is on the screen; false when the server does not know it.
bool originOnScreen (Connection, WindowId, int& x, int& y);
WindowId inputFocus (Connection);
void pointer (Connection, int& x, int& y);
}
