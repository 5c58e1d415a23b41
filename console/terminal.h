// The terminal services every screen uses: clearing the screen and waiting for a key.
#pragma once

namespace filterbench {

// Clears the terminal and puts the cursor top left. Writes nothing when standard
// output is not a terminal, so piped output stays plain text.
void clearScreen();

// Waits for one key press on the controlling terminal, not on standard input, and
// discards it. Echo, line editing and signal keys are off during the wait and the
// terminal's settings are restored afterwards, also if a signal ends the program
// meanwhile. Returns at once when the process has no controlling terminal.
void waitKey();

}  // namespace filterbench
