/*
 * Draws a 1200 by 1000 picture of a render as four stacked panels: the input's peak envelope, the
 * harshness and compressor reductions over time, the tracked pitch lane, and the averaged spectra
 * with the mean harshness reduction per frequency. draw paints the background and title, takes the
 * panel rectangles from panelAreas, and builds one TimeScale from the analysis length that the
 * first three panels share, so their time axes line up. All panels share the left and right
 * margins, the grid and frame helpers and one label font. write encodes the picture as PNG and
 * hands the bytes to writeFileAtomically.
 */
#include "RenderPlot.h"

#include "AtomicFile.h"
#include "FileNames.h"
#include "RingingNotes.h"

#include <editor/Palette.h>

#include <cmath>

namespace qm
{

namespace
{
// Page margins; left is also the width of the label column that gridLine draws into, to the left
// of each panel.
constexpr int left = 80, right = 30;
// The spectrum panel's frequency span; drawSpectra lowers the top to Nyquist when the sample rate
// is too low for it.
constexpr double minHz = 20.0, maxHz = 20000.0;
// The spectrum panel's level span; SpectrumScale::y clamps levels outside it to the panel's edges.
constexpr float spectrumTopDb = 0.0f, spectrumBottomDb = -110.0f;

juce::Font labelFont()
{
    return juce::Font (13.0f);
}

// Returns the smallest step in the list that cuts span into at most wanted pieces: for 7 s and 12
// wanted, 0.5 gives 14 pieces and 1.0 gives 7, so 1.0 is chosen; spans beyond 600 times wanted
// fall back to 1200.
double niceStep (double span, int wanted)
{
    for (double step : { 0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0 })
        if (span / step <= wanted)
            return step;
    return 1200.0;
}

// The title sits 22 px above the area, outside it, which is why panelAreas leaves a gap above each
// panel.
void frame (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title)
{
    g.setColour (kPanel);
    g.fillRect (area);
    g.setColour (kCream.withAlpha (0.35f));
    g.drawRect (area);
    g.setColour (kCream);
    g.setFont (juce::Font (15.0f, juce::Font::bold));
    g.drawText (title, area.getX(), area.getY() - 22, area.getWidth(), 20, juce::Justification::centredLeft);
}

// The label is right-aligned in a column left - 6 px wide just left of the area, so it never
// overlaps the plot.
void gridLine (juce::Graphics& g, juce::Rectangle<int> area, float y, const juce::String& label)
{
    g.setColour (kCream.withAlpha (0.12f));
    g.drawHorizontalLine ((int) y, (float) area.getX(), (float) area.getRight());
    g.setColour (kCream.withAlpha (0.8f));
    g.setFont (labelFont());
    g.drawText (label, area.getX() - left, (int) y - 8, left - 6, 16, juce::Justification::centredRight);
}

void timeAxis (juce::Graphics& g, juce::Rectangle<int> area, double lengthS, bool labels)
{
    // A zero or negative length draws no lines, which also keeps t / lengthS from dividing by
    // zero.
    if (lengthS <= 0.0)
        return;
    const double step = niceStep (lengthS, 12);
    // The 1e-9 slack lets the last line at lengthS be drawn even when repeated addition of step
    // lands a hair above it.
    for (double t = 0.0; t <= lengthS + 1e-9; t += step)
    {
        const float x = area.getX() + (float) (t / lengthS) * area.getWidth();
        g.setColour (kCream.withAlpha (0.10f));
        g.drawVerticalLine ((int) x, (float) area.getY(), (float) area.getBottom());
        if (labels)
        {
            g.setColour (kCream.withAlpha (0.8f));
            g.setFont (labelFont());
            // One decimal is shown only for sub-second steps, so 0.5 s steps read 0.5, 1.0, 1.5
            // rather than 0, 1, 2.
            g.drawText (juce::String (t, step < 1.0 ? 1 : 0) + " s", (int) x - 30, area.getBottom() + 3, 60, 16,
                        juce::Justification::centred);
        }
    }
}

using Frames = std::vector<RenderAnalysis::Frame>;

/** Where a time (s) of the render lies across a panel. */
struct TimeScale
{
    // Must be positive; draw clamps it to at least 1 ms.
    double lengthS;

    float x (const juce::Rectangle<int>& a, double t) const { return a.getX() + (float) (t / lengthS) * a.getWidth(); }
};

// the input waveform envelope: the block peaks, mirrored
void drawWaveform (juce::Graphics& g, juce::Rectangle<int> a, const Frames& frames, const TimeScale& time)
{
    frame (g, a, "Input waveform (peak envelope)");
    timeAxis (g, a, time.lengthS, false);
    gridLine (g, a, (float) a.getCentreY(), "0");
    gridLine (g, a, (float) a.getY() + 2, "+1");
    gridLine (g, a, (float) a.getBottom() - 2, "-1");
    // The upper edge runs left to right and the lower edge back right to left, so closing the path
    // gives one filled, mirrored shape; each block is placed at its centre time.
    juce::Path envelope;
    // Peaks are capped at 1 below, so clipped blocks stay inside the panel; half leaves 2 px at
    // top and bottom.
    const float mid = (float) a.getCentreY(), half = a.getHeight() * 0.5f - 2.0f;
    envelope.startNewSubPath (time.x (a, 0.0), mid);
    for (const auto& f : frames)
        envelope.lineTo (time.x (a, f.startS + f.lengthS * 0.5), mid - half * std::min (1.0f, f.inputPeak));
    for (auto it = frames.rbegin(); it != frames.rend(); ++it)
        envelope.lineTo (time.x (a, it->startS + it->lengthS * 0.5), mid + half * std::min (1.0f, it->inputPeak));
    envelope.closeSubPath();
    g.setColour (kCream.withAlpha (0.75f));
    g.fillPath (envelope);
}

// harshness and compressor reduction over time
void drawReductions (juce::Graphics& g, juce::Rectangle<int> a, const Frames& frames, const TimeScale& time)
{
    frame (g, a, "Reduction over time (dB): harshness (cyan), compressor (orange)");
    timeAxis (g, a, time.lengthS, false);
    // The scale is at least 6 dB and rounded up to a multiple of 3: a deepest reduction of 7.2 dB
    // gives 9, with lines at 0, 3, 6 and 9 labelled 0, -3, -6, -9, reduction growing downward.
    float most = 6.0f;
    for (const auto& f : frames)
        most = std::max ({ most, f.harshnessDb, f.compressionDb });
    const float top = std::ceil (most / 3.0f) * 3.0f;
    auto yOf = [&] (float db) { return a.getY() + 2.0f + (db / top) * (a.getHeight() - 4.0f); };
    // The 0.01 slack keeps the last grid line despite rounding in the repeated addition of top /
    // 3.
    for (float db = 0.0f; db <= top + 0.01f; db += top / 3.0f)
        gridLine (g, a, yOf (db), db < 0.5f ? juce::String ("0") : "-" + juce::String (db, 0));
    for (const bool harsh : { false, true })
    {
        juce::Path curve;
        for (size_t i = 0; i < frames.size(); ++i)
        {
            const auto& f = frames[i];
            const float x = time.x (a, f.startS + f.lengthS * 0.5), y = yOf (harsh ? f.harshnessDb : f.compressionDb);
            // The first frame starts the path; every later one extends it.
            i == 0 ? curve.startNewSubPath (x, y) : curve.lineTo (x, y);
        }
        g.setColour (harsh ? RenderPlot::harshnessColour() : RenderPlot::compressionColour());
        g.strokePath (curve, juce::PathStrokeType (1.6f));
    }
}

double midiOfHz (float hz)
{
    // Hz to fractional MIDI note: 440 Hz gives 69, 220 Hz gives 57.
    return 69.0 + 12.0 * std::log2 (hz / 440.0);
}

// a frame whose pitch is shown: loud enough to have one
bool hasPitch (const RenderAnalysis::Frame& f, float loudestDb)
{
    // A frame counts only if its RMS is within 30 dB of the loudest frame and its pitch is above
    // 40 Hz, which drops tracking noise in quiet passages.
    return f.inputRmsDb > loudestDb - 30.0f && f.pitchHz > 40.0f;
}

/** Where a MIDI note lies up the pitch lane. */
struct PitchScale
{
    juce::Rectangle<int> a;
    double lowMidi, highMidi;

    float y (double m) const
    {
        // lowMidi maps 2 px above the bottom and highMidi 2 px below the top.
        return a.getBottom() - 2.0f - (float) ((m - lowMidi) / (highMidi - lowMidi)) * (a.getHeight() - 4.0f);
    }
};

// the pitches of the frames that have one, with two semitones to spare
PitchScale pitchScale (juce::Rectangle<int> a, const Frames& frames, float loudestDb)
{
    double lowMidi = 1000.0, highMidi = -1000.0;
    for (const auto& f : frames)
        if (hasPitch (f, loudestDb))
        {
            const double m = midiOfHz (f.pitchHz);
            lowMidi = std::min (lowMidi, m);
            highMidi = std::max (highMidi, m);
        }
    // With no pitched frame, a default range of 55 to 81 is used, which the margins below widen to
    // 53 to 83.
    if (lowMidi > highMidi)
        lowMidi = 55.0, highMidi = 81.0;
    // Whole semitones plus two each side: pitches from 60.3 to 64.7 give a lane from 58 to 67.
    lowMidi = std::floor (lowMidi) - 2.0;
    highMidi = std::ceil (highMidi) + 2.0;
    return { a, lowMidi, highMidi };
}

void circleRingingNotes (juce::Graphics& g, const RingingNotes& ringing, const HarshnessReport& report,
                         const TimeScale& time, const PitchScale& pitch)
{
    const auto a = pitch.a;
    // Each ringing semitone is matched against every report note with the same MIDI number, so a
    // note played several times is circled at each occurrence.
    for (const auto& r : ringing.ringing)
        for (const auto& n : report.notes)
            if (n.midiNote == r.semitone.midiNote)
            {
                // At least 8 px wide, so very short notes still get a visible outline.
                const float x0 = time.x (a, n.startS), x1 = std::max (x0 + 8.0f, time.x (a, n.endS));
                const float y = pitch.y (n.midiNote);
                g.setColour (RenderPlot::ringingColour());
                g.drawRoundedRectangle (x0 - 3.0f, y - 7.0f, x1 - x0 + 6.0f, 14.0f, 7.0f, 2.0f);
                g.drawText ("+" + juce::String (r.semitone.standoutDb, 1) + " dB", (int) x0, (int) y + 8, 70, 16,
                            juce::Justification::centredLeft);
            }
}

// tracked pitch with note names, where the input is loud enough to have one
void drawPitch (juce::Graphics& g, juce::Rectangle<int> a, const Frames& frames, const HarshnessReport& report,
                const RingingNotes* ringing, const TimeScale& time)
{
    frame (g, a,
           ringing != nullptr && !ringing->ringing.empty()
               ? "Tracked pitch; ringing notes circled (orange) with their level above the fit"
               : "Tracked pitch");
    timeAxis (g, a, time.lengthS, true);
    float loudest = -200.0f;
    for (const auto& f : frames)
        loudest = std::max (loudest, f.inputRmsDb);
    const auto pitch = pitchScale (a, frames, loudest);
    // Lanes of 16 semitones or fewer label every natural pitch class; wider ones only pitch
    // classes 0 and 7, to keep labels from crowding.
    const bool everySemitone = pitch.highMidi - pitch.lowMidi <= 16.0;
    for (int m = (int) pitch.lowMidi; m <= (int) pitch.highMidi; ++m)
    {
        // The double modulo keeps the pitch class in 0 to 11 even for negative m.
        const int pc = ((m % 12) + 12) % 12;
        const bool natural = pc == 0 || pc == 2 || pc == 4 || pc == 5 || pc == 7 || pc == 9 || pc == 11;
        if ((everySemitone && natural) || pc == 0 || pc == 7)
            gridLine (g, a, pitch.y (m), noteName (m));
    }
    g.setColour (kBlue);
    for (const auto& f : frames)
        if (hasPitch (f, loudest))
            g.fillEllipse (time.x (a, f.startS + f.lengthS * 0.5) - 1.5f, pitch.y (midiOfHz (f.pitchHz)) - 1.5f, 3.0f,
                           3.0f);
    g.setFont (labelFont());
    for (const auto& n : report.notes)
    {
        g.setColour (kCream);
        // Each note name is drawn 22 px above its pitch, at the note's start time.
        g.drawText (n.name, (int) time.x (a, n.startS), (int) pitch.y (n.midiNote) - 22, 60, 16,
                    juce::Justification::centredLeft);
    }
    if (ringing != nullptr)
        circleRingingNotes (g, *ringing, report, time, pitch);
}

/** Where a frequency and a level lie in the spectrum panel. */
struct SpectrumScale
{
    juce::Rectangle<int> a;
    double topHz;

    float x (double hz) const
    {
        // Log frequency: minHz is at the left edge and topHz at the right; with topHz 20000, about
        // 632 Hz (the geometric mean) lands in the middle.
        return a.getX() + (float) (std::log (hz / minHz) / std::log (topHz / minHz)) * a.getWidth();
    }
    float y (float db) const
    {
        // 0 dB is at the top and -110 dB at the bottom, so -55 dB sits halfway down.
        return a.getY()
               + (spectrumTopDb - juce::jlimit (spectrumBottomDb, spectrumTopDb, db))
                     / (spectrumTopDb - spectrumBottomDb) * a.getHeight();
    }
};

void spectrumGrid (juce::Graphics& g, const SpectrumScale& scale)
{
    const auto a = scale.a;
    // Lines at 0, -20, -40, -60, -80 and -100 dB; the next step, -120, is below the bottom.
    for (float db = spectrumTopDb; db >= spectrumBottomDb; db -= 20.0f)
        gridLine (g, a, scale.y (db), juce::String (db, 0));
    for (double hz : { 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0 })
    {
        // Ticks above the top are skipped: at 32 kHz the top is 16 kHz, so 20k is not drawn.
        if (hz > scale.topHz)
            continue;
        const float x = scale.x (hz);
        g.setColour (kCream.withAlpha (0.10f));
        g.drawVerticalLine ((int) x, (float) a.getY(), (float) a.getBottom());
        g.setColour (kCream.withAlpha (0.8f));
        g.setFont (labelFont());
        g.drawText (hz >= 1000.0 ? juce::String (hz / 1000.0, 0) + "k" : juce::String (hz, 0), (int) x - 30,
                    a.getBottom() + 3, 60, 16, juce::Justification::centred);
    }
}

// one point per pixel column, the mean power of the bins that fall into it, so that the thousands of bins
// above a few kilohertz read as a line rather than a smear
juce::Path spectrumCurve (const std::vector<float>& db, double binHz, const SpectrumScale& scale)
{
    juce::Path curve;
    bool started = false;
    double sum = 0.0;
    int count = 0, column = -1;
    // Bin 0 (DC) and bins outside minHz to topHz are skipped; the bins falling into one pixel
    // column are averaged as power and drawn once the next column begins.
    for (size_t b = 1; b < db.size(); ++b)
    {
        const double hz = b * binHz;
        if (hz < minHz || hz > scale.topHz)
            continue;
        const int x = (int) scale.x (hz);
        if (x != column && count > 0)
        {
            const float y = scale.y ((float) (10.0 * std::log10 (sum / count)));
            started ? curve.lineTo ((float) column, y) : curve.startNewSubPath ((float) column, y);
            started = true;
            sum = 0.0;
            count = 0;
        }
        column = x;
        // dB back to power, so the mean is of energy, not of dB values.
        sum += std::pow (10.0, db[b] / 10.0);
        ++count;
    }
    return curve;
}

// drawn only where the suppressor took something off, each pixel column the mean over a sixth of an octave
// around it: the suppressor works on single bins, which at this width would read as noise
void drawReductionCurve (juce::Graphics& g, const SpectrumScale& scale, const std::vector<double>& reduction,
                         double binWidth, double reductionRangeDb)
{
    const auto a = scale.a;
    const double topHz = scale.topHz;
    juce::Path curve, area;
    // Prefix sums make each column's mean over any bin range a single subtraction.
    std::vector<double> prefix (reduction.size() + 1, 0.0);
    for (size_t b = 0; b < reduction.size(); ++b)
        prefix[b + 1] = prefix[b] + reduction[b];
    bool open = false;
    // Nothing is drawn when binWidth is zero or there is no reduction.
    for (int x = a.getX(); x < a.getRight() && binWidth > 0.0 && !reduction.empty(); ++x)
    {
        // The inverse of SpectrumScale::x: pixel column to frequency.
        const double hz = minHz * std::exp ((x - a.getX()) / (double) a.getWidth() * std::log (topHz / minHz));
        // From a semitone below to a semitone above the column's frequency; to is at least from +
        // 1, so the mean never divides by zero. At 1000 Hz with 10 Hz bins, from is 94 and to is
        // 106, 12 bins.
        const auto from = (size_t) juce::jlimit (0.0, (double) reduction.size() - 1,
                                                 std::floor (hz * std::pow (2.0, -1.0 / 12.0) / binWidth));
        const auto to = (size_t) juce::jlimit ((double) from + 1, (double) reduction.size(),
                                               std::ceil (hz * std::pow (2.0, 1.0 / 12.0) / binWidth));
        const double mean = (prefix[to] - prefix[from]) / (double) (to - from);
        // Columns with under 0.05 dB of mean reduction break the curve, so separate regions are
        // not joined across them.
        if (mean < 0.05)
        {
            open = false;
            continue;
        }
        // Reduction grows down from the top, full height at reductionRangeDb and clamped beyond
        // it.
        const float y = a.getY() + (float) std::min (1.0, mean / reductionRangeDb) * a.getHeight();
        open ? curve.lineTo ((float) x, y) : curve.startNewSubPath ((float) x, y);
        open = true;
        // Each column adds a 1 px wide strip from the top down to the curve, filled translucently
        // below.
        area.addRectangle ((float) x - 0.5f, (float) a.getY(), 1.0f, y - (float) a.getY());
    }
    g.setColour (RenderPlot::reductionCurveColour().withAlpha (0.18f));
    g.fillPath (area);
    g.setColour (RenderPlot::reductionCurveColour());
    g.strokePath (curve, juce::PathStrokeType (1.4f));
}

// spectra averaged over the file, and the mean harshness reduction per frequency
void drawSpectra (juce::Graphics& g, juce::Rectangle<int> a, const RenderAnalysis& analysis,
                  const HarshnessReport& report)
{
    // over the blocks where notes play: silence between them would water the mean down
    int noteBlocks = 0;
    // The note block count is returned alongside the reduction but not needed here.
    const auto reduction = analysis.reductionDuringNotesDb (report.levelGateDb, noteBlocks);
    juce::ignoreUnused (noteBlocks);
    double deepest = 0.0;
    for (double r : reduction)
        deepest = std::max (deepest, r);
    // The reduction scale is rounded up to a multiple of 6 dB, at least 6: a deepest mean of 8.3
    // dB gives 12.
    const double reductionRangeDb = std::max (6.0, std::ceil (deepest / 6.0) * 6.0);
    frame (g, a,
           "Average spectrum (dB): input (blue), output (cream); mean harshness reduction while notes play (cyan, "
           "from the top, full height "
               + juce::String (reductionRangeDb, 0) + " dB)");
    const double nyquist = analysis.sampleRate() * 0.5;
    // The axis stops at Nyquist when it is below 20 kHz, since no bin lies above it.
    const SpectrumScale scale { a, std::min (maxHz, nyquist) };
    spectrumGrid (g, scale);
    // Curves are clipped to the panel; saveState and restoreState must stay paired around it.
    g.saveState();
    g.reduceClipRegion (a);
    // The spectra use the FFT's bin spacing; the reduction curve has its own, reductionBinHz.
    const double binHz = analysis.sampleRate() / RenderAnalysis::fftSize;
    for (const bool output : { false, true })
    {
        const auto curve =
            spectrumCurve (output ? analysis.outputSpectrumDb() : analysis.inputSpectrumDb(), binHz, scale);
        g.setColour (output ? RenderPlot::outputSpectrumColour() : RenderPlot::inputSpectrumColour().withAlpha (0.9f));
        g.strokePath (curve, juce::PathStrokeType (1.2f));
    }
    drawReductionCurve (g, scale, reduction, analysis.reductionBinHz(), reductionRangeDb);
    g.restoreState();
}
} // namespace

std::array<juce::Rectangle<int>, 4> RenderPlot::panelAreas()
{
    // Plot width is the picture width less both margins, 1090 px; the vertical gaps leave room for
    // each panel's title and axis labels.
    const int w = width - left - right;
    return { juce::Rectangle<int> (left, 70, w, 140), juce::Rectangle<int> (left, 250, w, 170),
             juce::Rectangle<int> (left, 460, w, 190), juce::Rectangle<int> (left, 700, w, 250) };
}

juce::Colour RenderPlot::harshnessColour()
{
    return kCyan;
}
juce::Colour RenderPlot::compressionColour()
{
    return kDynOrange;
}
juce::Colour RenderPlot::inputSpectrumColour()
{
    return kBlue;
}
juce::Colour RenderPlot::outputSpectrumColour()
{
    return kCream;
}
juce::Colour RenderPlot::reductionCurveColour()
{
    return kCyan;
}
juce::Colour RenderPlot::ringingColour()
{
    return kDynOrange;
}

juce::Image RenderPlot::draw (const RenderAnalysis& analysis, const HarshnessReport& report, const juce::String& title,
                              const RingingNotes* ringing)
{
    // A fresh, cleared RGB image, filled with the background before anything else is drawn over
    // it.
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (kBg);
    g.setColour (kCream);
    g.setFont (juce::Font (20.0f, juce::Font::bold));
    g.drawText (title, left, 12, width - left - right, 26, juce::Justification::centredLeft);

    const auto areas = panelAreas();
    const auto& frames = analysis.frames();
    // At least 1 ms, so TimeScale never divides by zero on an empty render.
    const TimeScale time { std::max (analysis.lengthS(), 1.0e-3) };
    drawWaveform (g, areas[waveform], frames, time);
    drawReductions (g, areas[reductions], frames, time);
    drawPitch (g, areas[pitch], frames, report, ringing, time);
    drawSpectra (g, areas[spectrum], analysis, report);
    return image;
}

bool RenderPlot::write (const juce::File& file, const RenderAnalysis& analysis, const HarshnessReport& report,
                        const juce::String& title, juce::String& error, const RingingNotes* ringing)
{
    const auto image = draw (analysis, report, title, ringing);
    juce::MemoryOutputStream png;
    // On an encoding failure no file is written, and error names the target path.
    if (!juce::PNGImageFormat().writeImageToStream (image, png))
    {
        error = "cannot encode the plot for '" + displayPath (file) + "'";
        return false;
    }
    return writeFileAtomically (file, png.getData(), png.getDataSize(), error);
}

} // namespace qm
