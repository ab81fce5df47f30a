#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstdio>

namespace qm::fuzz
{

/** Replays the files (or the files matching pattern in the folders) named on the command line once each
    through a fuzz target's entry point, in name order. Fails when a file cannot be read or nothing ran. */
inline int replayCorpus (int argc, char* argv[], const char* pattern, int (*testOneInput) (const std::uint8_t*, size_t))
{
    int runs = 0;
    for (int i = 1; i < argc; ++i)
    {
        const juce::File path (juce::File::getCurrentWorkingDirectory().getChildFile (argv[i]));
        juce::Array<juce::File> files;
        if (path.isDirectory())
            files = path.findChildFiles (juce::File::findFiles, false, pattern);
        else
            files.add (path);
        files.sort();
        for (const auto& file : files)
        {
            juce::MemoryBlock block;
            if (!file.loadFileAsData (block))
            {
                std::fprintf (stderr, "cannot read %s\n", file.getFullPathName().toRawUTF8());
                return 1;
            }
            testOneInput (static_cast<const std::uint8_t*> (block.getData()), block.getSize());
            ++runs;
        }
    }
    std::printf ("%d inputs replayed\n", runs);
    return runs > 0 ? 0 : 1;
}

} // namespace qm::fuzz
