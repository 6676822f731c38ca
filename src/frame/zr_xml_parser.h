// CZrXmlParser: the wizard frame's small XML reader over the platform's XML library (libxml2, with
// libxslt for Transform). It keeps one document, loaded from a file or a text, and answers the
// frame's questions: an element by an XPath pattern, by the value of an attribute or as a named
// child dialog entry; an element's name, text or attribute; and the settings lookup GetValue.
//
// Node handles share ownership of the document they come from, so a handle stays good after a
// later load replaces the document. Files are read and written through the platform's file calls;
// the library itself touches no file and no network (no external entities, no DTD loading, a
// style sheet may not read or write files).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

struct _xmlDoc;
struct _xmlNode;

// A failing call of the XML library: the status and the interface that failed. Callers do not
// catch it, as the frame does not catch the platform's error object.
class CZrXmlError : public std::runtime_error {
public:
    CZrXmlError(std::uint32_t status, const char* what)
        : std::runtime_error(what), status_(status) {}
    std::uint32_t status() const { return status_; }

private:
    std::uint32_t status_;
};

// A node of a loaded document, or none (null).
class ZrXmlNode {
public:
    ZrXmlNode() = default;
    ZrXmlNode(std::shared_ptr<_xmlDoc> doc, _xmlNode* node) : doc_(std::move(doc)), node_(node) {
        if (!node_) doc_.reset();
    }
    explicit operator bool() const { return node_ != nullptr; }
    _xmlNode* get() const { return node_; }
    const std::shared_ptr<_xmlDoc>& document() const { return doc_; }
    bool operator==(const ZrXmlNode& o) const { return node_ == o.node_; }

private:
    std::shared_ptr<_xmlDoc> doc_;
    _xmlNode* node_ = nullptr;
};

class CZrXmlParser {
public:
    // Makes the empty document; throws the failing status (an int) when it cannot.
    CZrXmlParser();
    virtual ~CZrXmlParser();
    CZrXmlParser(const CZrXmlParser&) = delete;
    CZrXmlParser& operator=(const CZrXmlParser&) = delete;

    // 1 and the root is the new document element; 0 for a missing or malformed file, with the
    // previous document and root kept.
    int Load(const std::wstring& path);
    // With isText the text itself is parsed (its own encoding declaration is ignored: the text is
    // already decoded); otherwise it is a file path.
    int LoadXml(const std::wstring& text, int isText);
    // Writes the document to the file; 1.
    virtual int Save(const std::wstring& path);

    // The start node itself when its name equals the pattern exactly; otherwise the first node the
    // pattern selects relative to the start node (null: the root). Null when nothing matches.
    ZrXmlNode FindNode(const std::wstring& pattern, const ZrXmlNode& start = {});
    // The first element below the start node, at any depth, whose attribute has the value.
    ZrXmlNode FindByAttribute(const std::wstring& attribute, const std::wstring& value,
                              const ZrXmlNode& start = {});
    // The first element of that name under a ChildDlgs element whose name attribute is the dialog.
    ZrXmlNode FindChildDlg(const std::wstring& element, const std::wstring& dialog);
    ZrXmlNode GetParent(const ZrXmlNode& node);
    ZrXmlNode GetFirstChild(const ZrXmlNode& node);
    ZrXmlNode GetNextSibling(const ZrXmlNode& node);

    // The node's name as the document model gives it ("#text" for a text node).
    std::wstring GetNodeName(const ZrXmlNode& node);
    // The node's value as text, surrounding white space removed; empty for a null node.
    std::wstring GetNodeText(const ZrXmlNode& node);
    // The attribute's text; empty when the node has none of that name.
    std::wstring GetAttribute(const ZrXmlNode& node, const std::wstring& name);

    // The settings lookup: the element whose name attribute is the name, then the child pattern
    // below it (below the root when no element has that name). Empty for an empty argument or
    // when nothing is found. Throws "Unable to retrieve text" when the found node has no value.
    std::wstring GetValue(const std::wstring& name, const std::wstring& childPattern);
    // The same below a start node, without the empty-argument test.
    std::wstring GetValueFrom(const ZrXmlNode& start, const std::wstring& name,
                              const std::wstring& childPattern);

    // The text made by transforming this document with the style sheet file; empty when the style
    // sheet does not load.
    std::wstring Transform(const std::wstring& styleSheetPath);

    // "&" first, then "<", ">", "'" and the double quote, as entities.
    static std::wstring EscapeXml(const std::wstring& text);

    ZrXmlNode Root() const { return root_; }

protected:
    std::shared_ptr<_xmlDoc> document_;
    ZrXmlNode root_;

private:
    int adopt(_xmlDoc* parsed);
};
