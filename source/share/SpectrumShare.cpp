#include "SpectrumShare.h"

#include <params/FreeEqIds.h>
#include <params/ParameterIds.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qm
{

namespace L = SpectraLayout;
// every band of the equaliser has its place in a slot
static_assert (FreeEq::numBands <= L::maxBands);

namespace
{
constexpr int fftSize = 8192;
} // namespace

void IdleHeartbeat::add (SpectrumShare& share)
{
    shares.addIfNotAlreadyThere (&share);
    if (!isTimerRunning())
        startTimer (SpectrumShare::idlePeriodMs);
}

void IdleHeartbeat::remove (SpectrumShare& share)
{
    shares.removeFirstMatchingValue (&share);
    if (shares.isEmpty())
        stopTimer();
}

void IdleHeartbeat::timerCallback()
{
    // a tick may take an instance off the heartbeat (it became active), so the round goes over a copy. The
    // instances of a process share one file: it is looked at once for the round, not once per instance
    const auto round = shares;
    std::vector<std::pair<SpectraTable*, bool>> refreshed;
    for (auto* share : round)
    {
        if (!shares.contains (share))
            continue;
        auto known = std::find_if (refreshed.begin(), refreshed.end(),
                                   [share] (const auto& t) { return t.first == &share->table; });
        if (known == refreshed.end())
            known = refreshed.insert (refreshed.end(), { &share->table, share->table.refresh() });
        share->tick (known->second);
    }
}

SpectrumShare::SpectrumShare (const Scope& scopeToShow, const juce::String& product, const juce::String& track,
                              SpectraTable& tableToUse)
    : table (tableToUse), scope (scopeToShow), productName (product), trackName (track), window ((size_t) fftSize),
      work ((size_t) (2 * fftSize), 0.0f)
{
    id = juce::Random::getSystemRandom().nextInt (juce::Range<int> (1, 2147483632));

    for (int i = 0; i < fftSize; ++i)
        window[(size_t) i] = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) i / (float) fftSize);

    claim();
    lastActiveMs = juce::Time::getMillisecondCounter();
    startTimer (timerPeriodMs);
}

SpectrumShare::~SpectrumShare()
{
    heartbeat->remove (*this);
    stopTimer();
    if (const int index = slot.load(); table.isUsable() && index >= 0)
    {
        // only a slot that is still ours is freed; one taken over meanwhile belongs to someone else. Nobody
        // takes a slot whose heartbeat is fresh, so nothing comes between the look and the store
        if (table.loadI32 (SpectraTable::at (index, L::ownerId)) == id)
            table.storeI32 (SpectraTable::at (index, L::ownerId), 0);
    }
}

void SpectrumShare::prepare (int numBands, juce::AudioProcessorValueTreeState& store, double rate) noexcept
{
    bandCount.store (std::clamp (numBands, 0, L::maxBands));
    parameters.store (&store);
    sampleRate.store (rate);
}

void SpectrumShare::claim()
{
    if (!table.isUsable())
        return;

    // the whole file in one read: a claim is rare, and 48 reads would cost more than the copy
    std::vector<std::uint8_t> image ((size_t) L::fileBytes);
    if (!table.read (0, image.data(), L::fileBytes))
        return;

    const auto now = juce::Time::getMillisecondCounter();
    int count = 0;

    for (int i = 0; i < L::numSlots; ++i)
    {
        const auto* base = image.data() + L::slotOffset (i);
        if (SpectraTable::isLive (base, now))
        {
            if (productName.isEmpty() || SpectraTable::readName (base).contains (productName))
                ++count;
        }
        else if (slot.load() < 0 && !looksLiveNow (i, now))
        {
            table.storeI32 (SpectraTable::at (i, L::ownerId), id);
            table.storeU32 (SpectraTable::at (i, L::heartbeat), now);
            table.storeU32 (SpectraTable::at (i, L::spectrumStamp), 0);
            table.storeI32 (SpectraTable::at (i, L::numBands), 0);
            // settings written for a previous owner of the slot are not ours to adopt
            lastIncoming = table.loadI32 (SpectraTable::at (i, L::incomingCounter)).value_or (0);
            publishedInSlot = false;
            slot.store (i);
        }
    }

    instanceNumber.store (count + 1);
    writeName();
}

bool SpectrumShare::looksLiveNow (int index, std::uint32_t nowMs) const
{
    // the copy may have caught the owner's heartbeat half-written: a slot is taken only when a second look
    // at its owner and heartbeat agrees that it is free
    const auto owner = table.loadSettledU32 (SpectraTable::at (index, L::ownerId));
    const auto beat = table.loadSettledU32 (SpectraTable::at (index, L::heartbeat));
    if (!owner || !beat)
        return true; // the file is going away under us: take nothing
    return *owner != 0 && SpectraTable::ageMs (nowMs, *beat) <= SpectraTable::staleAfterMs;
}

void SpectrumShare::setTrackName (const juce::String& name)
{
    const juce::SpinLock::ScopedLockType lock (trackNameLock);
    trackName = name;
    ++trackNameGeneration;
}

juce::String SpectrumShare::getTrackName() const
{
    const juce::SpinLock::ScopedLockType lock (trackNameLock);
    return trackName;
}

juce::String SpectrumShare::displayName() const
{
    const auto track = getTrackName();
    if (track.isEmpty())
        return productName + " " + juce::String (instanceNumber.load());

    // the suffix tells readers which product the slot belongs to (and later instances count by it), so a
    // long track name gives way, cut at a character boundary, and the whole name fits the slot
    const juce::String suffix = "  (" + productName + ")";
    const auto room = (size_t) (L::nameBytes - 1) - std::min (suffix.getNumBytesAsUTF8(), (size_t) (L::nameBytes - 1));
    const char* utf8 = track.toRawUTF8();
    size_t length = track.getNumBytesAsUTF8();
    if (length > room)
    {
        length = room;
        while (length > 0 && (static_cast<unsigned char> (utf8[length]) & 0xc0) == 0x80)
            --length;
    }
    return juce::String::fromUTF8 (utf8, (int) length) + suffix;
}

void SpectrumShare::writeName()
{
    const int index = slot.load();
    if (!table.isUsable() || index < 0)
        return;

    // a host thread may get here just after the message thread gave the slot up: never write into a
    // slot another instance owns
    if (table.loadI32 (SpectraTable::at (index, L::ownerId)) != id)
        return;

    const auto name = displayName();
    char wanted[L::nameBytes] = {};
    std::memcpy (wanted, name.toRawUTF8(), std::min (name.getNumBytesAsUTF8(), (size_t) L::nameBytes - 1));
    char stored[L::nameBytes] = {};
    if (!table.read (SpectraTable::at (index, L::name), stored, L::nameBytes)
        || std::memcmp (stored, wanted, sizeof (wanted)) != 0)
        table.write (SpectraTable::at (index, L::name), wanted, L::nameBytes);
}

void SpectrumShare::timerCallback()
{
    // the file may have shrunk or been replaced since the last tick; while it is unusable nothing is shared
    tick (table.refresh());
}

void SpectrumShare::tick (bool tableUsable)
{
    // The file may also shrink during the tick: every read then fails and the tick gives up, and the next
    // one finds out what happened
    if (!tableUsable)
        return;
    const auto now = juce::Time::getMillisecondCounter();
    bool active = false;

    // what the tick reads of its slot, up to the viewer's block, in one read: owner, name, the number of
    // bands, both counters and the published settings
    auto readHead = [this] { return table.read (SpectraTable::at (slot.load(), 0), head.data(), (int) head.size()); };
    if (slot.load() < 0 || !readHead() || SpectraTable::i32 (head.data(), L::ownerId) != id)
    {
        // never claimed, or another instance took the slot while this one stalled
        slot.store (-1);
        claim();
        if (slot.load() < 0)
        {
            schedule (false, now);
            return;
        }
        if (!readHead())
            return;
    }

    const int index = slot.load();
    if (!table.storeU32 (SpectraTable::at (index, L::heartbeat), now))
        return;
    // repairs the name should a late write from a host thread of a former owner have hit this slot
    repairName (index);

    const auto counter = SpectraTable::i32 (head.data(), L::incomingCounter);
    if (parameters.load() == nullptr)
    {
        // nothing published means a writer had nothing to start from: a block arriving now would wipe the
        // settings the host is about to restore, so it is consumed without being adopted
        lastIncoming = counter;
        if (SpectraTable::i32 (head.data(), L::numBands) != 0)
            table.storeI32 (SpectraTable::at (index, L::numBands), 0);
    }
    else
    {
        // the same for a block that came before this slot showed any settings of this instance (prepared
        // between two ticks, or a slot just claimed)
        if (publishedInSlot)
            active = adoptIncoming (index, counter);
        else
            lastIncoming = counter;
        active = publishSettings (index) || active || !publishedInSlot;
        publishedInSlot = true;
    }

    if (const auto stamp = table.loadU32 (0); stamp && SpectraTable::ageMs (now, *stamp) <= viewerFreshMs)
    {
        writeSpectrum (index, now);
        active = true;
    }
    schedule (active, now);
}

void SpectrumShare::schedule (bool active, std::uint32_t now)
{
    // An instance nobody looks at and nobody edits ticks only for its heartbeat; a viewer's stamp, settings
    // it writes or a change of the band settings bring the short period back at the next tick.
    if (active)
        lastActiveMs = now;
    const int wanted = SpectraTable::ageMs (now, lastActiveMs) <= viewerFreshMs ? timerPeriodMs : idlePeriodMs;
    if (wanted == period)
        return;
    period = wanted;
    if (period == idlePeriodMs)
    {
        stopTimer();
        heartbeat->add (*this);
    }
    else
    {
        heartbeat->remove (*this);
        startTimer (period);
    }
}

juce::RangedAudioParameter* SpectrumShare::bandParameter (int band, int valueIndex)
{
    auto* store = parameters.load();
    if (store != boundParameters)
    {
        boundParameters = store;
        bandParameters.fill (nullptr);
        for (int b = 0; b < L::maxBands && store != nullptr; ++b)
            for (int k = 0; k < L::valuesPerBand; ++k)
                bandParameters[(size_t) (b * L::valuesPerBand + k)] =
                    store->getParameter (FreeEq::pid (b, L::bandSuffixes[k], ParamId::eqPrefix));
    }
    return bandParameters[(size_t) (band * L::valuesPerBand + valueIndex)];
}

void SpectrumShare::repairName (int index)
{
    // the wanted bytes change only with the track name or the instance number
    const auto generation = trackNameGeneration.load();
    const int number = instanceNumber.load();
    if (generation != wantedNameGeneration || number != wantedNameNumber)
    {
        wantedNameGeneration = generation;
        wantedNameNumber = number;
        const auto name = displayName();
        wantedName.fill (0);
        std::memcpy (wantedName.data(), name.toRawUTF8(),
                     std::min (name.getNumBytesAsUTF8(), (size_t) L::nameBytes - 1));
    }
    if (std::memcmp (head.data() + L::name, wantedName.data(), wantedName.size()) != 0)
        table.write (SpectraTable::at (index, L::name), wantedName.data(), L::nameBytes);
}

bool SpectrumShare::adoptIncoming (int index, std::int32_t counter)
{
    // the counter before the block (read with the slot's head): a writer stores the block first, then
    // counts it
    if (counter == lastIncoming)
        return false;

    std::array<float, L::settingsFloats> values {};
    if (!table.read (SpectraTable::at (index, L::incoming), values.data(), L::settingsBytes))
        return false;
    // a peer that emptied the file (and gave it its size back) between the looks leaves a zeroed block and
    // a zero counter behind; that block is nobody's request, and the slot is no longer ours until claimed again
    if (table.loadI32 (SpectraTable::at (index, L::ownerId)) != id)
        return false;
    lastIncoming = counter;

    const int bands = bandCount.load();
    for (int b = 0; b < bands; ++b)
    {
        for (int k = 0; k < L::valuesPerBand; ++k)
        {
            auto* param = bandParameter (b, k);
            if (param == nullptr)
                continue;
            // the parameter's own range clamps what the viewer asks for, but a value that is not a number
            // has no place in it: that value is skipped and the parameter keeps its own
            const float incoming = values[(size_t) (b * L::valuesPerBand + k)];
            if (!std::isfinite (incoming))
                continue;
            const float v = param->convertTo0to1 (incoming);
            if (std::isfinite (v) && std::abs (v - param->getValue()) > 1.0e-6f)
                param->setValueNotifyingHost (v);
        }
    }
    return true;
}

bool SpectrumShare::publishSettings (int index)
{
    // The values in their own units are worked out again only when a band parameter moved since the last
    // tick (or the parameters are another store's): an idle instance compares 96 normalised values
    const int bands = bandCount.load();
    bool moved = boundParameters != parameters.load() || bands != valuesBands;
    for (int b = 0; b < bands; ++b)
        for (int k = 0; k < L::valuesPerBand; ++k)
        {
            const auto i = (size_t) (b * L::valuesPerBand + k);
            auto* param = bandParameter (b, k);
            const float normalised = param != nullptr ? param->getValue() : -1.0f;
            if (normalised != normalisedValues[i])
            {
                normalisedValues[i] = normalised;
                moved = true;
            }
        }
    if (moved)
    {
        values.fill (0.0f);
        for (int b = 0; b < bands; ++b)
            for (int k = 0; k < L::valuesPerBand; ++k)
                if (auto* param = bandParameter (b, k))
                    values[(size_t) (b * L::valuesPerBand + k)] =
                        param->convertFrom0to1 (normalisedValues[(size_t) (b * L::valuesPerBand + k)]);
        valuesBands = bands;
    }

    // the number of bands, both counters and the published settings came with the slot's head
    const std::uint8_t* stored = head.data();
    if (SpectraTable::i32 (stored, L::numBands) == bands
        && std::memcmp (values.data(), stored + L::published, (size_t) L::settingsBytes) == 0)
        return false;

    // settings first, then the count and the counter, so a viewer that sees the new counter sees the settings.
    // Only the owner writes the counter, so counting on from what it read loses nothing
    const auto counter = SpectraTable::i32 (stored, L::publishedCounter);
    if (table.write (SpectraTable::at (index, L::published), values.data(), L::settingsBytes)
        && table.storeI32 (SpectraTable::at (index, L::numBands), bands))
        table.storeI32 (SpectraTable::at (index, L::publishedCounter), (std::int32_t) ((std::uint32_t) counter + 1u));
    return true;
}

void SpectrumShare::writeSpectrum (int index, std::uint32_t now)
{
    scope.snapshot (scope.output, work.data());
    for (int i = 0; i < fftSize; ++i)
        work[(size_t) i] *= window[(size_t) i];
    std::fill (work.begin() + fftSize, work.end(), 0.0f);

    transform.performFrequencyOnlyForwardTransform (work.data());
    const float* m = work.data();

    const double bin = sampleRate.load() / (double) fftSize;
    std::array<float, L::spectrumPoints> points {};

    for (int b = 0; b < L::spectrumPoints; ++b)
    {
        // 30 Hz to 20 kHz on a logarithmic axis
        const double fb = 30.0 * std::pow (666.6666666666666, (double) b / 159.0);
        const double x = fb / bin;
        const double lo = x / 1.03;
        const double hi = x * 1.03;
        double power = 0.0;

        if (hi - lo < 1.5)
        {
            const int j = std::clamp ((int) std::floor (x), 1, 4094);
            const double t = std::clamp (x - (double) j, 0.0, 1.0);
            const double p0 = (double) m[j] * m[j];
            const double p1 = (double) m[j + 1] * m[j + 1];
            power = p0 + (p1 - p0) * t;
        }
        else
        {
            const int j0 = std::clamp ((int) std::floor (lo), 1, 4095);
            const int j1 = std::min (4095, (int) std::ceil (hi));
            double sum = 0.0;
            for (int j = j0; j <= j1; ++j)
                sum += (double) m[j] * m[j];
            power = j1 >= j0 ? sum / (double) (j1 - j0 + 1) : 0.0;
        }

        // dB against a full-scale sine (Hann gain 1/2 over 8192 points), tilted +3 dB per octave about 1 kHz
        points[(size_t) b] = (float) (20.0 * std::log10 (std::sqrt (power) * 4.0 / (double) fftSize + 1.0e-9)
                                      + 3.0 * std::log2 (fb / 1000.0));
    }

    if (table.write (SpectraTable::at (index, L::spectrum), points.data(), (int) sizeof (points)))
        table.storeU32 (SpectraTable::at (index, L::spectrumStamp), now);
}

} // namespace qm
