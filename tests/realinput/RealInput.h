#pragma once
// Real input for GUI tests: a private X display (Xvfb) with a real window
// manager (openbox), a component shown in a real top-level window there, and
// a person's hands on it through the X server's XTest extension. Events reach
// the window as a mouse and keyboard's would: through the server, the window
// manager's frame and focus, and JUCE's own X event handling. What happened is
// read back from the components themselves.
//
// The display belongs to the test program: it starts on first use (a free
// display number, nothing of the caller's DISPLAY is touched) and stops when
// the program ends, also when it ends by a crash.

#include <JuceHeader.h>

#include <functional>
#include <memory>
#include <vector>

namespace tarnwick::test::realinput
{
// message thread: the private display with its window manager, started once;
// an empty problem() means it runs and JUCE's windows open on it. Must be
// first used before JUCE opens any window.
class Display
{
public:
    static Display& get();
    const juce::String& problem() const { return whyNot; }
    const juce::String& name() const { return displayName; }
    void* native() const { return xDisplay; }   // this program's own connection, for XTest

    ~Display();

private:
    Display();
    bool startServer();
    bool startWindowManager();
    bool windowManagerRunning() const;

    juce::String whyNot, displayName;
    int serverPid = -1, windowManagerPid = -1;
    void* xDisplay = nullptr;
};

// A component in a real top-level window, decorated and focused by the window
// manager, and the hands that use it.
class Desk
{
public:
    // message thread. The content stays the caller's; it is shown at its size.
    Desk (juce::Component& content, const juce::String& windowTitle);
    ~Desk();

    // Mapped, framed by the window manager and holding the X input focus;
    // false (with a reason) when that did not happen within the time.
    bool ready (juce::String& problem, int timeoutMs = 15000);

    juce::Component& window() const;

    //==== Finding things (message thread) ====================================
    // A showing component under root (the window when none) whose component
    // ID, name, accessibility title, button text or label text is the text.
    juce::Component* find (const juce::String& text, juce::Component* root = nullptr) const;
    // Every other showing top-level window of this program (menus, prompts).
    std::vector<juce::Component*> otherWindows() const;
    // The item of an open popup menu that reads the text; nullptr when none.
    juce::Component* menuItem (const juce::String& text) const;
    // A component's area on the X screen, in the server's pixels.
    juce::Rectangle<int> screenArea (const juce::Component&) const;
    juce::Point<int> screenPoint (const juce::Component&, juce::Point<int> local) const;

    //==== Hands: every action goes through the X server =====================
    void moveTo (juce::Point<int> screen);
    void press (int button = 1);
    void release (int button = 1);
    void click (juce::Point<int> screen, int button = 1);
    void clickOn (const juce::Component&, int button = 1);
    void rightClickOn (const juce::Component&);
    // Press at one point, move there in steps as a hand does, release.
    void drag (juce::Point<int> from, juce::Point<int> to, int steps = 12);
    // Types text as key presses (ASCII).
    void type (const juce::String& text);
    // One key by its X keysym name ("Tab", "Return", "Down", "a"), with
    // modifiers from "shift", "ctrl", "alt" held around it.
    void key (const juce::String& keysymName, const juce::StringArray& modifiers = {});
    // Waits until the program has taken in every event sent so far.
    void settle();

    //==== Reading ============================================================
    // message thread: runs the message loop until the condition holds or the time runs out.
    static bool waitFor (const std::function<bool()>& condition, int timeoutMs = 10000);
    static juce::Component* focused() { return juce::Component::getCurrentlyFocusedComponent(); }
    // Tab (Shift+Tab when back) until the condition holds for the focused
    // component; false after maxPresses presses or when the focus stops moving.
    bool tabUntil (const std::function<bool (juce::Component*)>& condition, int maxPresses = 200, bool back = false);

private:
    class Window;
    void flush();
    void waitForPointerAt (juce::Point<int> screen);
    std::unique_ptr<Window> win;
    juce::Point<int> pointer;
};

// The component's text as find() reads it: ID, name, title, button or label text.
juce::StringArray namesOf (const juce::Component&);
}   // namespace tarnwick::test::realinput
