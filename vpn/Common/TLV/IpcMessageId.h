#pragma once
// Numbers of the messages exchanged with the agent service and of their
// types. The id travels in one byte and the type in the low five bits of
// another; both enumerations are wider so that a frame builder can see and
// refuse a value that does not fit.

enum IPC_MESSAGE_ID : unsigned int
{
    MESSAGE_ID_MESSAGE_TYPE_BITMAP = 0,  // type negotiation at link set-up
    MESSAGE_ID_START_PARAMETERS = 1,  // start a VPN session
    MESSAGE_ID_ACK_START_PARAMETERS = 3,  // acknowledges the start parameters
    MESSAGE_ID_STATISTICS = 4,
    MESSAGE_ID_USER_MESSAGE = 5,  // messages for the user
    MESSAGE_ID_PROXY_AUTHENTICATION = 6,
    MESSAGE_ID_LOCAL_LAN = 7,
    MESSAGE_ID_TERMINATE = 8,  // the agent orders the client to exit
    MESSAGE_ID_ACK_GENERIC = 9,  // accepted, not exchanged by this system
    MESSAGE_ID_SESSION_CMD_RESET_STATS = 10,
    MESSAGE_ID_SESSION_CMD_DISCONNECT = 11,
    MESSAGE_ID_ACK_INCAPABLE = 12,  // the listening end cannot handle a message
    MESSAGE_ID_IPC_CLOSING = 13,  // either end, before it closes the link
    MESSAGE_ID_STATE = 15,
    MESSAGE_ID_SESSION_INFO = 16,
    MESSAGE_ID_PREFERENCE_UPDATE = 17,
    MESSAGE_ID_ACK_PREFERENCE_UPDATE = 18,
    MESSAGE_ID_CONNECT_DATA = 19,  // gateway exchange carried by the agent; encrypted
    MESSAGE_ID_API_CMD_INITIATE_CONNECT = 20,
    MESSAGE_ID_PRETUNNEL_CONNECT_FAILED = 21,
    MESSAGE_ID_API_CMD_HOST_SELECTION = 22,
    MESSAGE_ID_PRETUNNEL_CONNECT_HOST = 23,  // the host about to be contacted
    MESSAGE_ID_USER_AUTHENTICATION = 24,  // encrypted
    MESSAGE_ID_DOWNLOADER_ARGS_REQUEST = 25,
    MESSAGE_ID_DOWNLOADER_ARGS = 26,
    MESSAGE_ID_SCEP = 27,  // certificate enrollment
    MESSAGE_ID_REDIRECT = 28,
    MESSAGE_ID_KEY_EXCHANGE = 29,
    MESSAGE_ID_CONNECT_FAILURE = 30,
    MESSAGE_ID_NOTIFY_AGENT = 31,  // enrollment host address
    MESSAGE_ID_PRETUNNEL_CONNECT_CANCELLED = 32,
    MESSAGE_ID_API_CMD_CERT_EXPIRY = 34,
    MESSAGE_ID_ACK_RESERVED = 36,  // accepted, not exchanged by this system
    MESSAGE_ID_PRETUNNEL_RESERVED = 37,  // accepted, not exchanged by this system
    MESSAGE_ID_DOWNLOADER_ARGS_REQUEST_2 = 38,
    MESSAGE_ID_PRETUNNEL_SSO_TOKEN = 43,  // single sign-on token to decode
    MESSAGE_ID_PRETUNNEL_SERVER_CERT_ACCEPTED = 44,

    MESSAGE_ID_MAX = 255  // largest id a frame can carry
};

// Bit n of the negotiation bitmap stands for type n.
enum IPC_MESSAGE_TYPE : unsigned int
{
    MESSAGE_TYPE_ACKNOWLEDGE = 0,
    MESSAGE_TYPE_TUNNEL_START = 1,  // start parameters, connect data, pre-tunnel notices
    MESSAGE_TYPE_AGENT_NOTICE = 3,  // user messages, terminate, connect failure
    MESSAGE_TYPE_STATE = 4,
    MESSAGE_TYPE_LINK_CONTROL = 5,  // type negotiation, closing
    MESSAGE_TYPE_SESSION_COMMAND = 6,
    MESSAGE_TYPE_CONFIG_NOTICE = 7,  // preference update, agent notifications
    MESSAGE_TYPE_SESSION_INFO = 8,  // session information and statistics
    MESSAGE_TYPE_DOWNLOADER = 9,
    MESSAGE_TYPE_AGENT_REQUEST = 12,  // requests from the agent that the API answers or acts on

    MESSAGE_TYPE_MAX = 31  // largest type a frame can carry
};
