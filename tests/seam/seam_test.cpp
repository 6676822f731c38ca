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
#include <sstream>
#include <string>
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

const std::vector<Rule>& rules() {
    static const std::vector<Rule> r = [] {
        std::vector<Rule> v;
        auto add = [&](const char* re, const char* what) {
            v.push_back({std::regex(re, std::regex::ECMAScript | std::regex::optimize), what});
        };
        // Headers of the operating system and of host file access.
        add(R"(^\s*#\s*include\s*<(unistd\.h|fcntl\.h|sys/[^>]+|dlfcn\.h|dirent\.h|spawn\.h|signal\.h|poll\.h|pwd\.h|grp\.h|termios\.h|netdb\.h|netinet/[^>]+|arpa/[^>]+|filesystem|fstream)>)",
            "an operating-system header");
        // The simulated backend's own headers.
        add(R"(^\s*#\s*include\s*"platform/sim/)", "a header of the simulated backend");
        add(R"(std\s*::\s*filesystem\b)", "std::filesystem (host paths)");
        add(R"(\b(secure_getenv|getenv|setenv|unsetenv|putenv|environ)\b)",
            "the host environment (use plat::environmentVariable)");
        add(R"(\b(ifstream|ofstream|fstream|fopen|freopen|popen)\b)",
            "a host file stream (use the platform's file calls)");
        add(R"(\b(dlopen|dlsym|dlclose)\b)", "host library loading (use plat::loadLibrary)");
        add(R"(\b(localtime|localtime_r|gmtime|gmtime_r|mktime)\b|\bstd\s*::\s*time\s*\(|\btime\s*\(\s*(nullptr|NULL|0)\s*\)|\bsystem_clock\b)",
            "the host's wall clock (use the platform clock)");
        // A free or globally qualified call (not a member, not another namespace's function).
#define MIREL_FREE R"((^|[^\w.>:]|(^|[^\w:])::)\s*)"
        add(MIREL_FREE
            R"((fork|vfork|execv|execvp|execve|execvpe|execl|execlp|execle|posix_spawnp?|system)\s*\()"
            R"(|\bstd\s*::\s*system\s*\()",
            "a host process call (use plat::Process)");
        add(R"(\b(steady_clock|high_resolution_clock)\b)"
            R"(|)" MIREL_FREE R"((clock_gettime|gettimeofday)\s*\()",
            "the host's clock (use the platform clock)");
        add(R"(\bsleep_(for|until)\b|)" MIREL_FREE
            R"((sleep|usleep|nanosleep|clock_nanosleep)\s*\()",
            "a host sleep (use plat::sleepMs)");
        // remove and rename as a call, not a declaration; std::remove with one argument (with more
        // it is the algorithm).
        add(MIREL_FREE
            R"((unlink|unlinkat|rmdir|renameat)\s*\()"
            R"(|(^|[;{}(=!?,&|]|\breturn)\s*(::\s*)?(remove|rename)\s*\()"
            R"(|\bstd\s*::\s*rename\s*\(|\bstd\s*::\s*remove\s*\(\s*[^,()]*(\([^()]*\)[^,()]*)*\))",
            "host file removal or renaming (use the platform's file calls)");
        add(R"(\b(tmpfile|tmpnam|tempnam|mkstemps?|mkdtemp|temp_directory_path)\b)",
            "a host temporary file (use the platform's file calls)");
#undef MIREL_FREE
        return v;
    }();
    return r;
}

// Every use of the host in one source text.
std::vector<Finding> hostCalls(const std::string& file, const std::string& text) {
    std::vector<Finding> found;
    // Includes are matched before literals are blanked (their names are literals).
    std::istringstream raw(codeOnly(text)), orig(text);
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
    };
    for (const auto& c : cases) {
        auto found = hostCalls("x.cpp", c.text);
        EXPECT_EQ(int(found.size()), c.findings) << c.text << describe(found);
    }
}

}  // namespace
