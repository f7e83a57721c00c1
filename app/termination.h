// SIGTERM, SIGINT and SIGHUP end the event loop instead of the process, so that the program
// closes the way it does on Quit (the single-instance socket removed, queued log lines written).
#pragma once

namespace kelvane {

// Call once, with the application object made, on the main thread.
void quitOnTerminationSignals();

}  // namespace kelvane
