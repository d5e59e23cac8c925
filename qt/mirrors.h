// The Qt mirrors of every control family, in one registry call. Without it
// nothing is mirrored and everything runs headless.
#pragma once
#include "platform/mirror.h"

namespace qtbackend {

// Registers a mirror for every control family this library shows, the
// most specific classes last so that they take their classes over.
void RegisterMirrors(vcl::TMirrorRegistry& registry);

}  // namespace qtbackend
