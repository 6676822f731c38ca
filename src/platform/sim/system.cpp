#include "platform/system.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/files.h"
#include "platform/sim/context.h"
#include "platform/text.h"

namespace plat {
namespace {

// The current node's facts, or null without a domain (or with a broken node.conf).
std::shared_ptr<const NodeInfo> facts() {
    if (!haveSim()) return nullptr;
    try {
        return currentNodeInfo();
    } catch (const SimError&) {
        return nullptr;
    }
}

std::wstring hostName() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return L"LOCALHOST";
    std::string s(buf);
    s = s.substr(0, s.find('.'));
    return toUpperAscii(fromUtf8(s));
}

}  // namespace

std::wstring computerName() {
    if (auto f = facts()) return f->name;
    if (haveSim()) return currentNode();
    return hostName();
}

std::wstring dnsDomainName() {
    auto f = facts();
    return (f && !f->workgroup) ? f->dnsDomain : std::wstring();
}

bool inWorkgroup() {
    auto f = facts();
    return !f || f->workgroup || f->domain.empty();
}

std::wstring netbiosDomainName() {
    auto f = facts();
    if (!f || f->domain.empty()) return L"WORKGROUP";
    return f->domain;
}

std::wstring computerFqn() {
    std::wstring dns = dnsDomainName();
    return dns.empty() ? computerName() : computerName() + L"." + dns;
}

std::wstring currentUser() {
    std::wstring user = simUser();
    if (!user.empty()) return user;
    const char* u = std::getenv("USER");
    return computerName() + L"\\" + fromUtf8(u && *u ? u : "Administrator");
}

std::wstring nodeAddress() {
    auto f = facts();
    return f ? f->address : std::wstring();
}

std::uint16_t systemLanguageId() {
    auto f = facts();
    return f ? std::uint16_t(f->language) : std::uint16_t(1033);
}

bool is64BitOs() {
    if (auto f = facts()) return f->x64;
    return sizeof(void*) == 8;
}

std::uint32_t processorArchitecture() {
    if (auto f = facts()) return f->architecture;
    return sizeof(void*) == 8 ? kArchX64 : kArchX86;
}

OsVersion osVersion() {
    OsVersion v;
    auto f = facts();
    if (!f) {
        v.name = L"Windows Server 2003";
        return v;
    }
    v.major = f->osMajor;
    v.minor = f->osMinor;
    v.build = f->osBuild;
    v.servicePackMajor = f->servicePack;
    v.servicePackMinor = f->servicePackMinor;
    v.productType = f->productType;
    v.suiteMask = f->suiteMask;
    if (f->servicePack) v.csdVersion = L"Service Pack " + std::to_wstring(f->servicePack);
    v.name = f->osName;
    v.edition = f->osEdition;
    return v;
}

std::wstring windowsFolder() {
    auto f = facts();
    return (f && !f->windowsFolder.empty()) ? f->windowsFolder : std::wstring(L"C:\\WINDOWS");
}

std::wstring systemFolder() { return windowsFolder() + L"\\system32"; }

std::wstring commonAppDataFolder() { return L"C:\\ProgramData"; }

std::wstring tempFolder() {
    std::wstring t = windowsFolder() + L"\\Temp";
    if (haveSim()) createDirectories(t);  // as on a real system, the folder is always there
    return t;
}

}  // namespace plat
