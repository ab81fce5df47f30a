#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

namespace qm::test
{

/** Short phrases played by sampled instruments: a note list, written to a Standard MIDI File and rendered by
    fluidsynth with the General MIDI sound font FluidR3_GM (MIT-licensed, Debian's fluid-soundfont-gm) at
    48000 Hz, stereo, without reverb and chorus. Rendered once per test program into its TMPDIR. */
struct RecordedPhrase
{
    struct Note
    {
        int midiNote = 0;
        double startS = 0.0, endS = 0.0;

        double hz() const;
        std::string name() const; // "G3", "F#4"
    };

    std::string name;
    int program = 0; // General MIDI program, counted from 1 (41 violin, 43 cello, 46 pizzicato strings)
    bool legato = false;
    std::vector<Note> notes;
    juce::AudioBuffer<float> audio;
    double sampleRate = 48000.0;
};

/** The detached two-octave G major scale on the violin, the legato violin phrase with leaps of a fifth and
    an octave, a cello phrase and a pizzicato phrase; audio left empty. */
std::vector<RecordedPhrase> recordedPhraseList();

/** The phrases with their audio, rendered on the first call. A phrase that could not be rendered (fluidsynth
    or the sound font missing) is returned without audio and fails the caller's check. */
const std::vector<RecordedPhrase>& recordedPhrases();

/** Bytes of a format-0 Standard MIDI File playing the phrase's notes on channel 1 with its program, at
    120 beats per minute and 480 ticks per beat (a tick is 1/960 s), ending a second after the last note. */
std::vector<unsigned char> midiFileFor (const RecordedPhrase& phrase);

/** Plays a Standard MIDI File with fluidsynth and the sound font above into a 48000 Hz WAV file, without reverb
    and chorus, at fluidsynth's own gain unless one is given. False when fluidsynth is missing or fails. */
bool playMidiWithFluidsynth (const juce::File& midi, const juce::File& wav, std::optional<double> gain = {});

} // namespace qm::test
