#pragma once

#include "RenderOptions.h"

#include <ostream>

namespace qm
{

/** Renders every input of the command line (or the built-in phrase when there is none), up to
    options.jobs of them at once on threads of their own, with one progress bar over all of them: each
    file's summary goes to out and each failure to err as one line naming the file, in the order the files
    were given, and a failure does not stop the others. Returns 0 when all succeeded, else the status of the
    first file (in that order) that failed. Call it from the message thread: the processors are made and
    destroyed there. */
int runBatch (const RenderOptions& options, std::ostream& out, std::ostream& err);

} // namespace qm
