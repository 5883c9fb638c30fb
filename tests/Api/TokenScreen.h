#pragma once
// The single-sign-on screen the prompt tests submit: its token comes from
// the external browser, so a submit sends it to the agent for decoding.

#include <string>

#include "Api/ConnectPromptInfo.h"
#include "Api/PromptEntry.h"

// The token field holds what the browser returned (nothing yet when empty).
inline ConnectPromptInfo ExternalBrowserTokenScreen(const std::string& encoded = "")
{
    ConnectPromptInfo screen("");
    screen.setConnectPromptType(ConnectPrompt_SingleSignOn);
    PromptEntry* token = new PromptEntry("sso-token", "Single Sign-on Token:", Prompt_SsoToken);
    PromptEntryBase::SingleAttributes attributes;
    attributes.externalBrowser = true;
    token->setSingleAttributes(attributes);
    if (!encoded.empty())
        token->setValue(encoded);
    screen.addPromptEntry(token);
    return screen;
}
