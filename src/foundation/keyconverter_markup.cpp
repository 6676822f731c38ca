// The markup (HTML) writer of KeyConverter.
#include "foundation/keyconverter.h"
#include "foundation/system.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

constexpr std::wstring_view kCrLf = L"\r\n";

void tabs(std::wstring& out, int n) {
    // The guard matters because a negative n cast to size_t would ask for an enormous run of tabs.
    if (n > 0) out.append(static_cast<std::size_t>(n), L'\t');
}

// Works in one pass over the source, so an "&" is escaped even where the text already holds an
// entity: "&lt;" comes out as "&amp;lt;". quote is true for attribute values, which stand between
// double quotes, and false for character data, where a quote passes through as it is.
void appendEscaped(std::wstring& out, std::wstring_view text, bool quote) {
    for (wchar_t c : text) {
        switch (c) {
            case L'&':
                out += L"&amp;";
                break;
            case L'<':
                out += L"&lt;";
                break;
            case L'>':
                out += L"&gt;";
                break;
            case L'"':
                if (quote) {
                    out += L"&quot;";
                    break;
                }
                [[fallthrough]];
            default:
                out += c;
        }
    }
}

// Characters an unquoted attribute value may hold without changing what the browser reads.
bool plainValue(std::wstring_view v) {
    // An empty value counts as not plain, so it is written as name="" and not as a bare name=.
    if (v.empty()) return false;
    for (wchar_t c : v) {
        const bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                        (c >= L'0' && c <= L'9') || c == L'%' || c == L'.' || c == L'-' ||
                        c == L'_' || c == L'#' || c == L':' || c == L'/';
        if (!ok) return false;
    }
    return true;
}

void appendAttribute(std::wstring& out, std::wstring_view name, std::wstring_view value) {
    out += name;
    out += L'=';
    if (plainValue(value)) {
        out += value;
        return;
    }
    out += L'"';
    appendEscaped(out, value, true);
    out += L'"';
}

// VAL is not in this list: an element that carries one, such as a child whose VAL is empty, gets
// it written as an ordinary attribute.
bool isBookkeeping(std::wstring_view name) {
    return plat::iequals(name, L"TAG") || plat::iequals(name, L"SubKeyCounter");
}

// Recursion depth follows the tree; report trees are a few levels deep.
void writeElement(std::wstring& out, const DbKey& key, int depth) {
    auto tag = key.findProperty(L"TAG");
    // Returns before the children are looked at, so the whole sub-tree is dropped. The parent
    // still adds its line end, which leaves an empty line.
    if (tag == key.propertiesEnd() || tag->second.empty()) return;
    const auto& props = key.properties();

    tabs(out, depth);
    out += L'<';
    out += tag->second;
    for (const auto& [storedName, value] : props) {
        const std::wstring name = storedName.str();
        if (isBookkeeping(name)) continue;
        out += kCrLf;
        tabs(out, depth + 1);
        appendAttribute(out, name, value.str());
    }
    // The count includes bookkeeping properties. TAG, SubKeyCounter and ALIGN make three, so ">"
    // goes on its own line; TAG and ALIGN alone make two, and ">" follows the attribute directly.
    if (props.size() > 2) {
        out += kCrLf;
        tabs(out, depth);
    }
    out += L'>';
    out += kCrLf;
    for (const DbKey* child : key.children()) {
        auto val = child->findProperty(L"VAL");
        // A non-empty VAL wins over the child's own TAG, and the text is written without
        // indentation.
        if (val != child->propertiesEnd() && !val->second.empty())
            appendEscaped(out, val->second.str(), false);
        else
            writeElement(out, *child, depth + 1);
        // writeElement ends without a line end, so the parent supplies it here and the outermost
        // element has none.
        out += kCrLf;
    }
    tabs(out, depth);
    out += L"</";
    out += tag->second;
    out += L'>';
}

}  // namespace

void KeyConverter::appendKeyMarkup(std::wstring& out, const DbKey* key, int depth) const {
    if (key) writeElement(out, *key, depth);
}

std::wstring KeyConverter::writeKeyMarkup(const DbKey* key, int depth) const {
    std::wstring out;
    appendKeyMarkup(out, key, depth);
    return out;
}

std::wstring KeyConverter::convertDbKeyToMarkup(const DbKey* key) const {
    return writeKeyMarkup(key, 0);
}

std::wstring KeyConverter::formatMarkupAttribute(std::wstring_view name, std::wstring_view value) {
    std::wstring out;
    appendAttribute(out, name, value);
    return out;
}

std::uint32_t KeyConverter::saveMarkupFile(const DbKey* key, const std::wstring& fileName,
                                           const std::wstring& folder) const {
    // The mark goes in first, so a null key or one without TAG still gives a file holding just the
    // two bytes FF FE.
    std::wstring text(1, L'\uFEFF');
    appendKeyMarkup(text, key, 0);
    if (plat::writeFileReplacing(folderFilePath(folder, fileName), plat::toUtf16le(text)) != 0)
        return DbKey::kUnknownError;
    return 0;
}
