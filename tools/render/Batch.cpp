#include "Batch.h"

#include "FileNames.h"
#include "OutputPaths.h"
#include "RenderFile.h"

#include <engine/AmberBowProcessor.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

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
        if (!shown || percent == lastPercent)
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

namespace
{
/** One file of the batch: rendered on a thread of its own, its processor made and destroyed on the calling
    (message) thread, since a processor destroyed elsewhere waits for that thread. */
struct Job
{
    juce::File input;
    juce::String label, error, summary;
    int result = 1;
    std::unique_ptr<AmberBowProcessor> processor;
    std::thread thread;
    std::atomic<double> fraction { 0.0 };
    bool started = false, finished = false, reaped = false; // finished under the batch's mutex
};

void runJob (const RenderOptions& options, Job& job, std::mutex& mutex, std::condition_variable& wake)
{
    int result = 1;
    try
    {
        result = renderOne (
            options, job.input, *job.processor, [&job] (double f) { job.fraction.store (f); }, job.error, job.summary);
    }
    catch (const std::bad_alloc&)
    {
        job.error = "not enough memory for this file";
    }
    const std::lock_guard<std::mutex> lock (mutex);
    job.result = result;
    job.finished = true;
    wake.notify_all();
}
} // namespace

namespace
{
// the bar is for a person watching a wait: on a terminal, for several files or one long one
bool wantsProgressBar (const RenderOptions& options, size_t files)
{
    juce::int64 expectedSamples = 0;
    for (const auto& in : options.inputs)
    {
        struct stat info
        {
        };
        if (::stat (bytesOf (in).c_str(), &info) == 0)
            expectedSamples += (juce::int64) info.st_size / 4;
    }
    return !options.quiet && ::isatty (2) != 0 && (files > 1 || expectedSamples > 48000 * 20);
}

/** The files of one command line, rendered one after another or side by side, their results printed in the
    order given. */
class Batch
{
public:
    Batch (const RenderOptions& o, const std::vector<juce::File>& inputs, std::ostream& outStream,
           std::ostream& errStream)
        : options (o), out (outStream), err (errStream), bar (errStream, wantsProgressBar (o, inputs.size()))
    {
        for (const auto& in : inputs)
        {
            auto job = std::make_unique<Job>();
            job->input = in;
            job->label = in == juce::File() ? juce::String ("built-in phrase") : displayName (in);
            jobs.push_back (std::move (job));
        }
    }

    /** 0 when all succeeded, else the status of the first file that failed. */
    int run()
    {
        const size_t atOnce = (size_t) juce::jlimit (1, (int) jobs.size(), options.jobs);
        if (atOnce == 1)
            renderInTurn();
        else
            renderSideBySide (atOnce);

        if (jobs.size() > 1)
            out << (jobs.size() - (size_t) failed) << " of " << jobs.size() << " files rendered"
                << (failed > 0 ? ", " + juce::String (failed) + " failed" : juce::String()) << ".\n";
        return status;
    }

private:
    void report (Job& job)
    {
        bar.breakLine();
        if (job.result != 0)
        {
            ++failed;
            status = status != 0 ? status : job.result;
            err << "amberbow-render: " << (jobs.size() > 1 ? job.label + ": " : juce::String()) << job.error << "\n";
        }
        else
        {
            out << job.summary << "\n";
        }
    }

    // one after another on this thread
    void renderInTurn()
    {
        for (size_t i = 0; i < jobs.size(); ++i)
        {
            auto& job = *jobs[i];
            auto progress = [&] (double f) { bar.show (((double) i + f) / (double) jobs.size(), job.label); };
            try
            {
                job.result = renderOne (options, job.input, progress, job.error, job.summary);
            }
            catch (const std::bad_alloc&)
            {
                job.error = "not enough memory for this file";
            }
            report (job);
        }
    }

    void renderSideBySide (size_t atOnce)
    {
        size_t next = 0, printed = 0, running = 0;
        while (printed < jobs.size())
        {
            while (running < atOnce && next < jobs.size())
                if (start (*jobs[next++]))
                    ++running;
            waitForAFinish();
            running -= reapFinished();
            // summaries and errors in the order the files were given
            while (printed < jobs.size() && jobs[printed]->reaped)
                report (*jobs[printed++]);
            if (printed < jobs.size())
                showProgress();
        }
    }

    /** Makes the job's processor here and starts its thread; false (the job failed) when memory ran out. */
    bool start (Job& job)
    {
        try
        {
            job.processor = std::make_unique<AmberBowProcessor>();
            job.thread = std::thread (runJob, std::cref (options), std::ref (job), std::ref (mutex), std::ref (wake));
            job.started = true;
            return true;
        }
        catch (const std::exception&)
        {
            job.processor.reset();
            job.error = "not enough memory for this file";
            job.reaped = true;
            return false;
        }
    }

    // a tenth of a second at most, so that the bar moves
    void waitForAFinish()
    {
        std::unique_lock<std::mutex> lock (mutex);
        wake.wait_for (lock, std::chrono::milliseconds (100),
                       [&]
                       {
                           for (const auto& job : jobs)
                               if (job->finished && !job->reaped)
                                   return true;
                           return false;
                       });
    }

    /** Joins the threads that finished and destroys their processors; returns how many. */
    size_t reapFinished()
    {
        size_t reaped = 0;
        for (auto& job : jobs)
        {
            bool finished = false;
            {
                const std::lock_guard<std::mutex> lock (mutex);
                finished = job->finished;
            }
            if (job->started && finished && !job->reaped)
            {
                job->thread.join();
                job->processor.reset();
                job->reaped = true;
                ++reaped;
            }
        }
        return reaped;
    }

    void showProgress()
    {
        double done = 0.0;
        juce::StringArray active;
        for (const auto& job : jobs)
        {
            done += job->reaped ? 1.0 : (job->started ? job->fraction.load() : 0.0);
            if (job->started && !job->reaped)
                active.add (job->label);
        }
        bar.show (done / (double) jobs.size(), active.joinIntoString (", "));
    }

    const RenderOptions& options;
    std::ostream& out;
    std::ostream& err;
    ProgressBar bar;
    std::vector<std::unique_ptr<Job>> jobs;
    int status = 0, failed = 0;
    std::mutex mutex;
    std::condition_variable wake;
};
} // namespace

int runBatch (const RenderOptions& given, std::ostream& out, std::ostream& err)
{
    std::vector<juce::File> inputs = given.inputs;
    if (inputs.empty())
        inputs.push_back ({});

    juce::String error;
    // the preset is read once, before anything is written
    auto options = given;
    if (!options.resolvePreset (PresetLibrary(), error))
    {
        err << "amberbow-render: " << error << "\n";
        return 2;
    }
    if (inputs.size() > 1 && !checkBatch (options, error))
    {
        err << "amberbow-render: " << error << "\n";
        return 2;
    }
    return Batch (options, inputs, out, err).run();
}

} // namespace qm
