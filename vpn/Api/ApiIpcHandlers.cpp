// The agent message handlers of the IPC thread and the builders of the
// requests and replies that belong to them. Until the API core that gives
// these messages their full meaning is in place, the state handler keeps
// only the agent-state mirror that attaching needs and the connect-data
// exchange serves the synchronous requests; every other handler logs the
// message as not handled yet and leaves the link up.

#include "Api/AgentIfc.h"
#include "Api/ApiIpc.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/Logging/AppLog.h"
#include "Api/ConnectIfcData.h"
#include "Common/TLV/ConnectIfcDataTLV.h"
#include "Common/TLV/StateTlv.h"
#include "CommonCrypt/DataCrypt.h"
#include "include/ResultCodes.h"

namespace {

void logNotHandled(const CIpcMessage* message)
{
    APPLOG_RETURN_CODE_MSG('W', "ApiIpc::OnIpcMessageReceived", APIIPC_ERROR_NOT_IMPLEMENTED,
                           "message id %u not handled yet",
                           message == nullptr ? 0u : static_cast<unsigned int>(message->getMessageId()));
}

}  // namespace

void ApiIpc::processState(CIpcMessage* message)
{
    long rc = 0;
    CStateTlv state(rc, *message);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CStateTlv::CStateTlv", rc);
        return;
    }
    STATE session = static_cast<STATE>(9);
    VPNCON_SUBSTATE subState = VPNCON_SUBSTATE_NONE;
    STATE management = static_cast<STATE>(9);
    VPNCON_SUBSTATE managementSubState = VPNCON_SUBSTATE_NONE;
    NETENV_STATE environment = NETENV_ACCESSIBLE;
    NETCTRL_STATE control = NETCTRL_AVAILABLE;
    NETWORK_TYPE type = NETWORK_TYPE_UNDEFINED;
    if (!m_stats.setStateInfo(&state, session, subState, management, managementSubState, environment, control,
                              type)) {
        APPLOG_RETURN_CODE('E', "VPNStats::setStateInfo", APIIPC_ERROR_UNEXPECTED);
        return;
    }
    bool first = !m_bInitialStateReceived;
    m_bInitialStateReceived = true;
    if (first || session != m_pOwner->getCurrentState() || subState != m_pOwner->getCurrentSubState()) {
        m_pOwner->setState(session, subState);
    }
}

void ApiIpc::processAcknowledge(CIpcMessage* message) { logNotHandled(message); }
void ApiIpc::processVpnStatus(CIpcMessage* message) { logNotHandled(message); }
void ApiIpc::processUserMessage(CIpcMessage* message) { logNotHandled(message); }
void ApiIpc::processProxyAuth(CIpcMessage* message) { logNotHandled(message); }
void ApiIpc::processLocalLan(CIpcMessage* message) { logNotHandled(message); }
void ApiIpc::processTerminate(CIpcMessage* message) { logNotHandled(message); }
void ApiIpc::processSessionInfo(CIpcMessage* message) { logNotHandled(message); }

bool ApiIpc::requestPreferenceUpdate()
{
    logNotHandled(nullptr);
    return false;
}

void ApiIpc::setHostSelection(const std::string&) { logNotHandled(nullptr); }
void ApiIpc::processProxyAuth() { logNotHandled(nullptr); }

// Caller's thread: builds the encrypted request from the record copy.
void ApiIpc::processAgentConnectIfcRequest(AgentConnectRequestType type)
{
    ConnectIfcData* record = m_pOwner->getConnectIfcData();
    if (record == nullptr) {
        return;
    }
    record->m_agentResponseReceived = false;
    long rc = 0;
    CConnectIfcDataTLV request(rc, CIpcResponseInfo::MainCallbackToken(), &CDataCrypt::CreateDataCrypt);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CConnectIfcDataTLV::CConnectIfcDataTLV", rc);
        return;
    }
    rc = record->populateTlvFromData(request);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectIfcData::populateTlvFromData", rc);
        return;
    }
    rc = request.SetConnectMessageType(type);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CConnectIfcDataTLV::SetConnectMessageType", rc);
        return;
    }
    rc = queueMessage(request);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "ApiIpc::sendIpcMessage", rc, "Unable to send request to Agent");
    }
}

void ApiIpc::processAgentConnectIfcResponse(CIpcMessage* message)
{
    ConnectIfcData* record = m_pOwner->getConnectIfcData();
    if (record == nullptr) {
        return;
    }
    long rc = 0;
    CConnectIfcDataTLV reply(rc, *message, &CDataCrypt::CreateDataCrypt);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CConnectIfcDataTLV::CConnectIfcDataTLV", rc);
        return;
    }
    rc = record->populateDataFromTlv(reply);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectIfcData::populateDataFromTlv", rc);
    }
    record->m_agentResponseReceived = true;
    m_pOwner->activateAgentConnectResponseEvent();
}
