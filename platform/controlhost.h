// What a control needs of the application that runs it, kept below the
// controls so that they do not depend on the application (which keeps forms
// and so sits above them).
#pragma once
#include <functional>

#include "platform/mirror.h"

namespace vcl {

class IControlHost {
 public:
  // The mirrors a toolkit registered; empty without one.
  virtual TMirrorRegistry& Mirrors() = 0;
  // Work to run on the next pass of the message loop.
  virtual void Post(std::function<void()> work) = 0;

 protected:
  ~IControlHost() = default;
};

// The current application, as its controls see it.
IControlHost& CurrentControlHost();

}  // namespace vcl
