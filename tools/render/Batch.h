#pragma once

#include "RenderOptions.h"

#include <ostream>

namespace qm
{

/** Renders every input of the command line in turn (or the built-in phrase when there is none) with one
    progress bar over all of them: each file's summary goes to out, each failure to err as one line naming
    the file, and a failure does not stop the others. Returns 0 when all succeeded, else the first
    failure's status. */
int runBatch (const RenderOptions& options, std::ostream& out, std::ostream& err);

} // namespace qm
