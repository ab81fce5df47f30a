#pragma once

namespace qm::test
{

/** A plug-in's window relies on its host for an X error handler (the framework installs one only in an
    application of its own); without one, Xlib ends the process on the first harmless error, such as asking
    a window manager's property on a test server that runs none. Installs a handler that ignores errors, as
    hosts do. Call before putting a window on the screen. */
void ignoreX11Errors();

} // namespace qm::test
