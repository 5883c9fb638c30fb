/*
 * Keeps the candidates in the order they were added and walks them with an index and a validity
 * flag. A walk begins with NextProxyServer and first set to true, after which GetCurProxyServer
 * gives the candidate until the walk ends.
 */
#include "Common/Proxy/ProxyServerList.h"

#include <string>

#include "Common/Logging/AppLog.h"

CProxyServerList::CProxyServerList() : m_cursor(0), m_bCursorValid(false) {}

const CProxyServer& CProxyServerList::GetCurProxyServer() const
{
    // The returned reference points into the vector, so adding or clearing candidates can
    // invalidate it.
    if (!m_bCursorValid || m_cursor >= m_servers.size()) {
        return m_empty;
    }
    return m_servers[m_cursor];
}

bool CProxyServerList::NextProxyServer(bool& first)
{
    if (first) {
        m_cursor = 0;
        first = false;
    } else {
        // A finished walk stays finished until first is true again: two candidates give index 0,
        // index 1, then false on further steps.
        if (!m_bCursorValid) {
            return false;
        }
        ++m_cursor;
    }
    m_bCursorValid = m_cursor < m_servers.size();
    return m_bCursorValid;
}

void CProxyServerList::ClearProxyServerList()
{
    m_servers.clear();
    m_bCursorValid = false;
}

void CProxyServerList::AddProxyServerToList(const CProxyServer& server) { m_servers.push_back(server); }

void CProxyServerList::ClearLocalOrRemoteProxyServers(bool local)
{
    std::vector<CProxyServer> kept;
    for (const CProxyServer& server : m_servers) {
        if (server.m_bLocal != local) {
            kept.push_back(server);
            continue;
        }
        CProxyServer copy(server);
        std::string text = copy.HasAddress() ? std::string("[") + copy.m_address.getIPAddrStr() +
                                                   "]:" + std::to_string(copy.m_port)
                                             : copy.m_name + ":" + std::to_string(copy.m_port);
        APPLOG_DEBUG('I', "Delete %s proxy server %s", local ? "local" : "remote", text.c_str());
    }
    m_servers.swap(kept);
    m_cursor = 0;
    m_bCursorValid = !m_servers.empty();
}
