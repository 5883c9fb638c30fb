/*
 * Defines the fixed field names and a constructor that passes everything on to PromptEntryBase,
 * which holds the state and does the work.
 */
#include "Api/PromptEntry.h"

#include <utility>

const std::string PromptEntry::Username = "username";
const std::string PromptEntry::Password = "password";
const std::string PromptEntry::SecondaryUsername = "secondary_username";
const std::string PromptEntry::SecondaryPassword = "secondary_password";
const std::string PromptEntry::GroupList = "group_list";
const std::string PromptEntry::Banner = "banner";
const std::string PromptEntry::Pin = "pin";
const std::string PromptEntry::VerifyPin = "verify_pin";
const std::string PromptEntry::NetAccess = "net_access";

// The options arrive by value and are moved on, so a caller's map is copied at most once.
PromptEntry::PromptEntry(const std::string& name, const std::string& label, PromptType type,
                         const std::string& defaultValue, LabelValueMap options)
    : PromptEntryBase(name, label, type, defaultValue, std::move(options))
{}

PromptEntry::~PromptEntry() {}
