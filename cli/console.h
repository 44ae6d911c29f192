// What the carver needs from the console it runs in: Ctrl-C, and whether
// standard error is a terminal.
#pragma once

namespace salvik {

/// Routes Ctrl-C to the carver. The first one is only recorded (the scan is
/// asked to stop through interrupt_requested) and, when `announce` is set,
/// acknowledged on standard error; the second ends the process at once with
/// status 130.
void install_interrupt_handler(bool announce);

/// True once Ctrl-C has been pressed.
bool interrupt_requested();

/// True when standard error is a terminal that takes a line rewritten in
/// place.
bool stderr_is_terminal();

}  // namespace salvik
