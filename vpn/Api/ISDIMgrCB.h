#pragma once
// What the token-prompt manager (SDIMgr) needs of the API core and the
// preference manager: the user's notices and the user preference file. The
// API core implements it over ClientIfcBase::notice and the PreferenceMgr
// singleton. Called on the connect thread.

#include <functional>
#include <string>

#include "Api/EventInst.h"
#include "Api/PreferenceBase.h"
#include "Api/PreferenceIds.h"

class UserPreferences;

class ISDIMgrCB {
public:
    virtual ~ISDIMgrCB() = default;

    // ClientIfcBase::notice: clearFirst queues an empty notice first,
    // alwaysShow passes while error pop-ups are suppressed, confidential
    // keeps the text out of the log.
    virtual void notice(const std::string& text, MessageType type, bool clearFirst, bool alwaysShow,
                        bool reserved, bool confidential) = 0;

    // One hold of the preference manager; false when it does not exist.
    // Every true is paired with releasePreferenceMgr.
    virtual bool acquirePreferenceMgr() = 0;
    virtual void releasePreferenceMgr() = 0;
    // While held: runs use on the user's preference file under the
    // manager's lock, so a load on another thread waits for it; 0 or the
    // manager's code. use only copies values in or out: it calls nothing
    // back here, since the client must not run under that lock.
    virtual long useUserPreferences(const std::function<void(UserPreferences&)>& use) = 0;
    // While held: the effective value of a preference; 0 or the manager's code.
    virtual long getPreferenceValue(PreferenceId id, std::string& value) = 0;
};
