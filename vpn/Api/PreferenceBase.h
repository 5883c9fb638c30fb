#pragma once
// One client preference as the API hands it out (id, a prompt field with
// its name, translated label, kind, value and translated options, scope,
// four attribute flags, children), and the fixed table of every preference
// the client knows with the static lookups over it.
//
// The table is constant data, complete before the first lookup; the lookups
// may run on any thread. A preference object is used by one thread at a
// time, under the lock of whoever owns it. Children are listed, not owned:
// the container that holds the preferences owns them all.

#include <list>
#include <map>
#include <memory>
#include <string>

#include "Api/PreferenceIds.h"
#include "Api/PromptEntry.h"

// Which preference file keeps a user's change.
enum PreferenceScope : unsigned int
{
    PreferenceScope_User = 0,
    PreferenceScope_Global = 1,
    PreferenceScope_UserOrGlobal = 2  // the user's file first
};

enum PreferenceAttribute : unsigned int
{
    Available = 0,
    UserControllable = 1,
    UserControlAllowed = 2,
    PostAuthVerification = 3,
    UnknownAttribute = 4  // what the name lookup gives for any other text
};

class Preference;

class PreferenceBase {
public:
    static constexpr unsigned int MaxOptions = 10;
    // The platform bits of this client's builds: a preference exists here
    // when its mask has one of them.
    static constexpr unsigned int PlatformMask = 0x60;

    // One row of the preference table. Labels (the preference's and its
    // options') are message-catalogue keys; option values are what files
    // store and code compares.
    struct PreferenceRecord {
        PreferenceId id;
        const char* name;
        const char* label;
        PromptType type;
        const char* defaultValue;
        PreferenceScope scope;
        bool attributes[4];  // in PreferenceAttribute order
        unsigned int optionCount;
        const char* optionLabels[MaxOptions];
        const char* optionValues[MaxOptions];
        PreferenceId parent;
        unsigned int platformMask;
    };

    // id must name a preference of the table (0 to 60); options may be null.
    // The parent is not used here (Preference links itself to it).
    PreferenceBase(PreferenceId id, const std::string& label, PromptType type, const std::string& value,
                   const std::map<std::string, std::string>* options, Preference* parent);
    PreferenceBase(const PreferenceBase& other);
    // Takes id, a deep copy of the prompt field, scope and flags; never the
    // children (a copy has none).
    PreferenceBase& operator=(const PreferenceBase& other);
    ~PreferenceBase();

    // The option value of a stored option label, otherwise the stored text.
    const std::string& getPreferenceValue() const;
    bool setPreferenceValue(const std::string& value);
    const PreferenceId& getPreferenceId() const { return m_id; }
    PreferenceScope getPreferenceScope() const { return m_scope; }
    bool getPreferenceAttribute(PreferenceAttribute attribute) const;
    void setPreferenceAttribute(PreferenceAttribute attribute, bool value);
    const std::list<Preference*>& getChildren() const { return m_children; }
    void addChildPreference(Preference* child);
    // Unlists every occurrence; the child is not deleted.
    void removeChildPreference(Preference* child);
    const PromptEntry& getPromptEntry() const { return *m_promptEntry; }

    // A new preference with its table defaults that the caller owns, or null
    // for an id that does not exist on this platform.
    static Preference* createPreferenceFromId(PreferenceId id);
    static bool isValidPreference(PreferenceId id);
    static bool isPreferenceDefined(PreferenceId id);
    static PreferenceId getPreferenceIdFromName(const std::string& name);
    static std::string getPreferenceNameFromId(PreferenceId id);
    static PreferenceAttribute getAttributeIdFromName(const std::string& name);
    static std::string getAttributeNameFromId(PreferenceAttribute attribute);
    static PreferenceScope getPreferenceScopeFromId(PreferenceId id);
    static PreferenceId getParentId(PreferenceId id);
    // True for a preference of this platform without a parent.
    static bool isParentPreference(PreferenceId id);

    static const PreferenceRecord sm_defaultPreferences[UnknownPreference + 1];
    static const char* const sm_attributeStrs[4];

    // Named value texts that option values and defaults use and other code
    // compares preference values with.
    static const std::string PreferenceEnabled;
    static const std::string PreferenceDisabled;
    static const std::string DisconnectOnSuspend;
    static const std::string ReconnectAfterResume;
    static const std::string AllStores;
    static const std::string MachineStore;
    static const std::string UserStore;
    static const std::string SystemStore;
    static const std::string LoginStore;
    static const std::string UserFirefoxNSS;
    static const std::string UserPEMFile;
    static const std::string Automatic;
    static const std::string SoftwareToken;
    static const std::string HardwareToken;
    static const std::string SingleLogon;
    static const std::string SingleLocalLogon;
    static const std::string SingleLogonNoRemote;
    static const std::string LocalUsersOnly;
    static const std::string AllowRemoteUsers;
    static const std::string ProxyNative;
    static const std::string ProxyIgnoreProxy;
    static const std::string ProxyOverride;
    static const std::string PPPExclusionAutomatic;
    static const std::string PPPExclusionDisable;
    static const std::string PPPExclusionOverride;
    static const std::string Connect;
    static const std::string Pause;
    static const std::string Disconnect;
    static const std::string DoNothing;
    static const std::string SameUserOnly;
    static const std::string AnyUser;
    static const std::string PasswordComplexityAlpha;
    static const std::string PasswordComplexityPin;
    static const std::string PasswordComplexityStrong;
    static const std::string Open;
    static const std::string Closed;
    static const std::string IPv4;
    static const std::string IPv6;
    static const std::string IPv4_IPv6;
    static const std::string IPv6_IPv4;

private:
    PreferenceId m_id;
    std::unique_ptr<PromptEntry> m_promptEntry;  // never null once constructed
    std::list<Preference*> m_children;  // not owned
    PreferenceScope m_scope;
    bool m_attributes[4];
};
