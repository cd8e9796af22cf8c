#pragma once
/// A process-wide request to stop long work early, for a front end that is being interrupted
/// (Ctrl+C in the command line). Long work checks it only where stopping leaves everything as
/// it was; once asked, every later check in the process answers true.

namespace hub::stop {

/// Async-signal-safe.
void request();
bool requested();

}  // namespace hub::stop
