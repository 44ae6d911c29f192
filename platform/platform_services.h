// What start-up and the window need of the system: the administrator check,
// the elevated relaunch, display scaling and the removable drives.
//
// Windows lists its removable drive letters and relaunches itself elevated
// when it lacks the rights to read a volume. Linux lists the removable and
// USB disks of sysfs and never relaunches: the user runs the program with
// the rights a device needs (root, or its group), and the window says so
// when a device cannot be read.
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

/// The drives to offer: on Windows "{letter}:  (removable)" for each
/// removable drive in letter order; on Linux the removable, USB and SD-card
/// disks of /sys/block (see sysfs_drive_entries); elsewhere none.
std::vector<DriveEntry> list_drives();

/// The log line of a drive list that came back empty: what to do next on
/// this system.
std::string no_drive_message();

/// Empty when this user may read `source`, or when it cannot be told;
/// otherwise why not and how to get the rights, for a warning box. The
/// engine's own error line says the same when a run meets it.
std::string source_access_help(const std::string& source);

}  // namespace salvik
