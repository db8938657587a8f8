// Turns the description table into the nodes of one resource, written by the GenApi description
// writer (genapi/DescriptionWriter.h).
#pragma once

#include <string>

#include "DescriptionTable.h"

namespace Kovon::Descriptions {

// The complete XML text of resource r. Throws std::runtime_error when the table is inconsistent
// for r: a category entry that names no feature of the table, or a description the writer
// refuses (a node name used twice, a reference to a node the description lacks, a feature that no
// category lists or that two categories list, an enumeration without entries).
std::string WriteDescription(const Resource& r);

// "AcquisitionFrameRate" -> "Acquisition Frame Rate", "DeviceID" -> "Device ID".
std::string DisplayNameOf(const std::string& name);

}  // namespace Kovon::Descriptions
