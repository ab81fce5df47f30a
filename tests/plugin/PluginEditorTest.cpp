// The editor of the built bundles as a host opens it: the product's size, open and close cycles while audio
// runs and parameters are automated, and the drawer flag restored from a saved state. Runs under an X
// server (the editor is put on screen); HOME and TMPDIR point at a fresh folder, so no user's scale file or
// shared spectra file is touched.
#include <juce_audio_processors/juce_audio_processors.h>

#include "BuiltFormats.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <support/AudioThread.h>

#include <algorithm>

namespace juce
{
// the framework's own single pass of the Linux message loop (its plug-in wrappers drive hosts' loops with it)
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
/** A bare X server without a window manager lacks the window-manager atoms, which the framework looks up
    without creating and then uses as 0 (a fatal X error). Creating them before the framework connects,
    as any window manager would, gives every window the atoms it needs. */
const bool windowManagerAtoms = []
{
    if (auto* display = XOpenDisplay (nullptr))
    {
        for (const char* name :
             { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
               "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE_NORMAL",
               "_NET_WM_WINDOW_TYPE_COMBO", "_MOTIF_WM_HINTS", "_NET_FRAME_EXTENTS", "_NET_WORKAREA",
               "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_WINDOW_TYPE_DIALOG" })
            XInternAtom (display, name, False);
        XSync (display, False);
        // kept open: an X server that loses its last client resets and forgets the atoms again
        return true;
    }
    return false;
}();

using Format = qm::test::BuiltFormat;

const std::vector<Format>& formats()
{
    return qm::test::builtFormats();
}

std::unique_ptr<juce::AudioPluginInstance> load (const Format& f)
{
    auto format = f.make();
    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, f.locate (*format));
    if (found.isEmpty())
        return nullptr;
    juce::String error;
    auto instance = format->createInstanceFromDescription (*found[0], 48000.0, 256, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    if (instance != nullptr)
        instance->prepareToPlay (48000.0, 256);
    return instance;
}

bool pumpUntil (const std::function<bool()>& condition, int deadlineMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) deadlineMs;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}

/** The editor shown on screen, as a host does; closed (deleted) on destruction. */
struct OpenEditor
{
    explicit OpenEditor (juce::AudioPluginInstance& plugin)
    {
        editor.reset (plugin.createEditorIfNeeded());
        if (editor == nullptr)
            return;
        // a plain top-level window without decorations: the test's X server runs no window manager
        editor->setOpaque (true);
        editor->addToDesktop (0);
        editor->setVisible (true);
    }
    ~OpenEditor()
    {
        settleMessages();
        editor.reset();
    }

    /** The framework's X11 embedding, which both hosts use for the plug-in's window, answers a resize of
        the embedded window with a call to itself posted to the message queue, and does not withdraw that
        call when it is deleted. A host that closes the window right after such a resize would have the
        call run on a deleted object. The test runs the message loop until nothing is pending (no posted
        call, no unread X event) and closes only then: an event that arrives later is read after the
        window is gone and no longer reaches it. */
    static void settleMessages()
    {
        const auto end = juce::Time::getMillisecondCounter() + 2000;
        while (juce::dispatchNextMessageOnSystemQueue (true) && juce::Time::getMillisecondCounter() < end)
        {
        }
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

/** Rewrites the drawer flag inside a host's state: the plug-in's own block sits base64-encoded in it
    (VST3: in the XML the host wraps it in; LV2: in a quoted string of the Turtle text). */
bool setDrawerFlagInState (juce::MemoryBlock& state, bool open)
{
    const juce::String from = open ? "eqOpen=\"0\"" : "eqOpen=\"1\"";
    const juce::String to = open ? "eqOpen=\"1\"" : "eqOpen=\"0\"";
    auto rewrite = [&] (const juce::String& encoded, juce::String& result)
    {
        juce::MemoryBlock inner;
        if (encoded.isEmpty() || !inner.fromBase64Encoding (encoded))
            return false;
        // the block is binary (magic and length first): search its bytes, not a string
        auto* begin = static_cast<char*> (inner.getData());
        auto* end = begin + inner.getSize();
        auto* found = std::search (begin, end, from.toRawUTF8(), from.toRawUTF8() + from.length());
        if (found == end)
            return false;
        std::copy (to.toRawUTF8(), to.toRawUTF8() + to.length(),
                   found); // same length: the length field holds
        result = inner.toBase64Encoding();
        return true;
    };

    if (auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
    {
        for (auto* e : xml->getChildIterator())
        {
            juce::String result;
            if (rewrite (e->getAllSubText().trim(), result))
            {
                e->deleteAllTextElements();
                e->addTextElement (result);
                juce::MemoryBlock out;
                juce::AudioProcessor::copyXmlToBinary (*xml, out);
                state = out;
                return true;
            }
        }
        return false;
    }

    auto text = state.toString();
    for (int start = text.indexOfChar ('"'); start >= 0; start = text.indexOfChar (start + 1, '"'))
    {
        const int end = text.indexOfChar (start + 1, '"');
        if (end < 0)
            break;
        juce::String result;
        if (rewrite (text.substring (start + 1, end), result))
        {
            text = text.substring (0, start + 1) + result + text.substring (end);
            state.replaceAll (text.toRawUTF8(), text.getNumBytesAsUTF8());
            return true;
        }
        start = end;
    }
    return false;
}

class PluginEditor : public ::testing::TestWithParam<int>
{
protected:
    const Format& format() const { return formats()[(size_t) GetParam()]; }
};
} // namespace

TEST_P (PluginEditor, OpensWithTheProductsSize)
{
    ASSERT_TRUE (windowManagerAtoms) << "the editor tests need an X server (DISPLAY)";
    auto plugin = load (format());
    ASSERT_NE (plugin, nullptr);
    EXPECT_TRUE (plugin->hasEditor());
    OpenEditor open (*plugin);
    ASSERT_NE (open.editor, nullptr);
    // the knob panel (1168 by 385) with the drawer open (324 more) under the 26-pixel size strip
    EXPECT_TRUE (pumpUntil ([&] { return open.editor->getWidth() == 1168 && open.editor->getHeight() == 735; }))
        << open.editor->getWidth() << " by " << open.editor->getHeight();
    EXPECT_TRUE (open.editor->isShowing());
}

TEST_P (PluginEditor, SurvivesOpenCloseCyclesWhileAudioRunsAndParametersMove)
{
    auto plugin = load (format());
    ASSERT_NE (plugin, nullptr);
    auto params = plugin->getParameters();
    ASSERT_GT (params.size(), 100);

    qm::test::AudioThread::Options options;
    options.blockSize = 256;
    options.peak = 0.3f;
    options.seed = 11;
    // host automation: a few parameters move every block, EQ bands included
    options.beforeBlock = [&] (juce::Random& random)
    {
        for (int k = 0; k < 4; ++k)
            params[random.nextInt (params.size())]->setValue (random.nextFloat());
    };
    options.pause = std::chrono::milliseconds (2);
    qm::test::AudioThread audio (*plugin, options);

    for (int cycle = 0; cycle < 6; ++cycle)
    {
        SCOPED_TRACE (cycle);
        OpenEditor open (*plugin);
        ASSERT_NE (open.editor, nullptr);
        const int seen = audio.blocks();
        EXPECT_TRUE (pumpUntil ([&] { return audio.blocks() > seen + 20; }));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (150); // timers of every part run a few times
        EXPECT_GT (open.editor->getWidth(), 0);
    }
    audio.stop();
    EXPECT_GT (audio.blocks(), 100);
}

TEST_P (PluginEditor, DrawerFlagComesBackFromTheState)
{
    for (bool open : { false, true })
    {
        SCOPED_TRACE (open ? "saved open" : "saved closed");
        auto source = load (format());
        ASSERT_NE (source, nullptr);
        juce::MemoryBlock state;
        source->getStateInformation (state);
        if (!open)
            ASSERT_TRUE (setDrawerFlagInState (state, false)) << "the plug-in's block was found in the host's state";

        auto restored = load (format());
        ASSERT_NE (restored, nullptr);
        restored->setStateInformation (state.getData(), (int) state.getSize());
        OpenEditor editor (*restored);
        ASSERT_NE (editor.editor, nullptr);
        const int height = open ? 735 : 411;
        EXPECT_TRUE (
            pumpUntil ([&] { return editor.editor->getWidth() == 1168 && editor.editor->getHeight() == height; }))
            << editor.editor->getWidth() << " by " << editor.editor->getHeight();
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, PluginEditor, ::testing::Values (0, 1),
                          [] (const ::testing::TestParamInfo<int>& info)
                          { return juce::String (formats()[(size_t) info.param].name).toStdString(); });
