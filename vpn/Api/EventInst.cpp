/*
 * Each constructor fills the fields its sort of event uses and gives the others fixed defaults, so
 * any getter can be read on any event. Catalogue lookups run during construction, on the
 * producer's thread.
 */
#include "Api/EventInst.h"

#include "Common/Utility/SecureWipe.h"
#include "Common/i18n/MsgCatalog.h"

EventInst::EventInst(const std::string& text, MessageType kind, bool sensitive)
    : m_kind(kind),
      m_state(VPNSTATE_UNKNOWN),
      m_subState(VPNSUBSTATE_NONE),
      m_hint(WMHint_Minimize),
      m_hintReason(WMHintReason_None),
      m_sensitive(sensitive)
{
    MsgCatalog::getMessage(text.c_str(), m_text);
}

EventInst::EventInst(MsgWithArg& message, MessageType kind, bool sensitive)
    : m_kind(kind),
      m_state(VPNSTATE_UNKNOWN),
      m_subState(VPNSUBSTATE_NONE),
      m_hint(WMHint_Minimize),
      m_hintReason(WMHintReason_None),
      m_sensitive(sensitive)
{
    MsgCatalog::getMessage(message, m_text, true);
}

EventInst::EventInst(const VPNState& state, const VPNSubState& subState, const std::string& text)
    : m_text(text),
      m_kind(MsgType_Status),
      m_state(state),
      m_subState(subState),
      m_hint(WMHint_Minimize),
      m_hintReason(WMHintReason_None),
      m_sensitive(false)
{}

// The text stays empty, and the kind is the same as a state change's, so the kind cannot tell the
// two apart.
EventInst::EventInst(WMHint hint, WMHintReason reason)
    : m_kind(MsgType_Status),
      m_state(VPNSTATE_UNKNOWN),
      m_subState(VPNSUBSTATE_NONE),
      m_hint(hint),
      m_hintReason(reason),
      m_sensitive(false)
{}

EventInst::~EventInst()
{
    // Runs before the string frees its buffer; each copy wipes its own text.
    if (!m_text.empty()) {
        SecureWipe(&m_text[0], m_text.size());
    }
}
