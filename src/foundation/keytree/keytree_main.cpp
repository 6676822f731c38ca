// keytree: reads a key-tree text file (UTF-16LE as the system writes it, or UTF-8 as people write
// it), and writes the tree back in the system's layout, UTF-16LE without byte-order mark by
// default or UTF-8 with --utf8, to a file or to stdout. The build uses it to turn the UTF-8
// sources of the media into the files the system reads. Host paths only.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"
#include "platform/text.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitIo = 1;
constexpr int kExitNoElement = 2;
constexpr int kExitTooDeep = 3;
constexpr int kExitUsage = 64;

int usage() {
    std::fputs(
        "usage: keytree [--utf8|--utf16] <input> [<output>]\n"
        "  Reads a key-tree text file (UTF-16LE or UTF-8) and writes it back in the system's\n"
        "  layout: UTF-16LE without byte-order mark (default, --utf16) or UTF-8 (--utf8), to\n"
        "  <output> or to stdout.\n",
        stderr);
    return kExitUsage;
}

bool readAll(const char* path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool writeAll(const char* path, const std::string& bytes) {
    if (!path) {
        return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
               std::fflush(stdout) == 0;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
    bool utf8 = false;
    const char* input = nullptr;
    const char* output = nullptr;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (options && a == "--utf8") {
            utf8 = true;
        } else if (options && a == "--utf16") {
            utf8 = false;
        } else if (options && a == "--") {
            options = false;
        } else if (options && a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "keytree: unknown option '%s'\n", argv[i]);
            return usage();
        } else if (!input) {
            input = argv[i];
        } else if (!output) {
            output = argv[i];
        } else {
            std::fprintf(stderr, "keytree: too many arguments\n");
            return usage();
        }
    }
    if (!input) return usage();

    std::string bytes;
    if (!readAll(input, bytes)) {
        std::fprintf(stderr, "keytree: cannot read '%s': %s\n", input, std::strerror(errno));
        return kExitIo;
    }
    std::wstring text = plat::decodeTextFile(bytes);
    KeyConverter converter;
    bool tooDeep = false;
    DbKey* root = converter.convertXMLToDbKey(text, &tooDeep);
    if (!root) {
        std::fprintf(stderr, "keytree: '%s' holds no key-tree element\n", input);
        return kExitNoElement;
    }
    if (tooDeep) {
        // Writing the tree would drop what lies below the limit without a word.
        root->destroy();
        std::fprintf(stderr, "keytree: '%s' nests deeper than %d levels\n", input,
                     KeyConverter::kMaxDepth);
        return kExitTooDeep;
    }
    std::wstring xml = converter.convertDbKeyToXML(root);
    root->destroy();
    std::string out = utf8 ? plat::toUtf8(xml) : plat::toUtf16le(xml);
    if (!writeAll(output, out)) {
        std::fprintf(stderr, "keytree: cannot write '%s': %s\n", output ? output : "<stdout>",
                     std::strerror(errno));
        return kExitIo;
    }
    return kExitOk;
}
