/*
 * Starts a private Xvfb server and an openbox window manager as child processes, then drives a
 * JUCE window on that display through XTest. Display::get builds the one Display on its first
 * call, and that call must come before JUCE connects to any display. Desk then shows the content
 * in a window framed by the window manager, and ready() waits until that window is mapped and
 * focused. Each hand action sends events through the x wrappers and pumps the message loop until
 * the global MouseWatch has counted the matching JUCE event; when no such event can come, it pumps
 * for a short fixed time instead. The finding helpers walk the component tree and the desktop's
 * top-level windows to find targets and turn their bounds into server pixels.
 */
#include "RealInput.h"

#include "TestSupport.h"
#include "XServer.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <typeinfo>
#include <unistd.h>

namespace tarnwick::test::realinput
{
namespace
{
// Starts a program whose end is tied to this one: a test that crashes leaves
// no display or window manager behind. keepFd stays open in the child.
int spawn (const std::vector<std::string>& args, int keepFd = -1)
{
    // The parent's pid is taken before fork so the child can compare getppid with it afterwards.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0)
        return (int) pid;
    // In the child, the death signal is set before the parent check. A parent that died between
    // fork and prctl shows up as a changed getppid, and the child then exits instead of running
    // orphaned.
    prctl (PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit (1);
    // Standard input, output and error go to /dev/null so the helper's output does not mix with
    // the test's.
    const int devNull = open ("/dev/null", O_RDWR);
    dup2 (devNull, 0);
    dup2 (devNull, 1);
    dup2 (devNull, 2);
    // Closes each inherited descriptor from 3 to 1023 except keepFd, so Xvfb can still write its
    // display number to the pipe's write end.
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keepFd)
            close (fd);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);
    // execvp searches PATH; if it returns, the child leaves with 127 through _exit, so none of the
    // parent's atexit handlers or stream flushes run in it.
    execvp (argv[0], argv.data());
    _exit (127);
}

// Asks with SIGTERM and polls for the exit; a child still running after the loop is killed and
// reaped. pid is set to -1 either way, so a second call returns at once.
void stop (int& pid)
{
    if (pid <= 0)
        return;
    kill (pid, SIGTERM);
    for (int i = 0; i < 100; ++i)   // 2 s, then no more asking
    {
        if (waitpid (pid, nullptr, WNOHANG) == pid)
        {
            pid = -1;
            return;
        }
        usleep (20000);
    }
    kill (pid, SIGKILL);
    waitpid (pid, nullptr, 0);
    pid = -1;
}

// True for no child (pid ≤ 0) or for a child that has ended and is reaped by this very call; false
// while it still runs.
bool exited (int pid)
{
    return pid <= 0 || waitpid (pid, nullptr, WNOHANG) == pid;
}

// Sees every mouse event JUCE hands to a component: the proof that an event
// sent through the server has been taken in.
struct MouseWatch : juce::MouseListener
{
    void mouseMove (const juce::MouseEvent& e) override { seen (e); }
    void mouseDrag (const juce::MouseEvent& e) override { seen (e); }
    void mouseEnter (const juce::MouseEvent& e) override { seen (e); }
    void mouseDown (const juce::MouseEvent& e) override
    {
        ++downs;
        seen (e);
    }
    void mouseUp (const juce::MouseEvent& e) override
    {
        ++ups;
        seen (e);
    }
    // Keeps the screen position of every watched event; waitForPointerAt compares it with the
    // point it moved to.
    void seen (const juce::MouseEvent& e) { last = e.getScreenPosition(); }

    // Starts far off any screen, so a first wait cannot match by chance. press and release compare
    // the counts before and after sending.
    juce::Point<int> last { -100000, -100000 };
    int downs = 0, ups = 0;
};

// One watch for the whole program, registered as a global mouse listener by each Desk while it
// lives.
MouseWatch& mouseWatch()
{
    static MouseWatch watch;
    return watch;
}
}   // namespace

//==============================================================================
Display& Display::get()
{
    // Built on the first call and destroyed at program exit, which stops both child processes.
    static Display display;
    return display;
}

// DISPLAY is set only when both the server and the window manager started; otherwise problem()
// holds the reason and DISPLAY is left as it was.
Display::Display()
{
    // message thread, before JUCE opens its connection to a display
    if (startServer() && startWindowManager())
        setenv ("DISPLAY", displayName.toRawUTF8(), 1);
}

Display::~Display()
{
    // The window manager goes first, then this connection, then the server that the other two
    // depend on.
    stop (windowManagerPid);
    x::close (xDisplay);
    stop (serverPid);
}

bool Display::startServer()
{
    // The server picks a free display number itself and writes it to the pipe.
    int fds[2];
    if (pipe (fds) != 0)
        return (whyNot = "no pipe for Xvfb"), false;
    // The write end is kept open in the child and its number is passed as -displayfd, so the
    // server writes the display number to that inherited descriptor.
    serverPid = spawn ({ "Xvfb", "-displayfd", std::to_string (fds[1]), "-screen", "0", "1600x1200x24", "-nolisten",
                         "tcp", "-noreset" },
                       fds[1]);
    // The parent closes its copy of the write end so that read returns 0 once the server's copy
    // closes.
    close (fds[1]);
    std::string number;
    // Reads until a newline arrives, 20 s pass, the pipe closes or the server exits. Each poll
    // waits at most 200 ms, so the exit check runs often.
    const auto until = juce::Time::getMillisecondCounter() + 20000;
    while (juce::Time::getMillisecondCounter() < until && number.find ('\n') == std::string::npos)
    {
        pollfd p { fds[0], POLLIN, 0 };
        if (poll (&p, 1, 200) > 0)
        {
            char buffer[32];
            const auto n = read (fds[0], buffer, sizeof (buffer));
            if (n <= 0)
                break;
            number.append (buffer, (size_t) n);
        }
        if (exited (serverPid))
            break;
    }
    close (fds[0]);
    if (number.find ('\n') == std::string::npos)
        return (whyNot = "Xvfb did not start (is the xvfb package installed?)"), false;

    // For example, "1\n" read from the pipe gives the name ":1".
    displayName = ":" + juce::String (number).trim();
    // This program's own connection, used for XTest input and window queries, independent of
    // JUCE's connection.
    xDisplay = x::open (displayName.toStdString());
    if (xDisplay == nullptr)
        return (whyNot = "cannot open the display " + displayName), false;
    if (! x::hasXTest (xDisplay))
        return (whyNot = "the display has no XTest extension"), false;
    return true;
}

bool Display::windowManagerRunning() const
{
    return x::windowManagerRunning (xDisplay);
}

bool Display::startWindowManager()
{
    // DISPLAY points at the private display only around spawn, so openbox inherits it; the
    // caller's value, or its absence, is put back at once.
    const auto before = juce::String (getenv ("DISPLAY"));
    setenv ("DISPLAY", displayName.toRawUTF8(), 1);
    windowManagerPid = spawn ({ "openbox", "--sm-disable" });
    if (before.isEmpty())
        unsetenv ("DISPLAY");
    else
        setenv ("DISPLAY", before.toRawUTF8(), 1);

    // Polls every 50 ms. It succeeds when the window manager's check window appears on the root
    // and fails at once if openbox has exited.
    const auto until = juce::Time::getMillisecondCounter() + 20000;
    while (juce::Time::getMillisecondCounter() < until)
    {
        if (windowManagerRunning())
            return true;
        if (exited (windowManagerPid))
            return (whyNot = "openbox did not start (is the openbox package installed?)"), false;
        usleep (50000);
    }
    return (whyNot = "openbox did not take the screen within 20 s"), false;
}

//==============================================================================
class Desk::Window final : public juce::DocumentWindow
{
public:
    Window (juce::Component& content, const juce::String& title)
        : juce::DocumentWindow (title, juce::Colours::black, juce::DocumentWindow::allButtons, false)
    {
        // The window manager's own frame and title bar, as a host's window has.
        setUsingNativeTitleBar (true);
        // Non-owning and resized to the content, so the caller's component keeps its size and
        // outlives this window.
        setContentNonOwned (&content, true);
        setTopLeftPosition (60, 60);
        addToDesktop();
        setVisible (true);
    }

    // The close button does nothing; the window lives as long as its Desk.
    void closeButtonPressed() override {}
};

// The listener is added before the window exists, so the window's first mouse events are already
// counted.
Desk::Desk (juce::Component& content, const juce::String& windowTitle)
{
    // message thread
    jassert (Display::get().problem().isEmpty());
    juce::Desktop::getInstance().addGlobalMouseListener (&mouseWatch());
    win = std::make_unique<Window> (content, windowTitle);
}

Desk::~Desk()
{
    // message thread: let go of anything still held, so no grab outlives the window
    if (win != nullptr && Display::get().native() != nullptr)
    {
        // Releases buttons 1 to 3 through XTest whether they are down or not.
        for (int b = 1; b <= 3; ++b)
            x::button (Display::get().native(), b, false);
    }
    // Menus are dismissed while the window still exists. The listener goes after the window, and
    // the final pump delivers messages left by the teardown.
    juce::PopupMenu::dismissAllActiveMenus();
    win.reset();
    juce::Desktop::getInstance().removeGlobalMouseListener (&mouseWatch());
    pumpMessages (50);
}

juce::Component& Desk::window() const
{
    return *win;
}

bool Desk::ready (juce::String& problem, int timeoutMs)
{
    auto d = Display::get().native();
    if (d == nullptr)
        return (problem = Display::get().problem()), false;
    const bool ok = waitFor (
        [&] {
            auto* peer = win->getPeer();
            if (peer == nullptr || ! win->isShowing())
                return false;
            // Ready only when the server's input focus is the peer's own native window and JUCE
            // also reports the peer as focused; the native handle is cast to an X window id for
            // the comparison.
            return x::inputFocus (d) == (x::WindowId) (juce::pointer_sized_uint) peer->getNativeHandle()
                && peer->isFocused();
        },
        timeoutMs);
    if (! ok)
        problem = "the window was not shown and focused on " + Display::get().name() + " within "
                + juce::String (timeoutMs) + " ms";
    else
        pumpMessages (100);   // the window manager's last configure events
    return ok;
}

//==== Finding ====================================================================
juce::StringArray namesOf (const juce::Component& c)
{
    // The empty entries are dropped, so a blank ID, name or text never counts as a match.
    juce::StringArray names { c.getComponentID(), c.getName(), c.getTitle() };
    if (auto* b = dynamic_cast<const juce::Button*> (&c))
        names.add (b->getButtonText());
    if (auto* l = dynamic_cast<const juce::Label*> (&c))
        names.add (l->getText());
    names.removeEmptyStrings();
    return names;
}

juce::Component* Desk::find (const juce::String& text, juce::Component* root) const
{
    // Depth-first in child order, skipping whole hidden subtrees; the first match wins, so a
    // parent is returned before a child of the same name.
    std::function<juce::Component*(juce::Component&)> search = [&] (juce::Component& c) -> juce::Component* {
        if (! c.isShowing())
            return nullptr;
        if (namesOf (c).contains (text))
            return &c;
        for (auto* child : c.getChildren())
            if (auto* found = search (*child))
                return found;
        return nullptr;
    };
    return search (root != nullptr ? *root : *win);
}

std::vector<juce::Component*> Desk::otherWindows() const
{
    std::vector<juce::Component*> windows;
    auto& desktop = juce::Desktop::getInstance();
    // Lists each showing desktop component other than this Desk's window, leaving out tooltip
    // windows.
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i);
            c != win.get() && c->isShowing() && dynamic_cast<juce::TooltipWindow*> (c) == nullptr)
            windows.push_back (c);
    return windows;
}

juce::Component* Desk::menuItem (const juce::String& text) const
{
    for (auto* w : otherWindows())
    {
        // Popup menu windows are recognised by their runtime type name containing MenuWindow.
        // Their descendants, but not the menu window itself, are searched for an accessibility
        // title equal to the text.
        if (juce::String (typeid (*w).name()).contains ("MenuWindow"))
        {
            std::function<juce::Component*(juce::Component&)> search = [&] (juce::Component& c) -> juce::Component* {
                if (auto* h = c.getAccessibilityHandler(); h != nullptr && &c != w && h->getTitle() == text)
                    return &c;
                for (auto* child : c.getChildren())
                    if (auto* found = search (*child))
                        return found;
                return nullptr;
            };
            if (auto* found = search (*w))
                return found;
        }
    }
    return nullptr;
}

juce::Point<int> Desk::screenPoint (const juce::Component& c, juce::Point<int> local) const
{
    auto* peer = c.getPeer();
    // A component without a peer gives (0, 0).
    if (peer == nullptr)
        return {};
    int left = 0, top = 0;
    // The server reports the peer's origin in root coordinates, so the window manager's placement
    // of the frame is included.
    x::originOnScreen (Display::get().native(), (x::WindowId) (juce::pointer_sized_uint) peer->getNativeHandle(), left,
                       top);
    // A window drawn at another scale (a menu opened from the scaled panel) is that much smaller on screen.
    auto& window = peer->getComponent();
    // The local point is mapped into the peer's component and then scaled. For example, (10, 4) in
    // a window at desktop scale 1.5 and platform scale 1 lands (15, 6) pixels from the peer's
    // origin.
    const auto inPeer = window.getLocalPoint (&c, local.toFloat()) * window.getDesktopScaleFactor()
                      * (float) peer->getPlatformScaleFactor();
    return juce::Point<int> (left, top) + inPeer.roundToInt();
}

juce::Rectangle<int> Desk::screenArea (const juce::Component& c) const
{
    // The two corners are converted separately, so the area gets the same scaling as screenPoint.
    const auto bounds = c.getLocalBounds();
    return juce::Rectangle<int>::leftTopRightBottom (
        screenPoint (c, bounds.getTopLeft()).x, screenPoint (c, bounds.getTopLeft()).y,
        screenPoint (c, bounds.getBottomRight()).x, screenPoint (c, bounds.getBottomRight()).y);
}

//==== Hands ======================================================================
void Desk::flush()
{
    x::sync (Display::get().native());
}

void Desk::waitForPointerAt (juce::Point<int> screen)
{
    // Over one of this program's windows (or dragging) JUCE sees the move;
    // elsewhere (a frame, the root) there is nothing to wait for.
    auto& desktop = juce::Desktop::getInstance();
    // The move counts as ours when it is over a component of this program, or while a drag is on,
    // because then JUCE reports moves wherever the pointer is.
    const bool ours = desktop.findComponentAt (screen) != nullptr || desktop.getMainMouseSource().isDragging();
    // When no event is expected, or none arrives within 3 s, a 30 ms pump lets the message loop
    // run, and the call returns either way.
    if (! ours || ! waitFor ([&] { return mouseWatch().last == screen; }, 3000))
        pumpMessages (30);
}

void Desk::moveTo (juce::Point<int> screen)
{
    x::motion (Display::get().native(), screen.x, screen.y);
    pointer = screen;
    waitForPointerAt (screen);
}

void Desk::press (int button)
{
    // Counts downs rather than reading a position, because a press at the same spot changes
    // nothing else the watch sees.
    const int before = mouseWatch().downs;
    x::button (Display::get().native(), button, true);
    if (! waitFor ([&] { return mouseWatch().downs > before; }, 3000))
        pumpMessages (30);
}

void Desk::release (int button)
{
    const int before = mouseWatch().ups;
    x::button (Display::get().native(), button, false);
    if (! waitFor ([&] { return mouseWatch().ups > before; }, 3000))
        pumpMessages (30);
}

void Desk::click (juce::Point<int> screen, int button)
{
    moveTo (screen);
    press (button);
    release (button);
    // A person's next click comes later than a double-click's would.
    pumpMessages (juce::MouseEvent::getDoubleClickTimeout() + 50);
}

void Desk::clickOn (const juce::Component& c, int button)
{
    click (screenArea (c).getCentre(), button);
}

void Desk::rightClickOn (const juce::Component& c)
{
    clickOn (c, 3);
}

void Desk::drag (juce::Point<int> from, juce::Point<int> to, int steps)
{
    moveTo (from);
    press (1);
    // Integer steps: from (0, 0) to (100, 0) in 12 steps gives x = 8, 16, 25 … and the last step
    // lands exactly on 100.
    for (int i = 1; i <= steps; ++i)
        moveTo (from + (to - from) * i / steps);
    release (1);
    pumpMessages (juce::MouseEvent::getDoubleClickTimeout() + 50);
}

void Desk::type (const juce::String& text)
{
    for (auto t = text.getCharPointer(); ! t.isEmpty(); ++t)
    {
        const auto c = *t;
        jassert (c >= 0x20 && c < 0x7f);   // the test keyboard's characters
        // A space is sent by its keysym name; every other printable character is sent by itself.
        key (c == ' ' ? juce::String ("space") : juce::String::charToString (c));
    }
}

void Desk::key (const juce::String& keysymName, const juce::StringArray& modifiers)
{
    std::vector<std::string> held;
    for (const auto& m : modifiers)
        held.push_back (m.toStdString());
    const bool typed = x::key (Display::get().native(), keysymName.toStdString(), held);
    jassert (typed);
    juce::ignoreUnused (typed);
    // Waits through settle, because a key press has no counter in the watch.
    settle();
}

void Desk::settle()
{
    // The server hands a client its events in order: once a small pointer
    // move sent after the others has been seen, so has everything before it.
    flush();
    auto& desktop = juce::Desktop::getInstance();
    int left = 0, top = 0;
    x::pointer (Display::get().native(), left, top);
    const juce::Point<int> at (left, top);
    // Unless both the pointer's spot and the spot one pixel to its right are over this program's
    // windows, no watched event can confirm anything, so it pumps for 60 ms instead.
    if (desktop.findComponentAt (at) == nullptr || desktop.findComponentAt (at + juce::Point<int> (1, 0)) == nullptr)
    {
        pumpMessages (60);
        return;
    }
    // Moving right and back leaves the pointer where it was, and each move waits until JUCE has
    // seen it.
    moveTo (at + juce::Point<int> (1, 0));
    moveTo (at);
}

//==== Reading ====================================================================
bool Desk::waitFor (const std::function<bool()>& condition, int timeoutMs)
{
    return pumpUntil (condition, timeoutMs);
}

bool Desk::tabUntil (const std::function<bool (juce::Component*)>& condition, int maxPresses, bool back)
{
    // The condition is checked before each press, so one that already holds costs no key. A press
    // that leaves the focus unchanged for 3 s ends the loop with false.
    for (int i = 0; i < maxPresses; ++i)
    {
        if (condition (focused()))
            return true;
        auto* before = focused();
        key ("Tab", back ? juce::StringArray { "shift" } : juce::StringArray());
        if (! waitFor ([&] { return focused() != before; }, 3000))
            return false;
    }
    // After maxPresses presses, the focus reached by the last press is checked too.
    return condition (focused());
}
}   // namespace tarnwick::test::realinput
