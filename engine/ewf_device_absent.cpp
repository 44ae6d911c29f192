// Builds without libewf: an Expert Witness image is recognised, and the
// open says what this build lacks rather than carving the container's
// compressed bytes.
#include "engine/ewf_device.h"

namespace salvik {

bool ewf_supported() { return false; }

OpenResult open_ewf_device(const std::string&) {
  return {nullptr, "Expert Witness images need libewf, which this build lacks"};
}

}  // namespace salvik
