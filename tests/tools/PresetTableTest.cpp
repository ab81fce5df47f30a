// What every factory preset does to recorded strings, held to the table in golden/presets.txt (the README's
// preset table). Set AMBERBOW_UPDATE_GOLDEN=1 to rewrite it on purpose after an intended change; the run then
// also prints the README's rows.
#include <Renderer.h>
#include <presets/FactoryPresets.h>
#include <presets/PresetLibrary.h>
#include <support/PresetFigures.h>

#include <gtest/gtest.h>

#include <iostream>

namespace
{
// One table row: the preset name, the material name, and the four figures compared with the golden
// file.
struct Measured
{
    std::string preset, material;
    qm::test::PresetFigures figures;
};

// Row order is preset order (Default first), and within each preset it follows the order of
// presetMaterial. The golden file must keep that order because rows are compared by index.
std::vector<Measured> measureAll()
{
    // Default is not among factoryPresets, so its values lead the list by hand.
    std::vector<std::pair<std::string, qm::PresetValues>> presets { { "Default", qm::PresetLibrary::defaultValues() } };
    for (const auto& p : qm::factoryPresets())
        presets.emplace_back (p.name, *qm::PresetLibrary::factoryValues (p.name));

    std::vector<Measured> rows;
    for (const auto& [name, values] : presets)
        for (const auto& material : qm::test::presetMaterial())
        {
            // materialFor limits each preset to the recordings listed for its name. Any other
            // recording is skipped.
            const auto wanted = qm::test::materialFor (name);
            if (std::find (wanted.begin(), wanted.end(), material.name) == wanted.end())
                continue;
            // A fresh processor for each row keeps one render's state out of the next.
            AmberBowProcessor processor;
            qm::PresetLibrary::apply (values, processor);
            qm::RenderStats stats;
            // Every row uses 48 kHz and 512-sample blocks, and the output is measured against its
            // material.
            const auto output = qm::renderAligned (processor, material.audio, 48000.0, 512, stats);
            rows.push_back ({ name, material.name, qm::test::measurePreset (material, output) });
        }
    return rows;
}
} // namespace

TEST (PresetTable, FactoryPresetsOnRecordedStringsGiveTheGoldenFigures)
{
    // Fewer than four recordings means the material could not be made. The table would then have
    // gaps.
    ASSERT_EQ (qm::test::presetMaterial().size(), 4u) << "fluidsynth or the FluidR3 sound font is missing";
    const auto rows = measureAll();
    const auto file = juce::File (AMBERBOW_GOLDEN_DIR).getChildFile ("presets.txt");

    // When set, the golden file is rewritten from this very run before the comparison, so that run
    // passes. The extra argument 1 to presetRow gives the README's row form.
    if (std::getenv ("AMBERBOW_UPDATE_GOLDEN") != nullptr)
    {
        juce::String text = "# preset | material | loudness change (LU) | true peak (dBTP) | 2.4-8 kHz change (dB) | "
                            "body boost at the fundamentals (dB)\n";
        for (const auto& r : rows)
        {
            text << qm::test::presetRow (r.preset, r.material, r.figures) << "\n";
            std::cout << "| " << qm::test::presetRow (r.preset, r.material, r.figures, 1) << " |\n";
        }
        ASSERT_TRUE (file.replaceWithText (text));
    }

    const auto golden = qm::test::readPresetGolden (file);
    // A different count, for example after a preset is added, cannot be compared row by row.
    ASSERT_EQ (golden.size(), rows.size()) << "run once with AMBERBOW_UPDATE_GOLDEN=1";
    for (size_t i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE (rows[i].preset + " on " + rows[i].material);
        EXPECT_EQ (golden[i].preset, rows[i].preset);
        EXPECT_EQ (golden[i].material, rows[i].material);
        // Each figure must stay within 0.1 of its golden value, in the units the header names.
        EXPECT_NEAR (rows[i].figures.loudnessChangeDb, golden[i].figures.loudnessChangeDb, 0.1);
        EXPECT_NEAR (rows[i].figures.truePeakDb, golden[i].figures.truePeakDb, 0.1);
        EXPECT_NEAR (rows[i].figures.presenceChangeDb, golden[i].figures.presenceChangeDb, 0.1);
        EXPECT_NEAR (rows[i].figures.bodyBoostDb, golden[i].figures.bodyBoostDb, 0.1);
    }
}
