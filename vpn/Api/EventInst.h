#pragma once
// One queued notice, state change or window-manager hint on its way from a
// producing thread to the client's callbacks through EventMgr.

#include <cstdint>
#include <string>

#include "Api/VPNStateTexts.h"

class MsgWithArg;

// Kind of notice, which decides how the client shows it.
enum MessageType : uint32_t
{
    MsgType_Error = 0,
    MsgType_Alert = 1,
    MsgType_Warn = 2,
    MsgType_Info = 3,
    MsgType_Status = 4,
    MsgType_UrlError = 5
};

// What the client's window should do.
enum WMHint : uint32_t
{
    WMHint_Minimize = 0,
    WMHint_Open = 1,
    WMHint_Quit = 2,
    WMHint_ShowConnecting = 5
};

enum WMHintReason : uint32_t
{
    WMHintReason_SecondGuiStart = 0,
    WMHintReason_None = 6
};

class EventInst {
public:
    // A notice whose text is the catalogue translation of text.
    EventInst(const std::string& text, MessageType kind, bool sensitive);
    // A notice whose text is the message's translated user text.
    EventInst(MsgWithArg& message, MessageType kind, bool sensitive);
    // A state change; the text is kept unchanged.
    EventInst(const VPNState& state, const VPNSubState& subState, const std::string& text);
    // A window-manager hint.
    EventInst(WMHint hint, WMHintReason reason);
    virtual ~EventInst();

    // For a copy handed out of the event manager's lock.
    EventInst(const EventInst&) = default;
    EventInst& operator=(const EventInst&) = delete;

    const std::string& getText() const { return m_text; }
    MessageType getKind() const { return m_kind; }
    VPNState getState() const { return m_state; }
    VPNSubState getSubState() const { return m_subState; }
    WMHint getHint() const { return m_hint; }
    WMHintReason getHintReason() const { return m_hintReason; }
    bool isSensitive() const { return m_sensitive; }

private:
    // Wiped by the destructor: notices may carry user data.
    std::string m_text;
    MessageType m_kind;
    VPNState m_state;
    VPNSubState m_subState;
    WMHint m_hint;
    WMHintReason m_hintReason;
    bool m_sensitive;
};
