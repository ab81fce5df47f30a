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
constexpr double newNoteS = 0.03; // a new pitch must hold this long to start a note
constexpr double shortestNoteS = 0.06;
constexpr double releaseStepDb =
    1.5; // a note is let go when its level falls this far (or as far as it swells, up to twice) below its held level
constexpr double attackS = 0.05;     // a note's held level is measured after this much of it
constexpr double mixtureS = 0.15;    // two notes overlapping at a change blend for at most this long
constexpr double tailGapS = 0.3;     // a note's quieter ringing after a dip below the gate comes within this
constexpr double attackRiseDb = 3.0; // a note after a pause starts where the level rises this much within 20 ms
constexpr double takeOverS = 0.1;    // a note let go this close before the next pitch holds was legato
constexpr double changeBeforeLastSeenS = 0.005; // a new pitch began this long before the old one was last seen

double percentile (std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    const auto at = (long) std::min (values.size() - 1, (size_t) (fraction * (double) values.size()));
    std::nth_element (values.begin(), values.begin() + at, values.end());
    return values[(size_t) at];
}

double median (std::vector<double> values)
{
    return percentile (std::move (values), 0.5);
}

/** A stretch of one steady pitch: indices into the pitch track and the notes' times. */
struct Run
{
    size_t first = 0, last = 0; // pitch points, inclusive
    double startS = 0.0, endS = 0.0;
    double midi = 0.0;
    double heldDb = -200.0; // the level the note was held at
};

/** Where a note was let go: the level leaves the note's held level (by more than its own swells, stepDb) in
    a fall, traced back along the fall to where it began. Without such a fall, the last time the level stood
    near the held level. */
double releaseTime (const std::vector<RenderAnalysis::LevelPoint>& levels, size_t from, size_t to, double heldDb,
                    double stepDb)
{
    size_t near = from;
    for (size_t k = from; k < to; ++k)
        if (levels[k].levelDb >= heldDb - stepDb)
            near = k;
    size_t below = near;
    while (below + 1 < to && levels[below].levelDb > heldDb - 3.0 * stepDb)
        ++below;
    const double nearS = levels[near].timeS + 0.0025;
    if (below == near || levels[below].levelDb > heldDb - 3.0 * stepDb)
        return nearS;
    const double slope = (2.0 * stepDb) / std::max (0.005, levels[below].timeS - nearS);
    return nearS - std::min (0.05, stepDb / slope);
}
} // namespace

juce::String noteName (int midiNote)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    const int octave = (int) std::floor (midiNote / 12.0) - 1;
    return juce::String (names[((midiNote % 12) + 12) % 12]) + juce::String (octave);
}

namespace
{
/** Finds the played notes in the input's pitch and level tracks (see HarshnessReport::analyse). */
class NoteFinder
{
public:
    using Level = RenderAnalysis::LevelPoint;
    using Pitch = RenderAnalysis::PitchPoint;

    NoteFinder (const std::vector<Level>& l, const std::vector<Pitch>& p) : levels (l), pitches (p)
    {
        float loudest = -200.0f;
        for (const auto& point : levels)
            loudest = std::max (loudest, point.levelDb);
        gate = std::max (gateFloorDb, (double) loudest - gateBelowLoudestDb);
        hopS = levels.size() > 1 ? levels[1].timeS - levels[0].timeS : 0.005;
    }

    /** The level (dB) a sounding region stays above. */
    double gateDb() const noexcept { return gate; }

    std::vector<Run> notes()
    {
        std::vector<Run> found;
        size_t p = 0;
        for (size_t k = 0; k < levels.size();)
        {
            if (levels[k].levelDb <= gate)
            {
                ++k;
                continue;
            }
            begin = k;
            end = k;
            while (end < levels.size() && levels[end].levelDb > gate)
                ++end;
            k = end;
            regionStartS = levels[begin].timeS - 0.5 * hopS;
            regionEndS = levels[end - 1].timeS + 0.5 * hopS;

            while (p < pitches.size() && pitches[p].timeS < regionStartS)
                ++p;
            auto here = runsFrom (p);
            dropMixtures (here);
            place (here);
            for (const auto& r : here)
            {
                if (r.endS - r.startS < shortestNoteS)
                    continue;
                // a plucked note fades below the gate and may ring on above it again, far quieter: no new note
                if (!found.empty() && std::lround (found.back().midi) == std::lround (r.midi)
                    && r.startS - found.back().endS < tailGapS && r.heldDb < found.back().heldDb - 6.0)
                    continue;
                found.push_back (r);
            }
        }
        return found;
    }

private:
    bool voiced (size_t k) const { return pitches[k].midi > 20.0f && pitches[k].midi < 120.0f; }

    double medianMidi (const Run& r) const
    {
        std::vector<double> m;
        for (size_t k = r.first; k <= r.last; ++k)
            if (voiced (k))
                m.push_back (pitches[k].midi);
        return median (m);
    }

    /** The runs of steady pitch in the current region: a pitch within a semitone of a run's median goes on
        with it; another starts a run only where it holds for newNoteS. Leaves p past the region. */
    std::vector<Run> runsFrom (size_t& p) const
    {
        const auto newNotePoints = (size_t) std::max (1.0, std::round (newNoteS / hopS));
        std::vector<Run> here;
        std::vector<double> midis;
        for (; p < pitches.size() && pitches[p].timeS <= regionEndS; ++p)
        {
            if (!voiced (p))
                continue;
            const double m = pitches[p].midi;
            if (!here.empty() && std::abs (m - median (midis)) <= sameNoteSemitones)
            {
                here.back().last = p;
                midis.push_back (m);
                continue;
            }
            size_t holding = 0;
            for (size_t k = p; k < pitches.size() && pitches[k].timeS <= regionEndS && holding < newNotePoints; ++k)
            {
                if (!voiced (k))
                    continue;
                if (std::abs (pitches[k].midi - m) > sameNoteSemitones)
                    break;
                ++holding;
            }
            if (holding < newNotePoints)
                continue;
            Run run;
            run.first = run.last = p;
            here.push_back (run);
            midis.assign (1, m);
        }
        for (auto& r : here)
            r.midi = medianMidi (r);
        return here;
    }

    /** Two notes that overlap at a change repeat together at a common period far below both: a short run
        there is that mixture, not a note. */
    void dropMixtures (std::vector<Run>& here) const
    {
        for (size_t i = 1; i + 1 < here.size();)
        {
            const bool mixture = pitches[here[i].last].timeS - pitches[here[i].first].timeS < mixtureS
                                 && here[i].midi < std::min (here[i - 1].midi, here[i + 1].midi) - 6.5;
            if (!mixture)
            {
                ++i;
                continue;
            }
            here.erase (here.begin() + (long) i);
            if (std::abs (here[i].midi - here[i - 1].midi) <= sameNoteSemitones)
            {
                here[i - 1].last = here[i].last;
                here.erase (here.begin() + (long) i);
                here[i - 1].midi = medianMidi (here[i - 1]);
            }
        }
    }

    size_t levelIndex (double t) const
    {
        size_t k = begin;
        while (k < end && levels[k].timeS < t)
            ++k;
        return k;
    }

    /** Where a note that follows a pause within the region starts: its attack, the first point from which the
        level rises by attackRiseDb within 20 ms, from 50 ms before the pitch changed (or the last note's release)
        to 20 ms after; without one, where the level was lowest. */
    double startAfterPause (double releaseS, double changeS) const
    {
        const size_t first = levelIndex (std::max (releaseS, changeS - 0.05)), last = levelIndex (changeS + 0.02);
        for (size_t k = first; k < last; ++k)
            for (size_t j = k + 1; j < end && levels[j].timeS <= levels[k].timeS + 0.02; ++j)
                if (levels[j].levelDb >= levels[k].levelDb + attackRiseDb)
                    return levels[k].timeS + 0.5 * hopS;

        size_t lowest = levelIndex (releaseS);
        for (size_t k = lowest; k < last; ++k)
            if (levels[k].levelDb < levels[lowest].levelDb)
                lowest = k;
        return levels[std::min (lowest, end - 1)].timeS + 0.5 * hopS;
    }

    /** Starts and ends: the region's first note starts where the level rose through the gate; each note ends
        where it was let go, found in the level from the boundary with the note before to where its pitch was
        last seen, and where the pitch changed at the latest. A note whose predecessor was let go just before it
        took over (legato) starts there; one after a pause within the region at its attack (startAfterPause). */
    void place (std::vector<Run>& here) const
    {
        if (here.empty())
            return;
        std::vector<double> boundary (here.size() + 1), release (here.size());
        boundary[0] = regionStartS;
        boundary[here.size()] = regionEndS;
        std::vector<double> change (here.size() + 1);
        change[here.size()] = regionEndS;
        for (size_t i = 1; i < here.size(); ++i)
        {
            const double lastSeenS = pitches[here[i - 1].last].timeS;
            boundary[i] = 0.5 * (lastSeenS + pitches[here[i].first].timeS);
            // the last point still read as the old pitch describes a stretch of some 25 ms around its time and
            // reads the old pitch while the old note fills most of it: the new note began within it, some
            // changeBeforeLastSeenS before its time at the latest
            change[i] = std::min (boundary[i], lastSeenS - changeBeforeLastSeenS);
        }
        for (size_t i = 0; i < here.size(); ++i)
        {
            const double lastSeenS = i + 1 < here.size() ? pitches[here[i].last].timeS + 0.0125 : regionEndS;
            const size_t from = levelIndex (boundary[i] + attackS), to = std::max (from, levelIndex (lastSeenS));
            std::vector<double> held;
            for (size_t k = from; k < to; ++k)
                held.push_back (levels[k].levelDb);
            // the level a bowed note is held at, above the troughs of its swells
            here[i].heldDb = percentile (held, 0.8);
            const double swellDb = here[i].heldDb - percentile (held, 0.2);
            // a note that another pitch takes over ends where the pitch changes, at the latest
            const double changeS = change[i + 1];
            release[i] =
                held.empty()
                    ? changeS
                    : std::min (changeS, releaseTime (levels, from, to, here[i].heldDb,
                                                      std::clamp (swellDb, releaseStepDb, 2.0 * releaseStepDb)));
        }
        for (size_t i = 0; i < here.size(); ++i)
        {
            auto& r = here[i];
            if (i == 0)
                r.startS = regionStartS;
            else if (boundary[i] - release[i - 1] <= takeOverS)
                r.startS = release[i - 1];
            else
                r.startS = startAfterPause (release[i - 1], boundary[i]);
            r.endS = release[i];
        }
        for (size_t i = 0; i + 1 < here.size(); ++i)
            here[i].endS = std::min (here[i].endS, here[i + 1].startS);
    }

    const std::vector<Level>& levels;
    const std::vector<Pitch>& pitches;
    double gate = gateFloorDb, hopS = 0.005;
    // the sounding region being read: level points [begin, end) and its times
    size_t begin = 0, end = 0;
    double regionStartS = 0.0, regionEndS = 0.0;
};
} // namespace

HarshnessReport HarshnessReport::analyse (const RenderAnalysis& analysis)
{
    // Offline, from the input's own pitch and level tracks: sounding regions are runs of level above a gate
    // below the loudest moment; within a region a note lasts while the pitch stays within a semitone, and a
    // new one starts where another pitch takes over and holds. Notes start where the level rises or the last
    // note is let go, and end where they are let go (NoteFinder).
    NoteFinder finder (analysis.levelTrack(), analysis.pitchTrack());
    const auto runs = finder.notes();

    const auto& frames = analysis.frames();
    HarshnessReport report;
    report.levelGateDb = (float) finder.gateDb();
    std::map<int, Semitone> bySemitone;
    for (const auto& run : runs)
    {
        Note note;
        note.midiNote = (int) std::lround (run.midi);
        note.pitchHz = 440.0 * std::pow (2.0, (run.midi - 69.0) / 12.0);
        note.name = noteName (note.midiNote);
        note.startS = run.startS;
        note.endS = run.endS;
        // the processor's readings of the blocks whose middle lies within the note (at least the nearest)
        double harsh = 0.0, comp = 0.0;
        int count = 0;
        size_t nearest = 0;
        double nearestDistance = 1e30;
        for (size_t i = 0; i < frames.size(); ++i)
        {
            const double middle = frames[i].startS + 0.5 * frames[i].lengthS;
            const double distance = std::abs (middle - 0.5 * (run.startS + run.endS));
            if (distance < nearestDistance)
            {
                nearestDistance = distance;
                nearest = i;
            }
            if (middle < run.startS || middle >= run.endS)
                continue;
            note.harshnessPeakDb = std::max (note.harshnessPeakDb, frames[i].harshnessDb);
            note.compressionPeakDb = std::max (note.compressionPeakDb, frames[i].compressionDb);
            harsh += frames[i].harshnessDb;
            comp += frames[i].compressionDb;
            ++count;
        }
        if (count == 0 && !frames.empty())
        {
            note.harshnessPeakDb = frames[nearest].harshnessDb;
            note.compressionPeakDb = frames[nearest].compressionDb;
            harsh = note.harshnessPeakDb;
            comp = note.compressionPeakDb;
            count = 1;
        }
        note.harshnessMeanDb = count > 0 ? (float) (harsh / count) : 0.0f;
        note.compressionMeanDb = count > 0 ? (float) (comp / count) : 0.0f;
        report.notes.push_back (note);

        auto& s = bySemitone[note.midiNote];
        s.name = note.name;
        s.midiNote = note.midiNote;
        // means over time: each note weighs by its length
        const double length = note.endS - note.startS;
        s.harshnessMeanDb =
            (float) ((s.harshnessMeanDb * s.seconds + note.harshnessMeanDb * length) / (s.seconds + length));
        s.compressionMeanDb =
            (float) ((s.compressionMeanDb * s.seconds + note.compressionMeanDb * length) / (s.seconds + length));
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
                << db (n.compressionMeanDb) << (ringing != nullptr ? "," + ringing->csvNoteColumns (i) : juce::String())
                << "\n";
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
            << cell (juce::String (n.pitchHz, 1), 10)
            << cell (db (n.harshnessPeakDb) + " / " + db (n.harshnessMeanDb), 16)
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
