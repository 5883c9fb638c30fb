#pragma once
// Owning pointers to libxml2's objects, one name per type, each releasing
// its object with the type's own free function. Named Owned* because
// libxml2's own xmlDocPtr and kin are raw pointers.

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlmemory.h>
#include <libxml/xmlwriter.h>

#include <memory>

#include "Common/Utility/FreeWith.h"

using OwnedXmlBuffer = std::unique_ptr<xmlBuffer, FreeWith<xmlBufferFree>>;
using OwnedXmlDoc = std::unique_ptr<xmlDoc, FreeWith<xmlFreeDoc>>;
using OwnedXmlInputBuffer = std::unique_ptr<xmlParserInputBuffer, FreeWith<xmlFreeParserInputBuffer>>;
using OwnedXmlParserCtxt = std::unique_ptr<xmlParserCtxt, FreeWith<xmlFreeParserCtxt>>;
// Freeing the writer flushes what it holds into its buffer.
using OwnedXmlTextWriter = std::unique_ptr<xmlTextWriter, FreeWith<xmlFreeTextWriter>>;

// A text libxml2 allocated for the caller (xmlNodeGetContent). xmlFree is a
// variable libxml2 may set, not a function: it is called here, at release.
inline void FreeXmlText(xmlChar* text) { xmlFree(text); }
using OwnedXmlText = std::unique_ptr<xmlChar, FreeWith<FreeXmlText>>;
