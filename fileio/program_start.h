// What every program of the project does first in main, before it opens
// anything: the standard descriptors made safe to rely on, and a file-size
// limit turned into an error instead of a signal.
#pragma once

namespace quorvel::fileio {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed (standard
// input for reading, the other two for writing), so that the first file the
// program opens cannot take one of them: with standard output closed, a
// dump's file would otherwise be descriptor 1, and the log would be written
// into it. The descriptors that are open stay as they are. Call it first in
// main, before anything is opened. False when /dev/null could not be opened
// on one; the program should then end before it opens anything. Windows
// gives a program started without them no such descriptors to take, and the
// call does nothing there.
bool OpenClosedStandardStreams();

// Makes a write past the file-size limit (ulimit -f) fail with EFBIG, to be
// reported and cleaned up as a full disk is, instead of ending the program
// with SIGXFSZ. Called once at the start of every program; nothing on
// Windows, which has no such signal.
void IgnoreFileSizeSignal();

// OpenClosedStandardStreams, then IgnoreFileSizeSignal.
// False when the program should end at once (as OpenClosedStandardStreams).
bool StartProgram();

}  // namespace quorvel::fileio
