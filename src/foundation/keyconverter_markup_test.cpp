// The markup (HTML) form of key trees.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "foundation/keyconverter.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

struct Destroy {
    void operator()(DbKey* k) const { k->destroy(); }
};
using KeyPtr = std::unique_ptr<DbKey, Destroy>;

DbKey* element(const wchar_t* name, const wchar_t* tag, bool counter = true) {
    DbKey* k = createDbKey(name);
    k->setStringProperty(L"TAG", tag);
    if (counter) k->setIntProperty(L"SubKeyCounter", 0);
    return k;
}

DbKey* text(const wchar_t* name, const wchar_t* val) {
    DbKey* k = createDbKey(name);
    k->setStringProperty(L"VAL", val);
    return k;
}

// HTML holding a text and an empty P, as the golden file shows it.
KeyPtr example() {
    KeyPtr html(element(L"Report", L"HTML"));
    (void)html->addChild(text(L"Key1", L"Some text"));
    (void)html->addChild(element(L"Key2", L"P"));
    return html;
}

std::string fileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const fs::path kGolden = fs::path(MIREL_TEST_SOURCE_DIR) / "testdata" / "markup_example.utf16.htm";

}  // namespace

TEST(Markup, Layout) {
    KeyConverter conv;
    KeyPtr html = example();
    EXPECT_EQ(conv.convertDbKeyToMarkup(html.get()),
              L"<HTML>\r\nSome text\r\n\t<P>\r\n\t</P>\r\n</HTML>");

    struct Case {
        const char* label;
        bool counter;
        const wchar_t* expected;
    } cells[] = {
        // Three properties: the ">" goes on a line of its own.
        {"three properties", true, L"\t<TD\r\n\t\tALIGN=LEFT\r\n\t>\r\n\t</TD>"},
        {"two properties", false, L"\t<TD\r\n\t\tALIGN=LEFT>\r\n\t</TD>"},
    };
    for (const auto& c : cells) {
        SCOPED_TRACE(c.label);
        KeyPtr td(element(L"Key1", L"TD", c.counter));
        td->setStringProperty(L"ALIGN", L"LEFT");
        EXPECT_EQ(conv.writeKeyMarkup(td.get(), 1), c.expected);
    }

    // Properties in map order; bookkeeping names are skipped whatever their case; a child without
    // TAG or VAL leaves an empty line; a text key's other properties and children are not written.
    KeyPtr table(element(L"T", L"TABLE"));
    table->setStringProperty(L"WIDTH", L"50%");
    table->setStringProperty(L"Border", L"1");
    (void)table->addChild(createDbKey(L"Key1"));
    DbKey* val = text(L"Key2", L"v");
    val->setStringProperty(L"TAG", L"B");
    (void)val->addChild(element(L"Inner", L"I"));
    (void)table->addChild(val);
    table->removeProperty(L"SubKeyCounter");
    table->setStringProperty(L"subkeycounter", L"3");
    EXPECT_EQ(conv.convertDbKeyToMarkup(table.get()),
              L"<TABLE\r\n\tBorder=1\r\n\tWIDTH=50%\r\n>\r\n\r\nv\r\n</TABLE>");

    // No TAG, or an empty one: nothing at all, children included.
    KeyPtr bare(createDbKey(L"X"));
    (void)bare->addChild(element(L"Key1", L"P"));
    EXPECT_EQ(conv.convertDbKeyToMarkup(bare.get()), L"");
    bare->setStringProperty(L"TAG", L"");
    EXPECT_EQ(conv.convertDbKeyToMarkup(bare.get()), L"");
}

TEST(Markup, OutsideTextCannotBecomeMarkup) {
    KeyConverter conv;
    KeyPtr p(element(L"P", L"P", false));
    (void)p->addChild(text(L"Key1", L"<script>alert(\"x\")</script> & co"));
    EXPECT_EQ(conv.convertDbKeyToMarkup(p.get()),
              L"<P>\r\n&lt;script&gt;alert(\"x\")&lt;/script&gt; &amp; co\r\n</P>");

    struct Case {
        const wchar_t* value;
        const wchar_t* written;
    } values[] = {
        {L"check.gif", L"SRC=check.gif"},
        {L"50%", L"SRC=50%"},
        {L"", L"SRC=\"\""},
        {L"a b onload=x()", L"SRC=\"a b onload=x()\""},
        {L"\"><script>", L"SRC=\"&quot;&gt;&lt;script&gt;\""},
        {L"x&y'z", L"SRC=\"x&amp;y'z\""},
    };
    for (const auto& c : values)
        EXPECT_EQ(KeyConverter::formatMarkupAttribute(L"SRC", c.value), c.written) << c.value;
}

TEST(Markup, FileHasByteOrderMark) {
    const fs::path dir = fs::temp_directory_path() / ("markup-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::wstring folder = plat::fromUtf8(dir.string());
    KeyConverter conv;
    KeyPtr html = example();
    ASSERT_EQ(conv.saveMarkupFile(html.get(), L"r.htm", folder), 0u);
    EXPECT_EQ(fileBytes(dir / "r.htm"), fileBytes(kGolden));

    // A tree without TAG gives the mark alone; a file is replaced, not appended to.
    KeyPtr bare(createDbKey(L"X"));
    ASSERT_EQ(conv.saveMarkupFile(bare.get(), L"r.htm", folder + L"\\"), 0u);
    EXPECT_EQ(fileBytes(dir / "r.htm"), std::string("\xFF\xFE", 2));

    // The folder is not created.
    EXPECT_EQ(conv.saveMarkupFile(html.get(), L"r.htm", folder + L"\\missing"), 0xC0060001u);
    EXPECT_FALSE(fs::exists(dir / "missing"));

    // An empty folder is the running program's folder.
    ::setenv("MIREL_PROGRAM_DIR", dir.c_str(), 1);
    EXPECT_EQ(conv.saveMarkupFile(html.get(), L"prog.htm", L""), 0u);
    ::unsetenv("MIREL_PROGRAM_DIR");
    EXPECT_EQ(fileBytes(dir / "prog.htm"), fileBytes(kGolden));
    fs::remove_all(dir);
}
