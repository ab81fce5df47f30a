#pragma once

#include "HarshnessReport.h"
#include "HarmonicTrack.h"

namespace qm
{

/** Notes that ring out: each played note's level (the input's RMS while it sounds) against a smooth fit
    of the levels of the semitones around it, at any pitch. The fit for a semitone is a local straight
    line through the other semitones within half an octave, weighted by closeness, so a note that a body
    resonance or a wolf lifts stands out by several dB while the slow changes of an instrument's level
    across its range do not. For the semitones that stand out most it suggests a dynamic EQ band at the
    harmonic that lifts them: the harmonic (of the first eight, among those within 10 dB of the note's
    strongest) that stands furthest above its own fit, a cut of that harmonic's excess over its own fit (at
    least the cut that brings the note's level back to its fit, at most twice it), a narrow Q and a threshold the note's
   harmonic exceeds by 10 dB or more, so that the band acts fully while that note plays and little otherwise. */
struct RingingNotes
{
    struct Level
    {
        juce::String name;
        int midiNote = 0, notes = 1;
        double startS = 0.0, endS = 0.0, pitchHz = 0.0;
        float levelDb = -200.0f, fitDb = 0.0f, standoutDb = 0.0f; // standout is level - fit
        bool fitted = false;                                      // false without neighbours to fit (or no level)
    };

    struct Band
    {
        int band = 8; // the EQ band (1 to 8) to use: a free one where there is one
        double freqHz = 0.0, rangeDb = 0.0, q = 12.0, thresholdDb = -30.0;
        int harmonic = 1;
        double harmonicStandoutDb = 0.0; // how far that harmonic stands above its own fit
        /** The band as --set arguments. */
        juce::String setArguments() const;
    };

    struct Ringing
    {
        Level semitone;
        Band band;
    };

    std::vector<Level> notes;     // in time order
    std::vector<Level> semitones; // in pitch order
    std::vector<Ringing> ringing; // the semitones that stand out by standsOutDb or more, most first

    static constexpr float standsOutDb = 3.0f;
    static constexpr int mostListed = 6;

    /** freeBands: the EQ bands (1 to 8) that are off, in the order to use them. */
    static RingingNotes analyse (const RenderAnalysis& analysis, const HarmonicTrack& harmonics,
                                 const HarshnessReport& report, const std::vector<int>& freeBands);

    /** The EQ bands (1 to 8) that are off in processor, the last first. */
    static std::vector<int> freeBands (AmberBowProcessor& processor);

    /** The section of the text report. */
    juce::String formatText() const;
    /** The columns the report's CSV gains: their names, a note's (by its index in notes), a semitone's,
        and the "ringing" rows, which leave blankColumns empty after their notes column. */
    static juce::String csvHeaderColumns();
    juce::String csvNoteColumns (size_t note) const;
    juce::String csvSemitoneColumns (int midiNote) const;
    juce::String csvRingingRows (int blankColumns) const;
};

} // namespace qm
