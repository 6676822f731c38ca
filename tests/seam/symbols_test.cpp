// The seam read from what the compiler made: the undefined symbols of every product object outside
// the platform name what the object calls, however the source spelt it (a namespace alias, a
// function taken by address, a call in an included file). Above the platform an object may use
// of the C library only what touches no host (copies, compares, lengths, conversions, formatting
// into memory, the heap, in-process locks, the C++ runtime's own) and console output through
// stdio, and of the C++ library nothing that reads the host (clocks, random device, sleeps and
// timed waits, processor count, file system and file streams, named locales, iostream console
// objects); the rule is written in docs/architecture.md.
#include <cxxabi.h>
#include <gtest/gtest.h>
#include <link.h>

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

// The functions and data the C library defines (its dynamic symbols, versions dropped); the math
// library's own are left out, since every one of them is a pure function.
const std::set<std::string>& cLibrary() {
    static const std::set<std::string> names = [] {
        auto read = [](const std::string& library) {
            std::set<std::string> out;
            if (library.empty()) return out;
            auto text = commandOutput(std::string(MIREL_SEAM_NM) + " -D -P --defined-only " +
                                      quoted(library));
            if (!text) return out;
            std::istringstream lines(*text);
            for (std::string line; std::getline(lines, line);) {
                std::string name = line.substr(0, line.find(' '));
                out.insert(name.substr(0, name.find('@')));
            }
            return out;
        };
        std::set<std::string> c = read(loadedLibrary("libc.so"));
        for (const std::string& name : read(loadedLibrary("libm.so"))) c.erase(name);
        return c;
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
        // The C++ runtime's own and the process's end.
        {"^(__errno_location|__libc_single_threaded|__stack_chk_fail|__assert_fail|abort|exit|"
         "_Exit|quick_exit|atexit|at_quick_exit|__cxa_[a-z_]+)$",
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
    // Waits on the host's clock among the thread calls.
    static const std::regex timed("(timed|clock)(lock|wait|rdlock|wrlock)$", std::regex::optimize);
    if (std::regex_search(name, timed)) return false;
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
        {"^std::random_device::", "the host's random source (use plat::randomNumber)"},
        {"^std::this_thread::(__)?sleep_(for|until)", "a host sleep (use plat::sleepMs)"},
        {"_M_futex_wait_until_steady",
         "a timed wait on the host's clock (use the platform's events or plat::WaitLimit)"},
        {"^std::thread::hardware_concurrency\\(", "the host's processor count"},
        {"^std::locale::locale\\((char "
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
    });
    for (const auto& f : forbidden)
        if (std::regex_search(name, f.pattern)) return f.what;
    return nullptr;
}

// What a symbol an object leaves undefined says of its use of the host, or nullopt.
std::optional<std::string> hostUse(const std::string& symbol) {
    if (symbol.starts_with("_Z")) {
        if (const char* what = cppHostUse(demangled(symbol))) return what;
        return std::nullopt;
    }
    // Files named to the XML library, which opens them on the host itself.
    static const std::regex xmlFile("^(xml|xslt|html)[A-Za-z]*File(name)?(Enc)?$",
                                    std::regex::optimize);
    if (std::regex_search(symbol, xmlFile))
        return "a host file opened by the XML library (read it through the platform, then parse "
               "the bytes)";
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
        for (const std::string& symbol : symbols)
            if (auto what = hostUse(symbol)) found.push_back({shown, demangled(symbol), *what});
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

// Each fixture object makes one call; the check names its symbol, or lets it pass.
TEST(Symbols, EachHostCallOfAFixtureObjectIsNamed) {
    std::string error;
    const auto objects = undefinedSymbols(MIREL_SEAM_HOST_CALL_OBJECTS, error);
    ASSERT_TRUE(error.empty()) << error;
    struct Case {
        const char* object;  // the fixture's source, host_calls/<name>.cpp
        const char* symbol;  // what a finding names; null: none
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
        {"xml_read_file", "xmlReadFile"},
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
        const auto found = check({*it});
        if (!c.symbol) {
            EXPECT_TRUE(found.empty()) << c.object << " passes, but:\n" << describe(found);
            continue;
        }
        bool named = false;
        for (const auto& f : found)
            named = named || (f.object.ends_with(suffix) && f.symbol.starts_with(c.symbol));
        EXPECT_TRUE(named) << c.object << ": " << c.symbol << " not named; found:\n"
                           << describe(found);
    }
    EXPECT_EQ(seen.size(), objects.size()) << "a fixture object without a case";
}

}  // namespace
