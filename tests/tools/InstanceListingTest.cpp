/*
 * Tests the viewer's reading and text listing of a shared spectra table. The fixture creates a
 * fresh table per test and fills slot 3 the way a running instance would: owner, heartbeat 40 ms
 * before a fixed now, name, 8 bands and settings counter 12. Each test then overwrites single
 * fields through SlotRef, including non-finite floats, stale or future heartbeats and hostile
 * names. It reads back through readLiveInstances or readInstance with the same now and checks the
 * view and the formatListing text. Because the heartbeat is stored relative to that now, the
 * reported age is exact no matter how long the test takes.
 */
#include <support/SharedFileSupport.h>

#include <InstanceListing.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using qm::SpectraTable;
namespace L = qm::SpectraLayout;

namespace
{
// Writes the index-th float of an array that starts at byte offset. For example, index 2 at offset
// 100 fills bytes 108 to 111.
void putFloat (qm::test::SlotRef slot, int offset, int index, float value)
{
    slot.put (offset + 4 * index, &value, 4);
}

/** A table with one slot filled in by hand, as a peer (or a damaged file) might leave it. */
class InstanceListing : public ::testing::Test
{
protected:
    // Naming the directory after the current test gives each test its own table file.
    void SetUp() override
    {
        dir = qm::test::freshTempDirectory (::testing::UnitTest::GetInstance()->current_test_info()->name());
        table = std::make_unique<SpectraTable> (dir);
        ASSERT_TRUE (table->isUsable());
        now = juce::Time::getMillisecondCounter();
        slot = qm::test::slotOf (*table, 3);
        qm::test::i32 (slot, L::ownerId).store (99);
        qm::test::u32 (slot, L::heartbeat).store (now - 40);
        // The 18 bytes are exactly the characters of the name, including the double space that the
        // listing must keep.
        slot.put (L::name, "Viola  (Amber Bow)", 18);
        qm::test::i32 (slot, L::numBands).store (8);
        qm::test::i32 (slot, L::publishedCounter).store (12);
    }

    juce::File dir;
    std::unique_ptr<SpectraTable> table;
    std::uint32_t now = 0;
    qm::test::SlotRef slot;
};
} // namespace

// Slot 5 has an owner but a heartbeat 6000 ms old, so only slot 3 is returned. Its age is now -
// (now - 40) = 40. No spectrum stamp is written here, so there is no fresh spectrum, and the
// listing says so.
TEST_F (InstanceListing, ReadsTheLiveSlotsOnly)
{
    qm::test::i32 (qm::test::slotOf (*table, 5), L::ownerId).store (7);
    qm::test::u32 (qm::test::slotOf (*table, 5), L::heartbeat).store (now - 6000); // stale

    const auto found = qm::viewer::readLiveInstances (*table, now);
    ASSERT_TRUE (found.has_value());
    const auto& live = *found;
    ASSERT_EQ (live.size(), 1u);
    EXPECT_EQ (live[0].slot, 3);
    EXPECT_EQ (live[0].name, "Viola  (Amber Bow)");
    EXPECT_EQ (live[0].heartbeatAgeMs, 40u);
    EXPECT_EQ (live[0].numBands, 8);
    EXPECT_EQ (live[0].publishedCounter, 12);
    EXPECT_FALSE (live[0].spectrumFresh);

    const auto text = qm::viewer::formatListing (live);
    EXPECT_TRUE (text.startsWith ("slot 3  \"Viola  (Amber Bow)\"  heartbeat 40 ms ago  bands 8  settings #12\n"))
        << text;
    EXPECT_TRUE (text.contains ("(no spectrum yet)")) << text;
    // An empty list still gives a line of its own.
    EXPECT_EQ (qm::viewer::formatListing ({}), "no live instances\n");
}

// Spectrum points cycle NaN, +inf and -inf, and each must read as -100 dB. In the band row, the
// first value 1 reads as on. The test expects the non-finite frequency, gain and q, and the type
// of 0, each to read as 0.
TEST_F (InstanceListing, ValuesThatAreNotFiniteReadAsSilenceOrZero)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    qm::test::u32 (slot, L::spectrumStamp).store (now - 10);
    for (int p = 0; p < L::spectrumPoints; ++p)
        putFloat (slot, L::spectrum, p, p % 3 == 0 ? nan : p % 3 == 1 ? inf : -inf);
    const float band[] = { 1.0f, nan, inf, -inf, 0.0f, nan };
    for (int k = 0; k < L::valuesPerBand; ++k)
        putFloat (slot, L::published, k, band[k]);

    const auto read = qm::viewer::readInstance (*table, 3, now);
    ASSERT_TRUE (read.has_value());
    const auto& view = *read;
    ASSERT_TRUE (view.spectrumFresh);
    for (float db : view.spectrumDb)
        EXPECT_EQ (db, -100.0f);
    EXPECT_TRUE (view.bands[0].on);
    EXPECT_EQ (view.bands[0].freqHz, 0.0f);
    EXPECT_EQ (view.bands[0].gainDb, 0.0f);
    EXPECT_EQ (view.bands[0].q, 0.0f);
    EXPECT_EQ (view.bands[0].type, 0);

    // The all-silent spectrum draws as 80 blanks between bars, and no non-finite value may leak
    // into the text as "nan" or "inf" in any case.
    const auto text = qm::viewer::formatListing ({ view });
    EXPECT_TRUE (text.contains ("|" + juce::String::repeatedString (" ", 80) + "|")) << text;
    EXPECT_FALSE (text.containsIgnoreCase ("nan")) << text;
    EXPECT_FALSE (text.containsIgnoreCase ("inf")) << text;
}

// Only three bands are written, yet the listing shows all 8 that numBands gives, with the
// unwritten bands 4 to 8 as off. Nothing appears past band 8.
TEST_F (InstanceListing, EveryPublishedBandIsShownOffOnesIncluded)
{
    qm::test::u32 (slot, L::spectrumStamp).store (now - 10);
    const float bands[][6] = {
        { 0.0f, 1000.0f, 0.0f, 1.0f, 0.0f, 0.0f }, // off
        { 1.0f, 250.0f, -3.5f, 0.7f, 0.0f, 1.0f }, // low shelf
        { 1.0f, 8000.0f, 2.0f, 2.0f, 1.0f, 5.0f }, // air, bypassed
    };
    // p / 16 is integer division, so points 0 to 15 hold -95 dB, points 16 to 31 hold -85 dB, and
    // so on. The expected row climbs one character per level in runs of eight, from blank up to
    // '@'.
    for (int b = 0; b < 3; ++b)
        for (int k = 0; k < L::valuesPerBand; ++k)
            putFloat (slot, L::published, b * L::valuesPerBand + k, bands[b][k]);
    // one point per 10 dB step, from silence up
    for (int p = 0; p < L::spectrumPoints; ++p)
        putFloat (slot, L::spectrum, p, -95.0f + 10.0f * (float) (p / 16));

    const auto found = qm::viewer::readLiveInstances (*table, now);
    ASSERT_TRUE (found.has_value());
    const auto text = qm::viewer::formatListing (*found);
    EXPECT_TRUE (text.contains ("    band 1: off\n")) << text;
    EXPECT_TRUE (text.contains ("    band 2: low shelf  f 250.0 Hz  g -3.5 dB  q 0.70\n")) << text;
    EXPECT_TRUE (text.contains ("    band 3: air  f 8000.0 Hz  g 2.0 dB  q 2.00  (bypassed)\n")) << text;
    for (int b = 4; b <= 8; ++b)
        EXPECT_TRUE (text.contains ("    band " + juce::String (b) + ": off\n")) << text;
    EXPECT_FALSE (text.contains ("band 9")) << text;

    EXPECT_TRUE (
        text.contains ("    |        ........::::::::--------========++++++++********########%%%%%%%%@@@@@@@@|\n"))
        << text;
    EXPECT_TRUE (text.endsWith ("tilted +3 dB per octave about 1 kHz\n")) << "the scale follows: " << text;
}

// numBands of 0 marks an instance that has published no settings. It is still listed, but with no
// band lines and no spectrum scale.
TEST_F (InstanceListing, InstanceWithoutSettingsIsNotRunningYet)
{
    qm::test::i32 (slot, L::numBands).store (0);
    const auto found = qm::viewer::readLiveInstances (*table, now);
    ASSERT_TRUE (found.has_value());
    const auto text = qm::viewer::formatListing (*found);
    EXPECT_TRUE (text.contains ("not running yet")) << text;
    EXPECT_FALSE (text.contains ("band 1")) << text;
    EXPECT_FALSE (text.contains ("spectra:")) << "no spectrum, no scale: " << text;
}

// A heartbeat 30 ms ahead of now would wrap to about four billion with unsigned subtraction. The
// viewer must report age 0 instead and keep the slot listed.
TEST_F (InstanceListing, HeartbeatJustAheadOfTheClockReadsAsNow)
{
    qm::test::u32 (slot, L::heartbeat).store (now + 30);
    const auto found = qm::viewer::readLiveInstances (*table, now);
    ASSERT_TRUE (found.has_value());
    ASSERT_EQ (found->size(), 1u) << "still listed";
    EXPECT_EQ ((*found)[0].heartbeatAgeMs, 0u);
}

// Each case stores a name and expects its escaped form. Characters below 0x20, DEL, the C1 range
// 0x80 to 0x9f and U+2028 become escapes. Backslash and double quote are escaped too, so a name
// can neither end its quotes nor start a line. Printable UTF-8 such as é passes unchanged.
TEST_F (InstanceListing, NamesAreShownWithTheirControlCharactersEscaped)
{
    struct Case
    {
        const char* stored;
        const char* shown;
    };
    const Case cases[] = {
        { "Violin", "Violin" },
        { "\x1b[2J\x1b[HCleared", "\\x1b[2J\\x1b[HCleared" },
        { "Viola\nslot 7  \"Forged\"", "Viola\\nslot 7  \\\"Forged\\\"" },
        { "Tab\there\r", "Tab\\there\\x0d" },
        { "Bell\x07\x7f", "Bell\\x07\\x7f" },
        { "C1 \xc2\x9b"
          "2J",
          "C1 \\u009b2J" },
        { "back\\slash", "back\\\\slash" },
        { "Cello \xc3\xa9t\xc3\xa9", "Cello \xc3\xa9t\xc3\xa9" },
        { "line\xe2\x80\xa8sep", "line\\u2028sep" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.shown);
        // strncpy copies at most nameBytes - 1 bytes into a zeroed buffer, so the field always
        // ends in a zero. Writing the whole field wipes any tail left by a longer earlier name.
        char name[L::nameBytes] = {};
        std::strncpy (name, c.stored, sizeof (name) - 1);
        slot.put (L::name, name, L::nameBytes);
        const auto found = qm::viewer::readLiveInstances (*table, now);
        ASSERT_TRUE (found.has_value());
        ASSERT_EQ (found->size(), 1u);
        const auto text = qm::viewer::formatListing (*found);
        const auto expected = juce::String::fromUTF8 (c.shown);
        EXPECT_TRUE (text.startsWith ("slot 3  \"" + expected + "\"  heartbeat 40 ms ago")) << text;
        // Walks the listing code point by code point. Only newline and printable characters
        // outside DEL and the C1 range may appear.
        for (auto p = text.getCharPointer(); !p.isEmpty();)
        {
            const auto ch = p.getAndAdvance();
            EXPECT_TRUE (ch == '\n' || (ch >= 0x20 && ch != 0x7f && !(ch >= 0x80 && ch < 0xa0))) << (int) ch;
        }
        // The forged "slot 7" text must not begin a line of its own.
        EXPECT_FALSE (text.contains ("\nslot ")) << "no forged line: " << text;
    }
}
