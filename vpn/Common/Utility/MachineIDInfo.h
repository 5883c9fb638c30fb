#pragma once
// The machine's identity: its platform serial number (the machine-identity
// stand-in, Platform/MachineIdentity.h). Stateless and reentrant.

#include <string>

class MachineIDInfo {
public:
    // True with the serial number in id; false with id empty. Logs nothing.
    static bool GetMachineID(std::string& id);
};
