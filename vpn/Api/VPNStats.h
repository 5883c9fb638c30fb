#pragma once
// The statistics the client receives: a copy of the agent link's statistics
// object (VPNStatsBase), with the label keys to read it by and their
// translation for display.

#include <string>

#include "Api/VPNStatsBase.h"

class VPNStats : public VPNStatsBase {
public:
    VPNStats();
    VPNStats(const VPNStats& other);
    VPNStats& operator=(const VPNStats& other);
    ~VPNStats() override;

    // The label (or any English text) in the user's language; the text
    // itself when there is no translation.
    static std::string getTranslatedLabel(const std::string& label);

    const std::string& getStatValue(const std::string& label) { return VPNStatsBase::getStatValue(label); }
    RouteList& getSecureRoutes() REQUIRES(sm_statsLock) { return VPNStatsBase::getSecureRoutes(); }
    RouteList& getNonsecureRoutes() REQUIRES(sm_statsLock) { return VPNStatsBase::getNonsecureRoutes(); }
    ProtocolList& getProtocolInfo() REQUIRES(sm_statsLock) { return VPNStatsBase::getProtocolInfo(); }
    FirewallList& getFirewallInfo() REQUIRES(sm_statsLock) { return VPNStatsBase::getFirewallInfo(); }

    // The label keys, also the catalogue ids of their display texts. Some
    // end in ": ", some in ":"; the printouts add one blank after each.
    static const std::string State;  // session map from here unless noted
    static const std::string TimeConnected;  // statistics map, to SessionDisconnect's row
    static const std::string BytesSent;
    static const std::string BytesReceived;
    static const std::string PacketsSent;
    static const std::string PacketsReceived;
    static const std::string ControlBytesSent;
    static const std::string ControlBytesReceived;
    static const std::string ControlPacketsSent;
    static const std::string ControlPacketsReceived;
    static const std::string EncryptedBytesSent;
    static const std::string EncryptedBytesReceived;
    static const std::string EncryptedPacketsSent;
    static const std::string EncryptedPacketsReceived;
    static const std::string CompressedBytesSent;
    static const std::string CompressedBytesReceived;
    static const std::string CompressedPacketsSent;
    static const std::string CompressedPacketsReceived;
    static const std::string InboundDiscarded;
    static const std::string OutboundDiscarded;
    static const std::string InboundBypassed;
    static const std::string OutboundBypassed;
    static const std::string ClientAddress;
    static const std::string ServerAddress;
    static const std::string ClientAddressV6;
    static const std::string ServerHostName;
    static const std::string ProxyAddress;
    static const std::string ProxyHostName;
    static const std::string ProxyPort;
    static const std::string TunnelingMode;
    static const std::string TunnelingModeV6;
    static const std::string DynamicTunnelExclusion;
    static const std::string DynamicTunnelInclusion;
    // Value words, not keys.
    static const std::string Enabled;
    static const std::string Disabled;
    static const std::string Unconfirmed;
    static const std::string FipsMode;
    static const std::string TrustedNetworkDetectionMode;
    static const std::string AlwaysOnMode;
    static const std::string NetworkStatus;
    static const std::string DAPMessage;
    static const std::string KWNHost;
    static const std::string KWNStatus;
    static const std::string AdministrativeDomain;
    static const std::string ProfileName;
    static const std::string SessionDisconnect;  // statistics map
    static const std::string MgmtTunState;
};
