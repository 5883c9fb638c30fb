#pragma once
// A user-visible message resolved later: an English message id (which may
// hold printf conversions), an optional catalogue name and string
// arguments. MsgCatalog::getMessage turns it into the final text. The
// message and the arguments are wiped before their memory is released or
// replaced. No lock: an object is used by one thread at a time.

#include <list>
#include <string>

#include "Common/Utility/SecureString.h"

class MsgWithArg {
public:
    typedef SecureString<std::string> SecureText;

    MsgWithArg();
    // Every text parameter is a valid NUL-terminated text; null is not accepted.
    explicit MsgWithArg(const char* message);
    MsgWithArg(const char* message, const std::string& catalog);
    virtual ~MsgWithArg();

    // Replaces the message (the old text is wiped first); the arguments stay.
    void setMessage(const char* message);
    bool isMessageEmpty() const;
    const char* getMessage() const;

    void addArgument(const char* argument);
    void addArgument(const std::string& argument);

    void setCatalog(const char* catalog);
    void setCatalog(const std::string& catalog);
    const std::string& getCatalog() const { return m_catalog; }
    const std::list<SecureText>& getArguments() const { return m_arguments; }

private:
    std::string m_catalog;  // empty: the current catalogue
    SecureText m_message;
    std::list<SecureText> m_arguments;
};
