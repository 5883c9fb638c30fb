/*
 * Value operations of one candidate: emptying it, comparing it member by member, and telling an
 * unset address by comparing with a default-constructed CIPAddr.
 */
#include "Common/Proxy/ProxyServer.h"

CProxyServer::CProxyServer() : m_port(0), m_bLocal(false) {}

void CProxyServer::Clear()
{
    m_name.clear();
    m_port = 0;
    m_address = CIPAddr();
    m_bLocal = false;
}

bool CProxyServer::operator==(const CProxyServer& other) const
{
    return m_name == other.m_name && m_port == other.m_port && m_address == other.m_address &&
           m_bLocal == other.m_bLocal;
}

bool CProxyServer::HasAddress() const { return !(m_address == CIPAddr()); }
