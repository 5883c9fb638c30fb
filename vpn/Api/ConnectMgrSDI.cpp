// The connection manager's copying of token answers between prompt screens.

#include "Api/ConnectMgr.h"

#include "Api/ConnectPromptInfo.h"
#include "Api/PromptEntry.h"

void ConnectMgr::copySDIAttributes(const ConnectPromptInfo& source, ConnectPromptInfo& target,
                                   bool addMissing)
{
    for (const PromptEntry* field : source.getListPromptEntry()) {
        const std::string& name = field->getPromptName();
        // The password is what the token flow replaces: it is never carried over.
        if (name == PasswordTag) {
            continue;
        }
        const PromptType type = field->getPromptType();
        if (type != Prompt_Input && type != Prompt_Combo && name != SecondaryPasswordTag) {
            continue;
        }
        PromptEntry* existing = target.getPromptEntry(name);
        if (existing != nullptr) {
            existing->setValue(field->getValue());
        } else if (addMissing) {
            target.addPromptEntry(new PromptEntry(name, name, type, field->getValue()));
        }
    }
}
