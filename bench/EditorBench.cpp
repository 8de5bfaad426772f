// What the editor costs: one full paint of the face at 1213 px, one idle tick
// with nothing changing, and the CPU an idle open editor takes over 10 s.
// Run under Xvfb: the idle measurement puts the editor in a real window.

#include <benchmark/benchmark.h>

#include <JuceHeader.h>

#include "FaceArt.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "ProcessorTestAccess.h"

#include <dlfcn.h>
#include <sys/resource.h>

#include <memory>

#if JUCE_LINUX
namespace juce
{
// The framework's own step of its message loop (it has no header): with false
// it waits in poll() for the next event.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}
#endif

namespace
{
// Runs the message loop for a while as a host does, waiting for each event.
// runDispatchLoopUntil instead polls and sleeps 1 ms in turn, which alone
// costs a few percent of a core and would hide what is measured here.
void runMessagesFor (double ms)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
    juce::Timer::callAfterDelay ((int) ms + 1, [] {});   // an event at the end, should nothing else come
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
#if JUCE_LINUX
        juce::dispatchNextMessageOnSystemQueue (false);
#else
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
#endif
    }
}

// A bare X server without a window manager has not yet interned the window
// manager atoms that the framework's windows look up "if they exist"; one it
// then passes on as 0 makes the server reject the new window. Interning them
// first (and keeping this connection open, so the server does not reset)
// gives the idle measurement a real window.
struct WindowManagerAtoms
{
    WindowManagerAtoms()
    {
        lib = dlopen ("libX11.so.6", RTLD_NOW);
        if (lib == nullptr)
            return;
        using Open = void* (*) (const char*);
        using Intern = unsigned long (*) (void*, const char*, int);
        auto open = (Open) dlsym (lib, "XOpenDisplay");
        auto intern = (Intern) dlsym (lib, "XInternAtom");
        if (open == nullptr || intern == nullptr || (display = open (nullptr)) == nullptr)
            return;
        for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                            "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                            "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO" })
            intern (display, name, 0);
        if (auto sync = (int (*) (void*, int)) dlsym (lib, "XSync"); sync != nullptr)
            sync (display, 0);
    }

    void* lib = nullptr;
    void* display = nullptr;
};

struct Gui
{
    Gui()
    {
        // Never the user's settings: the editor stores its width when it closes.
        home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getNonexistentChildFile ("tarnwick-bench", {}, false);
        home.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        unsetenv ("XDG_CONFIG_HOME");
    }

    ~Gui()
    {
        juce::DeletedAtShutdown::deleteAll();
        home.deleteRecursively();
    }

    juce::File home;
    WindowManagerAtoms atoms;
    juce::ScopedJuceInitialiser_GUI juce;
};

std::unique_ptr<Gui> theGui;

Gui& gui()
{
    if (theGui == nullptr)
        theGui = std::make_unique<Gui>();
    return *theGui;
}

// A processor with a chosen port, so the editor opens on the front panel.
struct Instance
{
    Instance()
    {
        gui();
        ProcessorTestAccess::settings (proc).outName = "Voyager MIDI IN";
        editor = std::make_unique<VoyagerEditor> (proc);
        editor->setSize (1213, 646);
    }

    ~Instance() { editor.reset(); }

    VoyagerProcessor proc;
    std::unique_ptr<VoyagerEditor> editor;
};

double cpuSeconds()
{
    rusage u {};
    getrusage (RUSAGE_SELF, &u);
    return (double) u.ru_utime.tv_sec + (double) u.ru_stime.tv_sec
         + ((double) u.ru_utime.tv_usec + (double) u.ru_stime.tv_usec) / 1e6;
}

// The front panel's artwork alone, at 1213 px wide (scale 0.5).
void BM_FaceStaticPaint (benchmark::State& state)
{
    gui();
    juce::Image image (juce::Image::ARGB, 1213, 614, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (1213.0f / 2426.0f));
        ui::drawFaceStatic (g);
    }
}
BENCHMARK (BM_FaceStaticPaint)->Unit (benchmark::kMillisecond);

// Paints the whole face with its control views, display and lamps at
// 1213 px wide, inside clip (the whole face when empty), once per iteration.
void paintFace (benchmark::State& state, juce::Rectangle<int> clip)
{
    Instance in;
    auto& e = *in.editor;
    e.tick (in.proc.now());
    juce::Image image (juce::Image::ARGB, 1213, 614, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (1213.0f / 2426.0f));
        if (! clip.isEmpty())
            g.reduceClipRegion (clip);
        e.face.paintEntireComponent (g, true);
    }
}

void BM_FaceFullPaint (benchmark::State& state) { paintFace (state, {}); }
BENCHMARK (BM_FaceFullPaint)->Unit (benchmark::kMillisecond);

// What one blink of a lamp costs: the face repainted inside one lamp region
// (the artwork is not cached, so everything under the clip is drawn again).
void BM_LampRegionRepaint (benchmark::State& state) { paintFace (state, VoyagerEditor::lfoLampRegion()); }
BENCHMARK (BM_LampRegionRepaint)->Unit (benchmark::kMicrosecond);

// One tick when nothing has changed since the previous one.
void BM_IdleTick (benchmark::State& state)
{
    Instance in;
    auto& e = *in.editor;
    double now = in.proc.now();
    e.tick (now);
    e.tick (now + 200);   // past the lamps' and display's first changes
    for (auto _ : state)
    {
        // Same instant: the LFO lamp cannot change, so the tick finds nothing to do.
        e.tick (now + 200);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_IdleTick)->Unit (benchmark::kMicrosecond);

// An idle open editor in a real window for 10 s of message loop, against the
// processor alone for the same time: the difference is the editor's share of
// one core, in percent.
void BM_IdleEditorCpu (benchmark::State& state)
{
    gui();
    const auto measure = [] (bool withEditor) {
        VoyagerProcessor proc;
        ProcessorTestAccess::settings (proc).outName = "Voyager MIDI IN";
        std::unique_ptr<VoyagerEditor> editor;
        if (withEditor)
        {
            editor = std::make_unique<VoyagerEditor> (proc);
            editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
            editor->setVisible (true);
        }
        runMessagesFor (500);   // first paint
        const auto c0 = cpuSeconds();
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        runMessagesFor (10000);
        const auto wall = (juce::Time::getMillisecondCounterHiRes() - t0) / 1000.0;
        const auto cpu = cpuSeconds() - c0;
        editor.reset();
        return 100.0 * cpu / wall;
    };

    for (auto _ : state)
    {
        const auto alone = measure (false);
        const auto withEditor = measure (true);
        state.counters["processor_pct"] = alone;
        state.counters["with_editor_pct"] = withEditor;
        state.counters["editor_pct"] = withEditor - alone;
    }
}
BENCHMARK (BM_IdleEditorCpu)->Iterations (1)->Unit (benchmark::kSecond);
}   // namespace

// The framework must shut down before the program's statics go.
int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    theGui.reset();
    return 0;
}
