#pragma once
// The client's user-visible English texts under fixed names, and the
// translation of any English text into the user's language. The English
// wording of a row is also its catalogue key, so a text without a
// translation (or without a catalogue) translates to itself.
//
// The rows are built before main runs and never change, so any thread reads
// them without a lock. A translator object is a short-lived local used by
// one thread; lookups are serialised by the message catalogue's lock.

#include <string>

class UITranslator {
public:
    UITranslator() = default;
    ~UITranslator() = default;

    // The translation of text (up to its first NUL) into the current
    // language, or text itself. The result also stays in the object's buffer
    // until the next call on the same object.
    std::string translate(const std::string& text);
    // The buffer: the result of the last translate on this object.
    const char* c_str() const { return m_buffer.c_str(); }

#define UI_TEXT(name, text) static const std::string name;
#include "Common/i18n/UITranslatorRows.def"
#undef UI_TEXT

private:
    std::string m_buffer;
};
