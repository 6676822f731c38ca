#include "foundation/keyconverter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/text.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Destroy {
    void operator()(DbKey* k) const { k->destroy(); }
};
using KeyPtr = std::unique_ptr<DbKey, Destroy>;

// Compact picture of a tree: Name[a=1,b=2]{Child Child}.
std::wstring dump(const DbKey* k) {
    if (!k) return L"null";
    std::wstring s = k->getName();
    if (!k->properties().empty()) {
        s += L'[';
        bool first = true;
        for (const auto& [n, v] : k->properties()) {
            if (!first) s += L',';
            first = false;
            s += n + L"=" + v;
        }
        s += L']';
    }
    if (k->childCount()) {
        s += L'{';
        for (std::size_t i = 0; i < k->childCount(); ++i) {
            if (i) s += L' ';
            s += dump(k->children()[i]);
        }
        s += L'}';
    }
    return s;
}

std::wstring read(std::wstring_view text) {
    KeyPtr k(KeyConverter().convertXMLToDbKey(text));
    return dump(k.get());
}

std::string fileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

const fs::path kTestData = fs::path(MIREL_TEST_SOURCE_DIR) / "testdata";

class TempDir {
public:
    TempDir() {
        path_ = fs::temp_directory_path() /
                ("keyconv-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    std::wstring wide() const { return plat::fromUtf8(path_.string()); }

private:
    fs::path path_;
};

// A with y = 2 and x = 1 and one child B.
KeyPtr sampleTree() {
    KeyPtr a(createDbKey(L"A"));
    a->setStringProperty(L"y", L"2");
    a->setStringProperty(L"x", L"1");
    (void)a->addChild(createDbKey(L"B"));
    return a;
}

}  // namespace

TEST(KeyConverter, WritesTheSystemLayout) {
    KeyPtr a = sampleTree();
    std::wstring text = KeyConverter().convertDbKeyToXML(a.get());
    EXPECT_EQ(plat::toUtf16le(text), fileBytes(kTestData / "a_with_b.utf16.xml"));

    KeyPtr bare(createDbKey(L"A"));
    EXPECT_EQ(KeyConverter().convertDbKeyToXML(bare.get()), L"<_A_>\r\n</_A_>");
    EXPECT_EQ(KeyConverter().writeKeyXML(bare.get(), 2), L"\t\t<_A_>\r\n\t\t</_A_>");
    EXPECT_EQ(KeyConverter::formatAttribute(L"Name", L"say \"hi\""), L"_Name_=\"say \"hi\"\"");
    EXPECT_EQ(KeyConverter().getMode(), 2);
}

TEST(KeyConverter, FilesAreUtf16leWithoutByteOrderMark) {
    TempDir dir;
    KeyConverter conv;
    KeyPtr a = sampleTree();
    ASSERT_EQ(conv.saveDbKeyToXMLFile(a.get(), L"out.xml", dir.wide()), 0u);
    std::string bytes = fileBytes(dir.path() / "out.xml");
    EXPECT_EQ(bytes, fileBytes(kTestData / "a_with_b.utf16.xml"));
    EXPECT_EQ(bytes.substr(0, 4), std::string("<\0_\0", 4));

    KeyPtr back(conv.loadDbKeyFromXMLFile(L"out.xml", dir.wide() + L"\\"));
    EXPECT_EQ(dump(back.get()), L"A[x=1,y=2]{B}");

    // Not UTF-16: an 8-bit file has no "<" code unit.
    writeBytes(dir.path() / "narrow.xml", "<_A_></_A_>");
    EXPECT_EQ(conv.loadDbKeyFromXMLFile(L"narrow.xml", dir.wide()), nullptr);
    writeBytes(dir.path() / "empty.xml", "");
    EXPECT_EQ(conv.loadDbKeyFromXMLFile(L"empty.xml", dir.wide()), nullptr);
    EXPECT_EQ(conv.loadDbKeyFromXMLFile(L"missing.xml", dir.wide()), nullptr);
    EXPECT_EQ(conv.saveDbKeyToXMLFile(a.get(), L"x.xml", dir.wide() + L"\\no\\such"), 0xC0060001u);

    // An empty folder is the running program's folder.
    ::setenv("MIREL_PROGRAM_DIR", dir.path().c_str(), 1);
    EXPECT_EQ(conv.saveDbKeyToXMLFile(a.get(), L"prog.xml", L""), 0u);
    KeyPtr prog(conv.loadDbKeyFromXMLFile(L"prog.xml", L""));
    ::unsetenv("MIREL_PROGRAM_DIR");
    EXPECT_TRUE(fs::exists(dir.path() / "prog.xml"));
    EXPECT_EQ(dump(prog.get()), L"A[x=1,y=2]{B}");
}

TEST(KeyConverter, ReaderToleratesWhatOthersWrite) {
    struct Case {
        const wchar_t* what;
        const wchar_t* text;
        const wchar_t* tree;
    } cases[] = {
        {L"empty", L"", L"null"},
        {L"white space only", L" \r\n\t ", L"null"},
        {L"no element", L"plain text", L"null"},
        {L"no name", L"<abc>", L"null"},
        {L"self-closing form", L"<_A_/>", L"null"},
        {L"byte-order mark", L"\uFEFF<_A_></_A_>", L"A"},
        {L"garbage before", L"junk\r\n<_A_>\r\n</_A_>", L"A"},
        {L"what follows is ignored", L"<_A_></_A_><_B_></_B_>", L"A"},
        {L"wrong closing names", L"<_A_><_B_></_X_><_C_></_C_></_Y_>", L"A{B C}"},
        {L"start tag only", L"<_A_>", L"A"},
        {L"missing closing tags", L"<_A_ _x_=\"1\">\r\n\t<_B_>", L"A[x=1]{B}"},
        {L"unfinished value", L"<_A_ _x_=\"1\" _y_=\"tr", L"A[x=1,y=]"},
        {L"attribute without value", L"<_A_ _x_= 1><_B_></_B_></_A_>", L"A[x=]"},
        {L"duplicate attribute", L"<_A_ _x_=\"1\" _X_=\"2\"></_A_>", L"A[x=2]"},
        {L"same-named siblings merge",
         L"<_R_><_Host_ _a_=\"1\" _k_=\"h\"><_C1_></_C1_></_Host_>"
         L"<_HOST_ _a_=\"2\"><_C2_></_C2_><_c1_ _n_=\"1\"></_c1_></_HOST_></_R_>",
         L"R{Host[a=2,k=h]{C1[n=1] C2}}"},
        {L"value with line breaks and brackets", L"<_A_ _v_=\"l1\r\nl2 <b> x\"></_A_>",
         L"A[v=l1\r\nl2 <b> x]"},
        {L"quote, line break, underscore ends a value", L"<_A_ _v_=\"say \"\r\n_hi\"></_A_>",
         L"A[v=say ]"},
        // Entities stand as written, except where the writer puts one in place of a quote that
        // would end the value.
        {L"entities", L"<_A_ _v_=\"a&quot;b&amp;c&quot&amp;amp;&lt; &quot;\"></_A_>",
         L"A[v=a&quot;b&amp;c&quot&amp;amp;&lt; &quot;]"},
        {L"escaped quotes", L"<_A_ _v_=\"x&quot; _y_=&quot;1&amp;quot;>\"></_A_>",
         L"A[v=x\" _y_=&quot;1&quot;>]"},
        {L"underscores inside names", L"<_Disk_0_\r\n\t_Free_Space_=\"1\"\r\n></_Disk_0_>",
         L"Disk_0[Free_Space=1]"},
        {L"empty name", L"<__><_x_></_x_></__>", L"{x}"},
        {L"text between elements", L"<_A_>text<_B_></_B_>\r\n</_A_>", L"A{B}"},
        {L"case kept", L"<_hOsT_ _KeyType_=\"2\"></_hOsT_>", L"hOsT[KeyType=2]"},
        {L"empty attribute name", L"<_A_ __=\"1\" _x_=\"2\"></_A_>", L"A[x=2]"},
        {L"Latin-1 and wider texts, namesake by ASCII case",
         L"<_A_ _n\u00e9_=\"1\" _W_=\"\u0150&quot;\" _N\u00e9_=\"x\u00ff\" "
         L"_v_=\"caf\u00e9 &amp;amp;quot;>\"></_A_>",
         L"A[W=\u0150&quot;,n\u00e9=x\u00ff,v=caf\u00e9 &amp;quot;>]"},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.text), c.tree) << c.what;
}

TEST(KeyConverter, EndRules) {
    std::wstring_view t = L"<_a_b_ _c_ =\"x\" y\"\t>";
    EXPECT_EQ(KeyConverter::findElementNameEnd(t, 2), 5);  // "_" then white space and "_"
    EXPECT_EQ(KeyConverter::findAttributeNameEnd(t, 8), 9);
    EXPECT_EQ(KeyConverter::findAttributeValueEnd(t, 13), 17);  // the quote before ">"
    EXPECT_EQ(KeyConverter::findElementNameEnd(L"a_b", 0), -1);
    EXPECT_EQ(KeyConverter::findElementNameEnd(L"ab_  ", 0), 2);  // white space to the end
    EXPECT_EQ(KeyConverter::findAttributeNameEnd(L"a_ >", 0), -1);
    EXPECT_EQ(KeyConverter::findAttributeValueEnd(L"ab", 5), -1);

    KeyConverter conv;
    std::wstring text = L"junk <_A_ _k_=\"v\">\r\n</_A_> <_B_></_B_>";
    std::size_t pos = 0;
    KeyPtr a(conv.parseKeyXML(text, pos));
    KeyPtr b(conv.parseKeyXML(text, pos));
    EXPECT_EQ(dump(a.get()), L"A[k=v]");
    EXPECT_EQ(dump(b.get()), L"B");
    EXPECT_EQ(pos, text.size());
    DbKey k(L"K");
    pos = 1;
    conv.parseAttribute(&k, L" _p_=\"1\" _q_=\"2\">", pos);
    EXPECT_EQ(dump(&k), L"K[p=1,q=2]");
}

// Hostile or truncated text ends with what was read, within bounded stack and time.
TEST(KeyConverter, ReaderSurvivesHostileText) {
    std::wstring deep;
    for (int i = 0; i < 100000; ++i) deep += L"<_a_>";
    KeyPtr root(KeyConverter().convertXMLToDbKey(deep));
    ASSERT_NE(root, nullptr);
    int depth = 1;
    for (const DbKey* k = root.get(); k->childCount(); k = k->children()[0]) ++depth;
    EXPECT_EQ(depth, KeyConverter::kMaxDepth);

    // Many elements whose names or values never end: a search that failed once is not run over
    // the rest of the text again for every later element.
    struct Hostile {
        const wchar_t* repeated;
        const wchar_t* tree;
    } hostile[] = {
        {L"<_e_ _n>", L"r{e}"},           // attribute name without "="
        {L"<_e_ _n_=\"x>", L"r{e[n=]}"},  // value without its closing quote
        {L"<_e _x>", L"r"},               // element name without an end
    };
    for (const Hostile& h : hostile) {
        std::wstring text = L"<_r_>";
        for (int i = 0; i < 50000; ++i) text += h.repeated;
        EXPECT_EQ(read(text), h.tree) << h.repeated;
    }

    std::wstring sample =
        L"\uFEFF<_R_\r\n\t_a_=\"1\"\r\n>\r\n\t<_Host_ _v_=\"x\r\n<y>\" _w_=\"\"></_Host_>\r\n"
        L"\t<_HOST_><_Sub_ _z_=\"q&quot;\"></_Sub_></_HOST_>\r\n</_R_>";
    for (std::size_t n = 0; n <= sample.size(); ++n) {
        KeyPtr k(KeyConverter().convertXMLToDbKey(std::wstring_view(sample).substr(0, n)));
        if (n >= 5) {
            EXPECT_NE(k, nullptr) << n;
        }
    }
    EXPECT_EQ(read(sample), L"R[a=1]{Host[v=x\r\n<y>,w=]{Sub[z=q&quot;]}}");
}

// Values are written verbatim, so a stored text of entities reads back as it stands; only a quote
// the reader would take as the value's end is escaped, and only an "&" that would read as such an
// escape. Every value reads back exactly, a whole key-tree text (a plug-in's reply carried in a
// message) included.
TEST(KeyConverter, ValuesAreVerbatimUnlessAQuoteWouldEndThem) {
    KeyConverter conv;
    struct Case {
        const wchar_t* value;
        const wchar_t* written;  // null: verbatim
    } cases[] = {
        {L"INSTALLDIR=\"C:\\Program Files\\Calvory\" ALLUSERS=1", nullptr},
        {L"say \"hi\"", nullptr},
        {L"INSTALLDIR=&quot;C:\\P&quot;", nullptr},
        {L"&amp;quot; &amp; &quo &lt; a & b;", nullptr},
        {L"\"_x\" \"", nullptr},               // "_" right after a quote, blanks to the end
        {L"&quot;_ &quot; \t", nullptr},       // the same after the entity text
        {L"1\" _z_=\"2", L"1&quot; _z_=\"2"},  // would open an attribute
        {L"a\">b", L"a&quot;>b"},              // would close the start tag
        {L"a\" \r\n\t>", L"a&quot; \r\n\t>"},
        {L"\"\r\n\t_n_=\"", L"&quot;\r\n\t_n_=\""},
        {L"&quot; _", L"&amp;quot; _"},  // the escape's own text, read as it stands
        {L"&amp;quot;>", L"&amp;amp;quot;>"},
        {L"\"&quot; _\" >", L"\"&amp;quot; _&quot; >"},
    };
    for (const Case& c : cases) {
        const std::wstring written = c.written ? c.written : c.value;
        EXPECT_EQ(KeyConverter::formatAttribute(L"v", c.value), L"_v_=\"" + written + L"\"")
            << c.value;
        DbKey k(L"K");
        k.setStringProperty(L"v", c.value);
        const std::wstring text = conv.convertDbKeyToXML(&k);
        EXPECT_NE(text.find(L"_v_=\"" + written + L"\"\r\n"), std::wstring::npos) << c.value;
        EXPECT_EQ(read(text), std::wstring(L"K[v=") + c.value + L"]") << c.value;
        KeyPtr fromBytes(conv.convertUtf16leToDbKey(conv.convertDbKeyToUtf16le(&k)));
        EXPECT_EQ(dump(fromBytes.get()), std::wstring(L"K[v=") + c.value + L"]") << c.value;
    }

    // A reply whose value would open an attribute if the quotes came back too early.
    DbKey reply(L"Reply");
    reply.setStringProperty(L"v", L"1\" _z_=\"2");
    DbKey outer(L"Msg");
    outer.setStringProperty(L"Text", conv.convertDbKeyToXML(&reply));
    KeyPtr back(conv.convertXMLToDbKey(conv.convertDbKeyToXML(&outer)));
    std::wstring inner;
    ASSERT_EQ(back->getStringProperty(L"Text", inner), 0u);
    EXPECT_EQ(read(inner), L"Reply[v=1\" _z_=\"2]");
}

// The writer reads and widens a one-byte value 8 or 16 characters at a time: values of every
// length up to three blocks, with a quote that ends the value, one that does not, or an "&" at
// every place, are written in the file's bytes as the attribute writer writes them, and read back.
TEST(KeyConverter, ValuesOfEveryLengthAreWrittenWhole) {
    KeyConverter conv;
    const std::wstring letters = L"ab\u00e9\u00ff xyz";
    for (std::size_t n = 0; n <= 48; ++n) {
        std::wstring plain;
        for (std::size_t i = 0; i < n; ++i) plain += letters[i % letters.size()];
        for (std::wstring_view mark : {L"", L"\">", L"\"x", L"&"}) {
            for (std::size_t at = 0; at <= n; at += mark.empty() ? n + 1 : 1) {
                std::wstring value = plain;
                value.insert(at, mark);
                DbKey k(L"K");
                k.setStringProperty(L"v", value);
                const std::string bytes = conv.convertDbKeyToUtf16le(&k);
                const std::wstring attribute = KeyConverter::formatAttribute(L"v", value);
                ASSERT_NE(plat::fromUtf16le(bytes).find(attribute + L"\r\n"), std::wstring::npos)
                    << plat::toUtf8(value);
                KeyPtr back(conv.convertUtf16leToDbKey(bytes));
                ASSERT_EQ(dump(back.get()), L"K[v=" + value + L"]") << plat::toUtf8(value);
            }
        }
    }
}

// A name holding ">" is written in its closing tag too; that tag is passed whole, so the next
// sibling is still read as one.
TEST(KeyConverter, ClosingTagOfANameHoldingGreaterThan) {
    KeyPtr r(createDbKey(L"R"));
    DbKey* odd = r->addChild(createDbKey(L"a>b"));
    odd->setStringProperty(L"x", L"1");
    (void)odd->addChild(createDbKey(L"In"));
    (void)r->addChild(createDbKey(L"Next"));
    std::wstring text = KeyConverter().convertDbKeyToXML(r.get());
    ASSERT_NE(text.find(L"</_a>b_>"), std::wstring::npos);
    EXPECT_EQ(read(text), L"R{a>b[x=1]{In} Next}");
}

TEST(KeyConverter, ManySiblingsMergeByName) {
    std::wstring text = L"<_Items_>";
    for (int i = 0; i < 3000; ++i)
        text += L"<_Item" + std::to_wstring(i) + L"_ _a_=\"" + std::to_wstring(i) + L"\"></_>";
    for (int i = 0; i < 3000; ++i) text += L"<_ITEM" + std::to_wstring(i) + L"_ _b_=\"x\"></_>";
    text += L"</_Items_>";
    KeyPtr root(KeyConverter().convertXMLToDbKey(text));
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->childCount(), 3000u);
    EXPECT_EQ(dump(root->children()[1234]), L"Item1234[a=1234,b=x]");
}

// Generated trees come back equal, through the text and through a file.
TEST(KeyConverter, GeneratedTreesRoundTrip) {
    std::mt19937 rng(20240607);
    auto pick = [&](std::wstring_view from) { return from[rng() % from.size()]; };
    const std::wstring nameChars = L"abcXYZ019.-\u00e9_";
    // Pieces of entities among the characters, so values hold "&quot;", "&amp;amp;" and the like.
    const std::vector<std::wstring> valueParts = {
        L"a", L"Z9", L" ",    L"\t",  L"\r\n",         L"<",         L">", L"\"", L"_", L"=", L"/",
        L"&", L";",  L"quot", L"amp", L"\u00e9\u4e2d", L"\U0001F600"};
    auto name = [&] {
        std::wstring n;
        int len = 1 + int(rng() % 8);
        for (int i = 0; i < len; ++i) n += pick(nameChars);
        return n;  // "_" is followed by a name character or the end: never an end by the rules
    };
    auto value = [&] {
        std::wstring v;
        int len = int(rng() % 12);
        for (int i = 0; i < len; ++i) v += valueParts[rng() % valueParts.size()];
        return v;
    };
    KeyConverter conv;
    // Some values are the text of a tree of their own, whose values may hold texts in turn.
    auto build = [&](auto& self, DbKey* k, int depth, int nested) -> void {
        int props = int(rng() % 5);
        for (int i = 0; i < props; ++i) {
            if (nested < 2 && rng() % 4 == 0) {
                KeyPtr inner(createDbKey(name()));
                self(self, inner.get(), 3, nested + 1);
                k->setStringProperty(name(), conv.convertDbKeyToXML(inner.get()));
            } else {
                k->setStringProperty(name(), value());
            }
        }
        int kids = depth < 4 ? int(rng() % 5) : 0;
        for (int i = 0; i < kids; ++i) {
            std::wstring n = name();
            if (k->getKey(n)) continue;  // siblings differ ignoring case
            self(self, k->addChild(createDbKey(n)), depth + 1, nested);
        }
    };
    TempDir dir;
    for (int round = 0; round < 200; ++round) {
        KeyPtr tree(createDbKey(name()));
        build(build, tree.get(), 0, 0);
        std::wstring text = conv.convertDbKeyToXML(tree.get());
        KeyPtr back(conv.convertXMLToDbKey(text));
        ASSERT_EQ(dump(back.get()), dump(tree.get())) << round;
        if (round % 20 == 0) {
            ASSERT_EQ(conv.saveDbKeyToXMLFile(tree.get(), L"t.xml", dir.wide()), 0u);
            KeyPtr loaded(conv.loadDbKeyFromXMLFile(L"t.xml", dir.wide()));
            ASSERT_EQ(dump(loaded.get()), dump(tree.get())) << round;
        }
    }
}

// Files are read and written as UTF-16LE bytes without a text in between; the bytes must give
// what the text gives, including units whose low byte is a delimiter and pairs of surrogates.
TEST(KeyConverter, ByteFormsAgreeWithTheText) {
    const std::wstring deep = [] {
        std::wstring t;
        for (int i = 0; i < 600; ++i) t += L"<_D_>";
        return t;
    }();
    const std::vector<std::wstring> texts = {
        L"<_A_\r\n\t_x_=\"1\"\r\n\t_y_=\"2\"\r\n>\r\n\t<_B_>\r\n\t</_B_>\r\n</_A_>",
        L"\uFEFF<_A_ _v_=\"say &quot;hi&quot; &amp;amp; &amp;quot; &x;\"></_A_>",
        // U+013C, U+015F, U+013E, U+0122 have "<", "_", ">" and a quote as their low byte;
        // U+3C00 and U+5F00 have them as their high byte.
        L"<_\u013C\u015F\u013E_ "
        L"_\u0122\u015F_=\"\u013E\u0122\u3C00\u5F00\"><_\u3C00_></_\u3C00_></_x_>",
        L"<_A\u015F >_ _x\u015F=_=\"v\u0122 _y_=\"2\"></_A_>",
        L"<_\U0001F600_ _\U0001F601_=\"\U0001F602 \xD800 \xDC00\xD800\"></_\U0001F600_>",
        L"<_A_><_a_ _p_=\"1\"/><_A_ _P_=\"2\"></_A_></_A_>",
        L"<_A_ _v_=\"unfinished",
        L"<_A_><_B_><_C_ _n_=",
        L"no element at all",
        deep,
    };
    KeyConverter conv;
    for (const std::wstring& text : texts) {
        for (bool oddByte : {false, true}) {
            std::string bytes = plat::toUtf16le(text);
            if (oddByte) bytes += '<';
            bool deepText = false, deepBytes = false;
            KeyPtr fromText(conv.convertXMLToDbKey(plat::fromUtf16le(bytes), &deepText));
            KeyPtr fromBytes(conv.convertUtf16leToDbKey(bytes, &deepBytes));
            SCOPED_TRACE(plat::toUtf8(text.substr(0, 60)));
            EXPECT_EQ(dump(fromBytes.get()), dump(fromText.get()));
            EXPECT_EQ(deepBytes, deepText);
            if (fromText) {
                EXPECT_EQ(conv.convertDbKeyToUtf16le(fromText.get()),
                          plat::toUtf16le(conv.convertDbKeyToXML(fromText.get())));
            }
        }
    }
    // Characters beyond UTF-16 are written as the codec writes them (U+FFFD).
    KeyPtr odd(createDbKey(std::wstring(1, wchar_t(0x110000)) + L"\U0001F600"));
    odd->setStringProperty(L"v", std::wstring(L"\"&amp;") + wchar_t(0x110000) + L"\xD800");
    EXPECT_EQ(conv.convertDbKeyToUtf16le(odd.get()),
              plat::toUtf16le(conv.convertDbKeyToXML(odd.get())));
    std::string appended = "prefix";
    conv.appendKeyUtf16le(appended, odd.get(), 2);
    EXPECT_EQ(appended, "prefix" + plat::toUtf16le(conv.writeKeyXML(odd.get(), 2)));
}

// A tree written again through the cache is what the plain writer writes, whatever changed
// below or beside the kept keys in between.
TEST(KeyTextCache, WritesWhatThePlainWriterWrites) {
    KeyConverter conv;
    KeyPtr root(conv.convertXMLToDbKey(
        L"<_Discovery_ _v_=\"1\"><_D1_><_N1_ _a_=\"1\"><_S_><_T_ _x_=\"1\"></_T_></_S_></_N1_>"
        L"<_N2_ _a_=\"2\"></_N2_><_N5_ _a_=\"5\"></_N5_></_D1_><_D2_><_N3_></_N3_></_D2_>"
        L"</_Discovery_>"));
    ASSERT_TRUE(root);
    auto at = [&](const wchar_t* path) { return root->getKey(path); };
    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    const std::vector<Change> changes = {
        {"nothing", [] {}},
        {"a property deep below a node",
         [&] { at(L"D1\\N1\\S\\T")->setStringProperty(L"x", L"2"); }},
        {"a property of a node", [&] { at(L"D1\\N2")->setIntProperty(L"b", 3); }},
        {"a property removed", [&] { at(L"D1\\N1")->removeProperty(L"a"); }},
        {"a child added deep", [&] { at(L"D1\\N1\\S")->addKey(L"U\\V"); }},
        {"a child removed deep", [&] { at(L"D1\\N1\\S\\U")->destroy(); }},
        {"a key renamed", [&] { (void)at(L"D1\\N1\\S\\T")->setName(L"T2"); }},
        {"a node renamed", [&] { (void)at(L"D2\\N3")->setName(L"N4"); }},
        {"a node replaced",
         [&] {
             at(L"D1\\N2")->destroy();
             at(L"D1")->addKey(L"N2")->setStringProperty(L"a", L"new");
         }},
        {"a node merged into",
         [&] {
             KeyPtr more(conv.convertXMLToDbKey(L"<_N1_ _m_=\"1\"><_S_><_W_></_W_></_S_></_N1_>"));
             (void)at(L"D1")->addChild(more.release());
         }},
        {"a node in the middle made again at the end of its domain, as a refresh does",
         [&] {
             at(L"D1\\N5")->destroy();
             at(L"D1")->addKey(L"N5")->setStringProperty(L"a", L"again");
         }},
        {"a node moved to the end of its domain, unchanged",
         [&] {
             DbKey* n = at(L"D1\\N1");
             (void)at(L"D1")->removeChild(n);
             (void)at(L"D1")->addChild(n);
         }},
        {"a node moved to another domain",
         [&] {
             DbKey* n = at(L"D1\\N1");
             (void)at(L"D1")->removeChild(n);
             (void)at(L"D2")->addChild(n);
         }},
        {"a domain added", [&] { root->addKey(L"D3\\N9"); }},
        {"a property of the root", [&] { root->setStringProperty(L"v", L"2"); }},
        {"a domain removed", [&] { at(L"D1")->destroy(); }},
    };
    KeyTextCache cache(2), other(2), pieced(2);
    std::string file;  // what a file holds that only the changed pieces are written to
    std::size_t movedPieces = 0;
    for (const Change& c : changes) {
        c.apply();
        SCOPED_TRACE(c.what);
        const std::string plain = conv.convertDbKeyToUtf16le(root.get());
        EXPECT_EQ(cache.write(root.get()), plain);
        // A second cache over the same tree takes the marks over; both stay exact.
        EXPECT_EQ(other.write(root.get()), plain);
        EXPECT_EQ(cache.write(root.get()), plain);
        // The next file: unchanged pieces as the file has them at their offset, moved ones from
        // their old offset (in order), the others written.
        std::string next;
        std::size_t movedEnd = 0;
        for (const plat::FilePiece& p : pieced.pieces(root.get())) {
            if (p.moved()) {
                EXPECT_GE(p.movedFrom, movedEnd);
                movedEnd = p.movedFrom + p.leftOut;
                next += file.substr(std::min<std::size_t>(p.movedFrom, file.size()), p.leftOut);
                ++movedPieces;
            } else if (p.unchanged) {
                next += file.substr(std::min(next.size(), file.size()), p.size());
            } else {
                EXPECT_EQ(p.leftOut, 0u);
                next += p.bytes;
            }
        }
        file = std::move(next);
        EXPECT_EQ(file, plain);
    }
    EXPECT_GT(movedPieces, 0u);
    // Nothing changed: every piece stays, and no key's text is made again.
    std::size_t leftOut = 0;
    for (const plat::FilePiece& p : pieced.pieces(root.get())) {
        EXPECT_TRUE(p.unchanged);
        leftOut += p.leftOut;
    }
    EXPECT_GT(leftOut, 0u);
    std::string all;
    for (const plat::FilePiece& p : pieced.pieces(root.get(), true)) {
        EXPECT_EQ(p.leftOut, 0u);
        all.append(p.bytes);
    }
    EXPECT_EQ(all, conv.convertDbKeyToUtf16le(root.get()));
    KeyTextCache whole(0);
    EXPECT_EQ(whole.write(root.get()), conv.convertDbKeyToUtf16le(root.get()));
    EXPECT_EQ(whole.write(nullptr), "");
}

// ---- the keytree program ----

namespace {

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

class KeytreeTool : public ::testing::Test {
protected:
    // Spawns the program with exactly these arguments (no shell) and collects its output.
    ToolRun run(std::vector<std::string> args) {
        args.insert(args.begin(), KEYTREE_EXE);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        fs::path outFile = dir_.path() / "stdout", errFile = dir_.path() / "stderr";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid = 0;
        ToolRun r;
        int rc = posix_spawn(&pid, KEYTREE_EXE, &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) return r;
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
        r.out = fileBytes(outFile);
        r.err = fileBytes(errFile);
        return r;
    }

    TempDir dir_;
};

}  // namespace

TEST_F(KeytreeTool, ConvertsBetweenUtf8AndUtf16) {
    fs::path utf16 = dir_.path() / "tree.xml";
    ToolRun toWide = run({(kTestData / "a_with_b.utf8.xml").string(), utf16.string()});
    ASSERT_EQ(toWide.exitCode, 0) << toWide.err;
    EXPECT_EQ(fileBytes(utf16), fileBytes(kTestData / "a_with_b.utf16.xml"));

    ToolRun toNarrow = run({"--utf8", utf16.string()});
    ASSERT_EQ(toNarrow.exitCode, 0) << toNarrow.err;
    EXPECT_EQ(toNarrow.out, plat::toUtf8(plat::fromUtf16le(fileBytes(utf16))));

    ToolRun again = run({"--utf16", "--", (kTestData / "a_with_b.utf16.xml").string()});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, fileBytes(utf16));
}

// The encoding is told by the byte-order mark or the layout around the first "<", so neither a
// zero byte in UTF-8 text nor a long prefix before the first element misleads it.
TEST_F(KeytreeTool, TellsTheEncodingByTheFirstElement) {
    DbKey k(L"A");
    k.setStringProperty(L"v", std::wstring(L"x\0y", 3));
    const std::wstring text = KeyConverter().convertDbKeyToXML(&k);
    std::wstring cjk(300, L'\u4e2d');
    cjk[7] = L'\u4e3c';  // a code unit whose low byte is "<"
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"UTF-8 holding U+0000", plat::toUtf8(text)},
        {"UTF-8 with byte-order mark", "\xEF\xBB\xBF" + plat::toUtf8(text)},
        {"UTF-16LE", plat::toUtf16le(text)},
        {"UTF-16LE with byte-order mark", plat::toUtf16le(L"\uFEFF" + text)},
        {"UTF-16LE after 300 CJK characters", plat::toUtf16le(cjk + text)},
        {"UTF-8 after 300 CJK characters", plat::toUtf8(cjk + text)},
    };
    fs::path in = dir_.path() / "in.xml";
    for (const Case& c : cases) {
        writeBytes(in, c.bytes);
        ToolRun r = run({"--utf8", in.string()});
        EXPECT_EQ(r.exitCode, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, plat::toUtf8(text)) << c.what;
    }
}

TEST_F(KeytreeTool, ReportsBadInput) {
    fs::path plain = dir_.path() / "plain.txt";
    std::ofstream(plain) << "no element in here\n";
    std::string missing = (dir_.path() / "missing.xml").string();
    fs::path deep = dir_.path() / "deep.xml";
    {
        std::string text;
        for (int i = 0; i <= KeyConverter::kMaxDepth; ++i) text += "<_a_>";
        writeBytes(deep, text);
    }
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string errHas;
    } cases[] = {
        {{plain.string()}, 2, plain.string()},
        {{deep.string()}, 3, "deeper than 512"},
        {{missing}, 1, missing},
        {{}, 64, "usage"},
        {{"--utf32", plain.string()}, 64, "usage"},
        {{"a", "b", "c"}, 64, "usage"},
    };
    for (const Case& c : cases) {
        ToolRun r = run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
}
