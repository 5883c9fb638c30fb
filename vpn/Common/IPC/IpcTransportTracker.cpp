/*
 * Sets up the depot's end of one accepted connection, reporting the outcome through the result
 * reference because a constructor returns nothing.
 */
#include "Common/IPC/IpcTransportTracker.h"

#include "Common/IPC/IpcTransport.h"
#include "include/ResultCodes.h"

CIpcDepot::CIpcTransportTracker::CIpcTransportTracker(long& result, IIpcTransportDepotCB* callback,
                                                      CAcceptedSocketInfo& acceptedSocket, uint32_t trackerId)
    : m_grantedBitmap(0), m_bMarkedForDeletion(false), m_trackerId(trackerId)
{
    result = 0;
    if (callback == nullptr) {
        result = IPCDEPOT_ERROR_BAD_PARAMETER;
        return;
    }
    // The transport logs its own failures.
    m_pTransport = std::make_unique<CIpcTransport>(result, acceptedSocket, callback, this);
    // A transport that failed to set up must not stay in the tracker, since getTransport() would
    // hand it out as usable.
    if (result != 0) {
        m_pTransport.reset();
    }
}

CIpcDepot::CIpcTransportTracker::~CIpcTransportTracker() {}
