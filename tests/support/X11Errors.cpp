/*
 * Installs a process-wide Xlib error handler that ignores every error.
 */
#include "X11Errors.h"

#include <X11/Xlib.h>

namespace qm::test
{

void ignoreX11Errors()
{
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
}

} // namespace qm::test
