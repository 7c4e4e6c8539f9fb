#pragma once

// A device made from a name that Python passed, for the device constructor
// and Tensor.to.

#include <string>

#include "device.h"

namespace tavro::python {

// Device(name), with an unknown name raised as ValueError whose message holds
// the whole name, NUL characters and all.
Device device_from_name(const std::string& name);

}  // namespace tavro::python
