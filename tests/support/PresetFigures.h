#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <string>
#include <vector>

namespace qm::test
{

/** One phrase of the presets' material (tools/presets/preset_material.py): sampled strings with the notes
    they play. */
struct PresetMaterial
{
    std::string name;
    struct Note
    {
        int midiNote;
        double startS, endS;
    };
    std::vector<Note> notes;
    juce::AudioBuffer<float> audio; // stereo, 48000 Hz
};

/** The material, rendered by the script with fluidsynth into the test's TMPDIR on the first call; empty when
    it could not be made (fluidsynth or the sound font missing). */
const std::vector<PresetMaterial>& presetMaterial();

/** What a preset does to a phrase, output against input (aligned, same length). */
struct PresetFigures
{
    double loudnessChangeDb = 0.0; // integrated loudness, LU
    double truePeakDb = 0.0;       // of the output, dBTP
    double presenceChangeDb = 0.0; // long-term power between 2.4 and 8 kHz
    double bodyBoostDb = 0.0;      // power at the played fundamentals over the held part of each note
};

PresetFigures measurePreset (const PresetMaterial& material, const juce::AudioBuffer<float>& output);

/** A figure row of the golden table: "preset | material | four figures". */
std::string presetRow (const std::string& preset, const std::string& material, const PresetFigures& f,
                       int decimals = 2);

/** The golden table tests/golden/presets.txt as rows (preset, material) -> figures; empty when missing. */
struct GoldenPresetRow
{
    std::string preset, material;
    PresetFigures figures;
};
std::vector<GoldenPresetRow> readPresetGolden (const juce::File& file);

/** The material each preset is measured on: the one it was made for; the defaults and the polish on all. */
std::vector<std::string> materialFor (const std::string& preset);

/** Runs material through a plug-in that a host drives block by block (stereo, blockSize samples at most) and
    returns its output aligned with the input: latency samples dropped from the front, silence fed after. */
juce::AudioBuffer<float>
renderThrough (const juce::AudioBuffer<float>& input, int latency, int blockSize,
               const std::function<void (const float* const* in, float* const* out, int n)>& process);

/** Expects each figure within 0.1 dB of the golden row for preset on material (a failure when there is none). */
void expectGoldenFigures (const std::vector<GoldenPresetRow>& golden, const std::string& preset,
                          const std::string& material, const PresetFigures& measured);

} // namespace qm::test
