#include "Common/i18n/UITranslator.h"

#include "Common/i18n/MsgCatalog.h"

// Defined in table order in this one file, so they are built in that order.
#define UI_TEXT(name, text) const std::string UITranslator::name = text;
#include "Common/i18n/UITranslatorRows.def"
#undef UI_TEXT

std::string UITranslator::translate(const std::string& text)
{
    MsgCatalog::getMessage(text.c_str(), m_buffer);
    return m_buffer;
}
