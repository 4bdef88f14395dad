#pragma once
// Standard error as an ordinary output. A write to a closed pipe there must not end a
// command half way (a library that checks its writes throws, and a thread that throws
// aborts the process); the failure is remembered instead, and the command ends with
// status 1 when it is done.

namespace trellisan {

// Call first thing in main: gives descriptors 0 to 2 a place when our caller closed them
// (so that no file we open lands there and receives our messages; writes to them still
// fail) and puts stderr behind a stream that never reports a failed write to its writer.
void guard_standard_streams();

// Whether a write to standard error has failed since the guard was put in place.
bool stderr_write_failed();

}  // namespace trellisan
