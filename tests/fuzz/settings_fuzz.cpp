// The wizard frame's settings file (settings.xml) as the skinned wizard reads it: loaded from the
// media by the XML reader, then every value of the wizard's vocabulary looked up by element name.
// The same bytes are also read as an already decoded text. A document that loads walks to its end,
// and, saved and loaded again, gives the same values.
#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "frame/frame_settings.h"
#include "frame/zr_xml_parser.h"
#include "fuzz_check.h"
#include "fuzz_domain.h"
#include "platform/sim/conf.h"
#include "platform/text.h"

namespace {

constexpr const wchar_t* kFile = L"C:\\Media\\settings.xml";
constexpr const wchar_t* kSaved = L"C:\\Media\\saved.xml";

constexpr const wchar_t* kElements[] = {
    L"ParentDlg", L"ChildDlg",     L"m_ChildPanelSkin",  L"m_Banner1", L"m_logo2",
    L"m_Next",    L"m_HyperLink1", L"m_Progress_Status", L"m_Cancel",  L"m_stcProgress_1"};
constexpr const wchar_t* kValues[] = {
    L"xpos",     L"ypos",        L"cxpos",     L"cypos",      L"text",      L"text2",
    L"ResId",    L"url",         L"linkcolor", L"hovercolor", L"underline", L"fontheight",
    L"fontname", L"fontitalic",  L"bold",      L"show",       L"filename",  L"showlinkcursor",
    L"ResId2",   L"visitedcolor"};

// One value; a found node without a value is the reader's documented error, with its text.
std::wstring value(CFrameSettings& settings, const wchar_t* element, const wchar_t* name) {
    try {
        return settings.Text(element, name);
    } catch (const CZrXmlError& e) {
        std::fprintf(stderr, "the reader failed (%u): %s\n", e.status(), e.what());
        std::abort();
    } catch (const std::runtime_error& e) {
        FUZZ_CHECK(std::string_view(e.what()) == "Unable to retrieve text");
        return L"<no text>";
    }
}

// Everything the wizard reads, as one text.
std::wstring readAll(CZrXmlParser& doc) {
    CFrameSettings settings(doc);
    std::wstring all;
    for (const wchar_t* element : kElements) {
        for (const wchar_t* name : kValues) {
            const std::wstring text = value(settings, element, name);
            all += text + L'|';
            (void)ParseSettingLength(text);
            (void)ParseSettingInteger(text);
            (void)ParseSettingColor(text);
        }
        try {
            (void)settings.Place(element, plat::ui::SIZE{6, 13});
        } catch (const CZrXmlError&) {
            FUZZ_CHECK(!"a placement failed");
        } catch (const std::runtime_error&) {
        }
        all += L'\n';
    }
    return all;
}

// Walks the document's elements and their other nodes (bounded) through the reader's navigation
// calls. Only elements are entered: an entity reference's children belong to its declaration.
void walk(CZrXmlParser& doc) {
    int budget = 2000;
    ZrXmlNode node = doc.Root();
    while (node && --budget > 0) {
        (void)doc.GetNodeName(node);
        (void)doc.GetNodeText(node);
        (void)doc.GetAttribute(node, L"name");
        ZrXmlNode child =
            node.get()->type == XML_ELEMENT_NODE ? doc.GetFirstChild(node) : ZrXmlNode();
        if (child) {
            FUZZ_CHECK(doc.GetParent(child) == node);
            node = child;
            continue;
        }
        while (node) {
            if (ZrXmlNode next = doc.GetNextSibling(node)) {
                node = next;
                break;
            }
            node = doc.GetParent(node);
            if (node == doc.Root()) node = {};
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzDomain domain("Media", "settings.xml");
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        CZrXmlParser text;
        if (text.LoadXml(plat::fromUtf8(bytes), 1) == 1) {
            walk(text);
            (void)readAll(text);
        }
    }
    FUZZ_CHECK(plat::writeFileAtomic(domain.file, bytes));
    CZrXmlParser doc;
    if (doc.Load(kFile) != 1) return 0;
    walk(doc);
    const std::wstring first = readAll(doc);
    FUZZ_CHECK(doc.Save(kSaved) == 1);
    CZrXmlParser saved;
    FUZZ_CHECK(saved.Load(kSaved) == 1);
    fuzzCheckSame(first, readAll(saved), "values of the saved settings");
    return 0;
}
