// A discovery library for the tests, loaded under any name by the node half's discovery tasks.
// DoDiscovery(node, file) appends "<node> <file>" to <name>.calls beside the library, writes the
// file beside it, and returns the number written in <name>.result beside it (0 without one),
// where <name> is the library's file name without its extension. Built a second time without the
// export (MIREL_TESTDISC_NO_EXPORT) for a library that has none.
#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string narrow(const wchar_t* text) {
    std::string out;
    for (const wchar_t* p = text; p && *p; ++p) out += *p < 0x80 ? char(*p) : '?';
    return out;
}

// The library's own file, as it was loaded.
std::string selfPath() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&selfPath), &info) || !info.dli_fname) return {};
    return info.dli_fname;
}

int discover(const wchar_t* node, const wchar_t* file) {
    const std::string self = selfPath();
    const std::size_t slash = self.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
    std::string stem = slash == std::string::npos ? self : self.substr(slash + 1);
    stem = stem.substr(0, stem.find('.'));
    std::ofstream(dir + "/" + stem + ".calls", std::ios::app)
        << narrow(node) << " " << narrow(file) << "\n";
    std::ofstream(dir + "/" + narrow(file))
        << "<_" << narrow(node) << "_>\n</_" << narrow(node) << "_>\n";
    std::ifstream result(dir + "/" + stem + ".result");
    std::string text;
    if (!(result >> text)) return 0;
    return int(std::strtoul(text.c_str(), nullptr, 0));
}

}  // namespace

#ifndef MIREL_TESTDISC_NO_EXPORT
extern "C" __attribute__((visibility("default"))) int DoDiscovery(const wchar_t* node,
                                                                  const wchar_t* file) {
    return discover(node, file);
}
#else
extern "C" __attribute__((visibility("default"))) int NotDiscovery(const wchar_t* node,
                                                                   const wchar_t* file) {
    return discover(node, file);
}
#endif
