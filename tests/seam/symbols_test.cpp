// The seam read from what the compiler made: the undefined symbols of every product object outside
// the platform name what the object calls, however the source spelt it (a namespace alias, a
// function taken by address, a call in an included file). Above the platform an object may use
// of the C library only what touches no host (copies, compares, lengths, conversions, formatting
// into memory, the heap, in-process locks, the C++ runtime's own) and console output through
// stdio, and of the C++ library nothing that reads the host (clocks, random device, sleeps and
// timed waits, processor count, file system and file streams, named locales, iostream console
// objects); the rule is written in docs/architecture.md.
// The same rule is read from what the shipped files link (their undefined dynamic symbols and
// the libraries they need), so a host call in anything a staged program or module links is found
// wherever its code was defined; the platform's shared library is the one provider of host access.
#include <cxxabi.h>
#include <gtest/gtest.h>
#include <link.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct SymbolFinding {
    std::string object;
    std::string symbol;  // demangled
    std::string what;
};

std::string describe(const std::vector<SymbolFinding>& found) {
    std::string out;
    for (const auto& f : found) out += "  " + f.object + ": " + f.symbol + ": " + f.what + "\n";
    return out;
}

// The output of a command, or nullopt when it did not run or failed.
std::optional<std::string> commandOutput(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
        out.append(buffer, n);
    if (pclose(pipe.release()) != 0) return std::nullopt;
    return out;
}

std::string quoted(const std::string& path) {
    std::string out = "'";
    for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string demangled(const std::string& symbol) {
    if (!symbol.starts_with("_Z")) return symbol;
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : symbol;
}

// Each object's undefined symbols (mangled), as nm reads them from the objects and archives a
// response file names (one a line). Objects with none are listed too.
std::map<std::string, std::vector<std::string>> undefinedSymbols(const std::string& responseFile,
                                                                 std::string& error) {
    std::map<std::string, std::vector<std::string>> symbols;
    std::ifstream list(responseFile);
    if (!list) {
        error = "cannot read " + responseFile;
        return symbols;
    }
    std::vector<std::string> missing;
    for (std::string line; std::getline(list, line);) {
        if (line.empty()) continue;
        if (!fs::exists(line)) missing.push_back(line);
        symbols[line];
    }
    if (symbols.empty()) error = responseFile + " names no object";
    if (!missing.empty())
        error = std::to_string(missing.size()) + " objects are not built (first " + missing[0] +
                "): build the tree first";
    if (!error.empty()) return symbols;
    // -A: each line names its object; -P: "<object>: <symbol> <type> ..."
    auto out = commandOutput(std::string(MIREL_SEAM_NM) + " -A -P -u @" + quoted(responseFile));
    if (!out) {
        error = std::string(MIREL_SEAM_NM) + " failed on " + responseFile;
        return symbols;
    }
    std::istringstream lines(*out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        std::istringstream rest(line.substr(colon + 2));
        std::string symbol;
        if (rest >> symbol) symbols[line.substr(0, colon)].push_back(symbol);
    }
    return symbols;
}

// The shared library of this process whose file name starts with the stem ("libc.so").
std::string loadedLibrary(const char* stem) {
    struct Search {
        const char* stem;
        std::string path;
    } search{stem, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
            const std::size_t slash = name.rfind('/');
            if (name.substr(slash == std::string_view::npos ? 0 : slash + 1).starts_with(s->stem)) {
                s->path = std::string(name);
                return 1;
            }
            return 0;
        },
        &search);
    return search.path;
}

// A symbol's name without the version it binds (getenv@GLIBC_2.2.5, a default @@ too): a
// versioned name is its function.
std::string unversioned(const std::string& symbol) { return symbol.substr(0, symbol.find('@')); }

// The names a shared library defines or leaves undefined (its dynamic symbols, versions dropped).
std::set<std::string> dynamicSymbols(const std::string& library, bool defined) {
    std::set<std::string> out;
    if (library.empty()) return out;
    auto text = commandOutput(std::string(MIREL_SEAM_NM) + " -D -P " +
                              (defined ? "--defined-only " : "-u ") + quoted(library));
    if (!text) return out;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);)
        out.insert(unversioned(line.substr(0, line.find(' '))));
    return out;
}

// The functions and data the C library defines; the math library's own are left out, since
// every one of them is a pure function.
const std::set<std::string>& cLibrary() {
    static const std::set<std::string> names = [] {
        std::set<std::string> c = dynamicSymbols(loadedLibrary("libc.so"), true);
        for (const std::string& name : dynamicSymbols(loadedLibrary("libm.so"), true))
            c.erase(name);
        return c;
    }();
    return names;
}

// What the XML library (libxml2 and libxslt) defines.
const std::set<std::string>& xmlLibrary() {
    static const std::set<std::string> names = [] {
        std::set<std::string> out;
        std::istringstream files(MIREL_SEAM_XML_LIBRARIES);
        for (std::string file; std::getline(files, file, ':');)
            out.merge(dynamicSymbols(file, true));
        return out;
    }();
    return names;
}

// The plain name of a C library symbol: the fortified and standard-version variants of a
// function (__fprintf_chk, __isoc99_sscanf) and the runtime's own names of the thread calls
// (__pthread_key_create) are the function itself.
std::string plainName(std::string name) {
    for (const char* prefix : {"__isoc99_", "__isoc23_"})
        if (name.starts_with(prefix)) return name.substr(std::string_view(prefix).size());
    if (name.starts_with("__") && name.ends_with("_chk") && name.size() > 6)
        return name.substr(2, name.size() - 6);
    if (name.starts_with("__pthread_")) return name.substr(2);
    return name;
}

struct Family {
    std::regex pattern;
    const char* what;  // empty: allowed
};

std::vector<Family> families(std::initializer_list<std::pair<const char*, const char*>> list) {
    std::vector<Family> out;
    for (const auto& [pattern, what] : list)
        out.push_back({std::regex(pattern, std::regex::ECMAScript | std::regex::optimize), what});
    return out;
}

// What an object above the platform may take from the C library, by family.
bool allowedInCLibrary(const std::string& name) {
    static const std::vector<Family> allowed = families({
        // Copies, compares, lengths, searches and conversions of memory and text.
        {"^(memcpy|memmove|memset|memcmp|memchr|memrchr|mempcpy|memmem|memccpy|rawmemchr)$", ""},
        {"^(str|wcs|wmem)[a-z_]*$", ""},
        {"^(stp|wcp)n?cpy$", ""},
        {"^(isalnum|isalpha|isblank|iscntrl|isdigit|isgraph|islower|isprint|ispunct|isspace|"
         "isupper|isxdigit|tolower|toupper|__ctype_(b|tolower|toupper)_loc|__ctype_get_mb_cur_max)"
         "$",
         ""},
        {"^(isw(alnum|alpha|blank|cntrl|digit|graph|lower|print|punct|space|upper|xdigit|ctype)|"
         "tow(lower|upper|ctrans)|wctype|wctrans)$",
         ""},
        {"^(atoi|atol|atoll|atof|abs|labs|llabs|div|ldiv|lldiv|imaxabs|imaxdiv|qsort|qsort_r|"
         "bsearch)$",
         ""},
        // Formatting into memory.
        {"^v?(s|sn|sw)printf$|^v?s(w)?scanf$", ""},
        // The heap.
        {"^(malloc|calloc|realloc|reallocarray|free|aligned_alloc|posix_memalign|memalign|"
         "malloc_usable_size)$",
         ""},
        // The C++ runtime's own, a program's start and the process's end.
        {"^(__errno_location|__libc_single_threaded|__stack_chk_fail|__assert_fail|abort|exit|"
         "_Exit|quick_exit|atexit|at_quick_exit|__cxa_[a-z_]+|__libc_start_main)$",
         ""},
        // Threads' locks and their untimed waits, thread-local keys.
        {"^pthread_(mutex|cond|rwlock|spin|mutexattr|condattr|rwlockattr)_[a-z]+$", ""},
        {"^(pthread_(once|key_create|key_delete|getspecific|setspecific|self|equal)|sched_yield)$",
         ""},
        // Console output: the process's own standard output and error, as bytes.
        {"^(stdout|stderr|fputs|fputc|putc|putchar|puts|fwrite|fflush|printf|fprintf|vprintf|"
         "vfprintf|perror|ferror|setvbuf)$",
         ""},
    });
    // Waits on the host's clock among the thread calls; wide text to bytes and collation through
    // the host's locale, and times formatted in the host's time zone, among the text calls.
    static const std::regex timed("(timed|clock)(lock|wait|rdlock|wrlock)$", std::regex::optimize);
    static const std::regex hostLocale(
        "^(wcstombs|wcsrtombs|wcsnrtombs|strcoll|strxfrm|wcscoll|wcsxfrm|(str|wcs)ftime(_l)?)$",
        std::regex::optimize);
    if (std::regex_search(name, timed) || std::regex_search(name, hostLocale)) return false;
    for (const auto& f : allowed)
        if (std::regex_search(name, f.pattern)) return true;
    return false;
}

// The host-touching parts of the C++ library and of fmt, and the simulated backend, by demangled
// name.
const char* cppHostUse(const std::string& name) {
    static const std::vector<Family> forbidden = families({
        {"^std::(experimental::)?filesystem::", "std::filesystem (host paths)"},
        {"^std::(basic_filebuf|basic_ifstream|basic_ofstream|basic_fstream|__basic_file)<",
         "a host file stream (use the platform's file calls)"},
        {"^std::chrono::(_V2::)?(system_clock|steady_clock|high_resolution_clock)::now\\(",
         "the host's clock (use the platform clock)"},
        {"^std::chrono::(tzdb|tzdb_list|time_zone|current_zone|locate_zone|get_tzdb|reload_tzdb)",
         "the host's time zones (use the platform clock)"},
        {"std::(__cxx11::)?time_put<", "the host's time zones (use the platform clock)"},
        {"std::(__cxx11::)?messages<", "the host's message catalogs"},
        {"^std::random_device::", "the host's random source (use plat::randomNumber)"},
        {"^std::this_thread::(__)?sleep_(for|until)", "a host sleep (use plat::sleepMs)"},
        {"::_M_futex_wait_until(_steady)?\\(",
         "a timed wait on the host's clock (use the platform's events or plat::WaitLimit)"},
        {"^std::thread::hardware_concurrency\\(", "the host's processor count"},
        {"^std::locale::locale\\((std::locale const&, )?(char "
         "const\\*|std::__cxx11::basic_string)|^std::locale::global\\(|"
         "_byname<",
         "a named host locale (text goes through the platform's converter)"},
        {"^std::(cout|cerr|clog|cin|wcout|wcerr|wclog|wcin)$",
         "an iostream console object (console output is bytes through stdio)"},
        {"^fmt::v[0-9]+::(buffered_file|file|ostream|output_file|pipe)\\b",
         "a host file through fmt (use the platform's file calls)"},
        {"^fmt::v[0-9]+::(detail::)?vprint.*wchar_t",
         "wide console output (converted by the host's locale; console output is bytes)"},
        {"^plat::sim::", "the simulated backend (above it only the platform's front calls)"},
        {"^plat::openHostFolderForTests\\(",
         "host folders opened to the node's code (a test binary's own process only)"},
        {"^httplib::", "the HTTP client library, no library a product file may link"},
    });
    for (const auto& f : forbidden)
        if (std::regex_search(name, f.pattern)) return f.what;
    return nullptr;
}

// What a call of the XML library says of the host, or null. The library reaches the host by
// itself through a file, descriptor or URL named to it, its network client, the loaders of DTDs,
// external entities, catalogs, inclusions and style sheets, and the defaults that make every parse
// load a DTD or substitute entities: refused everywhere, the frame's reader included (it parses
// bytes the platform read). Of the rest, a caller may make only the calls in mayCall.
const char* xmlHostUse(const std::string& name, const std::set<std::string>& mayCall) {
    static const std::vector<Family> forbidden = families({
        {"^(__)?(xml|xslt|exslt|html)[A-Za-z]*(File|Fd)([A-Z][A-Za-z]*)?$",
         "a host file opened by the XML library (read it through the platform, then parse the "
         "bytes)"},
        {"^(xml|html)CreateURLParserCtxt$|^xml(Schema|RelaxNG|Schematron)NewParserCtxt$",
         "a document loaded from a URL by the XML library"},
        {"^xml(Nano(HTTP|FTP)|IO(HTTP|FTP))|^xmlRegister(HTTPPostCallbacks|(Default)?"
         "InputCallbacks)$",
         "the XML library's network access"},
        {"^xml(SAX|IO)?ParseDTD$|^xml(SAX)?Parse(Ctxt)?(External)?Entity$|^"
         "xmlCreateEntityParserCtxt$|"
         "^xml(Load|Set|Get)ExternalEntityLoader$|^xmlLoadExternalEntity$|^xml[A-Za-z]*Catalogs?[A-"
         "Za-z]*$|"
         "^xmlXInclude[A-Za-z]*$|^xslt(Load[A-Za-z]*|SetLoaderFunc|SetXIncludeDefault|"
         "RunStylesheet(User)?)$",
         "a DTD, entity, catalog, inclusion or style sheet loaded by the XML library itself"},
        {"^(__)?xml(ThrDef)?(SubstituteEntitiesDefault|LoadExtDtdDefault)(Value)?$",
         "DTD loading or entity substitution for every parse"},
    });
    for (const auto& f : forbidden)
        if (std::regex_search(name, f.pattern)) return f.what;
    if (xmlLibrary().count(name) && !mayCall.count(name))
        return "the XML library outside the frame's reader (CZrXmlParser parses with its options)";
    return nullptr;
}

// The frame's one reader of XML: the object of zr_xml_parser.cpp in the one target that compiles
// it (tests/seam/CMakeLists.txt), the only object that may call the XML library.
bool isTheXmlReader(const std::string& object) {
    return fs::path(object).lexically_normal() ==
           fs::path(MIREL_SEAM_XML_READER).lexically_normal();
}

// The XML calls the reader's object makes: all a shipped file may take of the XML library (which
// object of a shipped file made a call is not told).
const std::set<std::string>& readerXmlCalls() {
    static const std::set<std::string> calls = [] {
        std::set<std::string> out;
        auto text =
            commandOutput(std::string(MIREL_SEAM_NM) + " -P -u " + quoted(MIREL_SEAM_XML_READER));
        std::istringstream lines(text.value_or(""));
        for (std::string line; std::getline(lines, line);) {
            const std::string name = unversioned(line.substr(0, line.find(' ')));
            if (xmlLibrary().count(name)) out.insert(name);
        }
        return out;
    }();
    return calls;
}

// What a symbol an object or a shipped file leaves undefined says of its use of the host, or
// nullopt. xmlCalls: the calls of the XML library it may make.
std::optional<std::string> hostUse(const std::string& versioned,
                                   const std::set<std::string>& xmlCalls) {
    const std::string symbol = unversioned(versioned);
    if (symbol.starts_with("_Z")) {
        if (const char* what = cppHostUse(demangled(symbol))) return what;
        return std::nullopt;
    }
    if (const char* what = xmlHostUse(symbol, xmlCalls)) return what;
    const std::set<std::string>& c = cLibrary();
    const std::string name = plainName(symbol);
    if (!c.count(symbol) && !c.count(name)) return std::nullopt;  // not the C library's
    if (allowedInCLibrary(name)) return std::nullopt;
    return "the C library's " + name + ", which reaches the host (use the platform's call)";
}

std::vector<SymbolFinding> check(const std::map<std::string, std::vector<std::string>>& objects) {
    std::vector<SymbolFinding> found;
    for (const auto& [object, symbols] : objects) {
        const std::string shown = fs::path(object).lexically_relative(MIREL_TEST_BINARY_ROOT);
        static const std::set<std::string> none;
        const std::set<std::string>& xmlCalls = isTheXmlReader(object) ? xmlLibrary() : none;
        for (const std::string& symbol : symbols)
            if (auto what = hostUse(symbol, xmlCalls))
                found.push_back({shown, demangled(unversioned(symbol)), *what});
    }
    return found;
}

TEST(Symbols, TheCLibraryIsRead) {
    ASSERT_GT(cLibrary().size(), 1000u) << "libc: " << loadedLibrary("libc.so");
    EXPECT_TRUE(cLibrary().count("getpid"));
    EXPECT_TRUE(cLibrary().count("memcpy"));
}

TEST(Symbols, NoProductObjectAboveThePlatformUsesTheHost) {
    std::string error;
    const auto objects = undefinedSymbols(MIREL_SEAM_PRODUCT_OBJECTS, error);
    ASSERT_TRUE(error.empty()) << error;
    const auto found = check(objects);
    EXPECT_TRUE(found.empty()) << found.size() << " host uses above the platform:\n"
                               << describe(found);
}

// An object of the frame's folder that is not the reader's, though named like it.
#define SEAM_NOT_THE_READER(path) MIREL_TEST_BINARY_ROOT "/src/frame/" path "/zr_xml_parser.cpp.o"

// Each fixture object makes one call (the XML loaders several); the check names its symbol, or
// lets it pass.
TEST(Symbols, EachHostCallOfAFixtureObjectIsNamed) {
    std::string error;
    const auto objects = undefinedSymbols(MIREL_SEAM_HOST_CALL_OBJECTS, error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_TRUE(fs::exists(MIREL_SEAM_XML_READER)) << MIREL_SEAM_XML_READER;
    struct Case {
        const char* object;        // the fixture's source, host_calls/<name>.cpp
        const char* symbol;        // what a finding names; null: none
        const char* as = nullptr;  // read as the object at this path
    } cases[] = {
        {"read", "read"},
        {"write", "write"},
        {"close", "close"},
        {"sysconf", "sysconf"},
        {"getpid_address", "getpid"},
        {"getpid_invoke", "getpid"},
        {"system_alias", "system"},
        {"getenv_after_wide_raw_literal", "getenv"},
        {"unlink_after_u8_raw_literal", "unlink"},
        {"time_after_u8_character", "time"},
        {"fdopen", "fdopen"},
        {"fopen", "fopen"},
        {"nftw", "nftw"},
        {"getifaddrs", "getifaddrs"},
        {"sem_open", "sem_open"},
        {"syslog", "syslog"},
        {"setlocale", "setlocale"},
        {"named_locale", "std::locale::locale(char const*)"},
        {"named_locale_category", "std::locale::locale(std::locale const&, char const*, int)"},
        {"named_locale_category_string", "std::locale::locale(std::locale const&, "},
        {"hardware_concurrency", "std::thread::hardware_concurrency()"},
        {"socket_through_a_testing_header", "socket"},
        {"rmdir_in_an_inc_file", "rmdir"},
        {"chdir_in_an_hpp_file", "chdir"},
        {"cout", "std::cout"},
        {"fputws", "fputws"},
        {"ifstream", "std::basic_filebuf"},
        {"filesystem", "std::filesystem::"},
        {"steady_clock", "std::chrono::_V2::steady_clock::now()"},
        {"system_clock", "std::chrono::_V2::system_clock::now()"},
        {"clock_gettime", "clock_gettime"},
        {"sleep_for", "nanosleep"},
        {"wait_for", "pthread_cond_clockwait"},
        {"random_device", "std::random_device::"},
        {"dlopen", "dlopen"},
        {"fork", "fork"},
        {"kill", "kill"},
        {"pipe", "pipe"},
        {"gethostname", "gethostname"},
        {"simulated_backend", "plat::sim::nodeCount()"},
        {"open_host_folder", "plat::openHostFolderForTests("},
        {"xml_read_file", "xmlReadFile"},
        {"xml_network_fetch", "xmlNanoHTTPOpen"},
        {"xml_parse_outside_the_reader", "xmlReadMemory"},
        {"xml_parse_outside_the_reader", nullptr, MIREL_SEAM_XML_READER},
        {"xml_parse_outside_the_reader", "xmlReadMemory",
         SEAM_NOT_THE_READER("CMakeFiles/frame_extra.dir")},
        {"xml_parse_outside_the_reader", "xmlReadMemory",
         SEAM_NOT_THE_READER("extra/CMakeFiles/frame.dir")},
        // The library's own loaders, refused in the reader too.
        {"xml_loaders", "xmlFileOpen", MIREL_SEAM_XML_READER},
        {"xml_loaders", "xmlCreateFileParserCtxt", MIREL_SEAM_XML_READER},
        {"xml_loaders", "xmlCreateURLParserCtxt", MIREL_SEAM_XML_READER},
        {"xml_loaders", "xmlParseDTD", MIREL_SEAM_XML_READER},
        {"xml_loaders", "xmlInitializeCatalog", MIREL_SEAM_XML_READER},
        {"xml_loaders", "xmlCtxtReadFd", MIREL_SEAM_XML_READER},
        {"xml_loaders", "xsltLoadStylesheetPI", MIREL_SEAM_XML_READER},
        {"strftime", "strftime"},
        {"wcsftime", "wcsftime"},
        {"put_time", "std::time_put<"},
        {"messages", "std::__cxx11::messages<"},
        {"http_client", "httplib::Client::Get"},
        {"getenv_versioned", "getenv"},
        {"wcstombs", "wcstombs"},
        {"future_wait_until", "std::__atomic_futex_unsigned_base::_M_futex_wait_until("},
        {"console_through_stdio", nullptr},
        {"console_through_fmt", nullptr},
        {"pure_calls", nullptr},
    };
    std::set<std::string> seen;
    for (const auto& c : cases) {
        const std::string suffix = std::string("/") + c.object + ".cpp.o";
        auto it = objects.begin();
        while (it != objects.end() && !it->first.ends_with(suffix)) ++it;
        ASSERT_NE(it, objects.end()) << "no fixture object " << c.object;
        seen.insert(it->first);
        const auto found = check({{c.as ? c.as : it->first, it->second}});
        const std::string shown = std::string(c.object) + (c.as ? std::string(" as ") + c.as : "");
        if (!c.symbol) {
            EXPECT_TRUE(found.empty()) << shown << " passes, but:\n" << describe(found);
            continue;
        }
        bool named = false;
        for (const auto& f : found) named = named || f.symbol.starts_with(c.symbol);
        EXPECT_TRUE(named) << shown << ": " << c.symbol << " not named; found:\n"
                           << describe(found);
    }
    EXPECT_EQ(seen.size(), objects.size()) << "a fixture object without a case";
}

// What a shipped file takes from other files: its undefined dynamic symbols (versions kept) and
// the libraries it needs (their names as the file records them).
struct Imports {
    std::vector<std::string> symbols;
    std::vector<std::string> libraries;
    std::vector<std::string> functions;  // the functions it defines for others (versions dropped)
    bool dynamic = false;  // false: linked statically, its calls are not in its symbols
};

std::optional<Imports> importsOf(const std::string& file) {
    auto symbols = commandOutput(std::string(MIREL_SEAM_NM) + " -D -P -u " + quoted(file));
    auto defined =
        commandOutput(std::string(MIREL_SEAM_NM) + " -D -P --defined-only " + quoted(file));
    auto dynamic = commandOutput(std::string(MIREL_SEAM_READELF) + " -d -W " + quoted(file));
    if (!symbols || !defined || !dynamic) return std::nullopt;
    Imports out;
    std::istringstream lines(*symbols);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) out.symbols.push_back(line.substr(0, line.find(' ')));
    // "<name> <type> <value> <size>": code (T, W, i), not data a copy relocation placed here.
    std::istringstream definitions(*defined);
    for (std::string line; std::getline(definitions, line);) {
        std::istringstream fields(line);
        std::string name, type;
        if ((fields >> name >> type) && (type == "T" || type == "W" || type == "i"))
            out.functions.push_back(unversioned(name));
    }
    out.dynamic = dynamic->find("Dynamic section at offset") != std::string::npos;
    std::istringstream entries(*dynamic);
    for (std::string line; std::getline(entries, line);) {
        const std::size_t open =
            line.find("(NEEDED)") == std::string::npos ? line.npos : line.find('[');
        if (open != std::string::npos)
            out.libraries.push_back(line.substr(open + 1, line.find(']') - open - 1));
    }
    return out;
}

// The libraries a shipped file may link: the platform, the C and C++ runtimes (the C library's
// old parts included), fmt, the XML library, nettle (the hash and cipher of the management API's
// scrambled texts, pure computation) and the sanitizers' runtimes. Anything else (the HTTP
// client library, GoogleTest, ...) is refused by name.
bool namedLibrary(const std::string& soname) {
    static const std::regex named(
        R"(^(plat\.so|libc\.so\.6|libm\.so\.6|lib(pthread|dl|rt)\.so\.[0-9]+|ld-linux[-a-z0-9_]*\.so\.[0-9]+|)"
        R"(libstdc\+\+\.so\.6|libgcc_s\.so\.1|libfmt\.so\.[0-9]+|libnettle\.so\.[0-9]+|libxml2\.so\.[0-9]+|libxslt\.so\.[0-9]+|)"
        R"(lib(a|ub|t)san\.so\.[0-9]+)$)",
        std::regex::optimize);
    return std::regex_search(soname, named);
}

// The platform's shared library: what it defines (the one provider of host access) and what it
// takes itself.
struct Platform {
    std::set<std::string> exports, imports;
    std::vector<std::string> libraries;
};

const Platform& platform() {
    static const Platform p = [] {
        Platform out;
        out.exports = dynamicSymbols(MIREL_SEAM_PLATFORM, true);
        out.imports = dynamicSymbols(MIREL_SEAM_PLATFORM, false);
        if (auto own = importsOf(MIREL_SEAM_PLATFORM)) out.libraries = own->libraries;
        return out;
    }();
    return p;
}

// Every host use of a shipped file. A program that carries the platform linked in ("carrier")
// may take what the platform takes; a call of its own beyond that is read as any file's.
std::vector<SymbolFinding> checkLinked(const std::string& file, bool carrier) {
    std::vector<SymbolFinding> found;
    const std::string shown = fs::path(file).lexically_relative(MIREL_TEST_BINARY_ROOT);
    auto imports = importsOf(file);
    if (!imports) return {{shown, "", "cannot be read with nm and readelf"}};
    if (!imports->dynamic)
        return {{shown, "", "no dynamic section (linked statically): its calls cannot be read"}};
    const Platform& plat = platform();
    for (const std::string& library : imports->libraries) {
        const bool platformOwn = carrier && std::find(plat.libraries.begin(), plat.libraries.end(),
                                                      library) != plat.libraries.end();
        if (!namedLibrary(library) && !platformOwn)
            found.push_back({shown, library, "a library a product file may not link"});
    }
    // A function of the C library, or one the platform takes from elsewhere, defined here is
    // what the dynamic linker binds the platform's own calls to.
    for (const std::string& name : imports->functions)
        if (cLibrary().count(name) || plat.imports.count(name))
            found.push_back({shown, demangled(name),
                             "defined here, it replaces the function the platform calls"});
    for (const std::string& symbol : imports->symbols) {
        const std::string name = unversioned(symbol);
        if (plat.exports.count(name)) {
            // The platform's front passes; its backend and the tests' opening do not.
            const std::string call = demangled(name);
            if (const char* what = call.starts_with("plat::") ? cppHostUse(call) : nullptr)
                found.push_back({shown, call, what});
            continue;
        }
        if (carrier && plat.imports.count(name)) continue;
        if (auto what = hostUse(symbol, readerXmlCalls()))
            found.push_back({shown, demangled(name), *what});
    }
    return found;
}

struct StagedFile {
    std::string kind;  // platform, outside, carrier, product (tests/seam/CMakeLists.txt)
    std::string path;
};

std::vector<StagedFile> stagedFiles(const char* listFile = MIREL_SEAM_STAGED_FILES) {
    std::vector<StagedFile> out;
    std::ifstream list(listFile);
    for (std::string line; std::getline(list, line);) {
        const std::size_t blank = line.find(' ');
        if (blank != std::string::npos)
            out.push_back({line.substr(0, blank), line.substr(blank + 1)});
    }
    return out;
}

bool isElf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char magic[4] = {};
    return in.read(magic, 4) && std::string_view(magic, 4) ==
                                    "\x7f"
                                    "ELF";
}

// The files of media folders the seam does not read: an ELF file that is not listed, and a
// symbolic link (which the installer follows like a file) to anything but a listed file or a
// folder within the media.
std::vector<std::string> unreadFiles(const std::vector<fs::path>& dirs,
                                     const std::set<fs::path>& listed) {
    std::vector<fs::path> media;
    for (const auto& dir : dirs) media.push_back(fs::weakly_canonical(dir));
    auto inMedia = [&](const fs::path& p) {
        return std::any_of(media.begin(), media.end(), [&](const fs::path& m) {
            const std::string rel = p.lexically_relative(m).generic_string();
            return !rel.empty() && !rel.starts_with("..");
        });
    };
    std::vector<std::string> unread;
    for (const auto& dir : dirs)
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            const fs::path target = fs::weakly_canonical(e.path());
            if (e.is_symlink()) {
                if (!listed.count(target) && !(fs::is_directory(target) && inMedia(target)))
                    unread.push_back(e.path().string() + " -> " + target.string());
            } else if (e.is_regular_file() && isElf(e.path()) && !listed.count(target)) {
                unread.push_back(e.path());
            }
        }
    return unread;
}

std::set<fs::path> listedFiles() {
    std::set<fs::path> listed;
    for (const auto& f : stagedFiles()) listed.insert(fs::weakly_canonical(f.path));
    return listed;
}

TEST(Linked, EveryProgramAndLibraryOfTheMediaIsRead) {
    const std::set<fs::path> listed = listedFiles();
    ASSERT_GT(listed.size(), 10u) << MIREL_SEAM_STAGED_FILES;
    std::istringstream list(MIREL_SEAM_MEDIA_DIRS);
    std::vector<fs::path> dirs;
    for (std::string dir; std::getline(list, dir, ':');) {
        ASSERT_TRUE(fs::is_directory(dir)) << dir;
        dirs.push_back(dir);
    }
    const auto unread = unreadFiles(dirs, listed);
    EXPECT_TRUE(unread.empty()) << "staged, not built as a program or library of the build: "
                                << ::testing::PrintToString(unread);
}

// A media folder with an unlisted program copied in and linked in, beside a link to a listed
// file and one to a folder of the media.
TEST(Linked, AnUnlistedProgramInTheMediaIsFoundCopiedOrLinked) {
    const fs::path root = fs::path(::testing::TempDir()) / "seam-media";
    fs::remove_all(root);
    fs::create_directories(root / "plugins");
    fs::copy_file(MIREL_SEAM_FIXTURE_PROGRAM, root / "plugins" / "copied.so");
    fs::create_symlink(MIREL_SEAM_FIXTURE_PROGRAM, root / "plugins" / "linked.so");
    fs::create_symlink(MIREL_SEAM_PLATFORM, root / "plat.so");
    fs::create_directory_symlink("plugins", root / "Installer");
    auto unread = unreadFiles({root}, listedFiles());
    std::sort(unread.begin(), unread.end());
    ASSERT_EQ(unread.size(), 2u) << ::testing::PrintToString(unread);
    EXPECT_TRUE(unread[0].ends_with("plugins/copied.so")) << unread[0];
    EXPECT_TRUE(unread[1].starts_with((root / "plugins" / "linked.so").string())) << unread[1];
    fs::remove_all(root);
}

TEST(Linked, NoShippedFileTakesTheHostButThroughThePlatform) {
    ASSERT_GT(platform().exports.size(), 100u) << MIREL_SEAM_PLATFORM;
    ASSERT_TRUE(readerXmlCalls().count("xmlReadMemory")) << MIREL_SEAM_XML_READER;
    std::vector<SymbolFinding> found;
    int read = 0;
    for (const auto& f : stagedFiles()) {
        if (f.kind != "product" && f.kind != "carrier") continue;
        ++read;
        auto more = checkLinked(f.path, f.kind == "carrier");
        found.insert(found.end(), more.begin(), more.end());
    }
    EXPECT_GT(read, 10);
    EXPECT_TRUE(found.empty()) << found.size() << " host uses in what the media ships:\n"
                               << describe(found);
}

// A program whose own code calls only the platform, linking libraries that reach the host: each
// is named by the file's own symbols, wherever its code was defined.
TEST(Linked, WhatAProgramLinksIsReadWhereverItWasDefined) {
    const auto found = checkLinked(MIREL_SEAM_FIXTURE_PROGRAM, false);
    for (const char* expected :
         {"getloadavg",  // a static library defined outside src/
          "uname",       // one that links GoogleTest
          "httplib::Client::Get", "libcpp-httplib.so", "xmlNanoHTTPOpen",
          // XML calls the frame's reader does not make, its loaders first
          "xmlFileOpen", "xmlCreateFileParserCtxt", "xmlCreateURLParserCtxt", "xmlParseDTD",
          "xmlInitializeCatalog", "xmlCreateMemoryParserCtxt"}) {
        bool named = false;
        for (const auto& f : found) named = named || f.symbol.starts_with(expected);
        EXPECT_TRUE(named) << expected << " not named; found:\n" << describe(found);
    }
    for (const auto& f : found)
        EXPECT_FALSE(f.symbol.starts_with("plat::") || f.symbol == "xmlReadMemory")
            << describe({f});

    // A program linked statically has no symbols to read.
    const auto statically = checkLinked(MIREL_SEAM_FIXTURE_STATIC, false);
    ASSERT_EQ(statically.size(), 1u) << describe(statically);
    EXPECT_TRUE(statically[0].what.find("cannot be read") != std::string::npos)
        << describe(statically);

    // The platform linked in takes what it takes; the program's own system() is named alone.
    const auto carried = checkLinked(MIREL_SEAM_FIXTURE_CARRIER, true);
    ASSERT_EQ(carried.size(), 1u) << describe(carried);
    EXPECT_EQ(carried[0].symbol, "system");
}

// A program that defines getenv and open, which the platform calls: the dynamic linker binds the
// platform's calls to the program's functions.
TEST(Linked, AFileThatDefinesWhatThePlatformCallsIsNamed) {
    const auto found = checkLinked(MIREL_SEAM_FIXTURE_INTERPOSER, false);
    for (const char* name : {"getenv", "open"}) {
        bool named = false;
        for (const auto& f : found)
            named = named || (f.symbol == name && f.what.starts_with("defined"));
        EXPECT_TRUE(named) << name << " not named; found:\n" << describe(found);
    }
}

// Whether a symbol (demangled) is of namespace plat: a function, its data, or what the compiler
// makes for its classes (type information, virtual tables, thunks, guards).
bool ofThePlatform(std::string symbol) {
    for (const char* made : {"typeinfo name for ", "typeinfo for ", "vtable for ", "VTT for ",
                             "construction vtable for ", "non-virtual thunk to ",
                             "virtual thunk to ", "guard variable for "})
        if (symbol.starts_with(made)) symbol.erase(0, std::string_view(made).size());
    // A template function's return type comes first, a template of its own among them
    // (std::basic_string<…> plat::wsprintf<…>(…)): the name is the first one outside brackets.
    int depth = 0;
    for (std::size_t i = 0; i < symbol.size(); ++i) {
        const char c = symbol[i];
        if (c == '<') ++depth;
        if (c == '>') --depth;
        if (c == '(') return false;
        if (depth == 0 && (i == 0 || symbol[i - 1] == ' ') && symbol.compare(i, 6, "plat::") == 0)
            return true;
    }
    return false;
}

// What a platform library exports beyond the platform's interface: what the libraries it is built
// with define, its backend's functions that reach the host or the domain's insides, and the tests'
// hooks.
std::vector<SymbolFinding> internalExports(const std::string& library) {
    static const std::vector<Family> internal = families({
        {"std::filesystem::", "a host path"},
        {"ForTests?\\(", "a test's hook"},
        {"^plat::(holdForTest|holdCountReached|forgetSimChanges)(\\[abi:cxx11\\])?\\(",
         "a test's hook"},
        {"^plat::(SimDomainBuilder|NodeBuilder|pkgstore)::", "the backend's domain builder"},
        {"^plat::(hostPath|mapPath|programFileHost|programDirHost|resolveNodeDir)(\\[abi:cxx11\\])?"
         "\\(",
         "the backend's host paths"},
    });
    std::vector<SymbolFinding> found;
    const std::string shown = fs::path(library).filename();
    for (const std::string& name : dynamicSymbols(library, true)) {
        const std::string symbol = demangled(name);
        if (!ofThePlatform(symbol)) {
            found.push_back({shown, symbol, "not the platform's (a library it is built with)"});
            continue;
        }
        for (const auto& f : internal)
            if (std::regex_search(symbol, f.pattern)) {
                found.push_back({shown, symbol, f.what});
                break;
            }
    }
    return found;
}

// The shipped platform exports its interface only. The same objects with every function exported
// (the copy tests and tools run on) show each internal the check names.
TEST(Linked, TheShippedPlatformExportsItsInterfaceOnly) {
    const auto full = internalExports(MIREL_SEAM_FULL_PLATFORM);
    for (const char* expected :
         {"plat::writeFileAtomic(std::filesystem", "plat::readFileBytes(std::filesystem",
          "plat::readRegularFile(std::filesystem", "plat::openHostFolderForTests(",
          "plat::holdForTest(", "plat::SimDomainBuilder::", "plat::hostPath[", "plat::mapPath(",
          "std::", "fmt::", "onTerminate"}) {
        bool named = false;
        for (const auto& f : full) named = named || f.symbol.starts_with(expected);
        EXPECT_TRUE(named) << expected << " not named in the full library";
    }
    const auto shipped = internalExports(MIREL_SEAM_PLATFORM);
    EXPECT_TRUE(shipped.empty()) << shipped.size() << " internals the shipped platform exports:\n"
                                 << describe(shipped);
    // Its interface is there.
    std::set<std::string> interface;
    for (const std::string& name : platform().exports) {
        const std::string symbol = demangled(name);
        interface.insert(symbol.substr(0, symbol.find('(')));
    }
    for (const char* name :
         {"plat::readFile", "plat::loadLibrary", "plat::getProcAddress",
          "plat::setEnvironmentVariable", "typeinfo for plat::ui::DialogProvider"})
        EXPECT_TRUE(interface.count(name)) << name;
}

// A plug-in target of a media/ folder built from a src/ source: a product file, read as one.
TEST(Linked, APluginOfTheMediaBuiltFromAProductSourceIsRead) {
    const auto files = stagedFiles(MIREL_SEAM_KINDS_FILES);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].kind, "product") << files[0].path;
    const auto found = checkLinked(files[0].path, false);
    bool named = false;
    for (const auto& f : found) named = named || f.symbol == "getpid";
    EXPECT_TRUE(named) << describe(found);
}

}  // namespace
