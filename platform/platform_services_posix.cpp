// Outside Windows a raw device needs no elevation here: the user opens what
// the system lets them open, and the drive list is left empty because a
// device or image path is given directly.
#include <cstdlib>

#include "platform/platform_services.h"

namespace salvik {

bool is_admin() { return true; }

// Never reached, since is_admin answers yes; kept to the same contract.
void relaunch_as_admin() { std::_Exit(0); }

void request_dpi_awareness() {}

std::vector<std::string> list_drives() { return {}; }

}  // namespace salvik
