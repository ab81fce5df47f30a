/*
 * Checks the files a run plans to write before anything is written: an output is refused when it
 * is a folder, when it names a file the run reads, or when it names an earlier output. Two files
 * count as the same when their juce::File values are equal, when their resolved paths match, or
 * when stat reports the same device and inode, so links, ".." and hard links are all caught.
 * filesRead builds the list of read files together with the role text the messages quote.
 */
#include "OutputPaths.h"

#include "FileNames.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace qm
{

namespace
{
// Empty when realpath fails, as it does for a file that does not exist yet; callers take empty to
// mean "not resolved".
juce::String realPath (const juce::File& file)
{
    char resolved[PATH_MAX];
    if (::realpath (bytesOf (file).c_str(), resolved) == nullptr)
        return {};
    return nameFromBytes (resolved);
}

// The path the kernel would reach: links and ".." resolved through the folder when the file itself
// does not exist yet.
juce::String canonicalPath (const juce::File& file)
{
    if (auto whole = realPath (file); whole.isNotEmpty())
        return whole;
    // For a file not yet created, resolving its folder still catches a link or ".." in the folder
    // part; the file name is appended unresolved.
    if (auto folder = realPath (file.getParentDirectory()); folder.isNotEmpty())
        return folder + "/" + file.getFileName();
    // Neither resolves: the path as given, so the comparison still works on the plain names.
    return file.getFullPathName();
}

bool sameInode (const juce::File& a, const juce::File& b)
{
    struct stat sa
    {
    }, sb {};
    // Both files must exist for stat to succeed, so a missing output never matches here; the path
    // comparisons cover that case.
    return ::stat (bytesOf (a).c_str(), &sa) == 0 && ::stat (bytesOf (b).c_str(), &sb) == 0 && sa.st_dev == sb.st_dev
           && sa.st_ino == sb.st_ino;
}
} // namespace

bool sameFile (const juce::File& a, const juce::File& b)
{
    // Cheapest test first; the inode test catches hard links, which have different resolved paths.
    return a == b || canonicalPath (a) == canonicalPath (b) || sameInode (a, b);
}

bool checkOutputs (const std::vector<PlannedOutput>& reads, const std::vector<PlannedOutput>& outputs,
                   juce::String& error)
{
    for (size_t i = 0; i < outputs.size(); ++i)
    {
        const auto& out = outputs[i];
        if (isFolder (out.file))
        {
            error = out.role + " '" + displayPath (out.file) + "' is a folder; give a file name";
            return false;
        }
        // An empty File among the reads stands for no file and is skipped.
        for (const auto& in : reads)
            if (in.file != juce::File() && sameFile (in.file, out.file))
            {
                error = out.role + " must not be " + in.role + " ('" + displayPath (out.file) + "')";
                return false;
            }
        // Only earlier outputs, so each pair is checked once and the message names the earlier one
        // as the other.
        for (size_t j = 0; j < i; ++j)
            if (sameFile (outputs[j].file, out.file))
            {
                error = out.role + " must not be the same file as " + outputs[j].role + " ('" + displayPath (out.file)
                        + "')";
                return false;
            }
    }
    return true;
}

std::vector<PlannedOutput> filesRead (const std::vector<juce::File>& inputs, const juce::File& stateIn)
{
    std::vector<PlannedOutput> reads;
    for (const auto& in : inputs)
        reads.push_back (
            { in, inputs.size() == 1 ? juce::String ("the input") : "the input '" + displayName (in) + "'" });
    if (stateIn != juce::File())
        reads.push_back ({ stateIn, "the state file read (--state)" });
    return reads;
}

} // namespace qm
