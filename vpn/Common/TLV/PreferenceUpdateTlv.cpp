/*
 * Carries preference settings to the agent as pairs of an id and a text value, in two independent
 * groups: ordinary and automatic preferences. The public add and get methods only choose the
 * attribute numbers of their group and convert the enum; addSetting and getSetting do the work for
 * both. A reader takes the count first and then asks for the settings by index. The counts are
 * stored as the sender gives them, so the sender has to keep them equal to the number of settings
 * it adds.
 */
#include "Common/TLV/PreferenceUpdateTlv.h"

#include "Common/Logging/AppLog.h"

CPreferenceUpdateTlv::CPreferenceUpdateTlv(long& result, IIpcResponseCB* pResponseCB)
    : CIPCTLV(result, MESSAGE_ID_PREFERENCE_UPDATE, MESSAGE_TYPE_CONFIG_NOTICE, pResponseCB)
{}

CPreferenceUpdateTlv::CPreferenceUpdateTlv(long& result, const CIpcMessage& frame) : CIPCTLV(result, frame)
{
    // A base failure skips the header test, so result keeps the more exact code.
    if (result == 0 &&
        (getMessageId() != MESSAGE_ID_PREFERENCE_UPDATE || getMessageType() != MESSAGE_TYPE_CONFIG_NOTICE)) {
        result = TLV_ERROR_BAD_PARAMETER;
    }
}

CPreferenceUpdateTlv::~CPreferenceUpdateTlv() {}

long CPreferenceUpdateTlv::setPreferenceCount(unsigned int count)
{
    return addFixedValue(ATTR_PREFERENCE_COUNT, count);
}

long CPreferenceUpdateTlv::getPreferenceCount(unsigned int& count) const
{
    return getFixedValue(ATTR_PREFERENCE_COUNT, count);
}

long CPreferenceUpdateTlv::setAutoPreferenceCount(unsigned int count)
{
    return addFixedValue(ATTR_AUTO_PREFERENCE_COUNT, count);
}

long CPreferenceUpdateTlv::getAutoPreferenceCount(unsigned int& count) const
{
    return getFixedValue(ATTR_AUTO_PREFERENCE_COUNT, count);
}

long CPreferenceUpdateTlv::addSetting(unsigned short idType, unsigned short valueType, unsigned int id,
                                      const std::string& value)
{
    // The pairing rests on position alone, so each call has to add one id and one value, both to
    // the same group.
    long rc = addFixedValue(idType, id);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CIPCTLV::AddAttribute", rc);
        return rc;
    }
    rc = addString(valueType, value);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CIPCTLV::addStringValue", rc);
    }
    return rc;
}

long CPreferenceUpdateTlv::getSetting(unsigned int idType, unsigned int valueType, unsigned int index,
                                      unsigned int& id, std::string& value) const
{
    long rc = getFixedValue(idType, id, index);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTLV::GetInfoByType", rc);
        return rc;
    }
    // By now id already holds the number from the message, so a caller has to go by the return
    // code and not by a changed id.
    rc = getString(valueType, value, index);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CIPCTLV::getStringValue", rc);
    }
    return rc;
}

long CPreferenceUpdateTlv::addPreferenceSetting(PreferenceId id, const std::string& value)
{
    return addSetting(ATTR_PREFERENCE_ID, ATTR_PREFERENCE_VALUE, static_cast<unsigned int>(id), value);
}

long CPreferenceUpdateTlv::getPreferenceSetting(unsigned int index, PreferenceId& id,
                                                std::string& value) const
{
    // Starting from the caller's id keeps read initialised: it is converted back below even when
    // getSetting fails.
    unsigned int read = static_cast<unsigned int>(id);
    long rc = getSetting(ATTR_PREFERENCE_ID, ATTR_PREFERENCE_VALUE, index, read, value);
    id = static_cast<PreferenceId>(read);
    return rc;
}

long CPreferenceUpdateTlv::addAutoPreferenceSetting(AutoPreferenceId id, const std::string& value)
{
    return addSetting(ATTR_AUTO_PREFERENCE_ID, ATTR_AUTO_PREFERENCE_VALUE, static_cast<unsigned int>(id),
                      value);
}

long CPreferenceUpdateTlv::getAutoPreferenceSetting(unsigned int index, AutoPreferenceId& id,
                                                    std::string& value) const
{
    // Seeded from the caller's id for the same reason as in getPreferenceSetting.
    unsigned int read = static_cast<unsigned int>(id);
    long rc = getSetting(ATTR_AUTO_PREFERENCE_ID, ATTR_AUTO_PREFERENCE_VALUE, index, read, value);
    id = static_cast<AutoPreferenceId>(read);
    return rc;
}

long CPreferenceUpdateTlv::SetProfileName(const std::string& name)
{
    return addString(ATTR_PROFILE_NAME, name);
}

long CPreferenceUpdateTlv::GetProfileName(std::string& name) const
{
    return getString(ATTR_PROFILE_NAME, name);
}
