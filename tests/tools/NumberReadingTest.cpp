// A number means the same wherever the system takes one: a value in a state block, the renderer's --set and
// the viewer's --set. The renderer used to read "0x50" as hexadecimal (80 Hz) while the viewer refused it,
// and the state block read "" and "0x10" as 0.
#include <Renderer.h>
#include <ViewerOptions.h>
#include <params/StateBlock.h>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace
{
juce::MemoryBlock blockWithHpf (const juce::String& value)
{
    const auto xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QMAmberBow><PARAM id=\"hpf\" value=\"" + value
                     + "\"/></QMAmberBow>";
    juce::MemoryBlock block;
    const auto bytes = xml.getNumBytesAsUTF8();
    block.setSize (8 + bytes + 1, true);
    auto* data = static_cast<char*> (block.getData());
    const juce::uint32 header[2] = { qm::StateBlock::magic, (juce::uint32) bytes };
    std::memcpy (data, header, 8);
    std::memcpy (data + 8, xml.toRawUTF8(), bytes);
    return block;
}

constexpr float kept = 333.0f; // "hpf" before each reading; it stays when the text is no number
} // namespace

TEST (NumberReading, StateBlockRendererAndViewerReadNumbersAlike)
{
    struct Case
    {
        const char* text;
        std::optional<float> value;
    };
    const Case cases[] = {
        { "80", 80.0f },
        { "8e1", 80.0f },
        { "+80", 80.0f },
        { "80.", 80.0f },
        { "0.8E+2", 80.0f },
        { "0x50", std::nullopt },
        { "0X50", std::nullopt },
        { "", std::nullopt },
        { "nan", std::nullopt },
        { "inf", std::nullopt },
        { "-infinity", std::nullopt },
        { "80abc", std::nullopt },
        { "80 Hz", std::nullopt },
        { "8,0", std::nullopt },
        { "1e3995367432", std::nullopt },
        { "1e39", std::nullopt },
        { "--80", std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("\"") + c.text + "\"");

        AmberBowProcessor fromState;
        juce::String error;
        ASSERT_TRUE (qm::applySetting (fromState, "hpf", juce::String (kept), error)) << error;
        const auto block = blockWithHpf (c.text);
        fromState.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (fromState.getParameterStore().getRawParameterValue ("hpf")->load(), c.value.value_or (kept));

        AmberBowProcessor fromRenderer;
        error.clear();
        const bool rendererAccepted = qm::applySetting (fromRenderer, "hpf", c.text, error);
        EXPECT_EQ (rendererAccepted, c.value.has_value()) << error;
        if (rendererAccepted)
            EXPECT_EQ (fromRenderer.getParameterStore().getRawParameterValue ("hpf")->load(), *c.value);
        else
            EXPECT_TRUE (error.contains ("not a number")) << error;

        error.clear();
        const auto viewer = qm::ViewerOptions::parse ({ "--slot", "0", "--set", std::string ("1.f=") + c.text }, error);
        EXPECT_EQ (viewer.has_value(), c.value.has_value()) << error;
        if (viewer.has_value() && c.value.has_value())
            EXPECT_EQ (viewer->changes.at (0).value, *c.value);
    }
}

// A choice takes its index as the same kind of number.
TEST (NumberReading, RendererChoiceIndexesAreNumbersToo)
{
    const std::pair<const char*, int> cases[] = { { "2", 2 },    { "2e0", 2 },  { "2.0", 2 },
                                                  { "0x2", -1 }, { "1.5", -1 }, { "", -1 } };
    for (const auto& [text, index] : cases)
    {
        SCOPED_TRACE (juce::String ("hratio=") + text);
        AmberBowProcessor processor;
        juce::String error;
        EXPECT_EQ (qm::applySetting (processor, "hratio", text, error), index >= 0) << error;
        const auto raw = processor.getParameterStore().getRawParameterValue ("hratio")->load();
        EXPECT_EQ (raw, index >= 0 ? (float) index : 1.0f);
    }
}
