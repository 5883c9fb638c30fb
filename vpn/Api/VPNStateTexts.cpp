/*
 * Turns the agent's state, sub-state and network words into the API's values and into translated
 * display texts. The two convert functions come first: VPNStatsBase::setStateInfo hands their
 * results to getStateText, which picks a text from the state, the sub-state, the network
 * environment and the connection's name. The network functions map one word to one text, and
 * getNetworkStatusSimpleText chooses between two of them. Nothing is kept between calls, so a text
 * depends on the arguments and on the translation in force at that moment.
 */
#include "Api/VPNStateTexts.h"

#include "Common/Utility/StringUtils.h"
#include "Common/i18n/MsgCatalog.h"
#include "Common/i18n/UITranslator.h"

namespace {

// The formats that carry the connection's name are UI texts; the name is
// substituted after translation.
std::string TranslatedWithName(const char* format, const std::string& name)
{
    UITranslator translator;
    std::string translatedFormat = translator.translate(format);
    // The translated text is itself the format, so a translation has to keep exactly one %s. With
    // the name "vpn1" and no translation, "Connected (%s)" becomes "Connected (vpn1)";
    // substituting before the lookup would search the catalogue for a text with the name already
    // in it.
    return CStringUtils::formatString(translatedFormat.c_str(), name.c_str());
}

}  // namespace

VPNState VPNStateTexts::convertState(STATE state)
{
    // The cast works because both enums use the same numbers up to the paused state, so 2 stays
    // reconnecting. A value of 8 passes both checks by and ends as VPNSTATE_UNKNOWN, so this
    // conversion does not yield VPNSTATE_SSO_WAITING.
    if (state <= STATE_PAUSED) {
        return static_cast<VPNState>(state);
    }
    if (state == STATE_AUTHENTICATING) {
        return VPNSTATE_DISCONNECTED;
    }
    return VPNSTATE_UNKNOWN;
}

VPNSubState VPNStateTexts::convertSubState(VPNCON_SUBSTATE subState)
{
    switch (subState) {
        case VPNCON_SUBSTATE_WAITING_FOR_NETWORK:
        case VPNCON_SUBSTATE_SESSION_EXPIRING:
        case VPNCON_SUBSTATE_DISABLED:
        case VPNCON_SUBSTATE_TRUSTED_NETWORK:
        case VPNCON_SUBSTATE_USER_TUNNEL_ACTIVE:
        case VPNCON_SUBSTATE_PROCESS_LAUNCH_FAILED:
        case VPNCON_SUBSTATE_CONNECT_FAILED:
        case VPNCON_SUBSTATE_INVALID_CONFIGURATION:
        case VPNCON_SUBSTATE_SOFTWARE_UPDATE_PENDING:
        case VPNCON_SUBSTATE_OPTIMIZING_CONNECTION:
            // The cast relies on both enums giving each listed condition the same bit. A
            // combination such as 3 (bits 1 and 2) matches no case and becomes 0, so a new
            // sub-state needs a case here as well as an enum value.
            return static_cast<VPNSubState>(subState);
        default:
            return VPNSUBSTATE_NONE;
    }
}

std::string VPNStateTexts::getStateText(VPNState state, VPNSubState subState, NETENV_STATE netEnv,
                                        const std::string& name)
{
    switch (state) {
        case VPNSTATE_CONNECTING:
            return Translated("Connecting");
        case VPNSTATE_CONNECTED:
            // setStateInfo passes an empty name for the session and the host name, when there is
            // one, for the management tunnel.
            if (name.empty()) {
                return Translated(subState == VPNSUBSTATE_SESSION_EXPIRING
                                      ? "Connected (session expiring soon)"
                                      : "Connected");
            }
            return TranslatedWithName(subState == VPNSUBSTATE_SESSION_EXPIRING
                                          ? "Connected (%s - session expiring soon)"
                                          : "Connected (%s)",
                                      name);
        case VPNSTATE_RECONNECTING:
            if (subState == VPNSUBSTATE_OPTIMIZING) {
                return Translated("Reconnecting (optimizing connection)");
            }
            if (subState != VPNSUBSTATE_WAITING_FOR_NETWORK) {
                return Translated("Reconnecting");
            }
            if (netEnv == NETENV_NO_CONNECTIVITY) {
                return Translated("Reconnecting (waiting for network connectivity)");
            }
            if (netEnv == NETENV_NO_USABLE_INTERFACE) {
                return Translated("Reconnecting (waiting for a usable network interface)");
            }
            // Once stored as a session value, this empty text makes VPNStatsBase::getStatValue
            // answer with the not-available text instead.
            return std::string();
        case VPNSTATE_DISCONNECTING:
            return Translated("Disconnecting");
        case VPNSTATE_DISCONNECTED:
            switch (subState) {
                case VPNSUBSTATE_DISABLED:
                    return Translated("Disconnected (disabled)");
                case VPNSUBSTATE_TRUSTED_NETWORK:
                    return Translated("Disconnected (trusted network)");
                case VPNSUBSTATE_USER_TUNNEL_ACTIVE:
                    return Translated("Disconnected (user tunnel active)");
                case VPNSUBSTATE_LAUNCH_FAILED:
                    return Translated("Disconnected (process launch failed)");
                case VPNSUBSTATE_CONNECT_FAILED:
                    return Translated("Disconnected (connect failed)");
                case VPNSUBSTATE_INVALID_CONFIGURATION:
                    return Translated("Disconnected (invalid VPN configuration)");
                case VPNSUBSTATE_UPDATE_PENDING:
                    return Translated("Disconnected (software update pending)");
                default:
                    return Translated("Disconnected");
            }
        case VPNSTATE_PAUSING:
            return Translated("Pausing");
        case VPNSTATE_PAUSED:
            return Translated("Paused");
        case VPNSTATE_SSO_WAITING:
            return Translated("Single sign-on waiting");
        default:
            return Translated("Unknown");
    }
}

std::string VPNStateTexts::getNetEnvText(NETENV_STATE netEnv, bool shortText)
{
    switch (netEnv) {
        case NETENV_NO_CONNECTIVITY:
        case NETENV_NO_USABLE_INTERFACE:
            return Translated(shortText ? "Unavailable" : "No Network Connectivity");
        case NETENV_DNS_FAILURE:
            return Translated(shortText ? "No DNS" : "Limited Access - DNS Failure");
        case NETENV_CAPTIVE_PORTAL:
            return Translated(shortText ? "Web Auth" : "Web Authentication Required");
        case NETENV_AUTHENTICATING_PROXY:
            return Translated(shortText ? "Auth Proxy" : "Authenticating Proxy Detected");
        case NETENV_ACCESSIBLE:
        case NETENV_ACCESSIBLE_2:
            return Translated(shortText ? "Available" : "Network Accessible");
        default:
            return Translated(shortText ? "Unknown" : "Network Access: Unknown");
    }
}

std::string VPNStateTexts::getNetCtrlText(NETCTRL_STATE netCtrl)
{
    switch (netCtrl) {
        case NETCTRL_RESTRICTED:
            return Translated("Network Access: Restricted");
        case NETCTRL_BLOCKED:
            return Translated("Network Access: Blocked");
        case NETCTRL_AVAILABLE:
            return Translated("Network Access: Available");
        default:
            return Translated("Network Access: Unknown");
    }
}

std::string VPNStateTexts::getNetTypeText(NETWORK_TYPE netType)
{
    switch (netType) {
        case NETWORK_TYPE_TRUSTED:
            return Translated("Trusted");
        case NETWORK_TYPE_UNTRUSTED:
            return Translated("Untrusted");
        case NETWORK_TYPE_UNDEFINED:
            return Translated("Undefined");
        default:
            return Translated("Unknown");
    }
}

std::string VPNStateTexts::getNetworkStatusSimpleText(NETENV_STATE netEnv, NETCTRL_STATE netCtrl)
{
    // The control state decides first: a blocked network reads "Network Access: Blocked" whatever
    // the environment is, while an available one behind a captive portal reads "Web Auth".
    if (netCtrl == NETCTRL_AVAILABLE) {
        return getNetEnvText(netEnv, true);
    }
    return getNetCtrlText(netCtrl);
}

// The text also serves as a marker: setStateInfo compares the stored network status with it to
// recognise a quarantine, so whoever stores a quarantine has to take the text from here.
std::string VPNStateTexts::getQuarantinedStatusText() { return Translated("Remediation Required"); }
