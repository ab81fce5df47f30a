/*
 * Describes four instrumental phrases as note lists, turns each into a one-track Standard MIDI
 * File, renders it with the fluidsynth command line into the temp folder and reads back the WAV.
 * recordedPhrases does this once, on the first call, and keeps the results; a phrase whose
 * rendering fails stays in the list with empty audio, so its notes remain usable. midiFileFor
 * encodes time at 960 ticks per second, which matches the tempo and division written into the
 * file.
 */
#include "RecordedPhrases.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace qm::test
{

double RecordedPhrase::Note::hz() const
{
    // Equal temperament from A4 = 440 Hz: MIDI 57 gives 220 Hz.
    return 440.0 * std::pow (2.0, (midiNote - 69) / 12.0);
}

std::string RecordedPhrase::Note::name() const
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    // Octaves are numbered so MIDI 60 is C4: 69 gives index 9 and octave 4, "A4".
    return std::string (names[midiNote % 12]) + std::to_string (midiNote / 12 - 1);
}

namespace
{
constexpr int G3 = 55, A3 = 57, B3 = 59, C4 = 60, D4 = 62, E4 = 64, Fs4 = 66, G4 = 67, A4 = 69, B4 = 71, C5 = 72,
              D5 = 74, E5 = 76, Fs5 = 78, G5 = 79;
constexpr int C3 = 48, E3 = 52, G2 = 43, D3 = 50;

RecordedPhrase phrase (std::string name, int program, bool legato, const std::vector<int>& midi, double noteS,
                       double gapS)
{
    RecordedPhrase p;
    p.name = std::move (name);
    p.program = program;
    p.legato = legato;
    // Notes start at 0.25 s; each lasts noteS and the next begins gapS after it ends. With 0.45
    // and 0.3, the first two notes run 0.25–0.70 s and 1.0–1.45 s.
    double t = 0.25;
    for (int m : midi)
    {
        p.notes.push_back ({ m, t, t + noteS });
        t += noteS + gapS;
    }
    return p;
}

void writeVariable (std::vector<unsigned char>& out, unsigned value)
{
    unsigned char bytes[5];
    int count = 0;
    // MIDI variable-length quantity: seven bits per byte, most significant group first, high bit
    // set on every byte but the last. 200 becomes 0x81 0x48; five bytes hold any 32-bit value.
    do
    {
        bytes[count++] = (unsigned char) (value & 0x7f);
        value >>= 7;
    } while (value != 0);
    while (count > 1)
        out.push_back ((unsigned char) (bytes[--count] | 0x80));
    out.push_back (bytes[0]);
}

void writeBigEndian (std::vector<unsigned char>& out, unsigned value, int bytes)
{
    // Writes the low bytes bytes of value, most significant first.
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back ((unsigned char) ((value >> (8 * i)) & 0xff));
}

juce::File fixtureFolder()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("recorded-phrases");
}
} // namespace

std::vector<RecordedPhrase> recordedPhraseList()
{
    // Program numbers here are 1-based; midiFileFor writes each one minus one.
    return {
        phrase ("violin detached scale", 41, false, { G3,  A3, B3, C4, D4, E4, Fs4, G4,  A4, B4, C5, D5, E5, Fs5, G5,
                                                      Fs5, E5, D5, C5, B4, A4, G4,  Fs4, E4, D4, C4, B3, A3, G3 },
                0.45, 0.3),
        // fifths, octaves and a fourth, bow changes without a gap
        phrase ("violin legato leaps", 41, true, { G3, D4, A4, E5, A4, D4, G3, G4, D5, D4, A4, A3, D4, G3 }, 0.5, 0.0),
        phrase ("cello", 43, false, { C3, E3, G3, C4, G3, E3, C3, G2, D3, G3 }, 0.5, 0.15),
        phrase ("pizzicato", 46, false, { G3, D4, A4, E5, B4, G4, D4, G3 }, 0.35, 0.25),
    };
}

std::vector<unsigned char> midiFileFor (const RecordedPhrase& p)
{
    struct Event
    {
        unsigned tick;
        int order; // note-offs before note-ons at the same tick
        unsigned char status, data1, data2;
    };
    // 480 ticks per beat at 500000 microseconds per beat makes 960 ticks a second, so 0.25 s is
    // tick 240.
    auto tickOf = [] (double seconds) { return (unsigned) std::lround (seconds * 960.0); };
    std::vector<Event> events;
    for (const auto& n : p.notes)
    {
        events.push_back ({ tickOf (n.startS), 1, 0x90, (unsigned char) n.midiNote, 100 });
        events.push_back ({ tickOf (n.endS), 0, 0x80, (unsigned char) n.midiNote, 0 });
    }
    // Ordering by tick, then order, puts a note's end before the next note's start at the same
    // tick, which matters for the legato phrase with no gap; stable_sort keeps list order among
    // equal keys.
    std::stable_sort (events.begin(), events.end(),
                      [] (const Event& a, const Event& b)
                      { return a.tick != b.tick ? a.tick < b.tick : a.order < b.order; });

    std::vector<unsigned char> track;
    auto meta = [&track] (unsigned delta, unsigned char type, std::vector<unsigned char> data)
    {
        writeVariable (track, delta);
        track.push_back (0xff);
        track.push_back (type);
        writeVariable (track, (unsigned) data.size());
        track.insert (track.end(), data.begin(), data.end());
    };
    meta (0, 0x51, { 0x07, 0xa1, 0x20 }); // 500000 microseconds a beat
    // Program change on the first channel at delta 0, before any note.
    writeVariable (track, 0);
    track.push_back (0xc0);
    track.push_back ((unsigned char) (p.program - 1));
    unsigned now = 0;
    for (const auto& e : events)
    {
        // Deltas are relative to the previous event; sorted ticks keep them non-negative.
        writeVariable (track, e.tick - now);
        now = e.tick;
        track.push_back (e.status);
        track.push_back (e.data1);
        track.push_back (e.data2);
    }
    meta (960, 0x2f, {}); // a second of release before the end of the track

    // Header chunk: length 6, format 0, one track, 480 ticks per quarter note; the track chunk
    // follows with its byte length.
    std::vector<unsigned char> file = { 'M', 'T', 'h', 'd' };
    writeBigEndian (file, 6, 4);
    writeBigEndian (file, 0, 2);
    writeBigEndian (file, 1, 2);
    writeBigEndian (file, 480, 2);
    file.insert (file.end(), { 'M', 'T', 'r', 'k' });
    writeBigEndian (file, (unsigned) track.size(), 4);
    file.insert (file.end(), track.begin(), track.end());
    return file;
}

bool playMidiWithFluidsynth (const juce::File& midi, const juce::File& wav, std::optional<double> gain)
{
    // -n and -i stop fluidsynth opening MIDI input or its shell, -R 0 and -C 0 turn reverb and
    // chorus off, and -F renders to the WAV file at 48000 Hz.
    juce::StringArray args { "fluidsynth", "-ni", "-R", "0", "-C", "0" };
    if (gain)
        args.addArray ({ "-g", juce::String (*gain) });
    args.addArray (
        { "-F", wav.getFullPathName(), "-r", "48000", "/usr/share/sounds/sf2/FluidR3_GM.sf2", midi.getFullPathName() });
    juce::ChildProcess fluidsynth;
    if (!fluidsynth.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return false;
    // Output is drained so the child cannot stall on a full pipe; a run past 60 s or a non-zero
    // exit counts as failure.
    fluidsynth.readAllProcessOutput();
    return fluidsynth.waitForProcessToFinish (60000) && fluidsynth.getExitCode() == 0;
}

namespace
{
bool render (RecordedPhrase& p, int index)
{
    const auto folder = fixtureFolder();
    folder.createDirectory();
    // Files are named by list index, so phrase order decides which file belongs to which phrase.
    const auto midi = folder.getChildFile ("phrase" + juce::String (index) + ".mid");
    const auto wav = folder.getChildFile ("phrase" + juce::String (index) + ".wav");
    const auto bytes = midiFileFor (p);
    if (!midi.replaceWithData (bytes.data(), bytes.size()))
        return false;

    if (!playMidiWithFluidsynth (midi, wav))
        return false;

    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (wav.createInputStream().release(), true));
    if (reader == nullptr || reader->lengthInSamples <= 0)
        return false;
    p.sampleRate = reader->sampleRate;
    // Channel count and rate come from the file rather than being assumed.
    p.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    return reader->read (&p.audio, 0, (int) reader->lengthInSamples, 0, true, true);
}
} // namespace

const std::vector<RecordedPhrase>& recordedPhrases()
{
    static const std::vector<RecordedPhrase> phrases = []
    {
        auto list = recordedPhraseList();
        for (size_t i = 0; i < list.size(); ++i)
            if (!render (list[i], (int) i))
                list[i].audio.setSize (0, 0);
        return list;
    }();
    return phrases;
}

} // namespace qm::test
