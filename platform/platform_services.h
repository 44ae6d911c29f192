// What start-up and the window need of the system: the administrator check,
// the elevated relaunch, display scaling and the removable drives.
//
// Only Windows has real answers. Elsewhere no drive is listed and the
// administrator check answers yes, so that start-up never relaunches and the
// window can be built and run on any system.
#pragma once

#include <string>
#include <vector>

#include "platform/drive_entries.h"

namespace salvik {

/// True when the process runs with administrator rights. Windows asks
/// IsUserAnAdmin and answers no when it cannot be called; elsewhere yes.
bool is_admin();

/// Starts the program's own executable again through the shell's "runas"
/// with the process's argument vector (see relaunch_parameters), then ends
/// this process with exit status 0, whatever the shell answered. Used on
/// Windows only, where is_admin can answer no.
[[noreturn]] void relaunch_as_admin();

/// Asks for per-monitor display scaling (shcore, loaded at run time), or,
/// when that call cannot be made at all, for system-wide scaling. Never
/// fails; does nothing outside Windows.
void request_dpi_awareness();

/// Entries "{letter}:  (removable)" of the removable drives, in letter
/// order; empty when there is none, and always empty outside Windows.
std::vector<std::string> list_drives();

}  // namespace salvik
