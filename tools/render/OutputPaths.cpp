#include "OutputPaths.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace qm
{

namespace
{
juce::String realPath (const juce::String& path)
{
    char resolved[PATH_MAX];
    if (::realpath (path.toRawUTF8(), resolved) == nullptr)
        return {};
    return juce::String::fromUTF8 (resolved);
}

// The path the kernel would reach: links and ".." resolved through the folder when the file itself
// does not exist yet.
juce::String canonicalPath (const juce::File& file)
{
    if (auto whole = realPath (file.getFullPathName()); whole.isNotEmpty())
        return whole;
    if (auto folder = realPath (file.getParentDirectory().getFullPathName()); folder.isNotEmpty())
        return folder + "/" + file.getFileName();
    return file.getFullPathName();
}

bool sameInode (const juce::File& a, const juce::File& b)
{
    struct stat sa {}, sb {};
    return ::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0
           && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
} // namespace

bool sameFile (const juce::File& a, const juce::File& b)
{
    return a == b || canonicalPath (a) == canonicalPath (b) || sameInode (a, b);
}

bool checkOutputs (const std::vector<juce::File>& inputs, const std::vector<PlannedOutput>& outputs,
                   juce::String& error)
{
    for (size_t i = 0; i < outputs.size(); ++i)
    {
        const auto& out = outputs[i];
        if (out.file.isDirectory())
        {
            error = out.role + " '" + out.file.getFullPathName() + "' is a folder; give a file name";
            return false;
        }
        for (const auto& in : inputs)
            if (in != juce::File() && sameFile (in, out.file))
            {
                error = out.role + " must not be the input ('" + out.file.getFullPathName() + "')";
                return false;
            }
        for (size_t j = 0; j < i; ++j)
            if (sameFile (outputs[j].file, out.file))
            {
                error = out.role + " must not be the same file as " + outputs[j].role + " ('"
                        + out.file.getFullPathName() + "')";
                return false;
            }
    }
    return true;
}

} // namespace qm
