#pragma once
// Stands in for the I/O registry's platform expert device and its
// "IOPlatformSerialNumber" property on macOS.
//
// Provides: the machine's serial number, taken as the first non-empty of the
// DMI product serial (/sys/class/dmi/id/product_serial) and the systemd
// machine id (/etc/machine-id), with surrounding white space removed.
//
// Leaves out: the rest of the I/O registry (matching dictionaries,
// iterators, other classes and properties).

#include <string>
#include <vector>

namespace Platform {

// True with the serial number in serial; false with serial empty when no
// source gives one.
bool CopyPlatformSerialNumber(std::string& serial);

// Test seam: the files read, in order, instead of the two system files; an
// empty list restores them.
void SetSerialNumberSourcesForTesting(const std::vector<std::string>& paths);

}  // namespace Platform
