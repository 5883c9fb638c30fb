#pragma once
// The ordered candidate proxies and the cursor that walks them.

#include <cstdint>
#include <vector>

#include "Common/Proxy/ProxyServer.h"

class CProxyServerList {
public:
    CProxyServerList();
    virtual ~CProxyServerList() = default;

    // The current candidate, or an empty one when the cursor is not valid.
    const CProxyServer& GetCurProxyServer() const;
    // first true: back to the first candidate (first is then cleared);
    // otherwise one step on. True while the cursor is on a candidate.
    bool NextProxyServer(bool& first);
    // Empties the list and marks the cursor not valid; the index stays.
    void ClearProxyServerList();
    void AddProxyServerToList(const CProxyServer& server);
    // Removes the local (or remote) candidates, keeping the others' order;
    // the cursor is then 0 and valid when candidates remain.
    void ClearLocalOrRemoteProxyServers(bool local);

    const std::vector<CProxyServer>& GetProxyServers() const { return m_servers; }

protected:
    std::vector<CProxyServer> m_servers;
    uint32_t m_cursor;
    bool m_bCursorValid;
    CProxyServer m_empty;
};
