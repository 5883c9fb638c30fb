#pragma once
// Debian's xmllint as the judge of XML documents: well-formedness and the
// string values of XPath expressions. Documents pass on standard input.

#include <string>
#include <vector>

namespace judge {

// xmllint --noout accepts the document.
bool XmlWellFormed(const std::string& document);

// string(expression) of each expression on the document, in order; one
// xmllint run per expression from a single shell. An expression that
// xmllint rejects gives "<xmllint failed>".
std::vector<std::string> XmlXPathStrings(const std::string& document,
                                         const std::vector<std::string>& expressions);

}  // namespace judge
