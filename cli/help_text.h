// The parts of --help that differ by system: what a source can be and what
// stops a run.
#pragma once

namespace salvik {

/// The program's description, before the options.
extern const char* const HELP_DESCRIPTION;
/// The help of the SOURCE argument.
extern const char* const HELP_SOURCE;
/// The text after the options: the exit statuses.
extern const char* const HELP_FOOTER;

}  // namespace salvik
