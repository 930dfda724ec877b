/*
 * Edits the manifest as plain text, without an XML parser. Each existing activeCodePage element is
 * cut out first, so asking for UTF-8 leaves exactly one, and asking for none needs no further
 * step. A new element goes in just before the first windowsSettings end tag, and a manifest
 * without that tag is refused.
 */
#include "Manifest.h"

#include "ErrorHandling.h"

namespace {

const std::string kElement = "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/"
                             "WindowsSettings\">UTF-8</activeCodePage>";
const std::string kIndent = "      ";

bool isSpace(char c) {
    return c == ' ' || c == '\t';
}

// Where the element that starts at `begin` ends: after its end tag, or after "/>".
std::size_t elementEnd(const std::string& text, std::size_t begin) {
    const std::size_t tagEnd = text.find('>', begin);
    if (tagEnd == std::string::npos) {
        throw makeError("malformed manifest: an activeCodePage tag is not closed", QV_SOURCE_POS);
    }
    // A self-closing tag has no end tag to look for.
    if (text[tagEnd - 1] == '/') {
        return tagEnd + 1;
    }
    const std::string closing = "</activeCodePage>";
    const std::size_t close = text.find(closing, tagEnd);
    if (close == std::string::npos) {
        throw makeError("malformed manifest: an activeCodePage element is not closed",
                        QV_SOURCE_POS);
    }
    return close + closing.size();
}

// The element, and its line when nothing else stands on it.
std::string withoutElement(const std::string& text, std::size_t begin) {
    std::size_t end = elementEnd(text, begin);
    std::size_t lineBegin = begin;
    while (lineBegin > 0 && isSpace(text[lineBegin - 1])) {
        --lineBegin;
    }
    std::size_t lineEnd = end;
    while (lineEnd < text.size() && isSpace(text[lineEnd])) {
        ++lineEnd;
    }
    if (lineEnd < text.size() && text[lineEnd] == '\r') {
        ++lineEnd;
    }
    // The line counts as the element's own only if blanks alone surround it. Then its indent and
    // line break go too, so no empty line stays behind; otherwise just the element is cut.
    const bool ownLine = (lineBegin == 0 || text[lineBegin - 1] == '\n') &&
                         (lineEnd == text.size() || text[lineEnd] == '\n');
    if (ownLine) {
        begin = lineBegin;
        end = lineEnd < text.size() ? lineEnd + 1 : lineEnd;
    }
    return text.substr(0, begin) + text.substr(end);
}

} // namespace

std::string withUtf8CodePage(const std::string& manifest, bool utf8) {
    std::string text = manifest;
    // The search restarts from the beginning after each cut, and ends because every cut shortens
    // the text.
    for (std::size_t at; (at = text.find("<activeCodePage")) != std::string::npos;) {
        text = withoutElement(text, at);
    }
    if (!utf8) {
        return text;
    }
    const std::size_t close = text.find("</windowsSettings>");
    if (close == std::string::npos) {
        throw makeError("the manifest has no windowsSettings element to take the code page",
                        QV_SOURCE_POS);
    }
    std::size_t lineBegin = close;
    while (lineBegin > 0 && isSpace(text[lineBegin - 1])) {
        --lineBegin;
    }
    // If something precedes the end tag on its line, the element goes directly before the tag.
    // Otherwise it gets an indented line of its own above.
    if (lineBegin == 0 || text[lineBegin - 1] != '\n') {
        return text.insert(close, kElement);
    }
    return text.insert(lineBegin, kIndent + kElement + "\n");
}
