#include "RingingNotes.h"

#include "Loudness.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace qm
{

namespace
{
constexpr double spanSemitones = 6.0, sigmaSemitones = 3.0;
constexpr double attackS = 0.06;          // the start of a note, left out of its level
constexpr float strongHarmonicDb = 10.0f; // a harmonic this far below the note's strongest cannot lift it
constexpr double bandQ = 12.0;            // narrower than a semitone's spacing of harmonics
constexpr double thresholdBelowDb = 13.0; // full range is reached 10 dB above the threshold; 3 dB to spare
constexpr double sineRmsDb = 3.0103;      // a sine's RMS below its peak

double toPower (double db)
{
    return std::pow (10.0, db / 10.0);
}
double toDb (double power)
{
    return 10.0 * std::log10 (std::max (power, 1.0e-20));
}
double midiOf (double hz)
{
    return 69.0 + 12.0 * std::log2 (hz / 440.0);
}

/** The value at x of a straight line through the other points within the span, weighted by closeness;
    nothing when fewer than two other points are near. */
std::optional<double> localFit (const std::vector<std::pair<double, double>>& points, size_t skip)
{
    const double x0 = points[skip].first;
    double sw = 0.0, sx = 0.0, sy = 0.0;
    int count = 0;
    std::vector<std::pair<double, double>> near; // (weight, index)
    for (size_t i = 0; i < points.size(); ++i)
    {
        const double dx = points[i].first - x0;
        if (i == skip || std::abs (dx) > spanSemitones || std::abs (dx) < 0.5)
            continue;
        const double w = std::exp (-0.5 * (dx / sigmaSemitones) * (dx / sigmaSemitones));
        near.emplace_back (w, (double) i);
        sw += w;
        sx += w * dx;
        sy += w * points[i].second;
        ++count;
    }
    if (count < 2)
        return std::nullopt;
    const double mx = sx / sw, my = sy / sw;
    double sxx = 0.0, sxy = 0.0;
    for (const auto& [w, index] : near)
    {
        const double dx = points[(size_t) index].first - x0 - mx;
        sxx += w * dx * dx;
        sxy += w * dx * (points[(size_t) index].second - my);
    }
    // a slope only between neighbours on both sides: beyond the last of them a line would run away
    bool below = false, above = false;
    for (const auto& [w, index] : near)
        (points[(size_t) index].first < x0 ? below : above) = true;
    const double slope = below && above && sxx > 1.0e-9 ? sxy / sxx : 0.0;
    return my - slope * mx;
}

/** Fills fitDb and standoutDb of levels (one per semitone, in pitch order). */
void fitLevels (std::vector<RingingNotes::Level>& levels)
{
    std::vector<std::pair<double, double>> points;
    for (const auto& l : levels)
        points.emplace_back ((double) l.midiNote, (double) l.levelDb);
    for (size_t i = 0; i < levels.size(); ++i)
        if (const auto fit = localFit (points, i); fit && levels[i].levelDb > -150.0f)
        {
            levels[i].fitted = true;
            levels[i].fitDb = (float) *fit;
            levels[i].standoutDb = levels[i].levelDb - levels[i].fitDb;
        }
}

using Level = RingingNotes::Level;
using HarmonicLevels = std::array<double, HarmonicTrack::numHarmonics>;

/** Per semitone: power sums of the note levels (weighted by time) and of the harmonics. */
struct Sums
{
    double seconds = 0.0, power = 0.0;
    HarmonicLevels harmonic {};
    int harmonicFrames = 0, notes = 0;
    std::vector<double> pitches;
};

/** A played note's level, its power and that of its harmonics added to its semitone's sums on the way. */
Level measureNote (const HarshnessReport::Note& n, const std::vector<RenderAnalysis::Frame>& blocks,
                   const std::vector<HarmonicTrack::Frame>& frames, Sums& s)
{
    Level level;
    level.name = n.name;
    level.midiNote = n.midiNote;
    level.startS = n.startS;
    level.endS = n.endS;
    level.pitchHz = n.pitchHz;
    const double from = n.startS + std::min (attackS, 0.25 * (n.endS - n.startS));
    double power = 0.0, seconds = 0.0;
    for (const auto& b : blocks)
        if (b.startS >= from && b.startS + b.lengthS <= n.endS + 1.0e-9)
        {
            power += toPower (b.inputRmsDb) * b.lengthS;
            seconds += b.lengthS;
        }
    if (seconds > 0.0)
    {
        level.levelDb = (float) toDb (power / seconds);
        s.power += power;
        s.seconds += seconds;
    }
    ++s.notes;
    s.pitches.push_back (n.pitchHz);
    for (const auto& f : frames)
        if (f.pitchHz > 0.0f && f.startS >= from && f.startS + f.lengthS <= n.endS + 1.0e-9
            && std::abs (midiOf (f.pitchHz) - midiOf (n.pitchHz)) < 0.5)
        {
            for (size_t h = 0; h < s.harmonic.size(); ++h)
                s.harmonic[h] += toPower (f.levelDb[h]);
            ++s.harmonicFrames;
        }
    return level;
}

/** Each semitone's level (in pitch order) from its sums, and its harmonics' levels beside it. */
void levelSemitones (std::map<int, Sums>& bySemitone, std::vector<Level>& semitones,
                     std::vector<HarmonicLevels>& harmonicDb)
{
    for (auto& [midi, s] : bySemitone)
    {
        Level level;
        level.midiNote = midi;
        level.name = noteName (midi);
        level.notes = s.notes;
        std::nth_element (s.pitches.begin(), s.pitches.begin() + (long) s.pitches.size() / 2, s.pitches.end());
        level.pitchHz = s.pitches[s.pitches.size() / 2];
        level.levelDb = s.seconds > 0.0 ? (float) toDb (s.power / s.seconds) : -200.0f;
        semitones.push_back (level);
        HarmonicLevels db {};
        for (size_t h = 0; h < db.size(); ++h)
            db[h] = s.harmonicFrames > 0 ? toDb (s.harmonic[h] / s.harmonicFrames) : -200.0;
        harmonicDb.push_back (db);
    }
}

// each note against the fit of its semitone
void compareWithSemitones (std::vector<Level>& notes, const std::vector<Level>& semitones)
{
    for (auto& n : notes)
        for (const auto& s : semitones)
            if (s.midiNote == n.midiNote && s.fitted && n.levelDb > -150.0f)
            {
                n.fitted = true;
                n.fitDb = s.fitDb;
                n.standoutDb = n.levelDb - s.fitDb;
            }
}

// the harmonics' own fits, to find the one that lifts a note
std::vector<HarmonicLevels> harmonicStandouts (const std::vector<Level>& semitones,
                                               const std::vector<HarmonicLevels>& harmonicDb)
{
    std::vector<HarmonicLevels> standout (semitones.size());
    for (size_t h = 0; h < (size_t) HarmonicTrack::numHarmonics; ++h)
    {
        std::vector<std::pair<double, double>> points;
        for (size_t i = 0; i < semitones.size(); ++i)
            points.emplace_back ((double) semitones[i].midiNote, harmonicDb[i][h]);
        for (size_t i = 0; i < points.size(); ++i)
        {
            const auto fit = localFit (points, i);
            standout[i][h] = fit && harmonicDb[i][h] > -150.0 ? harmonicDb[i][h] - *fit : -200.0;
        }
    }
    return standout;
}

/** The semitones that stand out, most first, as many as are listed. */
std::vector<size_t> mostStandingOut (const std::vector<Level>& semitones)
{
    std::vector<size_t> order;
    for (size_t i = 0; i < semitones.size(); ++i)
        if (semitones[i].fitted && semitones[i].standoutDb >= RingingNotes::standsOutDb)
            order.push_back (i);
    std::stable_sort (order.begin(), order.end(),
                      [&] (size_t a, size_t b) { return semitones[a].standoutDb > semitones[b].standoutDb; });
    if (order.size() > (size_t) RingingNotes::mostListed)
        order.resize ((size_t) RingingNotes::mostListed);
    return order;
}

/** The band for a semitone that stands out, but for its number. */
RingingNotes::Ringing suggestBand (const Level& s, const HarmonicLevels& db, const HarmonicLevels& standout)
{
    auto pick = (size_t) (std::max_element (db.begin(), db.end()) - db.begin());
    const double strongest = db[pick];
    for (size_t h = 0; h < db.size(); ++h)
        if (db[h] >= strongest - strongHarmonicDb && standout[h] > standout[pick])
            pick = h;

    RingingNotes::Ringing r;
    r.semitone = s;
    r.band.harmonic = (int) pick + 1;
    r.band.freqHz = r.band.harmonic * s.pitchHz;
    r.band.q = bandQ;
    r.band.harmonicStandoutDb = standout[pick];
    // the cut on that harmonic alone that brings the note's power down to its fit
    const double share = std::clamp (toPower (db[pick] - sineRmsDb - s.levelDb), 1.0e-3, 1.0);
    const double keep = toPower (-s.standoutDb) - (1.0 - share);
    const double evensLevelDb = keep > 0.0 ? -10.0 * std::log10 (keep / share) : 18.0;
    // the harmonic's own excess is what the resonance added; the cut that evens the power misses the
    // part of the note the band's skirt and the level's spread leave alone, so it is the least cut, and
    // twice it the most (a harmonic's fit is rougher than the note's)
    const double cutDb = std::clamp (r.band.harmonicStandoutDb, evensLevelDb, 2.0 * evensLevelDb);
    r.band.rangeDb = -std::clamp (cutDb, 1.0, 18.0);
    r.band.thresholdDb = std::clamp (db[pick] - thresholdBelowDb, -70.0, 0.0);
    return r;
}
} // namespace

std::vector<int> RingingNotes::freeBands (AmberBowProcessor& processor)
{
    std::vector<int> free;
    for (int band = 8; band >= 1; --band)
        if (auto* on = processor.getParameterStore().getParameter ("fq" + juce::String (band) + "on");
            on != nullptr && on->getValue() < 0.5f)
            free.push_back (band);
    return free;
}

juce::String RingingNotes::Band::setArguments() const
{
    const juce::String p = "--set fq" + juce::String (band);
    return p + "on=On " + p + "f=" + juce::String (freqHz, 1) + " " + p + "g=0 " + p + "q=" + juce::String (q, 1) + " "
           + p + "dyn=On " + p + "rng=" + juce::String (rangeDb, 1) + " " + p + "athr=Manual " + p
           + "thr=" + juce::String (thresholdDb, 1);
}

RingingNotes RingingNotes::analyse (const RenderAnalysis& analysis, const HarmonicTrack& harmonics,
                                    const HarshnessReport& report, const std::vector<int>& freeBands)
{
    RingingNotes result;
    std::map<int, Sums> bySemitone;
    for (const auto& n : report.notes)
        result.notes.push_back (measureNote (n, analysis.frames(), harmonics.frames(), bySemitone[n.midiNote]));

    std::vector<HarmonicLevels> harmonicDb;
    levelSemitones (bySemitone, result.semitones, harmonicDb);
    fitLevels (result.semitones);
    compareWithSemitones (result.notes, result.semitones);

    const auto standout = harmonicStandouts (result.semitones, harmonicDb);
    size_t nextBand = 0;
    for (const size_t i : mostStandingOut (result.semitones))
    {
        auto r = suggestBand (result.semitones[i], harmonicDb[i], standout[i]);
        r.band.band = nextBand < freeBands.size() ? freeBands[nextBand] : 8 - (int) (nextBand % 8);
        ++nextBand;
        result.ringing.push_back (r);
    }
    return result;
}

juce::String RingingNotes::formatText() const
{
    auto cell = [] (const juce::String& text, int width) { return text.paddedLeft (' ', width); };
    auto db = [] (float v) { return juce::String (v, 1); };
    juce::String out;
    out << "Ringing notes: level against the fit of the semitones around them, the most standing out first\n";
    if (ringing.empty())
    {
        const Level* most = nullptr;
        for (const auto& s : semitones)
            if (s.fitted && (most == nullptr || s.standoutDb > most->standoutDb))
                most = &s;
        out << "No semitone stands out by " << juce::String (standsOutDb, 0) << " dB or more";
        if (most != nullptr)
            out << " (the most: " << most->name << " by " << db (most->standoutDb) << " dB)";
        out << ".\n";
    }
    else
    {
        out << cell ("note", 5) << cell ("notes", 7) << cell ("level dB", 10) << cell ("fit dB", 8) << cell ("above", 7)
            << "   (harmonic, its excess over its own fit) suggested dynamic EQ band\n";
        for (const auto& r : ringing)
            out << cell (r.semitone.name, 5) << cell (juce::String (r.semitone.notes), 7)
                << cell (db (r.semitone.levelDb), 10) << cell (db (r.semitone.fitDb), 8)
                << cell ("+" + db (r.semitone.standoutDb), 7) << "   (" << r.band.harmonic << ", "
                << formatSignedDb ((float) r.band.harmonicStandoutDb, "dB") << ") " << r.band.setArguments() << "\n";
    }
    out << "\nLevel per semitone (input RMS while its notes sound, dB)\n";
    out << cell ("note", 5) << cell ("notes", 7) << cell ("level", 8) << cell ("fit", 8) << cell ("above", 8) << "\n";
    for (const auto& s : semitones)
        out << cell (s.name, 5) << cell (juce::String (s.notes), 7) << cell (db (s.levelDb), 8)
            << cell (s.fitted ? db (s.fitDb) : juce::String ("-"), 8)
            << cell (s.fitted ? db (s.standoutDb) : juce::String ("-"), 8) << "\n";
    return out;
}

namespace
{
juce::String levelColumns (const RingingNotes::Level& l)
{
    return juce::String (l.levelDb, 2) + "," + (l.fitted ? juce::String (l.fitDb, 2) : juce::String()) + ","
           + (l.fitted ? juce::String (l.standoutDb, 2) : juce::String());
}
} // namespace

juce::String RingingNotes::csvHeaderColumns()
{
    return "level_db,fit_db,standout_db,eq_band,eq_hz,eq_range_db,eq_q,eq_threshold_db,set";
}

juce::String RingingNotes::csvNoteColumns (size_t note) const
{
    return note < notes.size() ? levelColumns (notes[note]) + ",,,,,," : juce::String (",,,,,,,,");
}

juce::String RingingNotes::csvSemitoneColumns (int midiNote) const
{
    for (const auto& s : semitones)
        if (s.midiNote == midiNote)
            return levelColumns (s) + ",,,,,,";
    return ",,,,,,,,";
}

juce::String RingingNotes::csvRingingRows (int blankColumns) const
{
    juce::String out;
    for (const auto& r : ringing)
        out << "ringing," << r.semitone.name << ",,," << juce::String (r.semitone.pitchHz, 1) << "," << r.semitone.notes
            << juce::String::repeatedString (",", blankColumns) << "," << levelColumns (r.semitone) << ","
            << r.band.band << "," << juce::String (r.band.freqHz, 1) << "," << juce::String (r.band.rangeDb, 1) << ","
            << juce::String (r.band.q, 1) << "," << juce::String (r.band.thresholdDb, 1) << ",\""
            << r.band.setArguments() << "\"\n";
    return out;
}

} // namespace qm
