/*
 * Parses XML with libxml2 into one shared document and answers lookups on it. Load and LoadXml
 * both end in adopt, which replaces document and root only once a parse has given a root element;
 * until then root_ is null and lookups from it find nothing. The attribute, child dialog and
 * settings lookups build XPath patterns and go through FindNode. "Not found" comes back as a null
 * node or empty text, while a failing library call is usually thrown as CZrXmlError. Memory the
 * library hands out is freed here after being copied into standard strings.
 */
#include "frame/zr_xml_parser.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <mutex>

#include "platform/files.h"
#include "platform/format.h"
#include "platform/text.h"

namespace {

constexpr std::uint32_t kFail = 0x80004005;
constexpr std::uint32_t kOutOfMemory = 0x8007000E;

// No file, no network: entities stay references, no DTD is fetched, parse errors are not printed.
constexpr int kParseOptions =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS;

// Real functions that do nothing, since passing null to the library's setters would bring back its
// default printing to stderr.
void quietGeneric(void*, const char*, ...) {}
void quietStructured(void*, xmlErrorPtr) {}

// The library's messages go nowhere (its answers tell what failed); style sheets may not touch
// files or the network (the frame reads its files through the platform).
void setUpLibrary() {
    // The security preferences become a process-wide default, so they are made once, while the
    // handlers below are set again on each call.
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xsltSecurityPrefsPtr prefs = xsltNewSecurityPrefs();
        for (xsltSecurityOption o :
             {XSLT_SECPREF_READ_FILE, XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY,
              XSLT_SECPREF_READ_NETWORK, XSLT_SECPREF_WRITE_NETWORK})
            xsltSetSecurityPrefs(prefs, o, xsltSecurityForbid);
        xsltSetDefaultSecurityPrefs(prefs);
    });
    // These handlers belong to the calling thread.
    xmlSetGenericErrorFunc(nullptr, quietGeneric);
    xmlSetStructuredErrorFunc(nullptr, quietStructured);
    xsltSetGenericErrorFunc(nullptr, quietGeneric);
}

std::shared_ptr<_xmlDoc> own(xmlDocPtr doc) { return std::shared_ptr<_xmlDoc>(doc, xmlFreeDoc); }

std::wstring wide(const xmlChar* s) {
    return s ? plat::fromUtf8(reinterpret_cast<const char*>(s)) : std::wstring();
}

std::string utf8(const std::wstring& s) { return plat::toUtf8(s); }

// Strips only the four XML white space characters, so " a b\r\n" gives "a b"; a text of blanks
// alone ends with b == e and gives an empty string.
std::wstring trimmed(std::wstring s) {
    auto blank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; };
    std::size_t b = 0, e = s.size();
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// The node's value as text; false when the library cannot give one.
bool nodeText(xmlNodePtr node, std::wstring& out) {
    xmlChar* content = xmlNodeGetContent(node);
    if (!content) return false;
    out = trimmed(wide(content));
    xmlFree(content);
    return true;
}

}  // namespace

CZrXmlParser::CZrXmlParser() {
    setUpLibrary();
    xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    if (!doc) throw int(kOutOfMemory);
    document_ = own(doc);
}

CZrXmlParser::~CZrXmlParser() = default;

// Takes ownership of the parsed tree on every path: it is either freed here or held by document_.
// Null, meaning the parse failed, gives 0.
int CZrXmlParser::adopt(_xmlDoc* parsed) {
    if (!parsed) return 0;
    xmlNodePtr root = xmlDocGetRootElement(parsed);
    if (!root) {
        xmlFreeDoc(parsed);
        return 0;
    }
    // Handles given out earlier hold their own share of the old document, so replacing it here
    // does not invalidate them.
    document_ = own(parsed);
    root_ = ZrXmlNode(document_, root);
    return 1;
}

int CZrXmlParser::Load(const std::wstring& path) {
    std::string bytes;
    if (path.empty() || plat::readFile(path, bytes) != 0) return 0;
    // No encoding is passed, so the parser takes it from the file's byte-order mark or
    // declaration.
    return adopt(xmlReadMemory(bytes.data(), int(bytes.size()), nullptr, nullptr, kParseOptions));
}

int CZrXmlParser::LoadXml(const std::wstring& text, int isText) {
    if (!isText) return Load(text);
    // The text is decoded already: its own encoding declaration does not apply.
    std::string bytes = utf8(text);
    return adopt(xmlReadMemory(bytes.data(), int(bytes.size()), nullptr, "UTF-8",
                               kParseOptions | XML_PARSE_IGNORE_ENC));
}

int CZrXmlParser::Save(const std::wstring& path) {
    xmlChar* mem = nullptr;
    int size = 0;
    // Format 0 adds no indentation. The library allocates the buffer, which must go back through
    // xmlFree.
    xmlDocDumpFormatMemoryEnc(document_.get(), &mem, &size, "UTF-8", 0);
    if (!mem) throw CZrXmlError(kOutOfMemory, "IXMLDOMDocument::save");
    std::string bytes(reinterpret_cast<const char*>(mem), std::size_t(size));
    xmlFree(mem);
    if (plat::writeFile(path, bytes) != 0) throw CZrXmlError(kFail, "IXMLDOMDocument::save");
    return 1;
}

ZrXmlNode CZrXmlParser::FindNode(const std::wstring& pattern, const ZrXmlNode& start) {
    const ZrXmlNode& from = start ? start : root_;
    xmlNodePtr node = from.get();
    if (!node) return {};
    // The name test comes before XPath: from an element called "page" the pattern "page" gives
    // that element itself, whereas XPath would look for a child of that name.
    if (GetNodeName(from) == pattern) return from;
    xmlXPathContextPtr ctx = xmlXPathNewContext(node->doc);
    if (!ctx) throw CZrXmlError(kOutOfMemory, "IXMLDOMNode::selectSingleNode");
    // Relative patterns such as ".//x" are evaluated from this node.
    ctx->node = node;
    std::string expr = utf8(pattern);
    xmlXPathObjectPtr result =
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expr.c_str()), ctx);
    // The result does not depend on the context, so freeing it first also covers the throw below.
    xmlXPathFreeContext(ctx);
    // A pattern that cannot be evaluated throws; a valid one that selects nothing, or gives a
    // number or string, returns a null node.
    if (!result) throw CZrXmlError(kFail, "IXMLDOMNode::selectSingleNode");
    ZrXmlNode found;
    if (result->type == XPATH_NODESET && result->nodesetval && result->nodesetval->nodeNr > 0) {
        xmlXPathNodeSetSort(result->nodesetval);  // the first in document order
        // Shares the start node's document, which may be older than document_ if another load came
        // in between.
        found = ZrXmlNode(from.document(), result->nodesetval->nodeTab[0]);
    }
    xmlXPathFreeObject(result);
    return found;
}

ZrXmlNode CZrXmlParser::FindByAttribute(const std::wstring& attribute, const std::wstring& value,
                                        const ZrXmlNode& start) {
    return FindNode(plat::wsprintf(L".//*[@%s='%s']", attribute, value), start);
}

ZrXmlNode CZrXmlParser::FindChildDlg(const std::wstring& element, const std::wstring& dialog) {
    return FindNode(plat::wsprintf(L".//ChildDlgs/%s[@name='%s']", element, dialog), root_);
}

ZrXmlNode CZrXmlParser::GetParent(const ZrXmlNode& node) {
    // The root element's parent is the document node, named "#document"; going one step further
    // gives a null node.
    return node ? ZrXmlNode(node.document(), node.get()->parent) : ZrXmlNode();
}

ZrXmlNode CZrXmlParser::GetFirstChild(const ZrXmlNode& node) {
    // Children and siblings include text and comment nodes, so a caller looking for elements has
    // to check the name.
    return node ? ZrXmlNode(node.document(), node.get()->children) : ZrXmlNode();
}

ZrXmlNode CZrXmlParser::GetNextSibling(const ZrXmlNode& node) {
    return node ? ZrXmlNode(node.document(), node.get()->next) : ZrXmlNode();
}

std::wstring CZrXmlParser::GetNodeName(const ZrXmlNode& node) {
    xmlNodePtr n = node.get();
    if (!n) return {};
    switch (n->type) {
        case XML_TEXT_NODE:
            return L"#text";
        case XML_CDATA_SECTION_NODE:
            return L"#cdata-section";
        case XML_COMMENT_NODE:
            return L"#comment";
        case XML_DOCUMENT_NODE:
            return L"#document";
        case XML_DOCUMENT_FRAG_NODE:
            return L"#document-fragment";
        default:
            break;
    }
    std::wstring name = wide(n->name);
    // The library keeps prefix and local name apart, so "xs" and "element" are joined as
    // "xs:element". The type test comes first because other node kinds do not hold a namespace in
    // this field.
    if ((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns && n->ns->prefix)
        name = wide(n->ns->prefix) + L":" + name;
    return name;
}

std::wstring CZrXmlParser::GetNodeText(const ZrXmlNode& node) {
    std::wstring text;
    if (node) nodeText(node.get(), text);
    return text;
}

std::wstring CZrXmlParser::GetAttribute(const ZrXmlNode& node, const std::wstring& name) {
    xmlNodePtr n = node.get();
    if (!n || n->type != XML_ELEMENT_NODE) return {};
    std::string key = utf8(name);
    // Returns an allocated copy, freed below. Unlike node text, the value is not trimmed.
    xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(key.c_str()));
    if (!v) return {};
    std::wstring out = wide(v);
    xmlFree(v);
    return out;
}

std::wstring CZrXmlParser::GetValue(const std::wstring& name, const std::wstring& childPattern) {
    if (name.empty() || childPattern.empty()) return {};
    ZrXmlNode element = FindByAttribute(L"name", name, root_);
    // When childPattern equals the found element's own name, FindNode returns that element, and
    // its own text is the value.
    ZrXmlNode found = FindNode(childPattern, element ? element : root_);
    if (!found) return {};
    std::wstring text;
    if (!nodeText(found.get(), text)) throw std::runtime_error("Unable to retrieve text");
    return text;
}

std::wstring CZrXmlParser::GetValueFrom(const ZrXmlNode& start, const std::wstring& name,
                                        const std::wstring& childPattern) {
    ZrXmlNode element = FindByAttribute(L"name", name, start);
    // Unlike GetValue, an unknown name ends here with no search from the root.
    if (!element) return {};
    return GetNodeText(FindNode(childPattern, element));
}

std::wstring CZrXmlParser::Transform(const std::wstring& styleSheetPath) {
    CZrXmlParser sheet;
    if (!sheet.Load(styleSheetPath)) return {};
    // xsltFreeStylesheet frees the tree the style sheet was built from, and sheet frees its own,
    // so each needs a separate copy.
    xsltStylesheetPtr style = xsltParseStylesheetDoc(xmlCopyDoc(sheet.document_.get(), 1));
    if (!style) return {};
    // The result is read back as text: whatever the sheet asks, it is made as UTF-8.
    xmlFree(const_cast<xmlChar*>(style->encoding));
    // Must be a heap copy, as the style sheet frees this string along with itself.
    style->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>("UTF-8"));
    xsltTransformContextPtr ctx = xsltNewTransformContext(style, document_.get());
    xmlDocPtr result = nullptr;
    if (ctx) {
        xsltSetCtxtSecurityPrefs(xsltGetDefaultSecurityPrefs(), ctx);
        result = xsltApplyStylesheetUser(style, document_.get(), nullptr, nullptr, nullptr, ctx);
        xsltFreeTransformContext(ctx);
    }
    std::wstring out;
    if (result) {
        xmlChar* mem = nullptr;
        int size = 0;
        // A transformation without output leaves mem null and gives an empty text, not an
        // exception.
        if (xsltSaveResultToString(&mem, &size, result, style) == 0 && mem) {
            out = plat::fromUtf8(
                std::string_view(reinterpret_cast<const char*>(mem), std::size_t(size)));
            xmlFree(mem);
        }
        xmlFreeDoc(result);
    }
    xsltFreeStylesheet(style);
    // Here result serves only as a flag, its tree being freed already; throwing last lets the
    // style sheet be released first.
    if (!result) throw CZrXmlError(kFail, "IXMLDOMNode::transformNode");
    return out;
}

// Each character is replaced in a single pass, so the "&" of an inserted entity is not escaped
// again: "a<b" gives "a&lt;b". Text that is already escaped is escaped once more.
std::wstring CZrXmlParser::EscapeXml(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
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
            case L'\'':
                out += L"&apos;";
                break;
            case L'"':
                out += L"&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}
