/*
 * Builds the preset library from two sources: factory presets written in source as named settings,
 * and user presets stored as one state block per file in a folder. A private ParameterSet carries
 * the plug-in's parameter layout without its engine and supplies defaults, ranges and choice
 * names, so every value read or written becomes a plain value the store itself could hold. Reading
 * runs readPresetFile then valuesIn. Writing runs stateBlock then writeReplacing, through a
 * temporary file and a rename. list() rebuilds the entries from disk on each call, and find and
 * removeUser work from such entries.
 */
#include "PresetLibrary.h"

#include "FactoryPresets.h"

#include <engine/AmberBowProcessor.h>
#include <params/ParameterIds.h>
#include <params/StoreOnlyProcessor.h>
#include <params/StateBlock.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm
{

namespace
{
/** The plug-in's parameters without its engine: defaults, ranges and choice names, and the tree the
    plug-in's store saves. */
class ParameterSet final : public StoreOnlyProcessor
{
public:
    // Constructing a set builds the whole parameter layout, which is why list() makes one set for
    // all its files rather than one per file.
    ParameterSet() : store (*this, nullptr, StateBlock::rootType, AmberBowProcessor::layout()) {}

    juce::RangedAudioParameter* find (const juce::String& id) { return store.getParameter (id); }

    template <typename Fn>
    void forEach (Fn&& fn)
    {
        // Only ranged parameters have ids and ranges, so any other kind of parameter is skipped.
        for (auto* p : getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                fn (*ranged);
    }

    // Defaults are held normalised and are converted back to the plain values that PresetValues
    // holds.
    PresetValues defaults()
    {
        PresetValues values;
        forEach ([&] (juce::RangedAudioParameter& p)
                 { values[p.getParameterID()] = p.convertFrom0to1 (p.getDefaultValue()); });
        return values;
    }

    /** A plain value brought within the parameter's range and onto its steps, as the store would hold it. */
    static float legal (juce::RangedAudioParameter& p, float value)
    {
        // NaN or infinity gives the parameter's default instead of going through the range
        // conversion.
        if (!std::isfinite (value))
            return p.convertFrom0to1 (p.getDefaultValue());
        // The round trip clamps and snaps: on a 0 to 10 range with interval 1, 12.3 becomes 10 and
        // 3.4 becomes 3.
        return p.convertFrom0to1 (p.convertTo0to1 (value));
    }

    juce::AudioProcessorValueTreeState store;
};

/** The values of a state block of this plug-in, read against set's parameters. */
std::optional<PresetValues> valuesIn (ParameterSet& set, const void* data, size_t size)
{
    // Oversized input is refused before parsing, which also keeps size within int for the cast
    // below.
    if (size > (size_t) StateBlock::maxBlockBytes)
        return std::nullopt;
    const auto tree =
        StateBlock::read (data, (int) size, [&set] (const juce::String& id) { return set.find (id) != nullptr; });
    if (!tree)
        return std::nullopt;
    // Starting from every default yields a full map even when a block names only some parameters.
    auto values = set.defaults();
    for (const auto& child : *tree)
    {
        const auto id = child.getProperty ("id").toString();
        auto* p = set.find (id);
        // A child with an unknown id or without a value is skipped, and that parameter keeps its
        // default.
        if (p != nullptr && child.hasProperty ("value"))
            values[id] = ParameterSet::legal (*p, (float) child.getProperty ("value"));
    }
    return values;
}

std::optional<PresetValues> valuesOf (const FactoryPreset& preset)
{
    ParameterSet set;
    auto values = set.defaults();
    for (const auto& s : preset.settings)
    {
        auto* p = set.find (s.id);
        jassert (p != nullptr); // a factory preset names only parameters that exist
        if (p == nullptr)
            continue;
        // A choice is stored as its index, which is a choice parameter's plain value: the third
        // name in its list gives 2.0.
        if (s.choice != nullptr)
        {
            auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p);
            const int index = choice != nullptr ? choice->choices.indexOf (s.choice) : -1;
            jassert (index >= 0); // and only choices they have
            // When jassert is compiled out, an unknown choice name leaves the default in place.
            if (index >= 0)
                values[s.id] = (float) index;
        }
        else
        {
            values[s.id] = ParameterSet::legal (*p, s.value);
        }
    }
    return values;
}

/** Reads a user preset's file: a regular file of at most maxBlockBytes, opened without blocking (a FIFO
    never holds the caller) and read to at most one byte more than that. */
std::optional<juce::MemoryBlock> readPresetFile (const juce::File& file)
{
    // O_NONBLOCK keeps the open from waiting for a writer on a FIFO, and O_NOCTTY keeps a terminal
    // device from becoming the controlling terminal.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    std::optional<juce::MemoryBlock> result;
    struct stat info
    {
    };
    // The type and size are checked on the opened descriptor, so the checks apply to the very file
    // that is read.
    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size <= StateBlock::maxBlockBytes)
    {
        // One spare byte catches a file that grew after fstat: reading maxBlockBytes + 1 bytes
        // makes total exceed the limit, and the result stays empty.
        juce::MemoryBlock data ((size_t) StateBlock::maxBlockBytes + 1);
        size_t total = 0;
        bool failed = false;
        while (total < data.getSize())
        {
            // A read interrupted by a signal is retried, and 0 marks end of file. A 300-byte file
            // reads 300 bytes and then 0, and the block is trimmed to 300.
            const auto n = ::read (fd, static_cast<char*> (data.getData()) + total, data.getSize() - total);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                failed = true;
            if (n <= 0)
                break;
            total += (size_t) n;
        }
        if (!failed && total <= (size_t) StateBlock::maxBlockBytes)
        {
            data.setSize (total);
            result = std::move (data);
        }
    }
    ::close (fd);
    return result;
}

bool writeAll (int fd, const void* data, size_t size)
{
    auto* p = static_cast<const char*> (data);
    while (size > 0)
    {
        const auto n = ::write (fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as failure, so the loop cannot spin forever.
        if (n <= 0)
            return false;
        p += n;
        size -= (size_t) n;
    }
    return true;
}

/** Writes data under a hidden temporary name beside target and renames it onto target once it is written
    and synced; on any failure the target keeps what it held and the temporary file is gone. */
bool writeReplacing (const juce::File& target, const juce::MemoryBlock& data, juce::String& error)
{
    // The leading dot hides the temporary file from list(), and keeping it in the target's folder
    // lets the rename replace the target in a single step.
    auto temp =
        (target.getParentDirectory().getFullPathName() + "/." + target.getFileName() + ".partial-XXXXXX").toStdString();
    // mkstemp fills in the XXXXXX part and creates the file with mode 0600, and fchmod then opens
    // it to reading by others.
    const int fd = ::mkstemp (temp.data());
    if (fd < 0)
    {
        error = "cannot write in '" + target.getParentDirectory().getFullPathName()
                + "': " + juce::String (std::strerror (errno));
        return false;
    }
    ::fchmod (fd, 0644);
    bool ok = writeAll (fd, data.getData(), data.getSize()) && ::fsync (fd) == 0;
    // errno is saved before close can overwrite it, so the message names the write or fsync
    // failure.
    const int writeErrno = errno;
    // close runs first in this expression, so the descriptor is always closed whatever ok already
    // holds.
    ok = (::close (fd) == 0) && ok;
    if (ok && ::rename (temp.c_str(), target.getFullPathName().toRawUTF8()) == 0)
    {
        // Syncing the folder makes the rename itself last. A failure here is ignored, because the
        // new file is already in place.
        if (const int dir =
                ::open (target.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            dir >= 0)
        {
            ::fsync (dir);
            ::close (dir);
        }
        return true;
    }
    // If ok is still true at this point, the rename failed and errno is its error; otherwise the
    // saved write error is reported.
    error =
        "cannot write '" + target.getFullPathName() + "': " + juce::String (std::strerror (ok ? errno : writeErrno));
    ::unlink (temp.c_str());
    return false;
}

bool hasControlCharacter (const juce::String& name)
{
    // Code points below 0x20 and DEL count as control characters.
    for (auto p = name.getCharPointer(); !p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return true;
    return false;
}

bool isFactoryName (const juce::String& name)
{
    // The comparison ignores case, unlike find(), which matches names exactly.
    for (const auto& preset : factoryPresets())
        if (name.equalsIgnoreCase (preset.name))
            return true;
    return false;
}
} // namespace

PresetLibrary::PresetLibrary (juce::File userFolder) : folder (std::move (userFolder)) {}

juce::File PresetLibrary::defaultUserFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support")
        .getChildFile ("Quillmere Audio")
        .getChildFile ("Presets");
}

std::vector<PresetEntry> PresetLibrary::list() const
{
    std::vector<PresetEntry> entries;
    for (const auto& preset : factoryPresets())
        entries.push_back ({ preset.name, true, true, {} });

    std::vector<PresetEntry> user;
    if (folder.isDirectory())
    {
        ParameterSet set; // made once for all the files

        // Folders are listed too. A folder whose name ends in the extension fails readPresetFile's
        // regular-file check, so it shows up as unreadable.
        for (const auto& file :
             folder.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false,
                                    juce::String ("*") + fileExtension))
        {
            // "Lead.amberbow" gives "Lead". An empty or dotted name is skipped.
            const auto name = file.getFileName().dropLastCharacters ((int) std::strlen (fileExtension));
            if (name.isEmpty() || name.startsWithChar ('.'))
                continue;
            // readable starts false and turns true only once the file parses as a state block.
            PresetEntry entry { name, false, false, file };
            if (const auto data = readPresetFile (file))
                entry.readable = valuesIn (set, data->getData(), data->getSize()).has_value();
            user.push_back (std::move (entry));
        }
    }
    std::sort (user.begin(), user.end(),
               [] (const PresetEntry& a, const PresetEntry& b)
               {
                   // compareNatural puts "Pad 2" before "Pad 10". When two names compare as equal,
                   // such as "pad" and "Pad", the plain comparison breaks the tie so the order
                   // stays stable.
                   const int c = a.name.compareNatural (b.name);
                   return c != 0 ? c < 0 : a.name < b.name;
               });
    entries.insert (entries.end(), user.begin(), user.end());
    return entries;
}

std::optional<PresetEntry> PresetLibrary::find (const juce::String& name) const
{
    for (const auto& preset : factoryPresets())
        if (name == preset.name)
            return PresetEntry { preset.name, true, true, {} };
    // Each user lookup reads the whole folder again. A user file spelt exactly like a factory
    // preset is never returned, because the factory loop answers first.
    for (auto& entry : list())
        if (!entry.factory && entry.name == name)
            return entry;
    return std::nullopt;
}

std::optional<PresetValues> PresetLibrary::values (const PresetEntry& entry) const
{
    if (entry.factory)
        return factoryValues (entry.name);
    if (entry.file == juce::File())
        return std::nullopt;
    const auto data = readPresetFile (entry.file);
    if (!data)
        return std::nullopt;
    // The file is read again here, so its contents at this moment count, not those seen by list().
    return valuesFromBlock (data->getData(), data->getSize());
}

bool PresetLibrary::saveUser (const juce::String& name, const PresetValues& values, juce::String& error) const
{
    if (!isValidUserName (name, error))
        return false;
    if (folder.exists() && !folder.isDirectory())
    {
        error = "'" + folder.getFullPathName() + "' is not a folder";
        return false;
    }
    if (const auto made = folder.createDirectory(); made.failed())
    {
        error = "cannot make the preset folder '" + folder.getFullPathName() + "': " + made.getErrorMessage();
        return false;
    }
    // An existing preset with this name is replaced.
    return writeReplacing (folder.getChildFile (name + fileExtension), stateBlock (values), error);
}

bool PresetLibrary::removeUser (const PresetEntry& entry) const
{
    // Only a user entry whose file sits directly in this library's folder can be deleted.
    if (entry.factory || entry.file == juce::File() || entry.file.getParentDirectory() != folder)
        return false;
    // unlink refuses folders, so a folder that list() showed is never removed.
    return ::unlink (entry.file.getFullPathName().toRawUTF8()) == 0; // never a folder
}

bool PresetLibrary::isValidUserName (const juce::String& name, juce::String& error)
{
    // The checks run in order and the first failure sets error: " .x" is rejected for its space,
    // not its dot.
    if (name.trim().isEmpty())
        error = "a preset needs a name";
    else if (name != name.trim())
        error = "a preset's name cannot begin or end with a space";
    else if (name.startsWithChar ('.'))
        error = "a preset's name cannot begin with a dot";
    else if (name.containsAnyOf ("/\\"))
        error = "a preset's name cannot hold / or \\";
    else if (hasControlCharacter (name))
        error = "a preset's name cannot hold control characters";
    else if (name.length() > maxNameLength || (int) name.getNumBytesAsUTF8() > maxNameBytes)
        error = "a preset's name can be at most " + juce::String (maxNameLength) + " characters long";
    else if (isFactoryName (name))
        error = "'" + name + "' is the name of a factory preset";
    else
        return true;
    return false;
}

PresetValues PresetLibrary::defaultValues()
{
    return ParameterSet().defaults();
}

std::optional<PresetValues> PresetLibrary::factoryValues (const juce::String& name)
{
    for (const auto& preset : factoryPresets())
        if (name == preset.name)
            return valuesOf (preset);
    return std::nullopt;
}

juce::MemoryBlock PresetLibrary::stateBlock (const PresetValues& values)
{
    ParameterSet set;
    set.forEach (
        [&] (juce::RangedAudioParameter& p)
        {
            // Parameters missing from values keep their defaults, and ids in values that name no
            // parameter are ignored.
            if (const auto it = values.find (p.getParameterID()); it != values.end())
                p.setValueNotifyingHost (p.convertTo0to1 (ParameterSet::legal (p, it->second)));
        });
    juce::MemoryBlock block;
    // The tree copied here is the one the store saves, now holding the values set above.
    StateBlock::write (set.store.copyState(), block);
    return block;
}

std::optional<PresetValues> PresetLibrary::valuesFromBlock (const void* data, size_t size)
{
    ParameterSet set;
    return valuesIn (set, data, size);
}

void PresetLibrary::apply (const PresetValues& values, juce::AudioProcessor& processor)
{
    for (auto* param : processor.getParameters())
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (param);
        // Non-ranged parameters and the host bypass are skipped.
        if (p == nullptr || p->getParameterID() == ParamId::bypass)
            continue;
        const auto it = values.find (p->getParameterID());
        if (it == values.end())
            continue;
        // Values are made legal against the target processor's own parameter ranges.
        const float normalised = p->convertTo0to1 (ParameterSet::legal (*p, it->second));
        // An unchanged parameter sends no gesture to the host.
        if (normalised == p->getValue())
            continue;
        p->beginChangeGesture();
        p->setValueNotifyingHost (normalised);
        p->endChangeGesture();
    }
}

} // namespace qm
