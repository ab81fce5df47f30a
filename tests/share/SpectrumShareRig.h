/*
 * Fixture and helpers for the spectrum-share tests: each test gets its own temporary directory
 * with a usable table over it, makes instances that all share that table and one scope, and reads
 * slot fields, published band values and processor parameters by id.
 */
#pragma once

// The shared file's test rig: one shared file per test and instances over it, and the readings its tests share.
#include <support/SharedFileSupport.h>

#include <engine/AmberBowProcessor.h>
#include <params/FreeEqIds.h>
#include <share/SpectrumShare.h>

#include <gtest/gtest.h>

#include <memory>

namespace qm::test::share
{
// Names each test's temporary directory, so no two tests share a file.
inline juce::String currentTestName()
{
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

inline float published (qm::test::SlotRef slot, int band, int valueIndex, int offset = qm::SpectraLayout::published)
{
    // Values are stored band by band, valuesPerBand floats each; offset picks the block, published
    // by default, so band 2 value 1 reads float 2 × valuesPerBand + 1.
    return slot.floatAt (offset, band * qm::SpectraLayout::valuesPerBand + valueIndex);
}

inline void setParam (AmberBowProcessor& p, const juce::String& id, float value)
{
    auto* param = p.getParameterStore().getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    // The value is given in real units and converted to 0..1 for the host call, which also
    // notifies listeners such as HostListener.
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

inline float paramValue (AmberBowProcessor& p, const juce::String& id)
{
    return p.getParameterStore().getRawParameterValue (id)->load();
}

inline juce::String eq (int band, const char* suffix)
{
    return qm::FreeEq::pid (band, suffix, "fq");
}

/** Records which parameters were changed with host notification. */
struct HostListener : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.add (index); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    juce::Array<int> changed;
};

inline int parameterIndex (AmberBowProcessor& p, const juce::String& id)
{
    return p.getParameterStore().getParameter (id)->getParameterIndex();
}

/** One shared file per test, and instances over it. */
class SpectrumShareTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = qm::test::freshTempDirectory (currentTestName());
        table = std::make_unique<SpectraTable> (dir);
        // Fails the test at setup if the file couldn't be made, so every test starts with a usable
        // table.
        ASSERT_TRUE (table->isUsable());
    }

    std::unique_ptr<SpectrumShare> makeShare (const juce::String& product = "Amber Bow", const juce::String& track = {})
    {
        return std::make_unique<SpectrumShare> (scope, product, track, *table);
    }

    qm::test::SlotRef slot (int i) { return qm::test::slotOf (*table, i); }
    std::int32_t i32 (int i, int offset) { return qm::test::i32 (slot (i), offset).load(); }
    std::uint32_t u32 (int i, int offset) { return qm::test::u32 (slot (i), offset).load(); }
    juce::String name (int i) { return qm::test::nameOf (slot (i)); }

    juce::File dir;
    std::unique_ptr<SpectraTable> table;
    qm::Scope scope;
};
} // namespace qm::test::share
