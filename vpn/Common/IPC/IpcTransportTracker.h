#pragma once
// One connection accepted by the depot: its depot-end transport and what the
// depot knows of the application behind it. Owned by the depot's tracker
// list and used on the depot's thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "Common/IPC/IpcDepot.h"

class CIpcDepot::CIpcTransportTracker {
public:
    // Builds the depot-end transport around the accepted socket, with this
    // tracker as the context of every callback. A null callback gives
    // IPCDEPOT_ERROR_BAD_PARAMETER; a transport failure is logged and
    // returned (the accepting side then still owns the socket).
    CIpcTransportTracker(long& result, IIpcTransportDepotCB* callback, CAcceptedSocketInfo& acceptedSocket,
                         uint32_t trackerId);
    // Deletes the transport, which closes the socket without a closing
    // message.
    virtual ~CIpcTransportTracker();

    CIpcTransportTracker(const CIpcTransportTracker&) = delete;
    CIpcTransportTracker& operator=(const CIpcTransportTracker&) = delete;

    // Null only when construction failed.
    CIpcTransport* getTransport() const { return m_pTransport.get(); }
    uint32_t getGrantedBitmap() const { return m_grantedBitmap; }
    const std::string& getApplicationName() const { return m_applicationName; }
    bool isMarkedForDeletion() const { return m_bMarkedForDeletion; }
    uint32_t getTrackerId() const { return m_trackerId; }

private:
    friend class CIpcDepot;

    std::unique_ptr<CIpcTransport> m_pTransport;
    uint32_t m_grantedBitmap;  // 0 until negotiated
    std::string m_applicationName;
    bool m_bMarkedForDeletion;
    uint32_t m_trackerId;
};
