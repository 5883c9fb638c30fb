/*
 * Defines the label strings under which statistics are stored and looked up, and passes
 * construction, copying and destruction on to VPNStatsBase. One string does three jobs: key in the
 * base's maps, id in the message catalogue and, once translated, the text shown to the user. The
 * base writes rows under these labels, a client reads them back with getStatValue and obtains the
 * display form from getTranslatedLabel.
 */
#include "Api/VPNStats.h"

#include "Common/i18n/MsgCatalog.h"

// A lookup compares the whole string, so the blank after a colon is part of the key: "Bytes Sent:"
// without it finds no row. Changing a label also changes its catalogue id and has to be repeated
// in sm_pVpnStatsStringTable, which spells the same texts out again.
const std::string VPNStats::State = "Connection State: ";
const std::string VPNStats::TimeConnected = "Time Connected: ";
const std::string VPNStats::BytesSent = "Bytes Sent: ";
const std::string VPNStats::BytesReceived = "Bytes Received: ";
const std::string VPNStats::PacketsSent = "Packets Sent: ";
const std::string VPNStats::PacketsReceived = "Packets Received: ";
const std::string VPNStats::ControlBytesSent = "Control Bytes Sent: ";
const std::string VPNStats::ControlBytesReceived = "Control Bytes Received: ";
const std::string VPNStats::ControlPacketsSent = "Control Packets Sent: ";
const std::string VPNStats::ControlPacketsReceived = "Control Packets Received: ";
const std::string VPNStats::EncryptedBytesSent = "Encrypted Bytes Sent: ";
const std::string VPNStats::EncryptedBytesReceived = "Encrypted Bytes Received: ";
const std::string VPNStats::EncryptedPacketsSent = "Encrypted Packets Sent: ";
const std::string VPNStats::EncryptedPacketsReceived = "Encrypted Packets Received: ";
const std::string VPNStats::CompressedBytesSent = "Compressed Bytes Sent: ";
const std::string VPNStats::CompressedBytesReceived = "Compressed Bytes Received: ";
const std::string VPNStats::CompressedPacketsSent = "Compressed Packets Sent: ";
const std::string VPNStats::CompressedPacketsReceived = "Compressed Packets Received: ";
const std::string VPNStats::InboundDiscarded = "Inbound Discarded Packets: ";
const std::string VPNStats::OutboundDiscarded = "Outbound Discarded Packets: ";
const std::string VPNStats::InboundBypassed = "Inbound Bypassed Packets: ";
const std::string VPNStats::OutboundBypassed = "Outbound Bypassed Packets: ";
const std::string VPNStats::ClientAddress = "Client Address (IPv4): ";
const std::string VPNStats::ServerAddress = "Server Address: ";
const std::string VPNStats::ClientAddressV6 = "Client Address (IPv6): ";
const std::string VPNStats::ServerHostName = "Connected To: ";
const std::string VPNStats::ProxyAddress = "Proxy Address: ";
const std::string VPNStats::ProxyHostName = "Proxy Host Name: ";
const std::string VPNStats::ProxyPort = "Proxy Port: ";
const std::string VPNStats::TunnelingMode = "Connection Mode (IPv4):";
const std::string VPNStats::TunnelingModeV6 = "Connection Mode (IPv6):";
const std::string VPNStats::DynamicTunnelExclusion = "Dynamic Tunnel Exclusion:";
const std::string VPNStats::DynamicTunnelInclusion = "Dynamic Tunnel Inclusion:";
const std::string VPNStats::Enabled = "Enabled";
const std::string VPNStats::Disabled = "Disabled";
const std::string VPNStats::Unconfirmed = "Unconfirmed";
const std::string VPNStats::FipsMode = "FIPS Mode:";
const std::string VPNStats::TrustedNetworkDetectionMode = "Trusted Network Detection:";
const std::string VPNStats::AlwaysOnMode = "Always On:";
const std::string VPNStats::NetworkStatus = "Network Status:";
const std::string VPNStats::DAPMessage = "DAP Message:";
const std::string VPNStats::KWNHost = "Appliance:";
const std::string VPNStats::KWNStatus = "VDL Status:";
const std::string VPNStats::AdministrativeDomain = "Administrative Domain:";
const std::string VPNStats::ProfileName = "Profile Name:";
const std::string VPNStats::SessionDisconnect = "Session Disconnect: ";
const std::string VPNStats::MgmtTunState = "Management Connection State: ";

VPNStats::VPNStats() {}

VPNStats::VPNStats(const VPNStats& other) : VPNStatsBase(other) {}

// The base does the whole job: it checks for self-assignment, takes the statistics lock and makes
// new copies of the list entries. A data member added to this class would have to be copied here
// and in the copy constructor.
VPNStats& VPNStats::operator=(const VPNStats& other)
{
    VPNStatsBase::operator=(other);
    return *this;
}

VPNStats::~VPNStats() {}

// The input need not be one of the labels: setSessionInfo also sends the administrative domain
// through here, and TunnelingModeText its mode names.
std::string VPNStats::getTranslatedLabel(const std::string& label)
{
    std::string out;
    MsgCatalog::getMessage(label.c_str(), out);
    return out;
}
