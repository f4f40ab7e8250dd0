#pragma once

// Opening the plug-in's view as a DAW does on Linux: a desktop window of the
// host's own, the framework's VST3 view holder inside it, the plug-in's
// window embedded in that, in a real X server.

#include "HostedTestSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace hosted_editor
{
/** With no window manager the framework's window code meets harmless X
    errors (BadAtom for properties a manager would read); Xlib's default
    handler would end the process on the first of them. The framework
    installs a lenient handler only inside a JUCEApplication, so a host does. */
inline void installLenientXErrorHandler()
{
    XSetErrorHandler ([] (Display*, XErrorEvent*)
                      { return 0; });
}

/** The X server's connection for the test's own queries, or null. */
inline Display* testDisplay()
{
    static Display* const display = XOpenDisplay (nullptr);
    return display;
}

/** The host's window with the plug-in's view in it. */
class HostWindow final : public juce::Component
{
public:
    explicit HostWindow (std::unique_ptr<juce::AudioProcessorEditor> viewToHold)
        : view (std::move (viewToHold))
    {
        addAndMakeVisible (*view);
        setSize (view->getWidth(), view->getHeight());
        addToDesktop (0);
        setVisible (true);
    }

    ~HostWindow() override
    {
        removeChildComponent (view.get());
        if (auto* processor = view->getAudioProcessor())
            processor->editorBeingDeleted (view.get());
        view.reset();
    }

    juce::AudioProcessorEditor& getView() { return *view; }

    ::Window xWindow() const { return reinterpret_cast<::Window> (getWindowHandle()); }

private:
    std::unique_ptr<juce::AudioProcessorEditor> view;
};

/** The windows right below `window`. */
inline std::vector<::Window> childrenOf (::Window window)
{
    std::vector<::Window> found;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;

    if (XQueryTree (testDisplay(), window, &root, &parent, &children, &count) != 0)
    {
        found.assign (children, children + count);
        if (children != nullptr)
            XFree (children);
    }

    return found;
}

inline juce::Rectangle<int> geometryOf (::Window window)
{
    XWindowAttributes attributes{};
    if (XGetWindowAttributes (testDisplay(), window, &attributes) == 0)
        return {};
    return { attributes.x, attributes.y, attributes.width, attributes.height };
}

/** The largest window embedded in a holder window of the host's window:
    the plug-in's own window, or 0. */
inline ::Window pluginWindowIn (const HostWindow& host)
{
    XSync (testDisplay(), False);
    ::Window best = 0;
    int bestArea = 0;

    for (auto holder : childrenOf (host.xWindow()))
        for (auto window : childrenOf (holder))
        {
            const auto area = geometryOf (window).getWidth() * geometryOf (window).getHeight();
            if (area > bestArea)
            {
                best = window;
                bestArea = area;
            }
        }

    return best;
}

/** The colour of a pixel of a window, as 0xRRGGBB. */
inline std::uint32_t pixelOf (::Window window, int x, int y)
{
    auto* image = XGetImage (testDisplay(), window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr)
        return 0xdeadbeef;
    const auto pixel = static_cast<std::uint32_t> (XGetPixel (image, 0, 0)) & 0xffffffu;
    XDestroyImage (image);
    return pixel;
}

/** A noise burst over a low thump, twice a second: material it learns from. */
inline float drums (std::int64_t frame, int channel, double rate)
{
    const double t = static_cast<double> (frame) / rate;
    const double sinceHit = std::fmod (t, 0.5);
    auto x = static_cast<std::uint32_t> (frame * 2 + channel) * 2654435761u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    const double noise = static_cast<double> (x & 0xffffffu) / static_cast<double> (0x800000) - 1.0;
    const double burst = 0.7 * std::exp (-sinceHit * 40.0) * noise;
    const double thump = 0.5 * std::exp (-sinceHit * 15.0) * std::sin (hosted_test::twoPi * 55.0 * sinceHit);
    return static_cast<float> (burst + thump);
}

/** Plays the instance on a thread of its own, blocks of 512 frames about
    ten times faster than real time, until destroyed. */
class AudioThread
{
public:
    AudioThread (juce::AudioPluginInstance& instance, double rate)
        : thread ([this, &instance, rate]
                  {
                      juce::AudioBuffer<float> buffer (2, 512);
                      juce::MidiBuffer midi;
                      std::int64_t frame = 0;

                      while (! stop.load())
                      {
                          for (int c = 0; c < 2; ++c)
                              for (int i = 0; i < 512; ++i)
                                  buffer.setSample (c, i, drums (frame + i, c, rate));
                          frame += 512;
                          midi.clear();
                          instance.processBlock (buffer, midi);
                          ++blocks;
                          std::this_thread::sleep_for (std::chrono::microseconds (1000));
                      } })
    {
    }

    ~AudioThread()
    {
        stop = true;
        thread.join();
    }

    std::atomic<int> blocks{ 0 };

private:
    std::atomic<bool> stop{ false };
    std::thread thread;
};
} // namespace hosted_editor
