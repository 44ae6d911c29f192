// POSIX: a source is an image or a device node; Ctrl-C and SIGTERM stop.
#include "cli/help_text.h"

namespace salvik {

const char* const HELP_DESCRIPTION =
    "Recovers files from a disk image or a device node by carving: reads "
    "SOURCE from its first byte to its last, searches the raw bytes for the "
    "signatures of the selected file kinds, and writes every piece found "
    "into OUTDIR/<valid|corrupted|unverifiable>/<ext>/. SOURCE is only ever "
    "read.";

const char* const HELP_SOURCE = "Disk image or device node to read";

const char* const HELP_FOOTER =
    "Exit status: 0 done, 1 the source could not be opened or a write "
    "failed, 2 usage error, 3 done but standard output failed (the log is "
    "incomplete; the files are whole), 130 stopped by Ctrl-C, 143 stopped "
    "by SIGTERM.\n";

}  // namespace salvik
