/*
 * Checks an XML settings parser through its public calls: loading from text or file, looking up
 * values by element name, walking nodes, escaping, saving and transforming. The tests that look
 * values up or navigate load the shared settings text first. Later expectations depend on that
 * load, so they assert its result of 1 and stop there if it fails. File-based cases read paths of
 * a simulated computer, while the last test writes real files, because it checks what the XML
 * library itself would open.
 */
#include "frame/zr_xml_parser.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "platform/sim/builder.h"
#include "platform/text.h"

namespace {

// A settings file whose named elements sit at different depths.
const wchar_t* kSettings =
    L"<?xml version='1.0' encoding='UTF-16'?>\n"
    L"<Settings>\n"
    L"  <color>00FF00</color>\n"
    L"  <Control name='ParentDlg'><cxpos>427</cxpos><cypos>282</cypos></Control>\n"
    L"  <Group>\n"
    L"    <Deeper>\n"
    L"      <Control name='m_Prog_Frame_1'><color>FF0000</color><filename>  </filename></Control>\n"
    L"      <Control name='m_Prog_Frame_2'><color>0xFF0000</color></Control>\n"
    L"    </Deeper>\n"
    L"  </Group>\n"
    L"  <Control name='m_Banner1'><text>Welcome &amp; hello</text></Control>\n"
    L"  <ChildDlgs><Page name='Welcome'><x>1</x></Page><Page "
    L"name='Final'><x>2</x></Page></ChildDlgs>\n"
    L"</Settings>\n";

TEST(ZrXmlParser, GetValueAtAnyDepthAndFromTheRootWhenNoElementHasTheName) {
    CZrXmlParser p;
    ASSERT_EQ(p.LoadXml(kSettings, 1), 1);
    // Each row gives the value of a name attribute, the child element to read below its owner, and
    // the expected text. The root's own color is 00FF00, so a row expecting FF0000 also proves
    // that the named element wins over the root.
    struct Case {
        const wchar_t* name;
        const wchar_t* child;
        const wchar_t* value;
    } cases[] = {
        {L"ParentDlg", L"cxpos", L"427"},
        {L"m_Prog_Frame_1", L"color", L"FF0000"},  // three levels down
        {L"m_Prog_Frame_2", L"color", L"0xFF0000"},
        {L"m_Prog_Frame_3", L"color", L"00FF00"},  // no such element: searched from the root
        {L"m_Prog_Frame_1", L"filename", L""},     // blanks only: empty
        {L"m_Banner1", L"text", L"Welcome & hello"},
        {L"m_Banner1", L"url", L""},
        {L"m_Prog_Frame_1", L"", L""},
        {L"", L"color", L""},  // an empty name touches nothing
    };
    for (const auto& c : cases)
        EXPECT_EQ(p.GetValue(c.name, c.child), c.value) << c.name << "/" << c.child;
    // Colours are hexadecimal with or without the prefix: FF0000 is blue in the high byte.
    for (const wchar_t* name : {L"m_Prog_Frame_1", L"m_Prog_Frame_2"})
        EXPECT_EQ(std::wcstol(p.GetValue(name, L"color").c_str(), nullptr, 16), 0xFF0000) << name;
    // The path is relative to the root. Deeper holds just the two m_Prog_Frame controls, and
    // ParentDlg sits beside Group, outside this start.
    ZrXmlNode deeper = p.FindNode(L"Group/Deeper");
    EXPECT_EQ(p.GetValueFrom(deeper, L"m_Prog_Frame_2", L"color"), L"0xFF0000");
    EXPECT_EQ(p.GetValueFrom(deeper, L"ParentDlg", L"cxpos"), L"");  // not below that start
}

TEST(ZrXmlParser, FindNodeNavigationAndAttributes) {
    CZrXmlParser p;
    ASSERT_EQ(p.LoadXml(kSettings, 1), 1);
    // A pattern equal to the start node's own name gives the start node: the root here.
    ZrXmlNode root = p.FindNode(L"Settings");
    EXPECT_TRUE(root == p.Root());
    // A pattern that matches nothing gives a node that tests false; a malformed pattern throws, as
    // the last line of this test shows.
    EXPECT_FALSE(p.FindNode(L"Nothing"));
    ZrXmlNode banner = p.FindByAttribute(L"name", L"m_Banner1");
    ASSERT_TRUE(banner);
    EXPECT_EQ(p.GetNodeName(banner), L"Control");
    EXPECT_EQ(p.GetAttribute(banner, L"name"), L"m_Banner1");
    EXPECT_EQ(p.GetAttribute(banner, L"missing"), L"");
    // The inner call gives the text element, the outer one its character data, which is a node of
    // its own. Two steps up must therefore lead back to the banner.
    ZrXmlNode text = p.GetFirstChild(p.GetFirstChild(banner));
    EXPECT_EQ(p.GetNodeName(text), L"#text");
    EXPECT_TRUE(p.GetParent(p.GetParent(text)) == banner);
    // The root's first child is color, so its next sibling is the ParentDlg control. If the
    // indentation counted as nodes, the first child would be blank text and the sibling would be
    // color.
    EXPECT_EQ(p.GetNodeName(p.GetNextSibling(p.GetFirstChild(root))), L"Control");
    // The 2 lies in x, one level below Page. Picking the first Page would give 1.
    EXPECT_EQ(p.GetNodeText(p.FindChildDlg(L"Page", L"Final")), L"2");
    EXPECT_FALSE(p.FindChildDlg(L"Page", L"Nope"));
    // An empty node is a valid argument and has empty text.
    EXPECT_EQ(p.GetNodeText(ZrXmlNode()), L"");
    EXPECT_THROW(p.FindNode(L"bad[[pattern"), CZrXmlError);
}

TEST(ZrXmlParser, AFailedLoadKeepsTheOldDocumentAndNodesOutliveAReplacedOne) {
    plat::SimDomainBuilder sim;
    sim.node(L"MASTER")
        .local()
        .file(L"C:\\Setup\\bad.xml", "<Settings><open>")
        .file(L"C:\\Setup\\other.xml", "<Other name='x'><v>2</v></Other>");
    CZrXmlParser p;
    EXPECT_EQ(p.GetValue(L"ParentDlg", L"cxpos"), L"");  // nothing loaded yet
    ASSERT_EQ(p.LoadXml(kSettings, 1), 1);
    // Taken from the first document and used again after another has replaced it.
    ZrXmlNode banner = p.FindByAttribute(L"name", L"m_Banner1");
    // Malformed file, absent file and text that is not XML: each load returns 0, and the 427 read
    // afterwards still comes from the first document.
    EXPECT_EQ(p.Load(L"C:\\Setup\\bad.xml"), 0);
    EXPECT_EQ(p.Load(L"C:\\Setup\\missing.xml"), 0);
    EXPECT_EQ(p.LoadXml(L"not xml", 1), 0);
    EXPECT_EQ(p.GetValue(L"ParentDlg", L"cxpos"), L"427");
    // The case differs from the path registered above, yet the file must be found.
    ASSERT_EQ(p.Load(L"c:\\setup\\OTHER.xml"), 1);
    EXPECT_EQ(p.GetValue(L"x", L"v"), L"2");
    EXPECT_EQ(p.GetNodeText(p.FindNode(L"text", banner)), L"Welcome & hello");  // still good

    // Saving writes the document through the platform's files; it reads back the same.
    EXPECT_EQ(p.Save(L"C:\\Setup\\saved.xml"), 1);
    // A second parser makes sure the value comes from the saved file and not from what p holds in
    // memory.
    CZrXmlParser q;
    ASSERT_EQ(q.Load(L"C:\\Setup\\saved.xml"), 1);
    EXPECT_EQ(q.GetValue(L"x", L"v"), L"2");
}

TEST(ZrXmlParser, EscapeXmlReplacesTheAmpersandFirst) {
    // Text that is already escaped is escaped once more. Replacing the ampersand after the other
    // characters would also damage their results: < would become &lt; and then &amp;lt;.
    EXPECT_EQ(CZrXmlParser::EscapeXml(L"&lt;"), L"&amp;lt;");
    EXPECT_EQ(CZrXmlParser::EscapeXml(L"<a b='c' d=\"e\">&</a>"),
              L"&lt;a b=&apos;c&apos; d=&quot;e&quot;&gt;&amp;&lt;/a&gt;");
    EXPECT_EQ(CZrXmlParser::EscapeXml(L"C:\\Program Files\\Calvory"),
              L"C:\\Program Files\\Calvory");
}

TEST(ZrXmlParser, TransformRunsAStyleSheetThatMayNotTouchFiles) {
    plat::SimDomainBuilder sim;
    sim.node(L"MASTER")
        .local()
        .file(L"C:\\Setup\\list.xsl",
              "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
              "<xsl:output method='text'/>"
              "<xsl:template match='/'><xsl:for-each select='//Control'>"
              "<xsl:value-of select='@name'/>;</xsl:for-each></xsl:template>"
              "</xsl:stylesheet>")
        .file(L"C:\\Setup\\peek.xsl",
              "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
              "<xsl:output method='text'/>"
              "<xsl:template match='/'><xsl:value-of "
              "select=\"document('/etc/hostname')\"/></xsl:template>"
              "</xsl:stylesheet>");
    CZrXmlParser p;
    ASSERT_EQ(p.LoadXml(kSettings, 1), 1);
    // The sheet visits the Control elements in document order, whatever their depth. The Page
    // elements have names too but are not selected.
    EXPECT_EQ(p.Transform(L"C:\\Setup\\list.xsl"),
              L"ParentDlg;m_Prog_Frame_1;m_Prog_Frame_2;m_Banner1;");
    // A missing sheet gives empty text, whereas a sheet that tries to read a file throws, so a
    // caller can tell the two apart.
    EXPECT_EQ(p.Transform(L"C:\\Setup\\missing.xsl"), L"");
    EXPECT_THROW(p.Transform(L"C:\\Setup\\peek.xsl"), CZrXmlError);
}

// The reader parses with its own options: a document may name files of the host (an external
// entity, an external DTD and the entities it declares), and the XML library reads none of them.
TEST(ZrXmlParser, NoEntityOrDtdOfTheHostIsRead) {
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / "zr-xml-parser-host-files";
    std::filesystem::create_directories(dir);
    // Each temporary stream closes at the end of its statement, so the content is on disk before
    // the parser runs. A file left from an earlier run is overwritten.
    std::ofstream(dir / "secret.txt") << "SECRET";
    std::ofstream(dir / "outer.dtd") << "<!ENTITY inner 'FROM-THE-DTD'>";
    const std::wstring url = L"file://" + plat::fromUtf8(dir.string());
    CZrXmlParser p;
    // Control a uses an entity declared inside the document that points to secret.txt; control b
    // uses one declared only in outer.dtd. The load must still succeed with both left unread.
    ASSERT_EQ(p.LoadXml(L"<?xml version='1.0'?>\n<!DOCTYPE Settings SYSTEM '" + url +
                            L"/outer.dtd' [<!ENTITY ext SYSTEM '" + url +
                            L"/secret.txt'>]>\n"
                            L"<Settings><Control name='a'><text>[&ext;]</text></Control>"
                            L"<Control name='b'><text>[&inner;]</text></Control></Settings>",
                        1),
              1);
    for (const wchar_t* name : {L"a", L"b"}) {
        const std::wstring value = p.GetValue(name, L"text");
        EXPECT_EQ(value.find(L"SECRET"), std::wstring::npos) << name;
        EXPECT_EQ(value.find(L"FROM-THE-DTD"), std::wstring::npos) << name;
        // The opening bracket proves that the element's text was reached; an empty value would
        // pass the two checks above without showing anything.
        EXPECT_TRUE(value.starts_with(L"[")) << name;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
