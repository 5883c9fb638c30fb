/*
 * Builds and reads user messages as attribute lists, each accessor going through the typed add and
 * get helpers of CIPCTLV. One constructor starts a new message with its type attribute, to which
 * AddMessage appends; the other takes a received frame. Both report through result, so a caller
 * must check it before using the object.
 */
#include "Common/TLV/UserMessageTlv.h"

#include "Common/Logging/AppLog.h"

CUserMessageTlv::CUserMessageTlv(long& result, USER_MESSAGE_TYPE type)
    : CIPCTLV(result, MESSAGE_ID_USER_MESSAGE, MESSAGE_TYPE_AGENT_NOTICE)
{
    if (result != 0) {
        return;
    }
    // The enum's underlying type is unsigned short, so a cast can carry a value such as 0 or 8.
    // The two comparisons suffice because the enumerators run from 1 to 7 without a gap.
    if (type < USER_MESSAGE_ERROR || type > USER_MESSAGE_TERMINATE_ERROR) {
        result = TLV_ERROR_BAD_PARAMETER;
        return;
    }
    result = addBasicValue(ATTR_MESSAGE_TYPE, static_cast<unsigned short>(type));
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CIPCTLV::AddAttribute", result);
    }
}

CUserMessageTlv::CUserMessageTlv(long& result, const CIpcMessage& frame) : CIPCTLV(result, frame)
{
    // A failure of the base constructor is kept; the ids are compared only once the frame was
    // accepted.
    if (result == 0 &&
        (getMessageId() != MESSAGE_ID_USER_MESSAGE || getMessageType() != MESSAGE_TYPE_AGENT_NOTICE)) {
        result = TLV_ERROR_BAD_PARAMETER;
    }
}

CUserMessageTlv::~CUserMessageTlv() {}

long CUserMessageTlv::getMessageType(USER_MESSAGE_TYPE& type) const
{
    return getBasicValue(ATTR_MESSAGE_TYPE, type);
}

long CUserMessageTlv::getMessageText(std::string& text) const { return getString(ATTR_MESSAGE_TEXT, text); }

long CUserMessageTlv::getMessageArg(unsigned int argument, std::string& text) const
{
    return getString(ATTR_MESSAGE_ARG, text, argument);
}

long CUserMessageTlv::getArgumentCount(unsigned short& count) const
{
    return getBasicValue(ATTR_ARGUMENT_COUNT, count);
}

long CUserMessageTlv::GetMessageCount(unsigned short& count) const
{
    return getBasicValue(ATTR_MESSAGE_COUNT, count);
}

long CUserMessageTlv::AddMessage(const std::string& text, bool translate)
{
    long rc = addString(ATTR_LIST_TEXT, text);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CIPCTLV::addStringValue", rc);
        return rc;
    }
    // Text and flag are paired by position alone: the third text belongs to the third flag.
    // Returning early above keeps a flag from being added without its text.
    rc = addBasicFlag(ATTR_LIST_TRANSLATE, translate);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CIPCTLV::AddAttribute", rc);
    }
    return rc;
}

long CUserMessageTlv::GetMessage(unsigned int index, std::string& text, bool& translate) const
{
    long rc = getString(ATTR_LIST_TEXT, text, index);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CIPCTLV::getStringValue", rc);
        return rc;
    }
    // By now text is already filled, so the outputs count as a pair only when the result is 0.
    rc = getBasicFlag(ATTR_LIST_TRANSLATE, translate, index);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTLV::GetInfoByType", rc);
    }
    return rc;
}
