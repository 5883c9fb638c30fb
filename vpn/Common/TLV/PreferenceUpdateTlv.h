#pragma once
// Preference update (id 17, type 7, API to agent request; the agent
// acknowledges with id 18). Settings travel as parallel repeated attributes:
// the n-th occurrence of the id attribute goes with the n-th occurrence of
// the value attribute.
//
// attr 1  4 bytes, unsigned          number of preference settings
// attr 2  4 bytes, repeated          PreferenceId of the n-th setting
// attr 3  string, repeated           value of the n-th setting
// attr 4  4 bytes, unsigned          number of automatic-preference settings
// attr 5  4 bytes, repeated          AutoPreferenceId of the n-th one
// attr 6  string, repeated           its value
// attr 7  string                     profile the preferences come from

#include <string>

#include "Api/PreferenceIds.h"
#include "Common/TLV/IPCTLV.h"

class CPreferenceUpdateTlv : public CIPCTLV {
public:
    enum
    {
        ATTR_PREFERENCE_COUNT = 1,
        ATTR_PREFERENCE_ID = 2,
        ATTR_PREFERENCE_VALUE = 3,
        ATTR_AUTO_PREFERENCE_COUNT = 4,
        ATTR_AUTO_PREFERENCE_ID = 5,
        ATTR_AUTO_PREFERENCE_VALUE = 6,
        ATTR_PROFILE_NAME = 7
    };

    CPreferenceUpdateTlv(long& result, IIpcResponseCB* pResponseCB);
    // Accepted: id 17, type 7.
    CPreferenceUpdateTlv(long& result, const CIpcMessage& frame);
    ~CPreferenceUpdateTlv() override;

    long setPreferenceCount(unsigned int count);
    long getPreferenceCount(unsigned int& count) const;
    // Appends the id, then the value. A failure of the value leaves the id
    // added; failures are logged.
    long addPreferenceSetting(PreferenceId id, const std::string& value);
    long getPreferenceSetting(unsigned int index, PreferenceId& id, std::string& value) const;

    long setAutoPreferenceCount(unsigned int count);
    long getAutoPreferenceCount(unsigned int& count) const;
    long addAutoPreferenceSetting(AutoPreferenceId id, const std::string& value);
    long getAutoPreferenceSetting(unsigned int index, AutoPreferenceId& id, std::string& value) const;

    long SetProfileName(const std::string& name);
    long GetProfileName(std::string& name) const;

private:
    long addSetting(unsigned short idType, unsigned short valueType, unsigned int id,
                    const std::string& value);
    long getSetting(unsigned int idType, unsigned int valueType, unsigned int index, unsigned int& id,
                    std::string& value) const;
};
