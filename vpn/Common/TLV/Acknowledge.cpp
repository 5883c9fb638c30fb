/*
 * Builds or reads an acknowledgement on top of CIPCTLV. Two constructors start an outgoing message
 * and the third takes a received frame. All report through result, which the caller must test,
 * since a failure does not stop construction. Each value method ties an attribute id to one C++
 * type, so setter and getter must change together.
 */
#include "Common/TLV/Acknowledge.h"

CAcknowledge::CAcknowledge(long& result, IPC_MESSAGE_ID id, IIpcResponseCB* pResponseCB)
    : CIPCTLV(result, id, MESSAGE_TYPE_ACKNOWLEDGE, pResponseCB)
{
    // Keeps the base's error, which the validation below could overwrite with 0.
    if (result != 0) {
        return;
    }
    result = validateMessageId(id);
}

CAcknowledge::CAcknowledge(long& result, IPC_MESSAGE_ID id, const CIpcResponseInfo& request)
    : CIPCTLV(result, id, MESSAGE_TYPE_ACKNOWLEDGE, request)
{
    if (result != 0) {
        return;
    }
    result = validateMessageId(id);
}

CAcknowledge::CAcknowledge(long& result, const CIpcMessage& frame, IPC_MESSAGE_ID expectedId)
    : CIPCTLV(result, frame)
{
    // A frame must carry an id from the list even when it equals expectedId.
    if (result == 0 && (validateMessageId(getMessageId()) != 0 || getMessageId() != expectedId ||
                        getMessageType() != MESSAGE_TYPE_ACKNOWLEDGE)) {
        result = TLV_ERROR_BAD_PARAMETER;
    }
}

CAcknowledge::~CAcknowledge() {}

long CAcknowledge::validateMessageId(IPC_MESSAGE_ID id)
{
    switch (id) {
        case MESSAGE_ID_ACK_START_PARAMETERS:
        case MESSAGE_ID_ACK_GENERIC:
        case MESSAGE_ID_ACK_INCAPABLE:
        case MESSAGE_ID_ACK_PREFERENCE_UPDATE:
        case MESSAGE_ID_ACK_RESERVED:
            return 0;
        default:
            return TLV_ERROR_BAD_PARAMETER;
    }
}

long CAcknowledge::setAckValue(const int& value) { return addFixedValue(ATTR_ACK_VALUE, value); }

long CAcknowledge::getAckValue(int& value) const { return getFixedValue(ATTR_ACK_VALUE, value); }

long CAcknowledge::setSystemErrorValue(const unsigned int& value)
{
    return addFixedValue(ATTR_SYSTEM_ERROR_VALUE, value);
}

long CAcknowledge::getSystemErrorValue(unsigned int& value) const
{
    return getFixedValue(ATTR_SYSTEM_ERROR_VALUE, value);
}
