// mrlrt_<arch>.exe: the sample media's runtime package, a program that installs itself. It records
// the runtime's product and uninstall entry in the node's product store, or removes them with
// /uninstall, and ends with the store's result as its exit code (1618 while another installer
// runs on the node, the code of the node's package_fail switches). Arguments:
//   /q /norestart          accepted (it never asks anything, never restarts)
//   /uninstall             removes the runtime instead of installing it
//   /log <file>            writes its arguments there first, one a line
//   INSTALLDIR=<folder>    the install location it records
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/installer.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/text.h"

#ifndef MRLRT_CODE
#error "MRLRT_CODE names the runtime's product code of this architecture"
#endif

namespace {

std::wstring fileNameOf(const std::wstring& path) {
    std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool startsWithNoCase(const std::wstring& text, std::wstring_view prefix) {
    return text.size() >= prefix.size() && plat::iequals(text.substr(0, prefix.size()), prefix);
}

}  // namespace

int main(int argc, char** argv) {
    if (!plat::requireSystem("mrlrt")) return 1;
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) args.push_back(plat::fromUtf8(argv[i]));
    bool uninstall = false;
    std::wstring log, installDir;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (plat::iequals(args[i], L"/uninstall"))
            uninstall = true;
        else if (plat::iequals(args[i], L"/log") && i + 1 < args.size())
            log = args[++i];
        else if (startsWithNoCase(args[i], L"INSTALLDIR="))
            installDir = args[i].substr(11);
    }
    const std::wstring self = plat::programFile();
    if (!log.empty()) {
        std::string text = plat::toUtf8(self) + "\n";
        for (const std::wstring& a : args) text += plat::toUtf8(a) + "\n";
        std::size_t slash = log.find_last_of(L"\\/");
        // The log of arguments is for whoever asked for it: the program's work goes on without.
        if (slash != std::wstring::npos) (void)plat::createDirectories(log.substr(0, slash));
        (void)plat::writeFile(log, text);
    }
    const std::wstring file = fileNameOf(self);
    if (uninstall) plat::ExitProcess(plat::removeProgramProduct(MRLRT_CODE, file));
    plat::ProgramProduct product;
    product.code = MRLRT_CODE;
    product.name = L"Mirel Runtime Libraries";
    product.version = L"5.1.00012";
    product.vendor = L"Calvory";
    product.installLocation = installDir;
    product.programPath = self;
    plat::ExitProcess(plat::installProgramProduct(product, file));
}
