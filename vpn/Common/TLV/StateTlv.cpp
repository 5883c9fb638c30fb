/*
 * Builds and reads the connection state message as a thin typed layer over CIPCTLV. Each setter
 * passes one value with its attribute number to a helper for fixed values, byte flags or strings,
 * and the matching getter uses the same number and form. Values for single tunnels are told apart
 * by their position among attributes of the same type, so the order of the add calls is part of
 * the message.
 */
#include "Common/TLV/StateTlv.h"

// Some of these enums are declared elsewhere. Should one change its size, the build stops here
// instead of the message layout changing unnoticed.
static_assert(sizeof(STATE) == 4 && sizeof(ProtocolVersion) == 4 && sizeof(ProtocolCipher) == 4 &&
                  sizeof(COMPR_ALGORITHM) == 4 && sizeof(NETENV_STATE) == 4,
              "state values travel as 4 bytes");

// A constructor cannot return a code, so failure is reported through result; check it before
// adding attributes.
CStateTlv::CStateTlv(long& result) : CIPCTLV(result, MESSAGE_ID_STATE, MESSAGE_TYPE_STATE) {}

CStateTlv::CStateTlv(long& result, IIpcResponseCB* pResponseCB)
    : CIPCTLV(result, MESSAGE_ID_STATE, MESSAGE_TYPE_STATE, pResponseCB)
{}

CStateTlv::CStateTlv(long& result, const CIpcResponseInfo& request)
    : CIPCTLV(result, MESSAGE_ID_STATE, MESSAGE_TYPE_STATE, request)
{}

CStateTlv::CStateTlv(long& result, const CIpcMessage& frame) : CIPCTLV(result, frame)
{
    // The id and type are compared only when the base accepted the frame, so an earlier error code
    // is kept. One mismatch is enough to refuse; the object still exists then, and the caller has
    // to look at result.
    if (result == 0 && (getMessageId() != MESSAGE_ID_STATE || getMessageType() != MESSAGE_TYPE_STATE)) {
        result = TLV_ERROR_BAD_PARAMETER;
    }
}

CStateTlv::~CStateTlv() {}

long CStateTlv::setSessionState(STATE state) { return addFixedValue(ATTR_SESSION_STATE, state); }
long CStateTlv::getSessionState(STATE& state) const { return getFixedValue(ATTR_SESSION_STATE, state); }

// The count is independent of the repeated attributes: nothing here compares it with the number of
// addTunnelState calls or with the active index.
long CStateTlv::setTunnelCount(unsigned int count) { return addFixedValue(ATTR_TUNNEL_COUNT, count); }
long CStateTlv::getTunnelCount(unsigned int& count) const { return getFixedValue(ATTR_TUNNEL_COUNT, count); }

long CStateTlv::setActiveTunnelIndex(unsigned int index)
{
    return addFixedValue(ATTR_ACTIVE_TUNNEL_INDEX, index);
}
long CStateTlv::getActiveTunnelIndex(unsigned int& index) const
{
    return getFixedValue(ATTR_ACTIVE_TUNNEL_INDEX, index);
}

// No tunnel number is stored with the value. For two tunnels call this twice, and
// getTunnelState(1) reads the second occurrence. The version, cipher and compression calls need
// the same tunnel order: leaving out the cipher of the first tunnel would make the second one's
// cipher appear at index 0.
long CStateTlv::addTunnelState(STATE state) { return addFixedValue(ATTR_TUNNEL_STATE, state); }
long CStateTlv::getTunnelState(unsigned int tunnel, STATE& state) const
{
    return getFixedValue(ATTR_TUNNEL_STATE, state, tunnel);
}

long CStateTlv::addTunnelProtocolVersion(ProtocolVersion version)
{
    return addFixedValue(ATTR_TUNNEL_PROTOCOL_VERSION, version);
}
long CStateTlv::getTunnelProtocolVersion(unsigned int tunnel, ProtocolVersion& version) const
{
    return getFixedValue(ATTR_TUNNEL_PROTOCOL_VERSION, version, tunnel);
}

long CStateTlv::addTunnelProtocolCipher(ProtocolCipher cipher)
{
    return addFixedValue(ATTR_TUNNEL_PROTOCOL_CIPHER, cipher);
}
long CStateTlv::getTunnelProtocolCipher(unsigned int tunnel, ProtocolCipher& cipher) const
{
    return getFixedValue(ATTR_TUNNEL_PROTOCOL_CIPHER, cipher, tunnel);
}

long CStateTlv::addTunnelComprAlgorithm(COMPR_ALGORITHM algorithm)
{
    return addFixedValue(ATTR_TUNNEL_COMPR_ALGORITHM, algorithm);
}
long CStateTlv::getTunnelComprAlgorithm(unsigned int tunnel, COMPR_ALGORITHM& algorithm) const
{
    return getFixedValue(ATTR_TUNNEL_COMPR_ALGORITHM, algorithm, tunnel);
}

// The sender supplies the aggregate; it is not worked out from the tunnel states added above.
long CStateTlv::setAggregateTunnelState(STATE state)
{
    return addFixedValue(ATTR_AGGREGATE_TUNNEL_STATE, state);
}
long CStateTlv::getAggregateTunnelState(STATE& state) const
{
    return getFixedValue(ATTR_AGGREGATE_TUNNEL_STATE, state);
}

long CStateTlv::setNetEnvState(NETENV_STATE state) { return addFixedValue(ATTR_NET_ENV_STATE, state); }
long CStateTlv::getNetEnvState(NETENV_STATE& state) const { return getFixedValue(ATTR_NET_ENV_STATE, state); }

long CStateTlv::setNetCtrlState(NETCTRL_STATE state) { return addFixedValue(ATTR_NET_CTRL_STATE, state); }
long CStateTlv::getNetCtrlState(NETCTRL_STATE& state) const
{
    return getFixedValue(ATTR_NET_CTRL_STATE, state);
}

long CStateTlv::setNetType(NETWORK_TYPE type) { return addFixedValue(ATTR_NET_TYPE, type); }
long CStateTlv::getNetType(NETWORK_TYPE& type) const { return getFixedValue(ATTR_NET_TYPE, type); }

long CStateTlv::SetKWNStatus(KWN_STATUS status) { return addFixedValue(ATTR_KWN_STATUS, status); }
long CStateTlv::GetKWNStatus(KWN_STATUS& status) const { return getFixedValue(ATTR_KWN_STATUS, status); }

// An unknown address is expressed by not calling this, because an empty one is refused.
long CStateTlv::SetKWNHostAddr(const std::string& address)
{
    return addNonEmptyString(ATTR_KWN_HOST_ADDR, address);
}
long CStateTlv::GetKWNHostAddr(std::string& address) const { return getString(ATTR_KWN_HOST_ADDR, address); }

// The value is passed on unchecked, so keeping to a single bit is up to the caller.
long CStateTlv::setSessionSubState(VPNCON_SUBSTATE subState)
{
    return addFixedValue(ATTR_SESSION_SUB_STATE, subState);
}
long CStateTlv::getSessionSubState(VPNCON_SUBSTATE& subState) const
{
    return getFixedValue(ATTR_SESSION_SUB_STATE, subState);
}

// The management tunnel has attributes of its own (15 and 16, beside 1 and 14 for the user
// session), so one message can carry both states although the enums are shared.
long CStateTlv::setMgmtTunSessionState(STATE state)
{
    return addFixedValue(ATTR_MGMT_TUN_SESSION_STATE, state);
}
long CStateTlv::getMgmtTunSessionState(STATE& state) const
{
    return getFixedValue(ATTR_MGMT_TUN_SESSION_STATE, state);
}

long CStateTlv::setMgmtTunSessionSubState(VPNCON_SUBSTATE subState)
{
    return addFixedValue(ATTR_MGMT_TUN_SESSION_SUB_STATE, subState);
}
long CStateTlv::getMgmtTunSessionSubState(VPNCON_SUBSTATE& subState) const
{
    return getFixedValue(ATTR_MGMT_TUN_SESSION_SUB_STATE, subState);
}

// Flags take 1 byte where the enums take 4, so setter and getter must both stay with the byte
// form.
long CStateTlv::setUserTunnelStateOnly(bool only) { return addByteFlag(ATTR_USER_TUNNEL_STATE_ONLY, only); }
long CStateTlv::getUserTunnelStateOnly(bool& only) const
{
    return getByteFlag(ATTR_USER_TUNNEL_STATE_ONLY, only);
}

long CStateTlv::setMgmtTunSGHostName(const std::string& host)
{
    return addNonEmptyString(ATTR_MGMT_TUN_SG_HOST_NAME, host);
}
long CStateTlv::getMgmtTunSGHostName(std::string& host) const
{
    return getString(ATTR_MGMT_TUN_SG_HOST_NAME, host);
}

long CStateTlv::setQZBrowserForCPRemediation(bool use)
{
    return addByteFlag(ATTR_QZ_BROWSER_FOR_CP_REMEDIATION, use);
}
long CStateTlv::getQZBrowserForCPRemediation(bool& use) const
{
    return getByteFlag(ATTR_QZ_BROWSER_FOR_CP_REMEDIATION, use);
}
