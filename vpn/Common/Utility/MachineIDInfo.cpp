/*
 * Fetches the serial number from the platform layer, dropping partial text on failure.
 */
#include "Common/Utility/MachineIDInfo.h"

#include "Platform/MachineIdentity.h"

bool MachineIDInfo::GetMachineID(std::string& id)
{
    id.clear();
    if (!Platform::CopyPlatformSerialNumber(id)) {
        id.clear();
        return false;
    }
    return true;
}
