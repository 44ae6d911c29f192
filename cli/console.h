// What the carver needs from the console it runs in: Ctrl-C and requests to
// end, a closed standard output, and whether its streams are terminals.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace salvik {

/// The program's arguments as UTF-8, the encoding of every path the carver
/// hands over: on Windows read again from the wide command line, whose
/// names the system's code page may not hold; elsewhere `argv` as given.
std::vector<std::string> command_line_utf8(int argc, char** argv);

/// The carver writes UTF-8 and '\n': a console is told to show UTF-8, and a
/// pipe or a file gets those bytes unchanged, with no line ends rewritten.
void write_utf8_output();

/// The streams the carver writes its standard output and error through.
/// On Windows a console is written a line at a time as UTF-16 (its own
/// text, which no code page garbles), and a pipe or a file a line's bytes
/// in one write; elsewhere std::cout and std::cerr.
std::ostream& standard_output();
std::ostream& standard_error();

/// Routes Ctrl-C (and, where the system has it, SIGTERM) to the carver. The
/// first one is only recorded (the scan is asked to stop through
/// interrupt_requested) and, when `announce` is set, acknowledged on
/// standard error; the second ends the process at once with the status of
/// stop_exit_status.
void install_interrupt_handler(bool announce);

/// True once Ctrl-C has been pressed, or the process asked to end.
bool interrupt_requested();

/// The exit status of a run that a stop request ended: 128 plus the
/// signal's number, as shells give (130 for Ctrl-C, 143 for SIGTERM).
int stop_exit_status();

/// A standard output that is closed or full makes its writes fail instead
/// of ending the process: the recovered files matter more than the log.
void keep_running_when_output_closes();

/// The path by which the source "-", standard input, is opened; null
/// where standard input cannot be read as a source.
const char* standard_input_path();

/// True when standard error is a terminal that takes a line rewritten in
/// place.
bool stderr_is_terminal();

/// True when that terminal takes escape codes ("\x1b[K"): a Windows console
/// is asked to, which one older than Windows 10 refuses.
bool stderr_takes_escapes();

/// True when standard output and standard error both go to terminals,
/// where a line written to both would be seen twice.
bool outputs_share_a_terminal();

}  // namespace salvik
