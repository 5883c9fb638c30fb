/*
 * Holds client preferences as a tree and keeps three views of it in step: m_preferences owns the
 * objects by id, m_topLevel orders those without a parent, and m_positions gives each of these its
 * index in m_topLevel. Children hang on their parent's own child list. Preferences enter through
 * addPreference, which wants a parent present before its children; so the copy walks the tree from
 * the top and the default set goes by rising id. Moving and removing renumber m_positions, because
 * m_topLevel is erased from and inserted into by those numbers.
 */
#include "Api/PreferenceInfoBase.h"

#include <deque>
#include <iterator>

#include "Api/PreferenceInfo.h"
#include "Common/Logging/AppLog.h"
#include "Common/i18n/MsgCatalog.h"
#include "include/ResultCodes.h"

const std::string PreferenceInfoBase::EmptyString;

PreferenceInfoBase::PreferenceInfoBase() : m_scope(PreferenceScope_User) {}

// A new container is empty, so the assignment has nothing to delete and does the whole copy, scope
// included.
PreferenceInfoBase::PreferenceInfoBase(const PreferenceInfoBase& other) : m_scope(PreferenceScope_User)
{
    *this = other;
}

// Deep copy: this container gets new objects of its own and shares none with the source. A copied
// preference starts without children, so addPreference links each one to the copy of its parent,
// found by id.
PreferenceInfoBase& PreferenceInfoBase::operator=(const PreferenceInfoBase& other)
{
    // Without this check deleteAll would destroy the source before it is read.
    if (this == &other) {
        return *this;
    }
    deleteAll();
    // Tree order puts every parent's copy in place before its children's.
    std::list<std::pair<Preference*, unsigned int>> sorted;
    other.getAllPreferencesSorted(sorted);
    for (const auto& entry : sorted) {
        Preference* copy = new Preference(*entry.first);
        if (!addPreference(copy)) {
            APPLOG_RETURN_CODE_MSG('E', "PreferenceInfo::addPreference", GLOBAL_ERROR_UNEXPECTED, "%s",
                                   copy->getPromptEntry().getPromptName().c_str());
            delete copy;
        }
    }
    m_positions = other.m_positions;
    m_scope = other.m_scope;
    m_heading = other.m_heading;
    return *this;
}

PreferenceInfoBase::~PreferenceInfoBase() { deleteAll(); }

// Scope and heading stay as they are; only the preferences and the two views of them go.
void PreferenceInfoBase::deleteAll()
{
    // A preference never deletes its children, so each object goes once.
    m_topLevel.clear();
    m_positions.clear();
    m_preferences.clear();
}

// The heading is a catalogue key. The looked-up text is what m_heading keeps, so a copied
// container takes that text over without a second lookup.
void PreferenceInfoBase::setPreferenceHeading(const std::string& heading)
{
    MsgCatalog::getMessage(heading.c_str(), m_heading);
}

// The caller must delete the returned list, but not the preferences in it while the container
// still holds them.
std::list<Preference*>* PreferenceInfoBase::getAllPreferences() const
{
    std::list<Preference*>* all = new std::list<Preference*>();
    for (const auto& entry : m_preferences) {
        if (entry.second != nullptr) {
            all->push_back(entry.second.get());
        }
    }
    return all;
}

// Walks the tree depth first and pairs each preference with its depth, 0 for the top level.
// Siblings below the top level come out last listed first: with A (children B, C) and D at the
// top, the result is A 0, C 1, B 1, D 0.
void PreferenceInfoBase::getAllPreferencesSorted(std::list<std::pair<Preference*, unsigned int>>& out) const
{
    out.clear();
    std::deque<std::pair<Preference*, unsigned int>> work;
    for (Preference* preference : m_topLevel) {
        work.push_back(std::make_pair(preference, 0u));
    }
    while (!work.empty()) {
        std::pair<Preference*, unsigned int> entry = work.front();
        work.pop_front();
        if (entry.first == nullptr) {
            continue;
        }
        out.push_back(entry);
        for (Preference* child : entry.first->getChildren()) {
            // Pushing to the front finishes a preference's subtree before the next top-level one
            // is taken; pushing to the back would go level by level.
            work.push_front(std::make_pair(child, entry.second + 1));
        }
    }
}

// On every failure out is null, so a caller may test either the result or the pointer. On success
// the preference still belongs to the container.
bool PreferenceInfoBase::getPreference(PreferenceId id, Preference*& out) const
{
    out = nullptr;
    if (id >= UnknownPreference) {
        APPLOG_DEBUG('E', "Invalid preference %i", static_cast<int>(id));
        return false;
    }
    if (!PreferenceBase::isValidPreference(id)) {
        return false;
    }
    auto found = m_preferences.find(id);
    if (found == m_preferences.end()) {
        return false;
    }
    if (found->second == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "Preference map value", GLOBAL_ERROR_NULL_POINTER, "for preference %d",
                               static_cast<int>(id));
        return false;
    }
    if (found->second->getPreferenceId() != id) {
        APPLOG_DEBUG('E', "Got preference %i instead of %i",
                     static_cast<int>(found->second->getPreferenceId()), static_cast<int>(id));
        return false;
    }
    out = found->second.get();
    return true;
}

// Takes ownership only when it returns true; after false the caller still has to delete the
// preference. A second preference with the same id is refused and the first one stays.
bool PreferenceInfoBase::addPreference(Preference* preference)
{
    PreferenceId id = preference->getPreferenceId();
    if (!PreferenceBase::isValidPreference(id)) {
        APPLOG_DEBUG('E', "Invalid preference %d", static_cast<int>(id));
        return false;
    }
    if (m_preferences.find(id) != m_preferences.end()) {
        APPLOG_DEBUG('W', "Trying to add an existing preference: %s.",
                     PreferenceBase::getPreferenceNameFromId(id).c_str());
        return false;
    }
    if (!PreferenceBase::isParentPreference(id)) {
        auto parent = m_preferences.find(PreferenceBase::getParentId(id));
        if (parent == m_preferences.end() || parent->second == nullptr) {
            APPLOG_DEBUG('E', "Parent of %s has not been added",
                         PreferenceBase::getPreferenceNameFromId(id).c_str());
            return false;
        }
        // createDefaultPreferenceInfo lists the child under its parent before coming here, while
        // the other callers leave that to this method. The search keeps a child from being listed
        // twice.
        const std::list<Preference*>& siblings = parent->second->getChildren();
        bool listed = false;
        for (const Preference* sibling : siblings) {
            listed = listed || sibling == preference;
        }
        if (!listed) {
            parent->second->addChildPreference(preference);
        }
    } else {
        // The size before the append is the index the preference is about to get.
        m_positions[id] = static_cast<unsigned int>(m_topLevel.size());
        m_topLevel.push_back(preference);
    }
    m_preferences[id].reset(preference);  // taken over from the caller
    return true;
}

// Moves a top-level preference to a zero-based position and shifts those in between. For a child
// nothing moves: position is overwritten with the index of its top-level ancestor.
bool PreferenceInfoBase::movePreference(Preference* preference, unsigned int& position)
{
    PreferenceId id = preference->getPreferenceId();
    if (!PreferenceBase::isValidPreference(id) || position > m_topLevel.size()) {
        APPLOG_DEBUG('W', "Trying to add preference %i to position %i", static_cast<int>(id),
                     static_cast<int>(position));
        return false;
    }
    if (!PreferenceBase::isParentPreference(id)) {
        PreferenceId ancestor = id;
        while (!PreferenceBase::isParentPreference(ancestor) && ancestor != UnknownPreference) {
            ancestor = PreferenceBase::getParentId(ancestor);
        }
        auto found = m_positions.find(ancestor);
        if (found == m_positions.end()) {
            APPLOG_DEBUG('W', "Position of parent (%s) not found.",
                         PreferenceBase::getPreferenceNameFromId(ancestor).c_str());
            return false;
        }
        position = found->second;
        return true;
    }
    auto found = m_positions.find(id);
    if (found == m_positions.end()) {
        APPLOG_DEBUG('E', "Preference not found. Add it first");
        return false;
    }
    // Being found in m_positions means the preference is in the list, so the list is not empty and
    // its size minus one cannot wrap. With four entries, position 4 becomes 3.
    unsigned int from = found->second;
    // The list shortens by one when the preference leaves its place, so the
    // position equal to the list's length means the end: append, never
    // insert past it.
    unsigned int to =
        position < m_topLevel.size() ? position : static_cast<unsigned int>(m_topLevel.size()) - 1;
    if (from == to) {
        return true;
    }
    auto old = std::next(m_topLevel.begin(), from);
    Preference* moving = *old;
    m_topLevel.erase(old);
    m_topLevel.insert(std::next(m_topLevel.begin(), to), moving);
    // Moving from 3 to 1 turns indexes 1 and 2 into 2 and 3; moving from 0 to 2 turns 1 and 2 into
    // 0 and 1. The moved preference's own entry is shifted too, and may wrap below zero, but it is
    // set to its final index after the loop.
    for (auto& entry : m_positions) {
        if (to < from && entry.second >= to && entry.second <= from) {
            ++entry.second;
        } else if (to > from && entry.second >= from && entry.second <= to) {
            --entry.second;
        }
    }
    m_positions[id] = to;
    return true;
}

// Builds a preference from its table defaults and sets the value. An unknown name, or one that
// does not exist on this platform, gives false. A refused value is only logged, so true does not
// mean that the value was taken. The options are ignored.
bool PreferenceInfoBase::addNewPreference(const std::string& name, const std::string& value,
                                          const std::map<std::string, std::string>& /*options*/,
                                          const std::string& parentName)
{
    PreferenceId id = PreferenceBase::getPreferenceIdFromName(name);
    Preference* preference = PreferenceBase::createPreferenceFromId(id);
    if (preference == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "Preference::createPreferenceFromId", GLOBAL_ERROR_NULL_POINTER,
                               "preference '%s'", name.c_str());
        return false;
    }
    if (!preference->setPreferenceValue(value)) {
        // The preference keeps its default and is still added.
        APPLOG_RETURN_CODE_MSG('E', "Preference::setPreferenceValue", GLOBAL_ERROR_UNEXPECTED,
                               "preference '%s'", name.c_str());
    }
    // The table decides the parent; parentName is only checked against it. An empty parentName
    // skips the check, and for a preference without a table parent the name is not looked at.
    PreferenceId tableParent = PreferenceBase::getParentId(id);
    if (tableParent != UnknownPreference && !parentName.empty() &&
        PreferenceBase::getPreferenceIdFromName(parentName) != tableParent) {
        APPLOG_DEBUG('E', "Invalid structure. The allowed structure is %s parent of %s",
                     PreferenceBase::getPreferenceNameFromId(tableParent).c_str(),
                     PreferenceBase::getPreferenceNameFromId(id).c_str());
        delete preference;
        return false;
    }
    if (!addPreference(preference)) {
        APPLOG_RETURN_CODE_MSG('E', "PreferenceInfoBase::addPreference", GLOBAL_ERROR_UNEXPECTED,
                               "preference '%s'", name.c_str());
        delete preference;
        return false;
    }
    return true;
}

void PreferenceInfoBase::removeAllPreferences()
{
    m_topLevel.clear();
    m_positions.clear();
    // The preferences are not deleted: whoever still points at them (a
    // getAllPreferences list) owns them from here.
    for (auto& entry : m_preferences) {
        entry.second.release();
    }
    // The pointers were released above, so clearing the map deletes nothing.
    m_preferences.clear();
}

// Deletes the preference with its whole subtree. underRemovedParent is true only for the recursive
// calls: the caller is then looping over the parent's child list, and unlisting the child there
// would invalidate the loop's iterator.
bool PreferenceInfoBase::removeAndDeletePreference(PreferenceId& id, bool underRemovedParent)
{
    if (!PreferenceBase::isValidPreference(id)) {
        APPLOG_DEBUG('W', "Preference::isValidPreference %s",
                     PreferenceBase::getPreferenceNameFromId(id).c_str());
        return false;
    }
    auto found = m_preferences.find(id);
    if (found == m_preferences.end()) {
        APPLOG_DEBUG('W', "%s not found", PreferenceBase::getPreferenceNameFromId(id).c_str());
        return false;
    }
    // Freed on return, after it has been unlisted everywhere.
    std::unique_ptr<Preference> owned = std::move(found->second);
    Preference* preference = owned.get();
    // Each child's whole subtree goes before the child; the children stay
    // listed under this preference, which goes right after them.
    for (Preference* child : preference->getChildren()) {
        PreferenceId childId = child->getPreferenceId();
        removeAndDeletePreference(childId, true);
    }
    m_preferences.erase(id);

    if (PreferenceBase::isParentPreference(id)) {
        auto position = m_positions.find(id);
        if (position == m_positions.end()) {
            APPLOG_DEBUG('W', "Parent preference %i not found", static_cast<int>(id));
            return false;
        }
        unsigned int removed = position->second;
        m_positions.erase(position);
        m_topLevel.erase(std::next(m_topLevel.begin(), removed));
        // Closes the gap in the numbering: removing index 1 of four turns 2 and 3 into 1 and 2.
        for (auto& entry : m_positions) {
            if (entry.second > removed) {
                --entry.second;
            }
        }
        return true;
    }
    if (!underRemovedParent) {
        auto parent = m_preferences.find(PreferenceBase::getParentId(id));
        if (parent != m_preferences.end() && parent->second != nullptr) {
            parent->second->removeChildPreference(preference);
        }
    }
    return true;
}

// The caller owns the result, which is null if a preference valid here could not be created. Ids
// are added from 0 upwards, so a parent needs a lower id than its children to be found when they
// are added.
PreferenceInfo* PreferenceInfoBase::createDefaultPreferenceInfo()
{
    PreferenceInfo* info = new PreferenceInfo();
    for (unsigned int raw = 0; raw < UnknownPreference; ++raw) {
        PreferenceId id = static_cast<PreferenceId>(raw);
        if (!PreferenceBase::isValidPreference(id)) {
            continue;
        }
        Preference* preference = PreferenceBase::createPreferenceFromId(id);
        if (preference == nullptr) {
            APPLOG_RETURN_CODE_MSG('E', "Preference::createPreferenceFromId", GLOBAL_ERROR_NULL_POINTER,
                                   "preference %d", static_cast<int>(id));
            delete info;
            return nullptr;
        }
        PreferenceId parentId = PreferenceBase::getParentId(id);
        Preference* parent = nullptr;
        if (parentId != UnknownPreference) {
            if (info->getPreference(parentId, parent)) {
                parent->addChildPreference(preference);
            } else {
                APPLOG_DEBUG('E', "Unable to add child preference, parent not found");
            }
        }
        // If the parent was not found above, addPreference refuses the child as well, and it is
        // deleted here with nothing to unlist.
        if (!info->addPreference(preference)) {
            // Still ours: unlist it before it goes.
            if (parent != nullptr) {
                parent->removeChildPreference(preference);
            }
            delete preference;
        }
    }
    return info;
}

// Lists top-level preferences only, as name:value with a space after each, the last included. An
// empty container gives an empty string.
std::string PreferenceInfoBase::getString() const
{
    std::string text;
    for (const Preference* preference : m_topLevel) {
        if (preference != nullptr) {
            text +=
                preference->getPromptEntry().getPromptName() + ":" + preference->getPreferenceValue() + " ";
        }
    }
    return text;
}
