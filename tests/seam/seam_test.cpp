// The seam to the operating system: above the platform (src/ outside src/platform/), production
// code reaches the host only through the platform's calls, so it sees the simulated node it runs
// as and a second backend needs no change above the platform. Tests and tools may use the host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Finding {
    std::string file;
    int line = 0;
    std::string what;
};

std::string describe(const std::vector<Finding>& found) {
    std::string out;
    for (const auto& f : found)
        out += "  " + f.file + ":" + std::to_string(f.line) + ": " + f.what + "\n";
    return out;
}

// Comments and the insides of string and character literals blanked, line breaks kept, so a rule
// matches only code.
std::string codeOnly(const std::string& text) {
    std::string out = text;
    enum { Code, Line, Block, Str, Chr, Raw } state = Code;
    std::string rawEnd;
    for (std::size_t i = 0; i < out.size(); ++i) {
        char c = out[i];
        char n = i + 1 < out.size() ? out[i + 1] : '\0';
        switch (state) {
            case Code:
                if (c == '/' && n == '/') {
                    state = Line;
                    out[i] = ' ';
                } else if (c == '/' && n == '*') {
                    state = Block;
                    out[i] = out[i + 1] = ' ';
                    ++i;
                } else if (c == 'R' && n == '"' &&
                           (i == 0 ||
                            !(std::isalnum((unsigned char)out[i - 1]) || out[i - 1] == '_'))) {
                    std::size_t open = out.find('(', i + 2);
                    if (open == std::string::npos) break;
                    rawEnd = ")" + out.substr(i + 2, open - i - 2) + "\"";
                    state = Raw;
                    i = open;
                } else if (c == '"') {
                    state = Str;
                } else if (c == '\'' && !(i > 0 && std::isxdigit((unsigned char)out[i - 1]))) {
                    state = Chr;  // not a digit separator
                }
                break;
            case Line:
                if (c == '\n')
                    state = Code;
                else
                    out[i] = ' ';
                break;
            case Block:
                if (c == '*' && n == '/') {
                    out[i] = out[i + 1] = ' ';
                    ++i;
                    state = Code;
                } else if (c != '\n') {
                    out[i] = ' ';
                }
                break;
            case Str:
            case Chr:
                if (c == '\\' && n != '\n') {
                    out[i] = out[i + 1] = ' ';
                    ++i;
                } else if ((state == Str && c == '"') || (state == Chr && c == '\'') || c == '\n') {
                    state = Code;
                } else {
                    out[i] = ' ';
                }
                break;
            case Raw:
                if (out.compare(i, rawEnd.size(), rawEnd) == 0) {
                    i += rawEnd.size() - 1;
                    state = Code;
                } else if (c != '\n') {
                    out[i] = ' ';
                }
                break;
        }
    }
    return out;
}

struct Rule {
    std::regex pattern;
    const char* what;
};

// Names of the host met in code, and member calls that wait on the host's clock.
const std::vector<Rule>& rules() {
    static const std::vector<Rule> r = [] {
        std::vector<Rule> v;
        auto add = [&](const char* re, const char* what) {
            v.push_back({std::regex(re, std::regex::ECMAScript | std::regex::optimize), what});
        };
        // Headers of the operating system and of host file access.
        add(R"(^\s*#\s*include\s*<(unistd\.h|fcntl\.h|sys/[^>]+|dlfcn\.h|dirent\.h|spawn\.h|signal\.h|csignal|pthread\.h|glob\.h|wordexp\.h|poll\.h|pwd\.h|grp\.h|termios\.h|netdb\.h|netinet/[^>]+|arpa/[^>]+|filesystem|fstream)>)",
            "an operating-system header");
        // The simulated backend's own headers.
        add(R"(^\s*#\s*include\s*"platform/sim/)", "a header of the simulated backend");
        add(R"(std\s*::\s*filesystem\b)", "std::filesystem (host paths)");
        add(R"(\b(secure_getenv|getenv|setenv|unsetenv|putenv|environ)\b)",
            "the host environment (use plat::environmentVariable)");
        add(R"(\b(ifstream|ofstream|fstream|fopen|freopen|popen)\b)",
            "a host file stream (use the platform's file calls)");
        add(R"(\b(dlopen|dlsym|dlclose)\b)", "host library loading (use plat::loadLibrary)");
        add(R"(\b(localtime|localtime_r|gmtime|gmtime_r|mktime)\b|\b(system|file|utc|tai|gps)_clock\b)",
            "the host's wall clock (use the platform clock)");
        add(R"(\b(steady_clock|high_resolution_clock)\b)",
            "the host's clock (use the platform clock)");
        add(R"(\bsleep_(for|until)\b)", "a host sleep (use plat::sleepMs)");
        add(R"((\.|->)\s*(wait_for|wait_until|try_lock_for|try_lock_until|try_acquire_for|try_acquire_until)\s*\()",
            "a timed wait on the host's clock (use the platform's events or plat::WaitLimit)");
        add(R"(\b(tmpfile|tmpnam|tempnam|mkstemps?|mkdtemp|temp_directory_path)\b)",
            "a host temporary file (use the platform's file calls)");
        add(R"(\brandom_device\b)", "the host's random source (use plat::randomNumber)");
        add(R"(\bstd\s*::\s*(cout|cerr|clog|cin|wcout|wcerr|wclog|wcin)\b)",
            "the host's console (use the logger)");
        return v;
    }();
    return r;
}

// Functions of the host, found where they are called by name: unqualified, std:: or ::, never a
// member, another namespace's function or a declaration. Some names are host calls only with a
// given number of arguments: remove and rename of files, not the algorithm.
struct CallRule {
    std::vector<std::string> names;
    int arguments;  // -1: any
    const char* what;
};

const std::vector<CallRule>& callRules() {
    static const std::vector<CallRule> r = {
        {{"fork", "vfork", "execv", "execvp", "execve", "execvpe", "execl", "execlp", "execle",
          "posix_spawn", "posix_spawnp", "system", "waitpid", "setsid"},
         -1,
         "a host process call (use plat::Process)"},
        {{"kill", "killpg", "raise", "signal", "sigaction", "pthread_kill", "alarm"},
         -1,
         "a host signal (use plat::Process)"},
        {{"getpid", "getppid", "gettid", "getuid", "geteuid", "getlogin"},
         -1,
         "the host process's identity (use the platform's process and system calls)"},
        {{"gethostname", "getdomainname", "uname"}, -1, "the host's name (use plat::computerName)"},
        {{"time", "timespec_get", "ftime"}, -1, "the host's wall clock (use the platform clock)"},
        {{"clock", "clock_gettime", "gettimeofday"},
         -1,
         "the host's clock (use the platform clock)"},
        {{"sleep", "usleep", "nanosleep", "clock_nanosleep"},
         -1,
         "a host sleep (use plat::sleepMs)"},
        {{"unlink", "unlinkat", "rmdir", "renameat"},
         -1,
         "host file removal or renaming (use the platform's file calls)"},
        {{"remove"}, 1, "host file removal or renaming (use the platform's file calls)"},
        {{"rename"}, 2, "host file removal or renaming (use the platform's file calls)"},
        {{"access",  "faccessat", "chdir",    "fchdir",  "getcwd",  "truncate", "ftruncate",
          "stat",    "lstat",     "fstat",    "mkdir",   "chmod",   "chown",    "umask",
          "symlink", "readlink",  "realpath", "opendir", "readdir", "dup",      "dup2"},
         -1,
         "host file access (use the platform's file calls)"},
        {{"pipe", "pipe2", "mkfifo"}, -1, "a host pipe (use the platform's pipes)"},
        {{"glob", "globfree", "wordexp"},
         -1,
         "host file name patterns (use the platform's directory listing)"},
    };
    return r;
}

bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The word that ends just before at (blanks skipped), and where it starts.
std::string_view wordBefore(std::string_view code, std::size_t at, std::size_t& start) {
    while (at > 0 && std::isspace(static_cast<unsigned char>(code[at - 1]))) --at;
    std::size_t end = at;
    while (at > 0 && isWordChar(code[at - 1])) --at;
    start = at;
    return code.substr(at, end - at);
}

// Whether the name at [at, ...) is called as the host's function: unqualified, std:: or ::, not
// a member and not declared here (a word before it that is no keyword is its type).
bool hostQualified(std::string_view code, std::size_t at) {
    std::size_t i = at;
    while (i > 0 && std::isspace(static_cast<unsigned char>(code[i - 1]))) --i;
    if (i >= 2 && code[i - 1] == ':' && code[i - 2] == ':') {
        std::size_t start = 0;
        std::string_view qualifier = wordBefore(code, i - 2, start);
        return qualifier.empty() || qualifier == "std";
    }
    if (i > 0 && (code[i - 1] == '.' || (i >= 2 && code[i - 1] == '>' && code[i - 2] == '-')))
        return false;
    std::size_t start = 0;
    std::string_view before = wordBefore(code, i, start);
    static const std::set<std::string_view> keywords = {
        "return",   "else",     "do",  "throw", "case", "co_return",
        "co_await", "co_yield", "not", "and",   "or"};
    return before.empty() || keywords.count(before) > 0;
}

// The number of arguments of the call whose '(' is at open: commas outside nested brackets.
int argumentCount(std::string_view code, std::size_t open) {
    int depth = 0, commas = 0;
    bool any = false;
    for (std::size_t i = open; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '(' || c == '[' || c == '{') {
            if (depth++ > 0) any = true;
        } else if (c == ')' || c == ']' || c == '}') {
            if (--depth == 0) break;
            any = true;
        } else if (c == ',' && depth == 1) {
            ++commas;
        } else if (!std::isspace(static_cast<unsigned char>(c))) {
            any = true;
        }
    }
    return any ? commas + 1 : 0;
}

// Every call of a host function in a text whose comments and literals are blanked.
void hostFunctionCalls(const std::string& file, std::string_view code,
                       std::vector<Finding>& found) {
    static const std::map<std::string, const CallRule*, std::less<>> byName = [] {
        std::map<std::string, const CallRule*, std::less<>> m;
        for (const CallRule& rule : callRules())
            for (const std::string& name : rule.names) m[name] = &rule;
        return m;
    }();
    for (std::size_t i = 0; i < code.size();) {
        if (!isWordChar(code[i]) || (i > 0 && isWordChar(code[i - 1]))) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < code.size() && isWordChar(code[end])) ++end;
        const std::string_view name = code.substr(i, end - i);
        std::size_t open = end;
        while (open < code.size() && std::isspace(static_cast<unsigned char>(code[open]))) ++open;
        auto rule = byName.find(name);
        if (rule != byName.end() && open < code.size() && code[open] == '(' &&
            hostQualified(code, i) &&
            (rule->second->arguments < 0 || argumentCount(code, open) == rule->second->arguments)) {
            const int line = 1 + int(std::count(code.begin(), code.begin() + i, '\n'));
            found.push_back({file, line, rule->second->what});
        }
        i = end;
    }
}

// Every use of the host in one source text.
std::vector<Finding> hostCalls(const std::string& file, const std::string& text) {
    std::vector<Finding> found;
    const std::string blanked = codeOnly(text);
    // Includes are matched before literals are blanked (their names are literals).
    std::istringstream raw(blanked), orig(text);
    std::string code, line;
    int n = 0;
    while (std::getline(raw, code) && std::getline(orig, line)) {
        ++n;
        static const std::regex includeLine(R"(^\s*#\s*include)", std::regex::optimize);
        if (code.find_first_not_of(" \t") == std::string::npos) continue;
        bool include = std::regex_search(code, includeLine);
        const std::string& subject = include ? line : code;
        for (const auto& r : rules())
            if (std::regex_search(subject, r.pattern)) found.push_back({file, n, r.what});
    }
    hostFunctionCalls(file, blanked, found);
    std::stable_sort(found.begin(), found.end(),
                     [](const Finding& a, const Finding& b) { return a.line < b.line; });
    return found;
}

bool isTest(const fs::path& rel) {
    const std::string name = rel.filename().string();
    for (const char* suffix : {"_test.cpp", "_testing.h", "_fuzz.cpp"})
        if (name.size() > std::string_view(suffix).size() && name.ends_with(suffix)) return true;
    return false;
}

// Tests and the build's tools may use the host (programs built only for tests live in tests/).
bool exempt(const fs::path& rel) {
    if (isTest(rel)) return true;
    const std::string p = rel.generic_string();
    for (const char* tool : {"src/foundation/keytree/", "src/lexicon/lexpack_main.cpp"})
        if (p.starts_with(tool)) return true;
    return false;
}

// Every use of the host above the platform in a source tree (its src/ folder).
std::vector<Finding> scanTree(const fs::path& root) {
    std::vector<Finding> found;
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(root / "src")) {
        if (!e.is_regular_file()) continue;
        const std::string ext = e.path().extension().string();
        if (ext != ".cpp" && ext != ".h") continue;
        fs::path rel = fs::relative(e.path(), root);
        if (rel.generic_string().starts_with("src/platform/") || exempt(rel)) continue;
        files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        auto more = hostCalls(fs::relative(f, root).generic_string(), text.str());
        found.insert(found.end(), more.begin(), more.end());
    }
    return found;
}

// The layers of docs/architecture.md as ranks: a source may include its own folder and folders of
// a lower rank. An odd rank is the left of a row's "a ─ b" (it uses b).
int layerRank(const std::string& folder) {
    static const std::map<std::string, int> ranks = {
        {"platform", 0},   {"foundation", 2}, {"lexicon", 2},   {"repository", 4}, {"ncim", 6},
        {"discovery", 7},  {"engine", 8},     {"analysis", 9},  {"frame", 10},     {"wizard", 11},
        {"silentrun", 10}, {"probes", 10},    {"volscout", 10}, {"manager", 10},   {"hosts", 12},
        {"stager", 12},    {"triggers", 12}};
    auto it = ranks.find(folder);
    return it == ranks.end() ? -1 : it->second;
}

// Every include of a layer not below the including source's own in a source tree (tests aside).
std::vector<Finding> upwardIncludes(const fs::path& root) {
    static const std::regex include(R"re(^\s*#\s*include\s*"([a-z]+)/)re", std::regex::optimize);
    std::vector<Finding> found;
    for (const auto& e : fs::recursive_directory_iterator(root / "src")) {
        if (!e.is_regular_file()) continue;
        const std::string ext = e.path().extension().string();
        if (ext != ".cpp" && ext != ".h") continue;
        const fs::path rel = fs::relative(e.path(), root);
        if (isTest(rel)) continue;
        const std::string folder = (++rel.begin())->string();
        const int own = layerRank(folder);
        if (own < 0) {
            found.push_back({rel.generic_string(), 0, "a folder of no layer: " + folder});
            continue;
        }
        std::ifstream in(e.path(), std::ios::binary);
        std::string line;
        for (int n = 1; std::getline(in, line); ++n) {
            std::smatch m;
            if (!std::regex_search(line, m, include) || m[1] == folder) continue;
            const int used = layerRank(m[1]);
            if (used >= 0 && used >= own)
                found.push_back(
                    {rel.generic_string(), n, "includes " + m[1].str() + ", not below it"});
        }
    }
    std::sort(found.begin(), found.end(), [](const Finding& a, const Finding& b) {
        return std::tie(a.file, a.line) < std::tie(b.file, b.line);
    });
    return found;
}

TEST(Seam, NothingAboveThePlatformUsesTheHost) {
    auto found = scanTree(MIREL_TEST_SOURCE_ROOT);
    EXPECT_TRUE(found.empty()) << "host calls above the platform:\n" << describe(found);
}

// A small tree: the platform and tests may use the host; a production source may not.
TEST(Seam, AFixtureSourceThatIncludesUnistdFails) {
    auto found = scanTree(fs::path(MIREL_TEST_SOURCE_DIR) / "testdata");
    ASSERT_EQ(found.size(), 1u) << describe(found);
    EXPECT_EQ(found[0].file, "src/ncim/host_call.cpp");
    EXPECT_EQ(found[0].line, 3);
    EXPECT_EQ(found[0].what, "an operating-system header");
}

// A copy of an engine source that also asks the host for its process id fails; the source as it
// stands passes.
TEST(Seam, AnEngineSourceThatCallsGetpidFails) {
    const fs::path source = fs::path(MIREL_TEST_SOURCE_ROOT) / "src" / "engine" / "zr_node.cpp";
    std::ifstream in(source, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_FALSE(text.str().empty()) << source;
    const fs::path root = fs::path(::testing::TempDir()) / "seam-engine-copy";
    fs::remove_all(root);
    fs::create_directories(root / "src" / "engine");
    const fs::path copy = root / "src" / "engine" / "zr_node.cpp";
    std::ofstream(copy, std::ios::binary) << text.str();
    EXPECT_TRUE(scanTree(root).empty()) << describe(scanTree(root));
    std::ofstream(copy, std::ios::binary | std::ios::app)
        << "\nint nodeProcessId() { return int(::getpid()); }\n";
    auto found = scanTree(root);
    ASSERT_EQ(found.size(), 1u) << describe(found);
    EXPECT_EQ(found[0].file, "src/engine/zr_node.cpp");
    EXPECT_EQ(found[0].what,
              "the host process's identity (use the platform's process and system calls)");
    fs::remove_all(root);
}

TEST(Layers, NoSourceIncludesALayerAboveItsOwn) {
    auto found = upwardIncludes(MIREL_TEST_SOURCE_ROOT);
    EXPECT_TRUE(found.empty()) << "includes against the layers:\n" << describe(found);
}

// The fixture's engine source that includes the analysis is found; its test, which may, is not.
TEST(Layers, AFixtureEngineSourceThatIncludesTheAnalysisFails) {
    auto found = upwardIncludes(fs::path(MIREL_TEST_SOURCE_DIR) / "testdata");
    ASSERT_EQ(found.size(), 1u) << describe(found);
    EXPECT_EQ(found[0].file, "src/engine/upward.cpp");
    EXPECT_EQ(found[0].line, 2);
}

TEST(Seam, EachHostUseIsFoundInCodeAndNotInCommentsOrTexts) {
    struct Case {
        const char* text;
        int findings;
    } cases[] = {
        {"#include <fcntl.h>\n", 1},
        {"#  include <sys/stat.h>\n", 1},
        {"#include <filesystem>\n", 1},
        {"#include \"platform/sim/context.h\"\n", 1},
        {"#include \"platform/files.h\"\n#include <string>\n", 0},
        {"auto v = std::getenv(\"HOME\");\n", 1},
        {"std::filesystem::path p;\n", 1},
        {"std::ifstream in(name);\n", 1},
        {"localtime_r(&t, &tm);\n", 1},
        {"auto now = std::time(nullptr);\n", 1},
        {"auto t = std::chrono::system_clock::now();\n", 1},
        {"void* h = dlopen(name, RTLD_NOW);\n", 1},
        {"int rc = std::system(cmd);\n", 1},
        {"auto t0 = std::chrono::steady_clock::now();\n", 1},
        {"std::this_thread::sleep_for(std::chrono::milliseconds(5));\n", 1},
        {"if (::remove(name.c_str()) != 0) return false;\n", 1},
        {"std::rename(from, to);\n", 1},
        {"FILE* f = tmpfile();\n", 1},
        {"pid_t pid = vfork();\n", 1},
        {"  ::unlink(path);\n", 1},
        {"::usleep(100);\n", 1},
        {"char name[] = \"xXXXXXX\"; int fd = mkstemp(name);\n", 1},
        {"v.erase(std::remove(v.begin(), v.end(), x), v.end());\n", 0},
        {"void remove(Callback* cb) { list.remove(cb); }\n", 0},
        {"plat::sleepMs(5); plat::removeFile(n); plat::tickMs(); q.sleep(1);\n", 0},
        {"// getenv and std::filesystem are named in a comment\n", 0},
        {"/* #include <unistd.h>\n   std::ifstream */ int x;\n", 0},
        {"log(L\"getenv failed: std::filesystem\");\n", 0},
        {"auto s = R\"(dlopen(\"x\") localtime)\";\n", 0},
        {"int lifetime(int); bool environment_ok; int getenvironment();\n", 0},
        {"plat::environmentVariable(L\"PATH\"); plat::wallTime();\n", 0},
        // Calls that compile without a header of their own (<unistd.h> comes with <atomic>).
        {"time_t t; ::time(&t);\n", 1},
        {"auto ticks = std::clock();\n", 1},
        {"timespec ts; timespec_get(&ts, TIME_UTC);\n", 1},
        {"auto t = std::chrono::file_clock::now();\n", 1},
        {"cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return done; });\n", 1},
        {"done->wait_until(lock, deadline);\n", 1},
        {"char host[64]; ::gethostname(host, sizeof host);\n", 1},
        {"auto pid = ::getpid();\n", 1},
        {"if (::access(path, F_OK) == 0) return true;\n", 1},
        {"::chdir(folder);\n", 1},
        {"::truncate(path, 0);\n", 1},
        {"int fds[2];\nif (::pipe(fds) != 0) return 1;\n", 1},
        {"::kill(pid, SIGTERM);\n", 1},
        {"std::raise(SIGINT);\n", 1},
        {"glob_t g; glob(pattern, 0, nullptr, &g);\n", 1},
        {"std::random_device rd;\n", 1},
        {"std::cout << \"done\" << std::endl;\n", 1},
        {"std::remove(plat::toUtf8(hostPath(name(1))).c_str());\n", 1},
        {"std::remove(\n    path(dir[0], leaf(2)).c_str());\n", 1},
        {"#include <csignal>\n#include <pthread.h>\n#include <glob.h>\n", 3},
        // The same names as members, other namespaces' functions, declarations and algorithms.
        {"v.erase(std::remove(v.begin(), f(g(x), y), z), v.end());\n", 0},
        {"cv.wait(lock); plat::WaitForEvent(e, 5); proc.kill(); plat::Process::getpid();\n", 0},
        {"bool kill(int pid); int pipe(int fds[2]); std::wstring time(const Tm& t);\n", 0},
        {"int timeout = lifetime(3) + pipeSize(); auto accessMode = access_;\n", 0},
    };
    for (const auto& c : cases) {
        auto found = hostCalls("x.cpp", c.text);
        EXPECT_EQ(int(found.size()), c.findings) << c.text << describe(found);
    }
}

}  // namespace
