#pragma once
// Messages for the user (id 5, type 3, agent to API). Either a list of
// texts, each with a flag telling whether it is a message-catalogue id to
// translate, or one text with arguments. The agent link uses the list form
// when the message count (attribute 7) is above 0.
//
// attr 1  basic value               USER_MESSAGE_TYPE, set by the constructor
// attr 2  string                    the single message's text (a catalogue
//                                   id when it has arguments)
// attr 3  string, repeated          its arguments, in order
// attr 4  basic value               number of arguments
// attr 5  string, repeated          the texts of the list form
// attr 6  basic value flag, repeated  the n-th text is to be translated
// attr 7  basic value               number of texts of the list form
//
// Attributes 2, 3, 4 and 7 are built by the agent; this side only reads them.

#include <string>

#include "Common/TLV/IPCTLV.h"

// How the client shows the message (the agent link maps it to a notice type).
enum USER_MESSAGE_TYPE : unsigned short
{
    USER_MESSAGE_ERROR = 1,
    USER_MESSAGE_WARNING = 2,
    USER_MESSAGE_INFO = 3,
    USER_MESSAGE_STATUS = 4,
    USER_MESSAGE_CONNECT_ERROR = 5,
    USER_MESSAGE_HIDDEN = 6,  // not shown
    USER_MESSAGE_TERMINATE_ERROR = 7
};

class CUserMessageTlv : public CIPCTLV {
public:
    enum
    {
        ATTR_MESSAGE_TYPE = 1,
        ATTR_MESSAGE_TEXT = 2,
        ATTR_MESSAGE_ARG = 3,
        ATTR_ARGUMENT_COUNT = 4,
        ATTR_LIST_TEXT = 5,
        ATTR_LIST_TRANSLATE = 6,
        ATTR_MESSAGE_COUNT = 7
    };

    // A type outside 1 to 7 gives TLV_ERROR_BAD_PARAMETER.
    CUserMessageTlv(long& result, USER_MESSAGE_TYPE type);
    // Accepted: id 5, type 3.
    CUserMessageTlv(long& result, const CIpcMessage& frame);
    ~CUserMessageTlv() override;

    // The frame's message type stays reachable beside attribute 1's getter.
    using CIPCTLV::getMessageType;
    long getMessageType(USER_MESSAGE_TYPE& type) const;
    long getMessageText(std::string& text) const;
    // The argument-th occurrence of attribute 3.
    long getMessageArg(unsigned int argument, std::string& text) const;
    long getArgumentCount(unsigned short& count) const;

    // Appends the text (attribute 5), then its flag (attribute 6).
    long AddMessage(const std::string& text, bool translate);
    // The index-th text and flag.
    long GetMessage(unsigned int index, std::string& text, bool& translate) const;
    long GetMessageCount(unsigned short& count) const;
};
