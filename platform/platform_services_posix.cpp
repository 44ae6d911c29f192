// POSIX: a raw device needs no elevation here. The user opens what the
// system lets them open, and is told how to get a device's rights when it
// cannot; the window does not restart itself as root, since a program
// started through pkexec or sudo is given no display on most desktops.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform_services.h"
#include "platform/sysfs_drives.h"

namespace salvik {

bool is_admin() { return true; }

// Never reached, since is_admin answers yes; kept to the same contract.
void relaunch_as_admin() { std::_Exit(0); }

void request_dpi_awareness() {}

// Systems without sysfs have no /sys/block: their list stays empty.
std::vector<DriveEntry> list_drives() {
  return sysfs_drive_entries("/sys/block");
}

std::string no_drive_message() {
  return "No USB drive or memory card detected. Plug it in, then click "
         "Refresh, or choose a disk image with \"Image file...\".";
}

std::string source_access_help(const std::string& source) {
  struct stat st;
  if (::stat(source.c_str(), &st) != 0) return {};
  if (::access(source.c_str(), R_OK) == 0 ||
      (errno != EACCES && errno != EPERM))
    return {};
  std::string text =
      "You may not read " + source + " (" + std::strerror(errno) + ").";
  if (!S_ISBLK(st.st_mode) && !S_ISCHR(st.st_mode)) return text;
  const struct group* group = ::getgrgid(st.st_gid);
  const std::string name = group ? group->gr_name : std::to_string(st.st_gid);
  return text + "\n\nStart Salvik as root (sudo salvik), or join the group '" +
         name + "' that owns the device (sudo usermod -aG " + name +
         " $USER), log out and in again, and start it once more. Salvik does "
         "not restart itself as root: a window started through pkexec "
         "or sudo is given no display on most desktops.";
}

}  // namespace salvik
