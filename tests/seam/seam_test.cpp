// The seam to the operating system: above the platform (src/ outside src/platform/), production
// code reaches the host only through the platform's calls, so it sees the simulated node it runs
// as and a second backend needs no change above the platform. Tests and tools may use the host.
// What an object calls is read from its symbols (symbols_test.cpp); this scan checks what symbols
// cannot tell: what the compiler read for each shipped object (every file its dependency output
// lists, the system's own headers aside), and the layers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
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

bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Comments and the insides of string and character literals blanked, line breaks kept, so a rule
// matches only code. Literals may carry an encoding prefix (L, u, U, u8) and be raw (R"d(...)d");
// a quote inside a number (1'000, 0x1'F) separates digits.
std::string codeOnly(const std::string& text) {
    std::string out = text;
    enum { Code, Line, Block, Str, Chr, Raw } state = Code;
    std::string rawEnd;
    for (std::size_t i = 0; i < out.size(); ++i) {
        char c = out[i];
        char n = i + 1 < out.size() ? out[i + 1] : '\0';
        switch (state) {
            case Code: {
                if (c == '/' && n == '/') {
                    state = Line;
                    out[i] = ' ';
                    break;
                }
                if (c == '/' && n == '*') {
                    state = Block;
                    out[i] = out[i + 1] = ' ';
                    ++i;
                    break;
                }
                if (c != '"' && c != '\'') break;
                // The word just before the quote: an encoding prefix, R, or a number's digits.
                std::size_t start = i;
                while (start > 0 && isWordChar(out[start - 1])) --start;
                const std::string_view word(out.data() + start, i - start);
                if (c == '\'') {
                    if (word.empty() || !std::isdigit(static_cast<unsigned char>(word[0])))
                        state = Chr;
                    break;
                }
                if (word == "R" || word == "LR" || word == "uR" || word == "UR" || word == "u8R") {
                    const std::size_t open = out.find('(', i + 1);
                    if (open == std::string::npos) break;
                    rawEnd = ")" + out.substr(i + 1, open - i - 1) + "\"";
                    for (std::size_t k = i + 1; k <= open; ++k) out[k] = ' ';
                    state = Raw;
                    i = open;
                    break;
                }
                state = Str;
                break;
            }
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
                    for (std::size_t k = i; k + 1 < i + rawEnd.size(); ++k) out[k] = ' ';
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

// The headers a source above the platform may not include. Calls are read from the objects
// (symbols_test.cpp); a header is seen only here.
const std::vector<Rule>& rules() {
    static const std::vector<Rule> r = [] {
        std::vector<Rule> v;
        auto add = [&](const char* re, const char* what) {
            v.push_back({std::regex(re, std::regex::ECMAScript | std::regex::optimize), what});
        };
        // Headers of the operating system and of host file access.
        add(R"(^\s*#\s*include\s*<(unistd\.h|fcntl\.h|sys/[^>]+|dlfcn\.h|dirent\.h|spawn\.h|signal\.h|csignal|pthread\.h|glob\.h|wordexp\.h|poll\.h|pwd\.h|grp\.h|termios\.h|netdb\.h|netinet/[^>]+|arpa/[^>]+|ifaddrs\.h|ftw\.h|fts\.h|semaphore\.h|mqueue\.h|syslog\.h|link\.h|filesystem|fstream)>)",
            "an operating-system header");
        // The simulated backend's own headers.
        add(R"(^\s*#\s*include\s*"platform/sim/)", "a header of the simulated backend");
        // Test support: it may bring the host's headers with it.
        add(R"(^\s*#\s*include\s*"[^"]*_testing\.h")", "a header of the tests");
        // The web front end's libraries are the platform's own (no library a product file links).
        add(R"(^\s*#\s*include\s*[<"](httplib\.h|boost/(asio|beast)\b))",
            "a header of the web front end's libraries");
        // Options with which the XML library reads files by itself (the frame's reader has none).
        add(R"(\bXML_PARSE_(NOENT|DTDLOAD|DTDATTR|XINCLUDE)\b)",
            "an XML parse option that loads a DTD, entities or inclusions");
        // Code that reaches the host with no symbol to read: a system call or the processor's
        // timestamp counter (a clock) from inline assembly or an intrinsic.
        add(R"(\b(asm|__asm__|__asm)\b)", "inline assembly");
        add(R"(\b_?_rdtscp?\b|\b__builtin_ia32_rdtscp?\b|^\s*#\s*include\s*<(x86intrin|immintrin|ia32intrin|x86gprintrin)\.h>)",
            "the processor's timestamp counter (use the platform clock)");
        // Builtins the compiler turns into an instruction, leaving no symbol: the processor's
        // random source and what it says of itself are facts of the host, not of the node.
        add(R"(\b(__builtin_ia32_)?_?rd(rand|seed)(16|32|64)?_step\b)",
            "the processor's random source (use plat::randomNumber)");
        add(R"(\b__get_cpuid(_count|_max)?\b|\b__cpuid(_count)?\b|\b__builtin_cpu_(supports|is|init)\b|^\s*#\s*include\s*<cpuid\.h>)",
            "the processor's identification (the node's facts say what processor it has)");
        return v;
    }();
    return r;
}

// The text with each backslash-newline removed, as the compiler splices lines before it reads
// literals; the removed line breaks follow the spliced line, so every other line keeps its number
// (a finding in a spliced line is named at its first line).
std::string spliced(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t held = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++held;
            ++i;
            continue;
        }
        out += text[i];
        if (text[i] == '\n') out.append(held, '\n'), held = 0;
    }
    out.append(held, '\n');
    return out;
}

// Every include of the host in one source text.
std::vector<Finding> hostCalls(const std::string& file, const std::string& source) {
    std::vector<Finding> found;
    const std::string text = spliced(source);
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
    return found;
}

// C++ sources and the files they include, whatever their extension.
bool isSource(const std::string& ext) {
    for (const char* e : {".cpp", ".cc", ".cxx", ".h", ".hh", ".hpp", ".hxx", ".inc", ".ipp"})
        if (ext == e) return true;
    return false;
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
        if (!isSource(ext)) continue;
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

std::string quotedArg(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The files a make-style dependency file lists after its target: its first line once
// backslash-newlines are joined ("\ " an escaped blank; phony targets of -MP follow).
std::vector<fs::path> makeDependencies(const std::string& text) {
    std::string rule = spliced(text);
    rule = rule.substr(0, rule.find('\n'));
    std::vector<fs::path> out;
    const std::size_t colon = rule.find(": ");
    if (colon == std::string::npos) return out;
    std::string name;
    for (std::size_t i = colon + 2; i <= rule.size(); ++i) {
        if (i < rule.size() && rule[i] == '\\' && i + 1 < rule.size() && rule[i + 1] == ' ') {
            name += ' ';
            ++i;
        } else if (i == rule.size() || rule[i] == ' ' || rule[i] == '\t') {
            if (!name.empty()) out.emplace_back(name);
            name.clear();
        } else {
            name += rule[i];
        }
    }
    return out;
}

// What the compiler read for each object, as its dependency output lists it: the make-style file
// beside the object (<object>.d) when there is one, else what Ninja keeps of it (ninja -t deps).
// Relative names are read against the build folder. An object with neither is listed empty.
std::map<fs::path, std::vector<fs::path>> compiledFrom(const std::vector<fs::path>& objects) {
    const fs::path build = fs::path(MIREL_TEST_BINARY_ROOT).lexically_normal();
    std::map<fs::path, std::vector<fs::path>> out;
    std::string ninjaTargets;
    std::map<std::string, fs::path> byTarget;
    for (const fs::path& object : objects) {
        auto& deps = out[object];
        std::ifstream d(object.string() + ".d", std::ios::binary);
        if (d) {
            std::stringstream text;
            text << d.rdbuf();
            deps = makeDependencies(text.str());
            continue;
        }
        const std::string target = object.lexically_relative(build).generic_string();
        byTarget[target] = object;
        ninjaTargets += " " + quotedArg(target);
    }
    if (!ninjaTargets.empty()) {
        // "<target>: #deps N, deps mtime M (VALID)" and one indented file a line; "<target>: deps
        // not found" when Ninja has none.
        const auto text = commandOutput(std::string(MIREL_SEAM_NINJA) + " -C " +
                                        quotedArg(build.string()) + " -t deps" + ninjaTargets);
        std::istringstream lines(text.value_or(""));
        std::vector<fs::path>* deps = nullptr;
        for (std::string line; std::getline(lines, line);) {
            if (line.empty()) continue;
            if (line[0] != ' ') {
                auto it = byTarget.find(line.substr(0, line.find(": #deps")));
                // STALE: the object was touched after its compile; the list is still that
                // compile's.
                deps = it == byTarget.end() || line.find(": #deps") == std::string::npos
                           ? nullptr
                           : &out[it->second];
                continue;
            }
            if (deps) deps->emplace_back(line.substr(line.find_first_not_of(' ')));
        }
    }
    for (auto& [object, deps] : out)
        for (fs::path& dep : deps) dep = (build / dep).lexically_normal();
    return out;
}

std::vector<fs::path> listedObjects(const std::string& responseFile) {
    std::ifstream list(responseFile);
    std::vector<fs::path> objects;
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) objects.emplace_back(fs::path(line).lexically_normal());
    return objects;
}

bool within(const fs::path& p, const fs::path& folder) {
    const std::string rel = p.lexically_relative(folder).generic_string();
    return !rel.empty() && !rel.starts_with("..");
}

// The system's own headers: the compiler's and the C library's include folders.
bool systemFile(const fs::path& file) {
    std::istringstream dirs(MIREL_SEAM_SYSTEM_INCLUDES);
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && within(file, fs::path(dir).lexically_normal())) return true;
    return false;
}

// A source the assembler reads: every line of it is the processor's own.
bool assembly(const fs::path& file) {
    const std::string ext = file.extension().string();
    return ext == ".s" || ext == ".S" || ext == ".sx" || ext == ".asm";
}

// Every use of the host in what the compiler read for the objects: each file their dependency
// output lists, whatever its extension or language, the system's own headers and the platform's
// own files aside. Paths are shown relative to the source tree.
std::vector<Finding> scanCompiled(const std::vector<fs::path>& objects,
                                  std::set<fs::path>* read = nullptr) {
    const fs::path sourceRoot = fs::path(MIREL_TEST_SOURCE_ROOT).lexically_normal();
    auto shown = [&](const fs::path& p) {
        return (within(p, sourceRoot) ? p.lexically_relative(sourceRoot) : p).generic_string();
    };
    std::vector<Finding> found;
    std::set<fs::path> seen;
    for (const auto& [object, deps] : compiledFrom(objects)) {
        if (deps.empty()) found.push_back({shown(object), 0, "no dependency output to read"});
        for (const fs::path& file : deps) {
            if (systemFile(file) || within(file, sourceRoot / "src" / "platform") ||
                !seen.insert(file).second)
                continue;
            if (assembly(file)) {
                found.push_back({shown(file), 1, "an assembly source"});
                continue;
            }
            std::ifstream in(file, std::ios::binary);
            if (!in) {
                found.push_back({shown(file), 0, "cannot be read"});
                continue;
            }
            std::stringstream text;
            text << in.rdbuf();
            auto more = hostCalls(shown(file), text.str());
            found.insert(found.end(), more.begin(), more.end());
        }
    }
    if (read) *read = std::move(seen);
    std::sort(found.begin(), found.end(), [](const Finding& a, const Finding& b) {
        return std::tie(a.file, a.line) < std::tie(b.file, b.line);
    });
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
        if (!isSource(ext)) continue;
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

// Every file the compiler read for the objects of the product and of what the media ships.
TEST(Seam, NothingAboveThePlatformUsesTheHost) {
    std::set<fs::path> read;
    const auto objects = listedObjects(MIREL_SEAM_PRODUCT_OBJECTS);
    ASSERT_GT(objects.size(), 100u) << MIREL_SEAM_PRODUCT_OBJECTS;
    auto found = scanCompiled(objects, &read);
    EXPECT_TRUE(found.empty()) << "host calls above the platform:\n" << describe(found);
    // The conductor's sources, a library's linked into it, a language module's generated data
    // and the headers they include are among what was read; no system header, no platform file.
    std::string all;
    for (const fs::path& f : read) all += f.generic_string() + "\n";
    for (const char* part : {"/src/wizard/", "/src/engine/zr_engine.cpp", "/src/foundation/",
                             "/src/lexicon/", "/src/hosts/checker/", ".h\n"})
        EXPECT_NE(all.find(part), std::string::npos) << part << " not among what was read";
    EXPECT_EQ(all.find("/src/platform/"), std::string::npos) << "the platform's own are read";
    EXPECT_EQ(all.find("/usr/include/"), std::string::npos) << "system headers are read";
    EXPECT_GT(read.size(), 300u);
}

// A static library of tests/ linked into a program, whose calls leave no symbol, and a plug-in
// target of a media/ folder built from a src/ source: each line is named where it lies.
TEST(Seam, WhatAShippedFileCompilesIsScannedWhereverItLies) {
    const auto found = scanCompiled(listedObjects(MIREL_SEAM_FIXTURE_OBJECTS));
    const std::string library = "tests/seam/linked/no_symbol_library.cpp";
    std::map<int, std::string> lines;
    for (const auto& f : found) {
        if (f.file == library) lines[f.line] = f.what;
    }
    const std::pair<const char*, const char*> expected[] = {
        {"#include <cpuid.h>", "identification"},
        {"#include <x86intrin.h>", "timestamp counter"},
        {"asm volatile(\"syscall\"", "inline assembly"},
        {"return __rdtsc() + __builtin_ia32_rdtsc()", "timestamp counter"},
        {"__builtin_ia32_rdrand64_step(&value)", "random source"},
        {"__get_cpuid(1, &a, &b, &c, &d) && __builtin_cpu_supports", "identification"},
        {"XML_PARSE_NOENT | XML_PARSE_DTDLOAD", "XML parse option"},
    };
    std::ifstream in(fs::path(MIREL_TEST_SOURCE_ROOT) / library);
    std::vector<std::string> text;
    for (std::string line; std::getline(in, line);) text.push_back(line);
    for (const auto& [code, what] : expected) {
        int n = 0;
        for (std::size_t i = 0; i < text.size() && !n; ++i)
            if (text[i].find(code) != std::string::npos) n = int(i) + 1;
        ASSERT_GT(n, 0) << code;
        EXPECT_NE(lines[n].find(what), std::string::npos)
            << code << " (line " << n << "): " << lines[n] << "\n"
            << describe(found);
    }
    // The program's own main and the other libraries it links are read too.
    std::set<std::string> files;
    for (const auto& f : found) files.insert(f.file);
    EXPECT_EQ(files, (std::set<std::string>{library, "tests/seam/linked/gtest_library.cpp",
                                            "tests/seam/linked/program_main.cpp"}))
        << describe(found);

    const auto plugin = scanCompiled(listedObjects(MIREL_SEAM_KINDS_OBJECTS));
    ASSERT_EQ(plugin.size(), 1u) << describe(plugin);
    EXPECT_TRUE(plugin[0].file.ends_with("kinds/src/probes/probe_part.cpp")) << plugin[0].file;
    EXPECT_EQ(plugin[0].what, "an operating-system header");
}

// Each way a file reaches the compiler, compiled here with its dependency output: a project
// header with angle brackets, through a macro, with another extension or none, from an include
// folder outside the source and build trees, a source in C and one in assembly, and code after
// a string literal continued with a backslash-newline. Each is named where it lies.
TEST(Seam, EveryFileTheCompilerReadIsScanned) {
    const fs::path fixture = fs::path(MIREL_TEST_SOURCE_DIR) / "testdata" / "compiled";
    const fs::path out = fs::path(::testing::TempDir()) / "seam-compiled";
    fs::remove_all(out);
    fs::create_directories(out / "outside");
    fs::copy_file(fixture / "outside" / "outside.h", out / "outside" / "outside.h");
    ASSERT_FALSE(within(out, MIREL_TEST_SOURCE_ROOT) || within(out, MIREL_TEST_BINARY_ROOT));
    std::vector<fs::path> objects;
    for (const auto& [source, language] :
         {std::pair{"program.cpp", "c++"}, std::pair{"c_source.c", "c"},
          std::pair{"asm_source.S", "assembler-with-cpp"}}) {
        const fs::path object = out / (std::string(source) + ".o");
        const std::string command =
            std::string(MIREL_SEAM_CXX) + " -c -MD -MF " + quotedArg(object.string() + ".d") +
            " -I" + quotedArg((fixture / "include").string()) + " -I" +
            quotedArg((out / "outside").string()) + " -x " + language + " " +
            quotedArg((fixture / source).string()) + " -o " + quotedArg(object.string()) + " 2>&1";
        ASSERT_TRUE(commandOutput(command)) << command;
        objects.push_back(object);
    }
    std::set<std::string> named;
    for (const auto& f : scanCompiled(objects))
        named.insert(fs::path(f.file).filename().string() + ":" + std::to_string(f.line));
    EXPECT_EQ(named, (std::set<std::string>{"angle.h:2", "computed.h:2", "ticks.def:1",
                                            "ticks.tcc:3", "noext:2", "outside.h:2",
                                            "program.cpp:14", "c_source.c:2", "asm_source.S:1"}))
        << ::testing::PrintToString(named);
    fs::remove_all(out);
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

TEST(Seam, EachHostHeaderIsFoundInCodeAndNotInCommentsOrTexts) {
    struct Case {
        const char* text;
        int findings;
    } cases[] = {
        {"#include <fcntl.h>\n", 1},
        {"#  include <sys/stat.h>\n", 1},
        {"#include <filesystem>\n", 1},
        {"#include <csignal>\n#include <pthread.h>\n#include <glob.h>\n", 3},
        {"#include <ifaddrs.h>\n#include <ftw.h>\n#include <semaphore.h>\n#include <syslog.h>\n",
         4},
        {"#include \"platform/sim/context.h\"\n", 1},
        {"#include \"platform/sockets_testing.h\"\n", 1},
        {"#include \"engine/engine_run_testing.h\"\n", 1},
        {"#include \"platform/files.h\"\n#include <string>\n#include <atomic>\n", 0},
        {"#include <httplib.h>\n#include <boost/asio.hpp>\n#include <boost/beast/http.hpp>\n", 3},
        {"int o = XML_PARSE_NONET | XML_PARSE_NOENT;\nint d = XML_PARSE_DTDLOAD;\n", 2},
        {"// XML_PARSE_NOENT is not set\nauto s = \"XML_PARSE_DTDLOAD\"; int n = "
         "XML_PARSE_NONET;\n",
         0},
        {"// #include <unistd.h> in a comment\n", 0},
        {"/* #include <unistd.h>\n#include <fstream> */ int x;\n", 0},
        // What follows a literal is code again, whatever the literal's prefix and quotes.
        {"auto s = R\"(a \"quoted\" b)\";\n#include <dlfcn.h>\n", 1},
        {"auto s = LR\"x(C:\\ \")\" )x\"; auto t = L\"a\\\"b\";\n#include <dlfcn.h>\n", 1},
        {"auto s = u8R\"(\"\n#include <unistd.h>\n)\";\n#include <dlfcn.h>\n", 1},
        {"auto a = u8'\"'; auto b = L'\\''; auto c = U'x';\n#include <dlfcn.h>\n", 1},
        {"int n = 1'000'000 + 0x1'F; char c = '\"';\n#include <dlfcn.h>\n", 1},
        {"auto s = uR\"(\n#include <unistd.h>\n)\"; auto t = UR\"d()\")d\";\n", 0},
        {"asm volatile(\"syscall\" : \"=a\"(r) : \"a\"(39L));\n__asm__(\"nop\");\n__asm { nop }\n",
         3},
        {"#include <x86intrin.h>\n#include <immintrin.h>\nauto t = __rdtsc() + __rdtscp(&a);\n", 3},
        {"// asm(\"syscall\"), __rdtsc()\nauto s = \"__asm__ <x86intrin.h>\"; int asmLines, "
         "my_rdtsc;\n",
         0},
        // Builtins that leave no symbol: each one line.
        {"auto t = __builtin_ia32_rdtsc();\nauto u = __builtin_ia32_rdtscp(&aux);\n"
         "int ok = __builtin_ia32_rdrand64_step(&r);\nint s = _rdseed32_step(&v);\n"
         "#include <cpuid.h>\nif (__get_cpuid(1, &a, &b, &c, &d)) {}\n"
         "bool avx = __builtin_cpu_supports(\"avx2\");\n__cpuid_count(7, 0, a, b, c, d);\n",
         8},
        {"// __builtin_cpu_supports(\"avx\"), __get_cpuid\nint rdrand_count, my__get_cpuid;\n", 0},
    };
    for (const auto& c : cases) {
        auto found = hostCalls("x.cpp", c.text);
        EXPECT_EQ(int(found.size()), c.findings) << c.text << describe(found);
    }
}

// A header, an included fragment or another C++ extension is scanned like a source.
TEST(Seam, EverySourceExtensionIsScanned) {
    const fs::path root = fs::path(::testing::TempDir()) / "seam-extensions";
    fs::remove_all(root);
    fs::create_directories(root / "src" / "engine");
    for (const char* name : {"a.hpp", "b.inc", "c.cc", "d.h", "e.ipp"})
        std::ofstream(root / "src" / "engine" / name) << "#include <dlfcn.h>\n";
    std::ofstream(root / "src" / "engine" / "f.txt") << "#include <dlfcn.h>\n";
    EXPECT_EQ(scanTree(root).size(), 5u) << describe(scanTree(root));
    fs::remove_all(root);
}

}  // namespace
