#include "HarshnessReport.h"

#include "AtomicFile.h"
#include "RingingNotes.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace qm
{

namespace
{
constexpr double gateBelowLoudestDb = 30.0;
constexpr double gateFloorDb = -70.0;
constexpr double sameNoteSemitones = 0.6;
constexpr double leftNoteSemitones = 0.15; // a glide away from a held note starts beyond this
constexpr int newPitchBlocks = 3;     // a new pitch must hold this long to start a note
constexpr double settleS = 0.1;       // within this of its start a note follows the tracker's glide instead
constexpr double shortestNoteS = 0.06;

double midiOf (double hz) { return 69.0 + 12.0 * std::log2 (hz / 440.0); }

double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::nth_element (values.begin(), values.begin() + (long) values.size() / 2, values.end());
    return values[values.size() / 2];
}
} // namespace

juce::String noteName (int midiNote)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    const int octave = (int) std::floor (midiNote / 12.0) - 1;
    return juce::String (names[((midiNote % 12) + 12) % 12]) + juce::String (octave);
}

HarshnessReport HarshnessReport::analyse (const RenderAnalysis& analysis)
{
    const auto& frames = analysis.frames();
    float loudest = -200.0f;
    for (const auto& f : frames)
        loudest = std::max (loudest, f.inputRmsDb);
    const double gate = std::max (gateFloorDb, (double) loudest - gateBelowLoudestDb);

    auto isActive = [&] (size_t i)
    { return frames[i].inputRmsDb > gate && frames[i].pitchHz > 40.0f && frames[i].pitchHz < 5000.0f; };

    // runs of frame indices, one per note
    std::vector<std::pair<size_t, size_t>> runs;
    size_t start = 0;
    bool inNote = false;
    std::vector<double> pitches;
    auto close = [&] (size_t end)
    {
        if (inNote && frames[end - 1].startS + frames[end - 1].lengthS - frames[start].startS >= shortestNoteS)
            runs.emplace_back (start, end);
        inNote = false;
    };
    for (size_t i = 0; i < frames.size(); ++i)
    {
        if (! isActive (i))
        {
            close (i);
            continue;
        }
        if (! inNote)
        {
            start = i;
            inNote = true;
            pitches.assign (1, midiOf (frames[i].pitchHz));
            continue;
        }
        const double reference = median (pitches);
        const double m = midiOf (frames[i].pitchHz);
        bool holds = std::abs (m - reference) > sameNoteSemitones && i + newPitchBlocks <= frames.size();
        for (size_t k = i; holds && k < i + newPitchBlocks; ++k)
            holds = isActive (k) && std::abs (midiOf (frames[k].pitchHz) - m) <= sameNoteSemitones;
        if (holds)
        {
            if (frames[i].startS - frames[start].startS < settleS)
            {
                // the tracker is still gliding from the last note: this note's pitch is the new one
                pitches.assign (1, m);
                continue;
            }
            // the new note began where the published pitch first left the old one: it glides there
            size_t from = i;
            while (from > start + 1 && std::abs (midiOf (frames[from - 1].pitchHz) - reference) > leftNoteSemitones)
                --from;
            close (from);
            start = from;
            inNote = true;
            pitches.assign (1, m);
            continue;
        }
        pitches.push_back (m);
    }
    close (frames.size());

    HarshnessReport report;
    report.levelGateDb = (float) gate;
    std::map<int, Semitone> bySemitone;
    for (const auto& [first, end] : runs)
    {
        Note note;
        std::vector<double> hz;
        for (size_t i = first; i < end; ++i)
            hz.push_back (frames[i].pitchHz);
        note.pitchHz = median (hz);
        note.midiNote = (int) std::lround (midiOf (note.pitchHz));
        note.name = noteName (note.midiNote);
        note.startS = frames[first].startS;
        note.endS = frames[end - 1].startS + frames[end - 1].lengthS;
        double harsh = 0.0, comp = 0.0;
        for (size_t i = first; i < end; ++i)
        {
            note.harshnessPeakDb = std::max (note.harshnessPeakDb, frames[i].harshnessDb);
            note.compressionPeakDb = std::max (note.compressionPeakDb, frames[i].compressionDb);
            harsh += frames[i].harshnessDb;
            comp += frames[i].compressionDb;
        }
        note.harshnessMeanDb = (float) (harsh / (double) (end - first));
        note.compressionMeanDb = (float) (comp / (double) (end - first));
        report.notes.push_back (note);

        auto& s = bySemitone[note.midiNote];
        s.name = note.name;
        s.midiNote = note.midiNote;
        // means over time: each note weighs by its length
        const double length = note.endS - note.startS;
        s.harshnessMeanDb = (float) ((s.harshnessMeanDb * s.seconds + note.harshnessMeanDb * length) / (s.seconds + length));
        s.compressionMeanDb = (float) ((s.compressionMeanDb * s.seconds + note.compressionMeanDb * length) / (s.seconds + length));
        s.harshnessPeakDb = std::max (s.harshnessPeakDb, note.harshnessPeakDb);
        s.compressionPeakDb = std::max (s.compressionPeakDb, note.compressionPeakDb);
        s.seconds += length;
        ++s.notes;
    }
    for (const auto& [midi, s] : bySemitone)
        report.semitones.push_back (s);
    std::stable_sort (report.semitones.begin(), report.semitones.end(),
                      [] (const Semitone& a, const Semitone& b) { return a.harshnessMeanDb > b.harshnessMeanDb; });
    return report;
}

juce::String HarshnessReport::format (bool csv, const RingingNotes* ringing) const
{
    auto db = [] (float v) { return juce::String (v, 2); };
    juce::String out;
    if (csv)
    {
        out << "kind,note,start_s,end_s,pitch_hz,notes,seconds,harshness_peak_db,harshness_mean_db,"
               "compression_peak_db,compression_mean_db"
            << (ringing != nullptr ? "," + RingingNotes::csvHeaderColumns() : juce::String()) << "\n";
        if (ringing != nullptr)
            out << ringing->csvRingingRows (5);
        for (size_t i = 0; i < notes.size(); ++i)
        {
            const auto& n = notes[i];
            out << "note," << n.name << "," << juce::String (n.startS, 3) << "," << juce::String (n.endS, 3) << ","
                << juce::String (n.pitchHz, 1) << ",1," << juce::String (n.endS - n.startS, 3) << ","
                << db (n.harshnessPeakDb) << "," << db (n.harshnessMeanDb) << "," << db (n.compressionPeakDb) << ","
                << db (n.compressionMeanDb) << (ringing != nullptr ? "," + ringing->csvNoteColumns (i) : juce::String()) << "\n";
        }
        for (const auto& s : semitones)
            out << "semitone," << s.name << ",,," << juce::String (440.0 * std::pow (2.0, (s.midiNote - 69) / 12.0), 1)
                << "," << s.notes << "," << juce::String (s.seconds, 3) << "," << db (s.harshnessPeakDb) << ","
                << db (s.harshnessMeanDb) << "," << db (s.compressionPeakDb) << "," << db (s.compressionMeanDb)
                << (ringing != nullptr ? "," + ringing->csvSemitoneColumns (s.midiNote) : juce::String()) << "\n";
        return out;
    }

    auto cell = [] (const juce::String& text, int width) { return text.paddedLeft (' ', width); };
    if (ringing != nullptr)
        out << ringing->formatText() << "\n";
    out << "Notes (reductions in dB: peak / mean)\n";
    out << cell ("note", 5) << cell ("start s", 9) << cell ("end s", 9) << cell ("pitch Hz", 10)
        << cell ("harshness", 16) << cell ("compressor", 16) << "\n";
    for (const auto& n : notes)
        out << cell (n.name, 5) << cell (juce::String (n.startS, 3), 9) << cell (juce::String (n.endS, 3), 9)
            << cell (juce::String (n.pitchHz, 1), 10) << cell (db (n.harshnessPeakDb) + " / " + db (n.harshnessMeanDb), 16)
            << cell (db (n.compressionPeakDb) + " / " + db (n.compressionMeanDb), 16) << "\n";
    out << "\nSemitones, largest mean harshness reduction first\n";
    out << cell ("note", 5) << cell ("notes", 7) << cell ("seconds", 9) << cell ("harshness", 16)
        << cell ("compressor", 16) << "\n";
    for (const auto& s : semitones)
        out << cell (s.name, 5) << cell (juce::String (s.notes), 7) << cell (juce::String (s.seconds, 2), 9)
            << cell (db (s.harshnessPeakDb) + " / " + db (s.harshnessMeanDb), 16)
            << cell (db (s.compressionPeakDb) + " / " + db (s.compressionMeanDb), 16) << "\n";
    if (notes.empty())
        out << "\nNo notes were found: the input has no steady pitched passages above the level gate.\n";
    return out;
}

bool HarshnessReport::write (const juce::File& file, juce::String& error, const RingingNotes* ringing) const
{
    const auto text = format (file.hasFileExtension ("csv"), ringing).toStdString();
    return writeFileAtomically (file, text.data(), text.size(), error);
}

} // namespace qm
