// Build tool: packs the authored files of one language folder into the C++ source of its resource
// module. Usage: lexpack <out.cpp> <section>=<file>...
// Text tables (*.tsv), dialog templates (dialogs/<id>.dlg) and pictures (bitmaps/<id>.bmp,
// icons/<id>.bmp) are checked first: a malformed line, a repeated id or an unreadable picture fails
// the build, so a resource cannot silently go missing from the module.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/resource.h"

namespace {

bool readAll(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

void putU32(std::string& blob, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) blob += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The blob as string literals: printable characters as they are, the rest as three-digit octal
// escapes (never ambiguous with a following digit). Large data compiles far faster this way than
// as a list of numbers.
std::string literal(const std::string& blob) {
    std::string out;
    out.reserve(blob.size() * 2);
    std::size_t col = 0;
    out += "    \"";
    for (unsigned char c : blob) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
            out += static_cast<char>(c);
            col += 1;
        } else {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\%03o", c);
            out += esc;
            col += 4;
        }
        if (col >= 96) {
            out += "\"\n    \"";
            col = 0;
        }
    }
    out += "\"";
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: lexpack <out.cpp> <section>=<file>...\n";
        return 2;
    }
    std::string blob(plat::kResourceMagic);
    putU32(blob, static_cast<std::uint32_t>(argc - 2));
    bool ok = true;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        std::size_t eq = arg.find('=');
        if (eq == std::string::npos || eq == 0) {
            std::cerr << "lexpack: '" << arg << "' is not <section>=<file>\n";
            return 2;
        }
        std::string name = arg.substr(0, eq), path = arg.substr(eq + 1), bytes;
        if (!readAll(path, bytes)) {
            std::cerr << "lexpack: cannot read " << path << "\n";
            return 1;
        }
        // Text tables, dialog templates and pictures are checked: a bad file fails the build.
        std::vector<std::string> errors = plat::checkResourceFile(name, bytes);
        for (const auto& e : errors) std::cerr << path << ": " << e << "\n";
        ok = ok && errors.empty();
        putU32(blob, static_cast<std::uint32_t>(name.size()));
        blob += name;
        putU32(blob, static_cast<std::uint32_t>(bytes.size()));
        blob += bytes;
    }
    if (!ok) return 1;

    std::string src =
        "// Made at build from the authored resource files; not to be edited.\n"
        "#include <cstddef>\n\n"
        "namespace {\n"
        "const char kData[] =\n" +
        literal(blob) +
        ";\n"
        "}  // namespace\n\n"
        "extern \"C\" __attribute__((visibility(\"default\"))) const unsigned char* " +
        std::string(plat::kResourceAccessor) +
        "(std::size_t* size) {\n"
        "    if (size) *size = sizeof kData - 1;\n"
        "    return reinterpret_cast<const unsigned char*>(kData);\n"
        "}\n";

    // Rewrite only on change, so an unchanged table does not relink the module.
    std::string old;
    if (readAll(argv[1], old) && old == src) return 0;
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << src;
    out.close();
    if (!out) {
        std::cerr << "lexpack: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
