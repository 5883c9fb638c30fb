#include "Common/i18n/MsgWithArg.h"

MsgWithArg::MsgWithArg() = default;

MsgWithArg::MsgWithArg(const char* message) : m_message(message) {}

MsgWithArg::MsgWithArg(const char* message, const std::string& catalog)
    : m_catalog(catalog), m_message(message)
{}

MsgWithArg::~MsgWithArg()
{
    // SecureText wipes itself; clearing first makes the order explicit.
    m_arguments.clear();
}

void MsgWithArg::setMessage(const char* message) { m_message = SecureText(message); }

bool MsgWithArg::isMessageEmpty() const { return m_message.length() == 0; }

const char* MsgWithArg::getMessage() const { return m_message.c_str(); }

void MsgWithArg::addArgument(const char* argument) { m_arguments.emplace_back(argument); }

void MsgWithArg::addArgument(const std::string& argument)
{
    // The secure copy is made from the NUL-terminated text directly, so no
    // temporary plain copy is left behind.
    m_arguments.emplace_back(argument.c_str());
}

void MsgWithArg::setCatalog(const char* catalog) { m_catalog = catalog != nullptr ? catalog : ""; }

void MsgWithArg::setCatalog(const std::string& catalog) { m_catalog = catalog; }
