#pragma once

#include "RenderAnalysis.h"

namespace qm
{

struct RingingNotes;

/** Harshness and compressor reduction per played note and per semitone. The notes come from the input's
    own pitch and level tracks of the whole file (RenderAnalysis): runs above a level gate whose pitch stays
    within a semitone, split where a new pitch takes over and holds; each note's reductions are the
    processor's readings of the blocks within it. */
struct HarshnessReport
{
    struct Note
    {
        juce::String name; // "A4"
        int midiNote = 0;
        double startS = 0.0, endS = 0.0, pitchHz = 0.0;
        float harshnessPeakDb = 0.0f, harshnessMeanDb = 0.0f;
        float compressionPeakDb = 0.0f, compressionMeanDb = 0.0f;
    };

    struct Semitone
    {
        juce::String name;
        int midiNote = 0, notes = 0;
        double seconds = 0.0;
        float harshnessPeakDb = 0.0f, harshnessMeanDb = 0.0f;
        float compressionPeakDb = 0.0f, compressionMeanDb = 0.0f;
    };

    std::vector<Note> notes;         // in time order
    std::vector<Semitone> semitones; // the largest mean harshness reduction first
    float levelGateDb = -70.0f;      // the input level (block RMS, dB) notes had to exceed

    static HarshnessReport analyse (const RenderAnalysis& analysis);

    /** CSV (one row per note, then one per semitone, told apart by the first column) for a ".csv" name,
        else a text table. With ringing, its section comes first and its columns are added. */
    juce::String format (bool csv, const RingingNotes* ringing = nullptr) const;

    /** Writes the report atomically; the format follows the file's extension. */
    bool write (const juce::File& file, juce::String& error, const RingingNotes* ringing = nullptr) const;
};

/** "A4", "C#5": the equal-tempered name of a MIDI note number (A4 = 69 = 440 Hz). */
juce::String noteName (int midiNote);

} // namespace qm
