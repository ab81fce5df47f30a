/*
 * Reads the per-instance slots of a shared spectra file and renders them as text.
 * readLiveInstances copies the whole file into local memory once, keeps the slots SpectraTable
 * reports as live, and decodes each into an InstanceView, with every non-finite number replaced by
 * a fixed fallback. formatListing prints one block per instance: the escaped name, a one-line
 * character spectrum and the bands. stampHeader and stampHeaderFor write the millisecond counter
 * into the file's first word, the second doing so every 25 ms for a given time. describeProblem
 * turns a table status into a message.
 */
#include "InstanceListing.h"

#include <cmath>
#include <cstring>

namespace qm::viewer
{

namespace L = SpectraLayout;

namespace
{
// The floor of the level scale: non-finite spectrum values become this, and formatSpectrum
// measures its levels up from it.
constexpr float silenceDb = -100.0f;
// one character per 10 dB: blank below -90 dB, '@' from -10 dB up
constexpr const char* spectrumLevels = " .:-=+*#%@";

float finiteOr (float value, float fallback) noexcept
{
    return std::isfinite (value) ? value : fallback;
}
} // namespace

void stampHeader (SpectraTable& table)
{
    // Writes only when refresh reports success; otherwise the file is left untouched.
    if (table.refresh())
        table.storeU32 (0, juce::Time::getMillisecondCounter());
}

void stampHeaderFor (SpectraTable& table, int milliseconds)
{
    // The unsigned sum and the signed difference keep the loop correct when the counter wraps:
    // with end just past the wrap, end minus now stays a small positive number until the deadline
    // passes.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while ((int) (end - juce::Time::getMillisecondCounter()) > 0)
    {
        stampHeader (table);
        juce::Thread::sleep (25);
    }
    // A final stamp after the wait, so a stamp is written even when milliseconds is zero or
    // negative and the loop never ran.
    stampHeader (table);
}

InstanceView readInstance (const SpectraTable::SlotBytes& bytes, int slotIndex, std::uint32_t nowMs)
{
    const auto* slot = bytes.data();
    InstanceView view;
    view.slot = slotIndex;
    view.name = SpectraTable::readName (slot);
    view.heartbeatAgeMs = SpectraTable::ageMs (nowMs, SpectraTable::u32 (slot, L::heartbeat));
    const auto spectrumStamp = SpectraTable::u32 (slot, L::spectrumStamp);
    // A zero stamp counts as no spectrum at all; any other stamp counts as fresh for up to 2000
    // ms.
    view.spectrumFresh = spectrumStamp != 0 && SpectraTable::ageMs (nowMs, spectrumStamp) <= 2000;
    // Clamped because another process writes the count: -3 reads as 0 and anything above maxBands
    // reads as maxBands, so formatBands never reads past bands.
    view.numBands = juce::jlimit (0, L::maxBands, (int) SpectraTable::i32 (slot, L::numBands));
    view.publishedCounter = SpectraTable::i32 (slot, L::publishedCounter);

    // memcpy copies the raw bytes into the float array without needing the slot bytes to be
    // aligned or typed as float.
    std::memcpy (view.spectrumDb.data(), slot + L::spectrum, sizeof (view.spectrumDb));
    // the file is shared with other programs: anything not finite reads as silence
    for (auto& db : view.spectrumDb)
        db = finiteOr (db, silenceDb);

    std::array<float, L::settingsFloats> values {};
    std::memcpy (values.data(), slot + L::published, sizeof (values));
    for (int b = 0; b < L::maxBands; ++b)
    {
        // Each band takes valuesPerBand floats: on, frequency, gain, q, bypass and type. A flag
        // counts as set above 0.5, so a NaN flag reads as off.
        const float* v = values.data() + b * L::valuesPerBand;
        auto& band = view.bands[(size_t) b];
        band.on = v[0] > 0.5f;
        band.freqHz = finiteOr (v[1], 0.0f);
        band.gainDb = finiteOr (v[2], 0.0f);
        band.q = finiteOr (v[3], 0.0f);
        band.bypassed = v[4] > 0.5f;
        // Clamped before rounding, so 7.2 becomes 5, -1 becomes 0, 2.6 becomes 3, and NaN or
        // infinity gives 0; formatBands uses the result as an index.
        band.type = std::isfinite (v[5]) ? (int) std::lround (juce::jlimit (0.0f, 5.0f, v[5])) : 0;
    }
    return view;
}

std::optional<InstanceView> readInstance (SpectraTable& table, int slotIndex, std::uint32_t nowMs)
{
    SpectraTable::SlotBytes bytes {};
    // A slot that cannot be read yields nothing rather than a zeroed view.
    if (!table.readSlot (slotIndex, bytes))
        return std::nullopt;
    return readInstance (bytes, slotIndex, nowMs);
}

std::optional<std::vector<InstanceView>> readLiveInstances (SpectraTable& table, std::uint32_t nowMs)
{
    // Returns nothing when the table cannot be refreshed or the file cannot be read, and an empty
    // list when the file reads but no slot is live.
    if (!table.refresh())
        return std::nullopt;
    // the whole file in one read, into the viewer's own memory: another process may shrink the file at any
    // moment, and then the read fails instead of the viewer
    std::vector<std::uint8_t> image ((size_t) L::fileBytes);
    if (!table.read (0, image.data(), L::fileBytes))
        return std::nullopt;
    std::vector<InstanceView> live;
    for (int i = 0; i < L::numSlots; ++i)
    {
        SpectraTable::SlotBytes bytes {};
        // Every slot is cut from the same local copy, so all of them reflect one read of the file.
        std::memcpy (bytes.data(), image.data() + L::slotOffset (i), bytes.size());
        if (SpectraTable::isLive (bytes.data(), nowMs))
            live.push_back (readInstance (bytes, i, nowMs));
    }
    return live;
}

juce::String describeProblem (SpectraTable::Status status, const juce::File& file)
{
    const auto path = file.getFullPathName();
    // Every status is handled; usable has nothing to describe and yields an empty string.
    switch (status)
    {
    case SpectraTable::Status::missing:
        return "no instance has shared anything yet (there is no " + path + ")";
    case SpectraTable::Status::foreign:
        return "cannot use " + path + " (not this user's, a link, or a file with a second name)";
    case SpectraTable::Status::wrongSize:
        return path + " is not " + juce::String (L::fileBytes) + " bytes long (damaged, or being rewritten)";
    case SpectraTable::Status::failed:
        return "cannot open or map " + path;
    case SpectraTable::Status::usable:
        break;
    }
    return {};
}

juce::String printableName (const juce::String& name)
{
    // any process of the user writes these names: a control character would reach the terminal (an escape
    // sequence clearing it, a line break forging a listing line), so those, and the quotes and backslashes
    // that frame and mark them, are shown escaped
    juce::String text;
    for (auto p = name.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c == '\\' || c == '"')
            text << "\\" << juce::String::charToString (c);
        else if (c == '\n')
            text << "\\n";
        else if (c == '\t')
            text << "\\t";
        else if (c < 0x20 || c == 0x7f)
            text << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
        else if ((c >= 0x80 && c < 0xa0) || c == 0x2028 || c == 0x2029 || (c >= 0x202a && c <= 0x202e)
                 || (c >= 0x2066 && c <= 0x2069))
            text << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
        else
            text << juce::String::charToString (c);
    }
    return text;
}

juce::String formatSpectrum (const InstanceView& instance)
{
    juce::String line;
    for (int c = 0; c < L::spectrumPoints / 2; ++c)
    {
        // Each column keeps the louder of two adjacent points, so the line has half as many
        // characters as spectrumPoints.
        const float db = juce::jmax (instance.spectrumDb[(size_t) (2 * c)], instance.spectrumDb[(size_t) (2 * c + 1)]);
        // limited as a float first: a finite value from the file can still be far beyond any int
        const int level = (int) std::floor (juce::jlimit (0.0f, 9.0f, (db - silenceDb) / 10.0f));
        // For example, -35 dB gives (-35 + 100) / 10 = 6.5, floored to 6, which is '*'. -95 dB
        // gives 0.5, which is a blank, and -5 dB is capped at 9, which is '@'.
        line += juce::String::charToString ((juce::juce_wchar) spectrumLevels[level]);
    }
    return line;
}

juce::String spectrumScale()
{
    // Must agree with spectrumLevels and with formatSpectrum's two points per column.
    return "spectra: 30 Hz to 20 kHz, 2 points a column; ' ' below -90 dB, then . : - = + * # % @ from -90 dB "
           "up in 10 dB steps ('@' -10 dB and above); dB of a full-scale sine, tilted +3 dB per octave about 1 kHz";
}

juce::String formatBands (const InstanceView& instance)
{
    // A count of zero, including a negative count clamped when read, means the instance has not
    // been prepared.
    if (instance.numBands == 0)
        return "    not running yet: its host has not prepared it, so it has no settings to show or edit\n";

    juce::String text;
    for (int b = 0; b < instance.numBands; ++b)
    {
        const auto& band = instance.bands[(size_t) b];
        text << "    band " << (b + 1) << ": ";
        if (!band.on)
        {
            text << "off\n";
            continue;
        }
        // type was clamped to 0..5 when read, so this index stays in that range.
        text << bandTypeNames[band.type] << "  f " << juce::String (band.freqHz, 1) << " Hz  g "
             << juce::String (band.gainDb, 1) << " dB  q " << juce::String (band.q, 2)
             << (band.bypassed ? "  (bypassed)" : "") << "\n";
    }
    return text;
}

juce::String formatListing (const std::vector<InstanceView>& instances)
{
    juce::String text;
    bool anySpectrum = false;
    for (const auto& instance : instances)
    {
        text << "slot " << instance.slot << "  \"" << printableName (instance.name) << "\"  heartbeat "
             << (juce::int64) instance.heartbeatAgeMs << " ms ago  bands " << instance.numBands << "  settings #"
             << instance.publishedCounter << "\n";
        if (instance.spectrumFresh)
            text << "    |" << formatSpectrum (instance) << "|\n";
        else
            text << "    (no spectrum yet)\n";
        anySpectrum = anySpectrum || instance.spectrumFresh;
        text << formatBands (instance);
    }
    // An empty list still prints a line, so the output is never blank.
    if (instances.empty())
        text << "no live instances\n";
    // The legend is printed once, at the end, and only when at least one instance showed a
    // spectrum line.
    if (anySpectrum)
        text << spectrumScale() << "\n";
    return text;
}

} // namespace qm::viewer
