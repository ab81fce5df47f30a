#include "Batch.h"

#include "FileNames.h"
#include "OutputPaths.h"
#include "RenderFile.h"

#include <sys/stat.h>
#include <unistd.h>

namespace qm
{

namespace
{
class ProgressBar
{
public:
    ProgressBar (std::ostream& s, bool visible) : stream (s), shown (visible) {}

    void show (double fraction, const juce::String& label)
    {
        const int percent = juce::jlimit (0, 100, (int) (fraction * 100.0));
        if (! shown || percent == lastPercent)
            return;
        lastPercent = percent;
        const int filled = percent / 4;
        stream << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (25 - filled), '.') << "] "
               << percent << "% " << label.substring (0, 40) << "\033[K" << std::flush;
        onLine = true;
    }

    /** Ends the bar's line so that a message can be printed. */
    void breakLine()
    {
        if (onLine)
            stream << "\r\033[K" << std::flush;
        onLine = false;
        lastPercent = -1;
    }

private:
    std::ostream& stream;
    bool shown;
    bool onLine = false;
    int lastPercent = -1;
};

// Outputs of different inputs must not land on one file, on another input or on the state file read.
bool checkBatch (const RenderOptions& options, juce::String& error)
{
    std::vector<PlannedOutput> outputs;
    if (options.stateOut != juce::File())
        outputs.push_back ({ options.stateOut, "the state file" });
    for (const auto& in : options.inputs)
    {
        const auto name = displayName (in);
        outputs.push_back ({ options.outputFor (in), "the output of '" + name + "'" });
        if (options.report != juce::File())
            outputs.push_back ({ options.extraFor (options.report, in), "the report of '" + name + "'" });
        if (options.plot != juce::File())
            outputs.push_back ({ options.extraFor (options.plot, in), "the plot of '" + name + "'" });
    }
    return checkOutputs (filesRead (options.inputs, options.stateIn), outputs, error);
}
} // namespace

int runBatch (const RenderOptions& options, std::ostream& out, std::ostream& err)
{
    std::vector<juce::File> jobs = options.inputs;
    if (jobs.empty())
        jobs.push_back ({});

    juce::String error;
    if (jobs.size() > 1 && ! checkBatch (options, error))
    {
        err << "amberbow-render: " << error << "\n";
        return 2;
    }

    // the bar is for a person watching a wait: on a terminal, for several files or one long one
    juce::int64 expectedSamples = 0;
    for (const auto& in : options.inputs)
    {
        struct stat info {};
        if (::stat (bytesOf (in).c_str(), &info) == 0)
            expectedSamples += (juce::int64) info.st_size / 4;
    }
    ProgressBar bar (err, ! options.quiet && ::isatty (2) != 0 && (jobs.size() > 1 || expectedSamples > 48000 * 20));

    int status = 0, failed = 0;
    for (size_t i = 0; i < jobs.size(); ++i)
    {
        const auto label = jobs[i] == juce::File() ? juce::String ("built-in phrase") : displayName (jobs[i]);
        auto progress = [&] (double f) { bar.show (((double) i + f) / (double) jobs.size(), label); };
        juce::String summary;
        int result = 1;
        error.clear();
        try
        {
            result = renderOne (options, jobs[i], progress, error, summary);
        }
        catch (const std::bad_alloc&)
        {
            error = "not enough memory for this file";
        }
        bar.breakLine();
        if (result != 0)
        {
            ++failed;
            status = status != 0 ? status : result;
            err << "amberbow-render: " << (jobs.size() > 1 ? label + ": " : juce::String()) << error << "\n";
        }
        else
        {
            out << summary << "\n";
        }
    }
    if (jobs.size() > 1)
        out << (jobs.size() - (size_t) failed) << " of " << jobs.size() << " files rendered"
            << (failed > 0 ? ", " + juce::String (failed) + " failed" : juce::String()) << ".\n";
    return status;
}

} // namespace qm
