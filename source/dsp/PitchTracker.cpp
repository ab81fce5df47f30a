#include "PitchTracker.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace qm
{

namespace
{
constexpr int fftSize = 2 * NormalisedCorrelation::size;

// the FFTW planner keeps global state; plans of several instances may be made on different threads
std::mutex& plannerLock()
{
    static std::mutex lock;
    return lock;
}

// other plug-ins in the host process may plan with the same library outside our lock: the planner
// guards itself from the moment this library is loaded
const bool plannerThreadSafe = []
{
    fftw_make_planner_thread_safe();
    return true;
}();
} // namespace

struct NormalisedCorrelation::Fft
{
    Fft()
    {
        std::lock_guard<std::mutex> guard (plannerLock());
        time = fftw_alloc_real (fftSize);
        spectrum = fftw_alloc_complex (fftSize / 2 + 1);
        lags = fftw_alloc_real (fftSize);
        // estimated plans: the same algorithm, and so the same bits, on every run
        forward = fftw_plan_dft_r2c_1d (fftSize, time, spectrum, FFTW_ESTIMATE);
        backward = fftw_plan_dft_c2r_1d (fftSize, spectrum, lags, FFTW_ESTIMATE);
        std::fill (time, time + fftSize, 0.0);
    }

    ~Fft()
    {
        std::lock_guard<std::mutex> guard (plannerLock());
        fftw_destroy_plan (forward);
        fftw_destroy_plan (backward);
        fftw_free (time);
        fftw_free (spectrum);
        fftw_free (lags);
    }

    double* time = nullptr;
    fftw_complex* spectrum = nullptr;
    double* lags = nullptr;
    fftw_plan forward = nullptr, backward = nullptr;
};

NormalisedCorrelation::NormalisedCorrelation() : fft (std::make_unique<Fft>()) {}
NormalisedCorrelation::~NormalisedCorrelation() = default;

void NormalisedCorrelation::compute (const float* x, int firstLag, int lastLag, double* n) noexcept
{
    // the upper half stays zero so that the circular correlation of the transform is the linear one
    double* t = fft->time;
    double sum = 0.0;
    prefix[0] = 0.0;
    for (int j = 0; j < size; ++j)
    {
        const double v = x[j];
        t[j] = v;
        sum += v * v;
        prefix[(size_t) j + 1] = sum;
    }
    std::fill (t + size, t + fftSize, 0.0);

    fftw_execute (fft->forward);
    fftw_complex* s = fft->spectrum;
    for (int k = 0; k <= fftSize / 2; ++k)
    {
        s[k][0] = s[k][0] * s[k][0] + s[k][1] * s[k][1];
        s[k][1] = 0.0;
    }
    fftw_execute (fft->backward);

    const double scale = 1.0 / fftSize;
    for (int lag = firstLag; lag <= lastLag; ++lag)
    {
        if (lag < 0 || lag >= size)
        {
            n[lag] = 0.0;
            continue;
        }
        // squares of x[0 .. 511-lag] plus squares of x[lag .. 511]
        const double den = prefix[(size_t) (size - lag)] + (prefix[size] - prefix[(size_t) lag]);
        n[lag] = den > 0.0 ? 2.0 * fft->lags[lag] * scale / den : 0.0;
    }
}

void NormalisedCorrelation::computePlain (const float* x, int firstLag, int lastLag, double* n) noexcept
{
    for (int lag = firstLag; lag <= lastLag; ++lag)
    {
        if (lag < 0 || lag >= size)
        {
            n[lag] = 0.0;
            continue;
        }
        double num = 0.0, den = 0.0;
        for (int j = 0; j < size - lag; ++j)
        {
            const double a = x[j], b = x[j + lag];
            num += a * b;
            den += a * a + b * b;
        }
        n[lag] = den > 0.0 ? 2.0 * num / den : 0.0;
    }
}

int PitchTracker::decimationFor (double sampleRate) noexcept
{
    const double ratio = sampleRate / 12000.0;
    double d = std::floor (ratio);
    const double fraction = ratio - d;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod (d, 2.0) != 0.0))
        d += 1.0;
    return std::max (1, (int) d);
}

void PitchTracker::prepare (double sampleRate) noexcept
{
    factor = decimationFor (sampleRate);
    fd = sampleRate / factor;
    minLag = (int) std::floor (fd / 1500.0);
    if (minLag < 3)
        minLag = 2;
    maxLag = std::min (255, (int) std::ceil (fd / 55.0));

    // fourth-order Butterworth at 1800 Hz ahead of the decimation
    antiAlias[0].designLowPass (sampleRate, 1800.0, 1.0824);
    antiAlias[1].designLowPass (sampleRate, 1800.0, 2.6132);
    antiAlias[0].reset();
    antiAlias[1].reset();

    ring.fill (0.0f);
    writeIndex = sinceDecimated = sinceAnalysis = 0;
    history.fill (0.0f);
    historyWrite = 0;
    canRefill = factor * (ringSize + 1) + warmUpSamples() <= historySize;
    ringStale = false;
    analysing = true;
    analyses = 0;
    forget();
}

void PitchTracker::forget() noexcept
{
    rawHz.store (220.0f, std::memory_order_relaxed);
    heldAfterFall = false;
    lagBeforeFall = changeFrom = 0.0;
    steadyAnalyses = steadyBeforeFall = 0;
    untrustedAnalyses = holdAnalyses + 1;
    tracking.store (false, std::memory_order_relaxed);
    currentPeriod = false;
}

void PitchTracker::restart() noexcept
{
    // the held-period logic compares each analysis with the pitch held before it: starting from the same
    // memory and the same ring as any other tracker fed the same input makes the pitch from here on
    // independent of whether this one analysed while nobody used it
    forget();
    refill();
    analyse();
}

void PitchTracker::setAnalysing (bool shouldAnalyse) noexcept
{
    analysing = shouldAnalyse;
    if (analysing && ringStale)
        refill();
}

void PitchTracker::keep (const float* x, int n) noexcept
{
    while (n > 0)
    {
        const int count = std::min (n, historySize - historyWrite);
        std::copy (x, x + count, history.begin() + historyWrite);
        historyWrite = (historyWrite + count) & (historySize - 1);
        x += count;
        n -= count;
    }
}

void PitchTracker::refill() noexcept
{
    ringStale = false;
    if (!canRefill)
        return; // the ring was filtered all along
    // The ring's newest sample is the input sinceDecimated samples back, its oldest (ringSize - 1) factor
    // before that; the filter starts from rest warmUpSamples ahead of the oldest and runs on to the newest
    // input, where it continues.
    const int span = warmUpSamples() + (ringSize - 1) * factor + 1 + sinceDecimated;
    Biquad first = antiAlias[0], second = antiAlias[1];
    first.reset();
    second.reset();
    int read = (historyWrite - span) & (historySize - 1);
    int slot = writeIndex; // the oldest
    for (int k = 0; k < span; ++k)
    {
        const float filtered = second.process (first.process (history[(size_t) read]));
        read = (read + 1) & (historySize - 1);
        const int sinceWarmUp = k - warmUpSamples();
        if (sinceWarmUp >= 0 && sinceWarmUp % factor == 0 && sinceWarmUp <= (ringSize - 1) * factor)
        {
            ring[(size_t) slot] = filtered;
            slot = slot + 1 == ringSize ? 0 : slot + 1;
        }
    }
    antiAlias[0] = first;
    antiAlias[1] = second;
}

void PitchTracker::push (float x) noexcept
{
    float ignored;
    if (!analysing && canRefill)
    {
        pushBlock (&x, &ignored, 1);
        return;
    }
    keep (&x, 1);
    const float filtered = antiAlias[1].process (antiAlias[0].process (x));
    if (++sinceDecimated < factor)
        return;
    sinceDecimated = 0;

    ring[(size_t) writeIndex] = filtered;
    if (++writeIndex == ringSize)
        writeIndex = 0;

    if (++sinceAnalysis < hop)
        return;
    sinceAnalysis = 0;
    if (analysing)
        analyse();
}

void PitchTracker::pushBlock (const float* x, float* rawHzAfterEach, int n) noexcept
{
    keep (x, n);
    if (!analysing && canRefill)
    {
        // only the input is kept; the decimation and hop counts move on as the filtered path's would
        const int total = sinceDecimated + n;
        const int decimated = total / factor;
        sinceDecimated = total % factor;
        writeIndex = (writeIndex + decimated) % ringSize;
        sinceAnalysis = (sinceAnalysis + decimated) % hop;
        ringStale = ringStale || n > 0;
        std::fill (rawHzAfterEach, rawHzAfterEach + n, rawHz.load (std::memory_order_relaxed));
        return;
    }

    // the filter states and counters live in registers for the block: the output stores could
    // otherwise alias them and force a reload every sample
    Biquad first = antiAlias[0], second = antiAlias[1];
    int since = sinceDecimated, write = writeIndex, sinceHop = sinceAnalysis;
    float current = rawHz.load (std::memory_order_relaxed);
    for (int i = 0; i < n; ++i)
    {
        const float filtered = second.process (first.process (x[i]));
        if (++since == factor)
        {
            since = 0;
            ring[(size_t) write] = filtered;
            if (++write == ringSize)
                write = 0;
            if (++sinceHop == hop)
            {
                sinceHop = 0;
                if (analysing)
                {
                    writeIndex = write;
                    analyse();
                    current = rawHz.load (std::memory_order_relaxed);
                }
            }
        }
        rawHzAfterEach[i] = current;
    }
    antiAlias[0] = first;
    antiAlias[1] = second;
    sinceDecimated = since;
    writeIndex = write;
    sinceAnalysis = sinceHop;
}

namespace
{
bool isPeak (const double* n, int lag) noexcept
{
    return n[lag] > n[lag - 1] && n[lag] >= n[lag + 1];
}

/** The lag refined by a parabola through its neighbours. */
double refine (const double* n, int lag) noexcept
{
    const double d = n[lag - 1] - 2.0 * n[lag] + n[lag + 1];
    double delta = std::abs (d) > 1e-9 ? 0.5 * (n[lag - 1] - n[lag + 1]) / d : 0.0;
    return lag + std::clamp (delta, -0.5, 0.5);
}

/** The highest local maximum within two lags of target inside the range, or 0. */
int peakNear (const double* n, double target, int lowest, int highest) noexcept
{
    const int centre = (int) std::lround (target);
    int found = 0;
    for (int lag = std::max (lowest, centre - 2); lag <= std::min (highest, centre + 2); ++lag)
        if (isPeak (n, lag) && (found == 0 || n[lag] > n[found]))
            found = lag;
    return found;
}
} // namespace

double PitchTracker::pickLag (const double* n, int lowest, int highest) noexcept
{
    double best = 0.0;
    for (int lag = lowest; lag <= highest; ++lag)
        if (isPeak (n, lag))
            best = std::max (best, n[lag]);
    if (best < 0.6)
        return 0.0;

    // the first strong peak is the period; later ones of similar height are its multiples
    int chosen = lowest;
    for (int lag = lowest; lag <= highest; ++lag)
    {
        if (isPeak (n, lag) && n[lag] >= 0.85 * best)
        {
            chosen = lag;
            break;
        }
    }

    return refine (n, chosen);
}

double PitchTracker::periodBehind (const double* n, double lag, double lastLag, int lowest, int highest) noexcept
{
    // only a step up by an octave from the pitch held so far is in question
    if (lastLag <= 0.0 || std::abs (2.0 * lag - lastLag) > 0.03 * lastLag)
        return lag;
    const int picked = (int) std::lround (lag);
    const int twice = peakNear (n, 2.0 * lag, lowest, highest);
    if (twice > 0 && n[picked] < octaveStepFraction * n[twice])
        return refine (n, twice);
    return lag;
}

double PitchTracker::recentCorrelation (const float* x, int lag) noexcept
{
    if (lag < 1 || lag > ringSize - recentLength)
        return 0.0;
    double num = 0.0, den = 0.0;
    for (int j = ringSize - recentLength; j < ringSize; ++j)
    {
        const double a = x[j - lag], b = x[j];
        num += a * b;
        den += a * a + b * b;
    }
    return den > 0.0 ? 2.0 * num / den : 0.0;
}

namespace
{
struct RecentPeak
{
    double lag = 0.0, value = -1.0;
};

/** The highest local maximum of the recent correlation within 3 % (at least two lags) of target,
    refined by a parabola; value -1 when there is none. */
RecentPeak recentPeakNear (const float* x, double target, int lowest) noexcept
{
    const int reach = std::max (2, (int) std::ceil (0.03 * target));
    const int first = std::max (lowest, (int) std::lround (target) - reach);
    const int last =
        std::min (PitchTracker::ringSize - PitchTracker::recentLength - 1, (int) std::lround (target) + reach);
    RecentPeak best;
    if (last <= first)
        return best;
    double before = PitchTracker::recentCorrelation (x, first - 1), here = PitchTracker::recentCorrelation (x, first);
    for (int lag = first; lag <= last; ++lag)
    {
        const double after = PitchTracker::recentCorrelation (x, lag + 1);
        if (here > before && here >= after && here > best.value)
        {
            const double d = before - 2.0 * here + after;
            const double delta = std::abs (d) > 1e-9 ? std::clamp (0.5 * (before - after) / d, -0.5, 0.5) : 0.0;
            best = { lag + delta, here };
        }
        before = here;
        here = after;
    }
    return best;
}
} // namespace

double PitchTracker::noteInMixture (const float* x, double lag, double lastLag, int lowest) noexcept
{
    if (lastLag <= 0.0)
        return lag;
    const int k = (int) std::lround (lag / lastLag);
    if (k < 2 || k > 4 || std::abs (lag - k * lastLag) > 0.08 * k * lastLag)
        return lag;

    // the common period is the most exact measure there is of both notes: a note told from the mixture is
    // the picked lag divided by its count of periods
    RecentPeak other;
    int otherCount = 0;
    double value[6] = {};
    for (int m = 2; m <= 5; ++m)
    {
        if (m % k == 0 || lag / m < lowest)
            continue;
        const auto peak = recentPeakNear (x, lag / m, lowest);
        value[m] = peak.value;
        if (peak.value > other.value)
        {
            other = peak;
            otherCount = m;
        }
    }
    // a note that repeats at a candidate also repeats at its multiples: the shortest period that repeats
    // nearly as well is the note (as in pickLag)
    if (otherCount == 2 && 4 % k != 0 && lag / 4 >= lowest && value[4] >= 0.85 * other.value)
        otherCount = 4;
    auto held = recentPeakNear (x, lastLag, lowest);
    // a peak that has wandered off the held period is not the held note repeating
    if (std::abs (held.lag - lastLag) > 0.05 * lastLag)
        held = {};
    // once the held note no longer repeats at all in the recent part, a weaker sign of the other note will do
    if (other.value >= (held.value < 0.0 ? goneNoteFloor : mixtureFloor) && other.value > held.value)
        return lag / otherCount;
    // an octave below the held pitch is also where a note falls by an octave whose second harmonic is
    // strong: the held pitch stays only while it repeats nearly as well as the lower one (as in periodBehind)
    const double keep = k == 2 ? octaveStepFraction * recentPeakNear (x, lag, lowest).value : mixtureFloor;
    if (held.value >= std::max (mixtureFloor, keep))
        return lag / k;
    return lag;
}

bool PitchTracker::octaveStepUnderWay (const float* x, const double* n, double lag, double heldLag, int lowest) noexcept
{
    // A held period that still repeats steadily over the whole window rules the step out. That look is one
    // read, the recent part's peaks a correlation each, and most analyses of a held note end at the first.
    if (!(n[(size_t) std::lround (heldLag)] < steadyPeriod))
        return false;
    const auto half = recentPeakNear (x, lag, lowest), held = recentPeakNear (x, heldLag, lowest);
    return half.value >= recentOctaveFloor && half.value >= recentOctaveFraction * held.value;
}

double PitchTracker::noteAfterChange (double lag, double lastLag, double changeFrom) noexcept
{
    if (lastLag <= 0.0 || changeFrom <= 0.0)
        return 0.0;
    const double a = lag / lastLag, b = lag / changeFrom;
    const auto ia = std::lround (a), ib = std::lround (b);
    if (ia < 2 || ia > 5 || ib < 2 || ib > 5 || std::abs (a - (double) ia) > 0.04 * a
        || std::abs (b - (double) ib) > 0.04 * b)
        return 0.0;
    return lag / (double) ia;
}

void PitchTracker::analyse() noexcept
{
    ++analyses;
    // oldest first: the write index points at the oldest sample
    const auto tail = (size_t) (ringSize - writeIndex);
    std::copy (ring.begin() + writeIndex, ring.end(), unrolled.begin());
    std::copy (ring.begin(), ring.begin() + writeIndex, unrolled.begin() + (std::ptrdiff_t) tail);

    double sumSquares = 0.0;
    for (float v : unrolled)
        sumSquares += (double) v * (double) v;
    currentPeriod = false;
    double lag = 0.0;
    if (sumSquares / ringSize >= 1e-7)
    {
        correlator.compute (unrolled.data(), minLag - 1, maxLag + 1, correlation.data());
        lag = pickLag (correlation.data(), minLag, maxLag);
    }
    if (lag > 0.0)
    {
        // a pitch reached by falling an octave or more may be the common period of two notes that overlap at a
        // change of note: the new note's period must not be held off as if it were half of a held period
        const double lastLag = fd / rawHz.load (std::memory_order_relaxed);
        if (!heldAfterFall)
        {
            // a step up an octave at a legato change shows in the window's recent part first, while the old
            // note's period still repeats over the whole window, though no longer steadily
            const double behind = periodBehind (correlation.data(), lag, lastLag, minLag, maxLag);
            if (behind != lag)
            {
                if (!octaveStepUnderWay (unrolled.data(), correlation.data(), lag, behind, minLag))
                    lag = behind;
            }
            else if (std::abs (lag - lastLag) <= 0.03 * lastLag && 0.5 * lag >= minLag
                     && octaveStepUnderWay (unrolled.data(), correlation.data(), 0.5 * lag, lag, minLag))
            {
                const int half = peakNear (correlation.data(), 0.5 * lag, minLag, maxLag);
                lag = half > 0 ? refine (correlation.data(), half) : 0.5 * lag;
            }
        }
        // the note before a fall stays the reference while the fallen pitch lasts: the fall may have been to
        // the common period of that note and the next, which shows the next note once it repeats clearly
        const double reference = heldAfterFall ? lagBeforeFall : lastLag;
        const double picked = lag;
        // while the note before a change still sounds, the window repeats at the common period of the two
        // notes: the note told from that mixture stays
        const double after = noteAfterChange (lag, lastLag, changeFrom);
        if (after > 0.0)
            lag = after;
        else if ((heldAfterFall ? steadyBeforeFall : steadyAnalyses) >= steadyForMixture)
            lag = noteInMixture (unrolled.data(), lag, reference, minLag);
        if (after <= 0.0 && std::abs (lag - lastLag) <= 0.03 * lastLag)
            changeFrom = 0.0;
        if (lag != picked)
        {
            // a note told from the mixture is as good a reference as a steady one
            if (after <= 0.0 && std::abs (lag - reference) > 0.03 * reference)
                changeFrom = reference;
            heldAfterFall = false;
            steadyAnalyses = steadyForMixture;
        }
        else if (std::abs (lag - lastLag) > 0.03 * lastLag)
        {
            if (lag >= 1.9 * lastLag && !heldAfterFall)
            {
                lagBeforeFall = lastLag;
                steadyBeforeFall = steadyAnalyses;
            }
            heldAfterFall = lag >= 1.9 * lastLag;
            steadyAnalyses = 0;
        }
        else if (steadyAnalyses < steadyForMixture)
        {
            ++steadyAnalyses;
        }
        rawHz.store ((float) (fd / lag), std::memory_order_relaxed);
        untrustedAnalyses = 0;
        currentPeriod = true;
    }
    else if (untrustedAnalyses <= holdAnalyses)
    {
        ++untrustedAnalyses;
    }
    tracking.store (untrustedAnalyses <= holdAnalyses, std::memory_order_relaxed);
}

} // namespace qm
