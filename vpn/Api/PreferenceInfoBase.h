#pragma once
// A container of preferences held as a tree: an ordered list of top-level
// preferences, each child listed under its parent, and an index by id. It
// owns every preference it holds; children lists only point into it. A
// child is held only while its parent is, and only preferences that exist
// on this platform are held.
//
// No locks: one thread at a time, under the owner's lock.

#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "Api/Preference.h"

class PreferenceInfo;

class PreferenceInfoBase {
public:
    PreferenceInfoBase();
    PreferenceInfoBase(const PreferenceInfoBase& other);
    // Copies every preference (children lists come out in reverse order,
    // as the tree walk yields them), the positions, scope and heading.
    PreferenceInfoBase& operator=(const PreferenceInfoBase& other);
    ~PreferenceInfoBase();

    PreferenceScope getPreferencesType() const { return m_scope; }
    void setPreferencesType(PreferenceScope scope) { m_scope = scope; }
    std::string getPreferenceHeading() const { return m_heading; }
    // Stores the heading's translation.
    void setPreferenceHeading(const std::string& heading);

    // Top-level preferences and children together.
    unsigned int countPreferences() const { return static_cast<unsigned int>(m_preferences.size()); }
    const std::list<Preference*>& getListPreferences() const { return m_topLevel; }
    // Every held preference in ascending id order; the caller owns the list,
    // not the preferences.
    std::list<Preference*>* getAllPreferences() const;
    // Every held preference with its depth, each followed by its subtree;
    // a preference's children come out last-listed first.
    void getAllPreferencesSorted(std::list<std::pair<Preference*, unsigned int>>& out) const;
    bool getPreference(PreferenceId id, Preference*& out) const;
    // True when the container took the preference over; a refused one stays
    // the caller's.
    bool addPreference(Preference* preference);
    // Moves a top-level preference to position; for a child, moves nothing
    // and stores its top-level ancestor's position into position.
    bool movePreference(Preference* preference, unsigned int& position);
    // Makes the named preference with the value and adds it; options are
    // not used. An empty parent name skips the structure test.
    bool addNewPreference(const std::string& name, const std::string& value,
                          const std::map<std::string, std::string>& options, const std::string& parentName);
    // Empties the container without deleting the preferences.
    void removeAllPreferences();
    // Removes and deletes the preference with its subtree. underRemovedParent
    // is true only for the container's own removal of a child whose parent
    // is being removed.
    bool removeAndDeletePreference(PreferenceId& id, bool underRemovedParent);
    // Every preference of this platform with its defaults; the caller owns
    // the container. Null when a preference cannot be made.
    static PreferenceInfo* createDefaultPreferenceInfo();
    // "name:value " for each top-level preference.
    std::string getString() const;

    // Passed as the parent name of addNewPreference to skip the structure test.
    static const std::string EmptyString;

private:
    void deleteAll();

    // Top-level and children; the lists below and the children lists
    // point into it.
    std::map<PreferenceId, std::unique_ptr<Preference>> m_preferences;
    std::list<Preference*> m_topLevel;
    std::map<PreferenceId, unsigned int> m_positions;  // top-level preferences only
    PreferenceScope m_scope;
    std::string m_heading;  // already translated
};
