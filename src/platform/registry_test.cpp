/*
 * Checks the registry calls against a simulated domain, where each node's registry is kept as hive
 * text files under its directory. Tests write through the API and read back through the API, or
 * plant hive text on disk and see what the calls make of it; the two routes cross when a hive is
 * copied, cut or edited between calls. Some tests open several roots, switch on a node's faults,
 * or fork children that share the files, since changes made by other processes must show through
 * open handles. Order matters there: the planted state comes first, then the handle, then the
 * change.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/sim/builder.h"
#include "platform/sim/changes.h"
#include "platform/sim/conf.h"
#include "platform/sim/node.h"
#include "platform/sim/state.h"
#include "platform/text.h"

namespace fs = std::filesystem;
using namespace plat;

namespace {

// Closes a handle when the test leaves.
struct Key {
    // Stays null until a call stores a handle through the overloaded &, so a Key whose open failed
    // closes nothing.
    HKEY h = nullptr;
    ~Key() {
        if (h) RegCloseKey(h);
    }
    // Lets a Key stand where a call wants an HKEY out parameter. A second successful open into the
    // same Key would overwrite the first handle without closing it, so each Key takes one
    // successful open.
    HKEY* operator&() { return &h; }
    operator HKEY() const { return h; }
};

// Copies the number's four bytes in host order, so on a little-endian machine dword(42) is 2a 00
// 00 00, the form REG_DWORD data has.
std::string dword(std::uint32_t v) {
    std::string d(4, '\0');
    std::memcpy(d.data(), &v, 4);
    return d;
}

// The size passed is the exact byte count of data, terminator included or not, which lets tests
// store odd sizes and unterminated strings. A null name addresses the key's default value.
std::uint32_t setValue(HKEY k, const wchar_t* name, std::uint32_t type, const std::string& data) {
    return RegSetValueEx(k, name, type, data.data(), std::uint32_t(data.size()));
}

// Asks twice: the first call has no buffer and yields type and size, the second fills a buffer of
// that size. If the first fails, data is left as it was. A value that grew in between would come
// back as an error from the second call, not as cut data.
std::uint32_t getValue(HKEY k, const wchar_t* name, std::uint32_t& type, std::string& data) {
    std::uint32_t size = 0;
    std::uint32_t rc = RegQueryValueEx(k, name, &type, nullptr, &size);
    if (rc) return rc;
    data.assign(size, '\0');
    return RegQueryValueEx(k, name, &type, data.data(), &size);
}

// Every failure gives "<missing>", a refused read as well as an absent value, and the type is not
// checked. Use getValue where the error code or the type matters.
std::wstring getText(HKEY k, const wchar_t* name) {
    std::uint32_t type = 0;
    std::string data;
    if (getValue(k, name, type, data)) return L"<missing>";
    return regDataText(data);
}

// Lists names in enumeration order and stops at the first nonzero code of whatever kind. A bad
// handle therefore also yields an empty list, so check the open before relying on emptiness.
std::vector<std::wstring> subKeys(HKEY k) {
    std::vector<std::wstring> out;
    wchar_t name[256];
    for (std::uint32_t i = 0;; ++i) {
        // In and out: the capacity goes in and the name's length comes back, so it is set again on
        // each turn.
        std::uint32_t n = 256;
        if (RegEnumKeyEx(k, i, name, &n) != 0) break;
        out.emplace_back(name, n);
    }
    return out;
}

// googletest builds a fresh fixture for each test, so each one starts with its own simulated
// domain. MASTER is the local node, whose registry the predefined roots reach; NODE1 is x64 and
// NODE2 is x86, which matters to the 32-bit view.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim.domain(L"CORP");
        sim.node(L"MASTER").local().x64();
        sim.node(L"NODE1").x64();
        sim.node(L"NODE2").x86();
    }
    // Gives the path without creating anything. A node whose registry has not been written may
    // lack the directory, so tests that plant a file there call create_directories first.
    fs::path hive(const wchar_t* node, const char* file) {
        return sim.node(node).dir() / "registry" / file;
    }
    SimDomainBuilder sim;
};

TEST_F(RegistryTest, ValuesOfEveryTypeSurviveTheHiveFile) {
    // Lengths are given explicitly where data holds a NUL, since a plain literal would end at the
    // first one: the Multi text is the 5 units a, NUL, b, c, NUL, to which regStringData adds the
    // terminator. In the tricky text the space after \x263a ends the escape; the e of "end" would
    // otherwise be read as another hex digit.
    struct Case {
        const wchar_t* name;
        std::uint32_t type;
        std::string data;
    } cases[] = {
        {L"Text", REG_SZ, regStringData(L"C:\\Program Files\\Mirel")},
        {L"Tricky \"name\"\\x", REG_SZ, regStringData(L"q\"b\\s\nl\r\tt\x01 \x263a end ")},
        {L"", REG_SZ, regStringData(L"default value")},
        {L"Empty", REG_SZ, regStringData(L"")},
        {L"Expand", REG_EXPAND_SZ, regStringData(L"%SystemRoot%\\x")},
        {L"Multi", REG_MULTI_SZ, regStringData(std::wstring(L"a\0bc\0", 5))},
        {L"NoNul", REG_SZ, std::string("a\0b", 3)},  // odd size, no terminator: kept as bytes
        {L"Count", REG_DWORD, dword(0xfffffffe)},
        {L"ShortDword", REG_DWORD, std::string("\x01\x02", 2)},
        {L"Blob", REG_BINARY, std::string("\x00\xff\x10", 3)},
        {L"EmptyBlob", REG_BINARY, std::string()},
        {L"Qword", 11, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
        // UTF-16 data may hold a lone surrogate, which the file's UTF-8 cannot: kept as bytes.
        {L"LoneSurrogate", REG_SZ, regStringData(std::wstring(L"a") + wchar_t(0xDC00) + L"b")},
    };
    {
        // The scope closes this handle before the hive file is copied.
        Key k;
        ASSERT_EQ(0u, RegCreateKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Calvory\\Mirel",
                                     KEY_ALL_ACCESS, nullptr, &k, nullptr));
        for (const auto& c : cases)
            ASSERT_EQ(0u, setValue(k, c.name, c.type, c.data)) << toUtf8(c.name);
    }
    // Another node gets a copy of the file: its reads parse the text form afresh.
    fs::create_directories(hive(L"NODE1", "HKLM.reg").parent_path());
    fs::copy_file(hive(L"MASTER", "HKLM.reg"), hive(L"NODE1", "HKLM.reg"));
    Key root, k;
    ASSERT_EQ(0u, regOpenNodeRoot(L"NODE1", HKEY_LOCAL_MACHINE, &root));
    // Spelled in another case than at creation, so the lookup has to ignore case in keys that came
    // from the parsed file too.
    ASSERT_EQ(0u, RegOpenKeyEx(root, L"software\\calvory\\MIREL", KEY_READ, &k));
    for (const auto& c : cases) {
        std::uint32_t type = 0;
        std::string data;
        ASSERT_EQ(0u, getValue(k, c.name, type, data)) << toUtf8(c.name);
        EXPECT_EQ(c.type, type) << toUtf8(c.name);
        EXPECT_EQ(c.data, data) << toUtf8(c.name);
    }
    // Creation order is kept.
    std::uint32_t count = 0;
    ASSERT_EQ(0u, RegQueryInfoKey(k, nullptr, nullptr, &count, nullptr, nullptr));
    ASSERT_EQ(std::size(cases), count);
    // The order must survive the file as well: this listing comes from NODE1's parsed copy, not
    // from the tree that took the writes.
    for (std::uint32_t i = 0; i < count; ++i) {
        wchar_t name[64];
        std::uint32_t n = 64;
        ASSERT_EQ(0u, RegEnumValue(k, i, name, &n, nullptr, nullptr, nullptr));
        EXPECT_EQ(std::wstring(cases[i].name), std::wstring(name, n));
    }
    // The number in parentheses is the value's type, 1 for REG_SZ, so bytes that cannot be shown
    // as text still come back with their type.
    EXPECT_NE(readFileBytes(hive(L"NODE1", "HKLM.reg"))->find("\"LoneSurrogate\"=hex(1):"),
              std::string::npos);
    // A name cannot be kept so: refused as it is made.
    const std::wstring lone = std::wstring(L"x") + wchar_t(0xD800);
    Key mirel, made;
    ASSERT_EQ(0u, RegCreateKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Calvory\\Mirel", KEY_ALL_ACCESS,
                                 nullptr, &mirel, nullptr));
    // Data has the hex form to fall back on but a name has none, so key names and value names with
    // a lone surrogate are both refused.
    EXPECT_EQ(kErrInvalidParameter,
              RegCreateKeyEx(mirel, lone.c_str(), KEY_ALL_ACCESS, nullptr, &made, nullptr));
    EXPECT_EQ(kErrInvalidParameter, setValue(mirel, lone.c_str(), REG_SZ, regStringData(L"v")));
}

TEST_F(RegistryTest, HiveTextForm) {
    {
        Key k;
        ASSERT_EQ(0u, RegCreateKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Calvory\\Mirel",
                                     KEY_ALL_ACCESS, nullptr, &k, nullptr));
        ASSERT_EQ(0u, setValue(k, L"LogPath", REG_SZ, regStringData(L"C:\\Logs\\\"x\"")));
        ASSERT_EQ(0u, setValue(k, nullptr, REG_SZ, regStringData(L"two\nlines")));
        ASSERT_EQ(0u, setValue(k, L"Level", REG_DWORD, dword(42)));
        ASSERT_EQ(0u, setValue(k, L"Blob", REG_BINARY, std::string("\x01\xab", 2)));
        ASSERT_EQ(0u,
                  setValue(k, L"List", REG_MULTI_SZ, regStringData(std::wstring(L"a\0b\0", 4))));
    }
    auto text = readFileBytes(hive(L"MASTER", "HKLM.reg"));
    ASSERT_TRUE(text);
    // The first line is checked by its prefix alone, because the rest of it varies; the exact
    // comparison starts after this line break.
    std::size_t nl = text->find('\n');
    // The prefix is 34 characters long. The generation therefore starts at index 34 and runs to
    // the next comma, and searching from 34 passes over the earlier comma after "hive". If the
    // header's wording changes, the three 34s below must change with it.
    EXPECT_EQ(0u, text->find("; mirel registry hive, generation "));
    // Each ancestor key has its own header even when it holds no values, and the default value is
    // written as @. Backslash and quote are escaped, so C:\Logs\"x" becomes C:\\Logs\\\"x\". The
    // closing terminator is left out: List is stored as a, NUL, b, NUL plus a terminator, and the
    // text shows just the two inner \0.
    EXPECT_EQ(
        "[HKEY_LOCAL_MACHINE]\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Calvory]\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Calvory\\Mirel]\n"
        "\"LogPath\"=sz:C:\\\\Logs\\\\\\\"x\\\"\n"
        "@=sz:two\\nlines\n"
        "\"Level\"=dword:0000002a\n"
        "\"Blob\"=binary:01,ab\n"
        "\"List\"=multi_sz:a\\0b\\0\n\n"
        // The end line repeats the header's generation.
        "; end of registry hive, generation " +
            text->substr(34, text->find(',', 34) - 34) + "\n",
        text->substr(nl + 1));
}

TEST_F(RegistryTest, HandWrittenAndBrokenHives) {
    fs::create_directories(hive(L"NODE2", "HKLM.reg").parent_path());
    // The reader accepts more than the writer produces: the short root name HKLM, CRLF line ends,
    // leading blanks, missing ancestor headers and an end line without a generation.
    ASSERT_TRUE(writeFileAtomic(hive(L"NODE2", "HKLM.reg"),
                                "; written by hand\r\n"
                                "[HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\r\n"
                                "  \"ProductName\"=sz:Windows Server 2003\r\n"
                                "\"CSDVersion\"=sz:Service Pack 2\r\n"
                                "; end of registry hive\r\n"));
    Key root, k;
    ASSERT_EQ(0u, regOpenNodeRoot(L"NODE2", HKEY_LOCAL_MACHINE, &root));
    ASSERT_EQ(0u,
              RegOpenKeyEx(root, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", KEY_READ, &k));
    // An exact match also proves that the carriage return is not taken into the value's text.
    EXPECT_EQ(L"Windows Server 2003", getText(k, L"ProductName"));
    EXPECT_EQ(L"Service Pack 2", getText(k, L"CSDVersion"));

    // A person's mistake is reported, not taken as an empty registry.
    const std::string broken[] = {
        "\"v\"=sz:x\n",                  // value before any key
        "[HKLM\\A]\n\"v\"=qword:1\n",    // unknown type
        "[HKLM\\A]\n\"v\"=sz:bad\\q\n",  // unknown escape
        "[HKU\\A]\n",                    // another root
        "[HKLM\\A\n",                    // unclosed header
        "[HKLM\\A]\n\"v\"=dword:xyz\n",  // bad number
        // Names no call can reach: they would end at the NUL.
        std::string("[HKLM\\A\0B]\n", 11),
        "[HKLM\\A]\n\"v\\0w\"=sz:x\n",
    };
    for (const std::string& body : broken) {
        // The end line is added to each body, so the file counts as complete and the error can
        // come only from the mistake in the body.
        const std::string text = body + "; end of registry hive\n";
        ASSERT_TRUE(writeFileAtomic(hive(L"NODE2", "HKLM.reg"), text));
        Key bad;
        // The root handle was opened while the hive was good. The error shows that the changed
        // file is read again, and it is kErrBadDb rather than kErrFileNotFound even where no key A
        // could be parsed.
        EXPECT_EQ(kErrBadDb, RegOpenKeyEx(root, L"A", KEY_READ, &bad)) << text;
    }
}

// A hive file cut short (a copy cut off, a disk that filled) is damaged, never a shorter registry:
// without its end line every call fails with 1009 and no write replaces what is left of it.
TEST_F(RegistryTest, CutHivesAreRefusedAndNotOverwritten) {
    {
        Key k;
        ASSERT_EQ(0u, RegCreateKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Calvory\\Mirel",
                                     KEY_ALL_ACCESS, nullptr, &k, nullptr));
        ASSERT_EQ(0u, setValue(k, L"LogPath", REG_SZ, regStringData(L"C:\\Logs")));
        ASSERT_EQ(0u, setValue(k, L"Level", REG_DWORD, dword(42)));
    }
    const fs::path file = hive(L"NODE2", "HKLM.reg");
    const fs::path sample =
        fs::path(MIREL_TEST_SOURCE_DIR) / "../../sim/nodes/NODE1/registry/HKLM.reg";
    // Two kinds of whole hive are cut: one the store has just written, with its generation lines,
    // and one from the sample domain in the source tree. A file that cannot be read becomes an
    // empty string, which the check at the top of the loop stops.
    const std::string hives[] = {readFileBytes(hive(L"MASTER", "HKLM.reg")).value_or(""),
                                 readFileBytes(sample).value_or("")};
    Key root;
    ASSERT_EQ(0u, regOpenNodeRoot(L"NODE2", HKEY_LOCAL_MACHINE, &root));
    for (const std::string& whole : hives) {
        // Must come before the cuts are worked out: on an empty string whole.size() - 1 would wrap
        // around.
        ASSERT_NE(whole.find("; end of registry hive"), std::string::npos);
        fs::create_directories(file.parent_path());
        ASSERT_TRUE(writeFileAtomic(file, whole));
        // The uncut text has to open first, or the failures below would prove nothing about the
        // cutting.
        Key ok;
        ASSERT_EQ(0u, RegOpenKeyEx(root, L"SOFTWARE", KEY_READ, &ok));

        // Every line end, the middle of every line, and the final line break alone.
        std::vector<std::size_t> cuts{0};
        // For "ab\ncd\n", 6 bytes long, the loop adds 1 (middle of the first line), 3 (start of
        // the second) and 4 (middle of the second). A cut at 6 would be the whole file and is left
        // out; with the leading 0 and the closing 5 the lengths tried are 0, 1, 3, 4 and 5.
        for (std::size_t from = 0, nl; (nl = whole.find('\n', from)) != std::string::npos;
             from = nl + 1) {
            cuts.push_back(from + (nl - from) / 2);
            if (nl + 1 < whole.size()) cuts.push_back(nl + 1);
        }
        cuts.push_back(whole.size() - 1);
        for (std::size_t n : cuts) {
            SCOPED_TRACE(n);
            const std::string cut = whole.substr(0, n);
            ASSERT_TRUE(writeFileAtomic(file, cut));
            Key k;
            EXPECT_EQ(kErrBadDb, RegOpenKeyEx(root, L"SOFTWARE", KEY_READ, &k));
            // Creating is tried as well as opening, because a writer that took the damaged hive
            // for an empty one would save a new file over what is left.
            EXPECT_EQ(kErrBadDb,
                      RegCreateKeyEx(root, L"SOFTWARE\\New", KEY_ALL_ACCESS, nullptr, &k, nullptr));
            // Compared byte for byte. The cut of length 0 leaves an empty file, so a missing one
            // needs the distinct text "<gone>" to be told apart from it.
            EXPECT_EQ(readFileBytes(file).value_or("<gone>"), cut);
        }
    }
    // Text after the end line is no hive either; a missing file is an empty registry.
    ASSERT_TRUE(writeFileAtomic(file, hives[1] + "[HKLM\\More]\n"));
    Key k;
    EXPECT_EQ(kErrBadDb, RegOpenKeyEx(root, L"SOFTWARE", KEY_READ, &k));
    // An absent file and an empty one differ: the cut of length 0 above gave kErrBadDb, while here
    // the key is merely not found and can be created.
    fs::remove(file);
    EXPECT_EQ(kErrFileNotFound, RegOpenKeyEx(root, L"SOFTWARE", KEY_READ, &k));
    EXPECT_EQ(0u, RegCreateKeyEx(root, L"SOFTWARE", KEY_ALL_ACCESS, nullptr, &k, nullptr));
}

// A writer killed mid-write leaves its temporary file; the next writer of that hive takes it
// away, and a write leaves none of its own.
TEST_F(RegistryTest, AKilledWritersTemporaryFileGoesWithTheNextWrite) {
    const fs::path dir = hive(L"MASTER", "HKLM.reg").parent_path();
    fs::create_directories(dir);
    // Planted under the name a writer of HKLM.reg would leave, with text that breaks off inside a
    // header.
    ASSERT_TRUE(writeFileAtomic(dir / ".HKLM.reg.tmp", "[HKEY_LOCAL_MACHINE\\SOFT"));
    Key k;
    ASSERT_EQ(0u, RegCreateKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\A", KEY_ALL_ACCESS, nullptr, &k,
                                 nullptr));
    // Looks for .tmp anywhere in each file name, so it catches the planted file and also a
    // leftover of the write above under another name.
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// A value given twice (in another case, or under a repeated header) keeps its first place and
// takes the last data, in a key of a few values as in one of many.
TEST_F(RegistryTest, HandWrittenValueGivenTwice) {
    // The small and the large count must give the same result, whichever way values are looked up
    // in a key of that size.
    for (int count : {3, 100}) {
        SCOPED_TRACE(count);
        std::string text = "[HKLM\\A]\n";
        for (int i = 0; i < count; ++i) text += "\"V" + std::to_string(i) + "\"=dword:1\n";
        const std::string last = "V" + std::to_string(count - 1);
        // With a count of 3 the file gives V0, V1, V2, then v1 again, then V2 and New under the
        // repeated header for A. The key must end up with V0, V1, V2, New: 4 values, where V1 and
        // V2 have turned from dword into text. With 100 the total is 101.
        text += "\"v1\"=sz:second\n[HKLM\\B]\n[HKLM\\A]\n\"" + last +
                "\"=sz:third\n\"New\"=dword:2\n; end of registry hive\n";
        fs::create_directories(hive(L"NODE2", "HKLM.reg").parent_path());
        ASSERT_TRUE(writeFileAtomic(hive(L"NODE2", "HKLM.reg"), text));
        Key root, k;
        ASSERT_EQ(0u, regOpenNodeRoot(L"NODE2", HKEY_LOCAL_MACHINE, &root));
        ASSERT_EQ(0u, RegOpenKeyEx(root, L"A", KEY_READ, &k));
        std::uint32_t values = 0;
        ASSERT_EQ(0u, RegQueryInfoKey(k, nullptr, nullptr, &values, nullptr, nullptr));
        EXPECT_EQ(std::uint32_t(count + 1), values);
        EXPECT_EQ(L"second", getText(k, L"V1"));
        EXPECT_EQ(L"third", getText(k, fromUtf8(last).c_str()));
        // Index 1 must still be V1 in its first spelling, although the later line wrote v1, and
        // New must stand at index count, after all the first entries.
        wchar_t name[16];
        std::uint32_t n = 16;
        ASSERT_EQ(0u, RegEnumValue(k, 1, name, &n, nullptr, nullptr, nullptr));
        EXPECT_EQ(L"V1", std::wstring(name, n));
        // The call before left the length of "V1" here, which is 2, and "New" needs 4 with its
        // NUL.
        n = 16;
        ASSERT_EQ(0u, RegEnumValue(k, std::uint32_t(count), name, &n, nullptr, nullptr, nullptr));
        EXPECT_EQ(L"New", std::wstring(name, n));
    }
}

TEST_F(RegistryTest, QueryBuffersAndMissingEntries) {
    Key k;
    ASSERT_EQ(0u, RegCreateKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\T", KEY_ALL_ACCESS, nullptr, &k,
                                 nullptr));
    ASSERT_EQ(0u, setValue(k, L"Path", REG_SZ, regStringData(L"abcdef")));

    std::uint32_t type = 0, size = 0;
    // Without a buffer the call succeeds and reports the size needed; kErrMoreData is kept for a
    // buffer that is too small.
    ASSERT_EQ(0u, RegQueryValueEx(k, L"PATH", &type, nullptr, &size));
    EXPECT_EQ(REG_SZ, type);
    EXPECT_EQ(14u, size);  // six UTF-16 units and the NUL

    char buf[8];
    // The marks show whether a failing call touched the buffer: 8 bytes are offered for 14, so
    // nothing may be copied, not even a part.
    std::memset(buf, '#', sizeof buf);
    size = sizeof buf;
    EXPECT_EQ(kErrMoreData, RegQueryValueEx(k, L"Path", &type, buf, &size));
    EXPECT_EQ(14u, size);
    EXPECT_EQ(std::string(8, '#'), std::string(buf, 8));

    // Set again because the failed call left 14 here, more than buf holds.
    size = sizeof buf;
    EXPECT_EQ(kErrFileNotFound, RegQueryValueEx(k, L"Nope", &type, buf, &size));
    EXPECT_EQ(std::string(8, '#'), std::string(buf, 8));

    Key missing;
    EXPECT_EQ(kErrFileNotFound,
              RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Nope", KEY_READ, &missing));
    // A failed open leaves the out handle null, which the destructor of Key relies on.
    EXPECT_EQ(nullptr, missing.h);

    // Access follows the mask the key was opened with.
    Key ro;
    ASSERT_EQ(0u, RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\T", KEY_READ, &ro));
    EXPECT_EQ(kErrAccessDenied, setValue(ro, L"x", REG_SZ, regStringData(L"y")));
    // The set right alone does not allow a query, just as KEY_READ alone does not allow a write.
    Key wo;
    ASSERT_EQ(0u, RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\T", KEY_SET_VALUE, &wo));
    EXPECT_EQ(kErrAccessDenied, RegQueryValueEx(wo, L"Path", nullptr, nullptr, &size));
}

TEST_F(RegistryTest, NamesIgnoreCaseKeepSpellingAndEnumerateInOrder) {
    Key base;
    ASSERT_EQ(0u, RegCreateKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Uninstall", KEY_ALL_ACCESS,
                                 nullptr, &base, nullptr));
    // The last path goes into the existing Alpha in spite of its case, so base gets four children
    // from five creations.
    for (const wchar_t* name : {L"beta", L"Alpha", L"gamma", L"BETA2", L"alpha\\Inner"}) {
        Key k;
        ASSERT_EQ(0u, RegCreateKeyEx(base, name, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    }
    std::uint32_t disp = 0;
    Key again;
    ASSERT_EQ(0u, RegCreateKeyEx(base, L"ALPHA", KEY_ALL_ACCESS, nullptr, &again, &disp));
    EXPECT_EQ(REG_OPENED_EXISTING_KEY, disp);
    // Sorted without regard to case, and a name comes before a longer one it begins. Order by code
    // unit would put BETA2 ahead of beta.
    EXPECT_EQ((std::vector<std::wstring>{L"Alpha", L"beta", L"BETA2", L"gamma"}), subKeys(base));

    wchar_t small[5];
    std::uint32_t n = 5;
    EXPECT_EQ(kErrMoreData, RegEnumKeyEx(base, 0, small, &n));  // "Alpha" needs 6 with its NUL
    n = 5;
    // The exact fit: four characters and the NUL fill the five units, and n comes back as 4.
    EXPECT_EQ(0u, RegEnumKeyEx(base, 1, small, &n));
    EXPECT_EQ(L"beta", std::wstring(small, n));
    n = 5;
    EXPECT_EQ(kErrNoMoreItems, RegEnumKeyEx(base, 4, small, &n));

    // The counts expected to be zero start at 9, so a call that left them unset would be noticed.
    std::uint32_t subs = 0, maxSub = 0, values = 9, maxName = 9, maxData = 9;
    ASSERT_EQ(0u, RegQueryInfoKey(base, &subs, &maxSub, &values, &maxName, &maxData));
    EXPECT_EQ(4u, subs);
    // The longest name is counted without its NUL, so a caller's buffer needs one more unit than
    // this.
    EXPECT_EQ(5u, maxSub);
    EXPECT_EQ(0u, values);
    EXPECT_EQ(0u, maxData);

    // Values: a rewrite keeps the first position and spelling.
    ASSERT_EQ(0u, setValue(base, L"Zed", REG_SZ, regStringData(L"1")));
    ASSERT_EQ(0u, setValue(base, L"abc", REG_SZ, regStringData(L"2")));
    ASSERT_EQ(0u, setValue(base, L"ZED", REG_DWORD, dword(3)));
    wchar_t name[8];
    std::uint32_t type = 0, size = 0;
    n = 8;
    // The rewrite as ZED changed the type and the data, yet the entry keeps index 0 and the name
    // Zed.
    ASSERT_EQ(0u, RegEnumValue(base, 0, name, &n, &type, nullptr, &size));
    EXPECT_EQ(L"Zed", std::wstring(name, n));
    EXPECT_EQ(REG_DWORD, type);
    EXPECT_EQ(4u, size);
    char tiny[1];
    size = 1;
    n = 8;
    // The text "2" with its NUL takes 4 bytes, so one byte is refused and the needed size is
    // reported.
    EXPECT_EQ(kErrMoreData, RegEnumValue(base, 1, name, &n, &type, tiny, &size));
    EXPECT_EQ(4u, size);
    n = 8;
    EXPECT_EQ(kErrNoMoreItems, RegEnumValue(base, 2, name, &n, nullptr, nullptr, nullptr));
}

// A listing steps on from the previous index; keys made or deleted between calls, and any index
// order (backwards, repeated, jumps), still give the name at that index now.
TEST_F(RegistryTest, EnumerationIndexFollowsChangesBetweenCalls) {
    Key base;
    ASSERT_EQ(0u, RegCreateKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\List", KEY_ALL_ACCESS, nullptr,
                                 &base, nullptr));
    // The handle closes as the lambda returns, so base is the one handle held during the listing.
    auto make = [&](const wchar_t* name) {
        Key k;
        return RegCreateKeyEx(base, name, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    };
    for (const wchar_t* name : {L"k10", L"k20", L"k30", L"k40", L"k50", L"k60"})
        ASSERT_EQ(0u, make(name));
    // Returns the name, or # and the error code, so that one comparison covers both; #259 is the
    // code for no more items.
    auto at = [&](std::uint32_t i) {
        wchar_t name[16];
        std::uint32_t n = 16;
        std::uint32_t rc = RegEnumKeyEx(base, i, name, &n);
        return rc ? L"#" + std::to_wstring(rc) : std::wstring(name, n);
    };
    EXPECT_EQ(L"k10", at(0));
    EXPECT_EQ(L"k20", at(1));
    EXPECT_EQ(L"k30", at(2));
    // The list is now k05, k10, k20, k30, k40, k50, k60, so k30 moves from index 2 to 3. Once k20
    // is deleted, index 3 is k40 and index 5 the last; a position remembered from the earlier call
    // would be off by one in each case.
    ASSERT_EQ(0u, make(L"k05"));  // sorts before the last position
    EXPECT_EQ(L"k30", at(3));
    ASSERT_EQ(0u, SHDeleteKey(base, L"K20"));
    EXPECT_EQ(L"k40", at(3));
    EXPECT_EQ(L"k60", at(5));
    EXPECT_EQ(L"#259", at(6));
    EXPECT_EQ(L"k50", at(4));
    EXPECT_EQ(L"k05", at(0));
    EXPECT_EQ(L"k30", at(2));
    EXPECT_EQ(L"k30", at(2));
    // Another process rewrites the hive: the listing reads the new tree.
    fs::path file = hive(L"MASTER", "HKLM.reg");
    std::string text = readFileBytes(file).value_or("");
    ASSERT_NE(std::string::npos, text.find("List\\k05]"));
    // Both texts are 9 characters. The renamed key sorts between k30 and k40, which makes the list
    // k10, k30, k35, k40, k50, k60 and puts k35 at index 2.
    text.replace(text.find("List\\k05]"), 9, "List\\k35]");
    ASSERT_TRUE(writeFileAtomic(file, text));
    EXPECT_EQ(L"k10", at(0));
    EXPECT_EQ(L"k35", at(2));
}

TEST_F(RegistryTest, DeletingKeysAndValues) {
    Key base;
    ASSERT_EQ(0u, RegCreateKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\D", KEY_ALL_ACCESS, nullptr, &base,
                                 nullptr));
    for (const wchar_t* name : {L"Tree\\Leaf", L"Valued", L"Empty"}) {
        Key k;
        ASSERT_EQ(0u, RegCreateKeyEx(base, name, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    }
    // Kept open while its key is deleted below, to see what a handle left behind answers.
    Key valued;
    ASSERT_EQ(0u, RegOpenKeyEx(base, L"Valued", KEY_ALL_ACCESS, &valued));
    ASSERT_EQ(0u, setValue(valued, L"v", REG_SZ, regStringData(L"x")));

    // The three deletes differ in what they refuse. RegDeleteKey refuses a key with subkeys but
    // takes one with values; SHDeleteEmptyKey refuses both, with the same code even where there
    // are values and no subkeys; SHDeleteKey takes the whole tree.
    EXPECT_EQ(kErrAccessDenied, RegDeleteKey(base, L"Tree"));
    EXPECT_EQ(kErrKeyHasChildren, SHDeleteEmptyKey(base, L"Tree"));
    EXPECT_EQ(kErrKeyHasChildren, SHDeleteEmptyKey(base, L"Valued"));
    EXPECT_EQ(kErrFileNotFound, RegDeleteKey(base, L"Nope"));
    // None of the refused deletes may have removed a part of anything.
    EXPECT_EQ((std::vector<std::wstring>{L"Empty", L"Tree", L"Valued"}), subKeys(base));

    EXPECT_EQ(0u, SHDeleteEmptyKey(base, L"empty"));
    EXPECT_EQ(0u, RegDeleteKey(base, L"Valued"));  // values go with the key
    EXPECT_EQ(0u, SHDeleteKey(base, L"TREE"));
    EXPECT_TRUE(subKeys(base).empty());

    // The handle of a deleted key answers 1018; a key made again under the name is found again.
    std::uint32_t size = 0;
    EXPECT_EQ(kErrKeyDeleted, RegQueryValueEx(valued, L"v", nullptr, nullptr, &size));
    EXPECT_EQ(kErrKeyDeleted, setValue(valued, L"v", REG_SZ, regStringData(L"x")));

    ASSERT_EQ(0u, setValue(base, L"gone", REG_SZ, regStringData(L"x")));
    EXPECT_EQ(0u, SHDeleteValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\D", L"GONE"));
    EXPECT_EQ(kErrFileNotFound, SHDeleteValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\D", L"gone"));
    EXPECT_EQ(kErrFileNotFound, RegDeleteValue(base, L"gone"));
}

TEST_F(RegistryTest, RootsAndTheirHiveFiles) {
    Key cu, cls, users;
    ASSERT_EQ(0u, RegCreateKeyEx(HKEY_CURRENT_USER, L"Software\\Mine", KEY_ALL_ACCESS, nullptr, &cu,
                                 nullptr));
    ASSERT_EQ(0u,
              RegCreateKeyEx(HKEY_CLASSES_ROOT, L".xyz", KEY_ALL_ACCESS, nullptr, &cls, nullptr));
    ASSERT_EQ(0u, RegCreateKeyEx(HKEY_USERS, L".DEFAULT\\Software", KEY_ALL_ACCESS, nullptr, &users,
                                 nullptr));
    EXPECT_TRUE(fs::exists(hive(L"MASTER", "HKCU.reg")));
    EXPECT_TRUE(fs::exists(hive(L"MASTER", "HKU.reg")));
    Key viaLm;
    // What was created under HKEY_CLASSES_ROOT is found under SOFTWARE\Classes of the local
    // machine root, while the current user and users roots have hive files of their own.
    EXPECT_EQ(0u, RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\.XYZ", KEY_READ, &viaLm));
    Key notInLm;
    // The same path under another root must not be found, or the two hives would be mixed up.
    EXPECT_EQ(kErrFileNotFound,
              RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"Software\\Mine", KEY_READ, &notInLm));
}

TEST_F(RegistryTest, ConnectingToMachines) {
    sim.node(L"OFF").offline();
    sim.node(L"REFUSING").refuseUser(L"*");
    // Two different switches must lead to the same error for the caller.
    sim.node(L"RPCDOWN").fault("registry_remote_down");
    sim.node(L"RPCDOWN2").fault("remote_registry", "down");
    // The machine name is accepted with or without the leading backslashes, in another case, with
    // its domain or as an address. HKEY_CURRENT_USER is refused on another node but allowed for
    // the local one, even when that is named. An offline node looks like an unknown one, whereas a
    // refused user gets a code of its own.
    struct Case {
        const wchar_t* machine;
        HKEY root;
        std::uint32_t rc;
    } cases[] = {
        {nullptr, HKEY_CURRENT_USER, 0},
        {L"", HKEY_LOCAL_MACHINE, 0},
        {L"\\\\NODE1", HKEY_LOCAL_MACHINE, 0},
        {L"\\\\node1.corp.example.test", HKEY_USERS, 0},
        {L"\\\\127.0.1.2", HKEY_LOCAL_MACHINE, 0},                      // NODE1's address
        {L"\\\\node1.other.test", HKEY_LOCAL_MACHINE, kErrBadNetPath},  // not its domain
        {L"NODE1", HKEY_LOCAL_MACHINE, 0},
        {L"\\\\MASTER", HKEY_CURRENT_USER, 0},  // this node: the local registry
        {L"\\\\NODE1", HKEY_CURRENT_USER, kErrInvalidParameter},
        {L"\\\\NOSUCH", HKEY_LOCAL_MACHINE, kErrBadNetPath},
        {L"\\\\", HKEY_LOCAL_MACHINE, kErrBadNetPath},
        {L"\\\\OFF", HKEY_LOCAL_MACHINE, kErrBadNetPath},
        {L"\\\\REFUSING", HKEY_LOCAL_MACHINE, kErrAccessDenied},
        {L"\\\\RPCDOWN", HKEY_LOCAL_MACHINE, kErrRpcServerUnavailable},
        {L"\\\\RPCDOWN2", HKEY_LOCAL_MACHINE, kErrRpcServerUnavailable},
    };
    for (const auto& c : cases) {
        Key h;
        EXPECT_EQ(c.rc, RegConnectRegistry(c.machine, c.root, &h))
            << (c.machine ? toUtf8(c.machine) : "null");
        // Holds both ways: a handle comes back exactly when the call succeeded.
        EXPECT_EQ(c.rc == 0, h.h != nullptr);
    }

    // A remote write lands in the other node's hive, and the connection fails once it goes away.
    Key remote, k;
    ASSERT_EQ(0u, RegConnectRegistry(L"\\\\NODE1", HKEY_LOCAL_MACHINE, &remote));
    ASSERT_EQ(0u, RegCreateKeyEx(remote, L"SOFTWARE\\Calvory\\Mirel", KEY_ALL_ACCESS, nullptr, &k,
                                 nullptr));
    ASSERT_EQ(0u, setValue(k, L"LogPath", REG_SZ, regStringData(L"C:\\Logs")));
    Key local;
    // The local registry must not have received the remote write.
    EXPECT_EQ(kErrFileNotFound,
              RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Calvory", KEY_READ, &local));
    // Makes NODE1 the node the calls run on, so its hive is read through the predefined root as a
    // local program there would.
    sim.currentNode(L"NODE1");
    Key there;
    ASSERT_EQ(0u, RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Calvory\\Mirel", KEY_READ, &there));
    EXPECT_EQ(L"C:\\Logs", getText(there, L"LogPath"));
    sim.currentNode(L"");
    // The key was opened while the node was up, so the loss shows at the next call on it, with the
    // RPC error rather than the kErrBadNetPath that a new connection gets.
    sim.node(L"NODE1").offline();
    EXPECT_EQ(kErrRpcServerUnavailable, setValue(k, L"LogPath", REG_SZ, regStringData(L"x")));
}

TEST_F(RegistryTest, ThirtyTwoBitView) {
    // Redirection needs three things together: the switch on the node, an x64 node, and the 32-bit
    // flag in the access mask. Each of the other cases lacks one of them and lands in the plain
    // path.
    sim.node(L"MASTER").fault("wow64_redirect", "on");
    sim.node(L"NODE2").fault("wow64_redirect", "on");  // x86: nothing to redirect
    struct Case {
        const wchar_t* node;
        REGSAM sam;
        const wchar_t* lands;
    } cases[] = {
        {L"MASTER", KEY_ALL_ACCESS | KEY_WOW64_32KEY, L"SOFTWARE\\Wow6432Node\\Calvory\\Mirel"},
        {L"MASTER", KEY_ALL_ACCESS | KEY_WOW64_64KEY, L"SOFTWARE\\Calvory\\Mirel"},
        {L"NODE1", KEY_ALL_ACCESS | KEY_WOW64_32KEY, L"SOFTWARE\\Calvory\\Mirel"},  // switch off
        {L"NODE2", KEY_ALL_ACCESS | KEY_WOW64_32KEY, L"SOFTWARE\\Calvory\\Mirel"},
    };
    for (const auto& c : cases) {
        Key root, k, check, plain;
        ASSERT_EQ(0u, regOpenNodeRoot(c.node, HKEY_LOCAL_MACHINE, &root));
        ASSERT_EQ(0u,
                  RegCreateKeyEx(root, L"SOFTWARE\\Calvory\\Mirel", c.sam, nullptr, &k, nullptr));
        // Opened with the actual path and no view flag, so the check itself is not redirected.
        EXPECT_EQ(0u, RegOpenKeyEx(root, c.lands, KEY_READ, &check)) << toUtf8(c.node);
        // The same view reads it back.
        EXPECT_EQ(0u, RegOpenKeyEx(root, L"SOFTWARE\\Calvory\\Mirel", c.sam, &plain));
        // MASTER comes twice in the table; without clearing, keys of the earlier case could
        // satisfy the later one's checks.
        ASSERT_EQ(0u, SHDeleteKey(root, L"SOFTWARE"));
    }
}

TEST_F(RegistryTest, WriteDeniedSwitchRefusesEveryChangeButReads) {
    sim.node(L"MASTER").regString(L"HKLM\\SOFTWARE\\Calvory\\Mirel", L"LogPath", L"C:\\Logs");
    sim.node(L"MASTER").fault("registry_write_denied");
    Key k, created;
    // Full access is granted although the switch is on: the refusal comes with the change itself,
    // not with the open.
    ASSERT_EQ(0u,
              RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Calvory\\Mirel", KEY_ALL_ACCESS, &k));
    EXPECT_EQ(getText(k, L"LogPath"), L"C:\\Logs");
    EXPECT_EQ(kErrAccessDenied, setValue(k, L"SourcePath", REG_SZ, regStringData(L"x")));
    EXPECT_EQ(kErrAccessDenied, RegDeleteValue(k, L"LogPath"));
    EXPECT_EQ(kErrAccessDenied,
              RegCreateKeyEx(k, L"UPDATE", KEY_ALL_ACCESS, nullptr, &created, nullptr));
    // The refused calls must have left the registry as it was, with the new value absent and the
    // old one intact.
    EXPECT_EQ(getText(k, L"SourcePath"), L"<missing>");
    EXPECT_EQ(getText(k, L"LogPath"), L"C:\\Logs");
    // The builder still writes, and a node without the switch is unaffected.
    sim.node(L"MASTER").regString(L"HKLM\\SOFTWARE\\Calvory\\Mirel", L"LogPath", L"D:\\L");
    // The builder's write shows through the handle that was open before it.
    EXPECT_EQ(getText(k, L"LogPath"), L"D:\\L");
    sim.node(L"MASTER").clearFault("registry_write_denied");
    EXPECT_EQ(0u, setValue(k, L"SourcePath", REG_SZ, regStringData(L"x")));
}

// The hold switch: the n-th change of the node's registry to a key whose path holds the text
// waits, once written and the hive let go, until its mark goes; changes elsewhere do not count,
// and after the hold none holds again.
TEST_F(RegistryTest, HoldSwitchHoldsTheNthMatchingChangeOnceWritten) {
    // The filter is in lower case but has to match Solutions. The backslash on each side means
    // that only keys below Solutions count, so the LogPath write to Mirel itself does not.
    sim.node(L"MASTER").fault("registry_hold", "\\solutions\\");
    sim.node(L"MASTER").fault("registry_hold_count", "2");
    const fs::path mark = sim.root() / ".package_hold" / "MASTER";
    Key base;
    ASSERT_EQ(0u, RegCreateKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Calvory\\Mirel", KEY_ALL_ACCESS,
                                 nullptr, &base.h, nullptr));
    // Runs the change on a thread: whether it held (its mark appeared) before it returned.
    auto holds = [&](auto change) {
        auto done = std::async(std::launch::async, change);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Ends when the mark appears, when the change has returned without holding, or after 60
        // seconds, so a change stuck without a mark does not keep the loop going.
        while (!fs::exists(mark) &&
               done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < limit) {
        }
        const bool held = fs::exists(mark);
        if (held) {
            auto c = Conf::load(mark);
            EXPECT_TRUE(c);
            if (c) {
                EXPECT_EQ(c->top().value("point"), "registry");
                EXPECT_EQ(c->top().value("key"), "HKLM\\SOFTWARE\\Calvory\\Mirel\\Solutions\\B");
                EXPECT_EQ(c->top().value("pid"), std::to_string(::getpid()));
            }
            // Written before it holds, and the hive is free to read.
            Key b;
            // Runs while the writer is still waiting. It would fail if the hold came before the
            // write, and get stuck if the hive were still locked.
            EXPECT_EQ(0u, RegOpenKeyEx(base.h, L"Solutions\\B", KEY_READ, &b.h));
            // Lets the writer go, so it must happen before done.get(), which waits for the change
            // to return.
            fs::remove(mark);
        }
        EXPECT_EQ(done.get(), 0u);
        return held;
    };
    Key a, b, c;
    EXPECT_FALSE(holds([&] { return setValue(base.h, L"LogPath", REG_SZ, regStringData(L"x")); }));
    // The first matching change; it counts down from 2 but does not hold.
    EXPECT_FALSE(holds([&] {
        return RegCreateKeyEx(base.h, L"Solutions\\A", KEY_ALL_ACCESS, nullptr, &a.h, nullptr);
    }));
    EXPECT_TRUE(holds([&] {
        return RegCreateKeyEx(base.h, L"Solutions\\B", KEY_ALL_ACCESS, nullptr, &b.h, nullptr);
    }));
    // The path matches again, but the hold has been used up, so the change passes straight
    // through.
    EXPECT_FALSE(holds([&] { return RegDeleteKey(base.h, L"Solutions\\A"); }));
    // The countdown is kept in the node's own conf file and stops at 0.
    auto conf = Conf::load(sim.node(L"MASTER").dir() / "node.conf");
    ASSERT_TRUE(conf);
    EXPECT_EQ(conf->top().value("fault.registry_hold_count"), "0");
}

// Children write distinct values into one key of one hive at once; none may be lost.
TEST_F(RegistryTest, ProcessesWritingOneHiveLoseNoUpdate) {
    constexpr int kChildren = 4, kValues = 40;
    {
        // The key is made and its handle closed before the fork, so the children inherit no handle
        // to it.
        Key k;
        ASSERT_EQ(0u, RegCreateKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Shared", KEY_ALL_ACCESS,
                                     nullptr, &k, nullptr));
    }
    std::vector<pid_t> kids;
    for (int c = 0; c < kChildren; ++c) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A child must not use the test macros, whose results would stay in its own copy of
            // the process. It counts failures and returns them as exit status; 40 at most fits in
            // the 8 bits a status has. _exit leaves at once, without running the fixture's
            // destructors or the exit handlers on state copied from the parent.
            int bad = 0;
            for (int i = 0; i < kValues; ++i) {
                HKEY k = nullptr;
                std::wstring name = L"c" + std::to_wstring(c) + L"v" + std::to_wstring(i);
                // The key is opened anew for every value, so opens and writes of all the children
                // interleave on the one hive file.
                if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Shared", KEY_ALL_ACCESS, nullptr,
                                   &k, nullptr) ||
                    setValue(k, name.c_str(), REG_DWORD, dword(std::uint32_t(c * 1000 + i))))
                    ++bad;
                RegCloseKey(k);
            }
            ::_exit(bad);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status = 0;
        ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Read after all children have been waited for. The count, 4 * 40 = 160, shows a lost update.
    Key k;
    ASSERT_EQ(0u, RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Shared", KEY_READ, &k));
    std::uint32_t count = 0;
    ASSERT_EQ(0u, RegQueryInfoKey(k, nullptr, nullptr, &count, nullptr, nullptr));
    EXPECT_EQ(std::uint32_t(kChildren * kValues), count);
    for (int c = 0; c < kChildren; ++c)
        for (int i = 0; i < kValues; ++i) {
            std::wstring name = L"c" + std::to_wstring(c) + L"v" + std::to_wstring(i);
            std::uint32_t type = 0;
            std::string data;
            ASSERT_EQ(0u, getValue(k, name.c_str(), type, data)) << toUtf8(name);
            // Each number names its writer and index, for example 3039 for child 3 and value 39,
            // so data stored under a wrong name would show too.
            EXPECT_EQ(dword(std::uint32_t(c * 1000 + i)), data);
        }
}

TEST_F(RegistryTest, OpenHandleSeesAnotherProcessesChanges) {
    Key k;
    ASSERT_EQ(0u, RegCreateKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Seen", KEY_ALL_ACCESS, nullptr, &k,
                                 nullptr));
    ASSERT_EQ(0u, setValue(k, L"v", REG_SZ, regStringData(L"before")));
    EXPECT_EQ(L"before", getText(k, L"v"));  // cached in this process now

    // Runs body in a forked process and returns its result as exit status. A status keeps the low
    // 8 bits, so code 1018 would come back as 250; the callers here compare with 0. A child that
    // did not exit normally gives -1.
    auto inChild = [](auto&& body) {
        pid_t pid = ::fork();
        if (pid == 0) ::_exit(body());
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    ASSERT_EQ(0, inChild([] {
                  // The child opens a handle of its own and leaves the parent's alone, so the
                  // parent can learn of the change only through the shared files.
                  HKEY c = nullptr;
                  std::string d = regStringData(L"after");
                  int rc =
                      int(RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Seen", KEY_SET_VALUE, &c));
                  return rc ? rc : int(setValue(c, L"v", REG_SZ, d));
              }));
    EXPECT_EQ(L"after", getText(k, L"v"));

    // After the deletion the handle still open in the parent answers that its key is gone, not
    // that the value is missing.
    ASSERT_EQ(0, inChild([] { return int(SHDeleteKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Seen")); }));
    std::uint32_t size = 0;
    EXPECT_EQ(kErrKeyDeleted, RegQueryValueEx(k, L"v", nullptr, nullptr, &size));
}

// A writer killed between counting its write as begun and as ended leaves the node's count
// uneven: reads of that node look at the disk again on every call, so even a file put in place
// behind the store's back is read.
TEST_F(RegistryTest, AfterAWriterKilledMidWriteReadsLookAtTheDisk) {
    sim.node(L"NODE1").regString(L"HKLM\\SOFTWARE\\Seen", L"v", L"before");
    Key remote, k;
    ASSERT_EQ(0u, RegConnectRegistry(L"\\\\NODE1", HKEY_LOCAL_MACHINE, &remote));
    ASSERT_EQ(0u, RegOpenKeyEx(remote, L"SOFTWARE\\Seen", KEY_READ, &k));
    // This read comes before the change, so an answer kept in memory from it would be the old
    // text.
    EXPECT_EQ(L"before", getText(k, L"v"));
    const fs::path file = hive(L"NODE1", "HKLM.reg");
    std::string text = readFileBytes(file).value_or("");
    ASSERT_NE(text.find("sz:before"), std::string::npos);
    // Nine characters are replaced by eight, so the new file is one byte shorter than the old one.
    text.replace(text.find("sz:before"), 9, "sz:after");
    pid_t pid = ::fork();
    if (pid == 0) {
        // The object is created and left: neither delete nor a destructor runs before the child
        // leaves through _exit, so the change stays begun.
        new FileChange(sim.root(), L"NODE1");  // never ended
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    const fs::path copy = sim.root() / "copy.reg";
    // The edited text is written under another path and moved over the hive with the standard
    // library's rename, so no platform call is told that the hive changed.
    ASSERT_TRUE(writeFileAtomic(copy, text));
    fs::rename(copy, file);
    EXPECT_EQ(L"after", getText(k, L"v"));
}

TEST_F(RegistryTest, BuilderValuesAndRootPaths) {
    // Being offline stops remote connections but not the builder, nor regOpenNodeRoot, which reads
    // the node's hives without connecting. Root names are taken in the short and the long form.
    sim.node(L"NODE2")
        .offline()
        .regString(L"HKLM\\SOFTWARE\\Calvory\\Mirel", L"InstallerLanguage", L"1033")
        .regDword(L"HKEY_LOCAL_MACHINE\\SYSTEM\\X", L"Count", 7);
    Key root, k;
    ASSERT_EQ(0u, regOpenNodeRoot(L"node2", HKEY_LOCAL_MACHINE, &root));
    ASSERT_EQ(0u, RegOpenKeyEx(root, L"SOFTWARE\\Calvory\\Mirel", KEY_READ, &k));
    EXPECT_EQ(L"1033", getText(k, L"InstallerLanguage"));
    Key x;
    ASSERT_EQ(0u, RegOpenKeyEx(root, L"SYSTEM\\X", KEY_READ, &x));
    std::uint32_t type = 0;
    std::string data;
    ASSERT_EQ(0u, getValue(x, L"Count", type, data));
    EXPECT_EQ(REG_DWORD, type);
    EXPECT_EQ(dword(7), data);
    // An unknown root name is reported with an exception, so a typing mistake in a test's setup
    // cannot pass as a missing key.
    EXPECT_THROW(sim.node(L"NODE2").regString(L"HKXX\\A", L"v", L"x"), std::invalid_argument);
}

}  // namespace

namespace {

// The sample domain's hives parse and agree with each node's node.conf.
TEST(RegistrySampleDomain, HivesMatchNodeFacts) {
    // Uses no fixture, so none of its nodes are declared: the domain is the sample copied over the
    // builder's directory. Existing files are overwritten, since the builder may already have put
    // some there.
    SimDomainBuilder sim;
    fs::copy(fs::path(MIREL_TEST_SOURCE_ROOT) / "sim", sim.root(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    for (const wchar_t* node : {L"DC1", L"MASTER", L"NODE1", L"NODE2"}) {
        SCOPED_TRACE(toUtf8(node));
        auto info = nodeInfo(node);
        ASSERT_TRUE(info);
        Key root, cv, cn, un;
        ASSERT_EQ(0u, regOpenNodeRoot(node, HKEY_LOCAL_MACHINE, &root));
        ASSERT_EQ(0u, RegOpenKeyEx(root, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                   KEY_READ, &cv));
        EXPECT_EQ(info->osName, getText(cv, L"ProductName"));
        // The registry has major and minor joined in one text, so 5 and 2 must read "5.2".
        EXPECT_EQ(std::to_wstring(info->osMajor) + L"." + std::to_wstring(info->osMinor),
                  getText(cv, L"CurrentVersion"));
        EXPECT_EQ(std::to_wstring(info->osBuild), getText(cv, L"CurrentBuildNumber"));
        // The text is built for every number, so a sample node with service pack 0 would have to
        // say "Service Pack 0".
        EXPECT_EQ(L"Service Pack " + std::to_wstring(info->servicePack),
                  getText(cv, L"CSDVersion"));
        ASSERT_EQ(0u, RegOpenKeyEx(
                          root, L"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                          KEY_READ, &cn));
        EXPECT_EQ(info->name, getText(cn, L"ComputerName"));
        ASSERT_EQ(0u, RegOpenKeyEx(root, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                                   KEY_READ, &un));
        // The open is asserted first, because subKeys gives an empty list for a bad handle as
        // well.
        EXPECT_TRUE(subKeys(un).empty());
    }
    Key mirel;
    // Goes through the predefined root instead of a node name, so it also shows that the copied
    // domain has a current node whose registry can be reached.
    ASSERT_EQ(0u, RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Calvory\\Mirel", KEY_READ, &mirel));
    EXPECT_EQ(L"1033", getText(mirel, L"InstallerLanguage"));
}

}  // namespace
