// Windows: a source is an image or a drive; Ctrl-C and Ctrl-Break stop, and
// there is no SIGTERM to speak of.
#include "cli/help_text.h"

namespace salvik {

const char* const HELP_DESCRIPTION =
    "Recovers files from a disk image or a drive by carving: reads SOURCE "
    "from its first byte to its last, searches the raw bytes for the "
    "signatures of the selected file kinds, and writes every piece found "
    "into OUTDIR\\<valid|corrupted|unverifiable>\\<ext>\\. SOURCE is only "
    "ever read; a drive is read through its raw volume, which needs a "
    "command prompt run as administrator.";

const char* const HELP_SOURCE =
    "Disk image, or a drive to read whole: E: or \\\\.\\E:";

const char* const HELP_FOOTER =
    "Exit status: 0 done, 1 the source could not be opened or a write "
    "failed, 2 usage error, 3 done but standard output failed (the log is "
    "incomplete; the files are whole), 130 stopped by Ctrl-C or "
    "Ctrl-Break.\n";

}  // namespace salvik
