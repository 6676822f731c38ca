// Connecting a node before its installation: its discovered facts, the master's end of its
// channel, its log folder and the product values in its registry.
#include <memory>
#include <utility>
#include <vector>

#include "discovery/discovery.h"
#include "engine/zr_node.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "foundation/registry_access.h"
#include "foundation/utils.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/text.h"
#include "repository/repository.h"

namespace {

// Prepares one node for its installation in two steps. Connect fills m_discoveryInfo, from the
// cache or by a fresh discovery, and then points m_comm at the node's file on its share.
// CreateLogDirectory relies on those facts for the log folder and the registry view: it creates
// the folder, then writes the product values over a remote registry connection. Before each write
// it records the old state in m_savedValues, from which PutBackProductValues undoes the run. The
// saved values, the two created-key flags and the access mask are shared under m_savedValuesMutex.
constexpr int kBadLogPath = 11;
constexpr std::size_t kMaxLanguageChars = 259;  // a 260-character buffer with its NUL
constexpr std::uint32_t kLanguageBytes = 260;
constexpr const wchar_t* kEnglish = L"1033";
constexpr const wchar_t* kJapanese = L"1041";

// A path made only of backslashes comes back empty, so the empty check on the master's log path
// catches it too.
std::wstring trimTrailingBackslashes(std::wstring text) {
    while (!text.empty() && text.back() == L'\\') text.pop_back();
    return text;
}

// Closes a registry handle when it goes, logging the result as the steps above it expect.
struct RegHandle {
    // Null means there is nothing to close. CreateLogDirectory sets it back to null after a failed
    // connect or open, so the destructor does not close a handle the call did not deliver.
    plat::HKEY key = nullptr;
    ~RegHandle() {
        if (!key) return;
        std::uint32_t rc = plat::RegCloseKey(key);
        MIREL_LOG_IN(L"zrNode::CreateLogDirectory", kDbgInfo, L"RegCloseKey returned. %0x", rc);
    }
};

std::uint32_t setText(plat::HKEY key, const wchar_t* name, const std::wstring& text) {
    const std::string data = plat::regStringData(text);
    // The registry takes the length in bytes of the encoded text, not in characters.
    return plat::RegSetValueEx(key, name, plat::REG_SZ, data.data(), std::uint32_t(data.size()));
}

}  // namespace

// The base access mask, without a registry view. CreateLogDirectory adds the 32-bit view flag
// where a key must be reached there.
plat::REGSAM zrNode::GetRegAccessCode() const { return plat::KEY_ALL_ACCESS; }

// Must succeed before CreateLogDirectory, which takes the node's common data folder and its 64-bit
// flag from the facts gathered here. Returns 0 or the code of the step that failed; a cache miss
// alone is no failure, because discovery then fills the same m_discoveryInfo.
int zrNode::Connect() {
    TRACE_SCOPE(L"zrNode::Connect");
    if (int rc = m_discoveryInfo.CacheNodeInfo(m_domainName, m_nodeName)) {
        MIREL_LOG(kDbgError, L"CacheNodeInfo Failed %0x\n", rc);
        MIREL_LOG(kDbgError, L"CacheNodeInfo function has failed with error code: %0x", rc);
        // The facts go where the look-up went: a key of the node's own domain made beside the
        // one the look-up fell back to would hide every other node's facts there.
        DiscoveryInfo probe;
        // Only its domain is wanted: a probe bound to nothing names none, and the given one stands.
        (void)probe.CacheNodeInfo(m_domainName, m_nodeName);
        const std::wstring domain =
            probe.GetDomainName().empty() ? m_domainName : probe.GetDomainName();
        MIREL_LOG(kDbgInfo, L"Discoverying node '%s' in domain '%s' again", m_nodeName, domain);
        Discovery discovery;
        // Discovery writes straight into m_discoveryInfo, so the rest of the class sees the same
        // facts as after a cache hit.
        const std::uint32_t code = std::uint32_t(
            discovery.Discover(domain, m_nodeName, &m_discoveryInfo, kPhaseRegistry, false));
        if (code != 0) {
            MIREL_LOG(kDbgError, L"Discovery function Discover has failed with error code: %0x",
                      code);
            // This one code is tolerated and the connection goes on; every other non-zero code
            // ends it here.
            if (code == kWmiInstallerCheck) {
                MIREL_LOG(kDbgInfo, L"The check for Installer add-on of WMI is failed. Continue");
            } else {
                MIREL_LOG(kDbgError, L"Discover function has failed with error code: %0x", code);
                MIREL_LOG(kDbgError, L"Reason: %s", FormatResourceMessage(code));
                return int(code);
            }
        }
    }
    MIREL_LOG(kDbgInfo, L"CacheNodeInfo successful \n");

    m_comm.SetNodeName(m_nodeName);
    std::wstring folder, remote;
    getMirelDirectory(folder);
    folder = trimTrailingBackslashes(folder);
    // A node folder without a drive letter has no remote form: the channel refuses the empty path.
    if (!folder.empty()) GetRemotePath(remote, folder + L"\\" + kCommFile);
    MIREL_LOG(kDbgInfo, L"Setting comm file as '%s'", remote);
    if (int rc = m_comm.setCommunicationFile(remote)) {
        MIREL_LOG(kDbgError, L"Setting comm file failed '%s'", FormatResourceMessage(rc));
        return rc;
    }
    if (int rc = m_comm.RegisterMsgListener(this)) {
        MIREL_LOG(kDbgError, L"RegisterMsgListener file failed '%s'", FormatResourceMessage(rc));
        return rc;
    }
    // Set last, so a refused file or listener returns before this call switches the channel to
    // listening.
    m_comm.SetMode(FileCommunication::kModeListen);
    return 0;
}

std::wstring nodeLogFolder(const std::wstring& commonAppData, const std::wstring& masterLogPath) {
    const std::wstring master = trimTrailingBackslashes(masterLogPath);
    const std::size_t slash = master.rfind(L'\\');
    const std::wstring stamp = slash == std::wstring::npos ? master : master.substr(slash + 1);
    return trimTrailingBackslashes(commonAppData) + L"\\Calvory\\Mirel\\log\\" + stamp;
}

// Checks the master's log path first, then creates the folder through the share, and only then
// touches the node's registry, so a bad path or an unreachable share leaves the registry as it
// was. Once the keys are being created, each failure puts the old values back before it returns.
int zrNode::CreateLogDirectory() {
    TRACE_SCOPE(L"zrNode::CreateLogDirectory");
    std::wstring installerFolder;
    getMirelDirectory(installerFolder);
    const bool local = IsLocalNode() != 0;
    // The local node is reached in the master's own view.
    const bool node64 = !local && m_discoveryInfo.Is64BitOS() != 0;

    // The master's own language, read in its own view; only the write below uses the node's.
    std::wstring installerLanguage;
    {
        std::wstring keyPath;
        getProductRegistryPath(L"", keyPath, 1, 0, 0);
        plat::REGSAM sam = GetRegAccessCode();
        if (isWow64()) sam |= plat::KEY_WOW64_32KEY;
        RegistryAccess reg;
        wchar_t buffer[kMaxLanguageChars + 1] = {};
        // A failed read leaves the string empty, which nodeInstallerLanguage handles below, so a
        // missing value does not stop the run.
        if (reg.Reg_ReadStringItem(plat::HKEY_LOCAL_MACHINE, keyPath, L"InstallerLanguage", buffer,
                                   sam) == 0)
            installerLanguage = buffer;
    }
    // The tests expect 1041 to be carried over as it is, and both a missing and an empty value to
    // become 1033.
    installerLanguage = nodeInstallerLanguage(std::move(installerLanguage));

    // A missing repository ends in the same refusal as an empty path, so MirelDb can be used
    // without a check further down.
    std::wstring masterLog = MirelDb ? trimTrailingBackslashes(MirelDb->getLogPath()) : L"";
    if (masterLog.empty()) {
        MIREL_LOG(kDbgError, L"LogPath registry entry is empty. ");
        return kBadLogPath;
    }
    const std::size_t slash = masterLog.rfind(L'\\');
    // The only backslash is the leading one, as in \stamp, so the log folder has no parent folder.
    if (slash == 0) {
        MIREL_LOG(kDbgError, L"LogPath entry is wrong.");
        return kBadLogPath;
    }
    const std::wstring logFolder =
        nodeLogFolder(m_discoveryInfo.GetCommonAppDataFolder(), masterLog);

    std::wstring remoteLog;
    GetRemotePath(remoteLog, logFolder);
    MIREL_LOG(kDbgInfo, L"Creating directory. %s", remoteLog);
    // A folder that already exists is fine here; the flag is required by the call but not used
    // afterwards.
    bool existed = true;
    if (int rc = CreateDirectoryRecursive(remoteLog, existed)) {
        MIREL_LOG(kDbgError, L"CreateDirectoryRecursive failed to create log directory. %0x", rc);
        return rc;
    }

    MIREL_LOG(kDbgInfo, L"Trying to create Registry entry %s on node %s ", logFolder, m_nodeName);
    auto reason = [](std::uint32_t rc) {
        MIREL_LOG_IN(L"zrNode::CreateLogDirectory", kDbgError, L"Reason. %s",
                     FormatResourceMessage(rc));
    };
    // Closed innermost first: Mirel, Calvory, SOFTWARE, then the connection.
    RegHandle connection, software, calvory, mirel;
    std::uint32_t rc =
        plat::RegConnectRegistry(m_nodeName.c_str(), plat::HKEY_LOCAL_MACHINE, &connection.key);
    if (rc != 0) {
        connection.key = nullptr;
        MIREL_LOG(kDbgError, L"RegConnectRegistry failed to create registry entry. %0x", rc);
        reason(rc);
        return int(rc);
    }

    plat::REGSAM sam = GetRegAccessCode();
    // Both conditions are needed: a 32-bit master process on a 64-bit system, and a remote 64-bit
    // node. A 64-bit master, or a 32-bit master on a 32-bit system, writes to the node's default
    // view.
    if (node64 && isWow64()) {
        MIREL_LOG(kDbgInfo, L"Use KEY_WOW64_32KEY");
        sam |= plat::KEY_WOW64_32KEY;
    }
    rc = plat::RegOpenKeyEx(connection.key, L"SOFTWARE", sam, &software.key);
    if (rc != 0) {
        software.key = nullptr;
        MIREL_LOG(kDbgError, L"RegOpenKey failed to create registry entry. %0x", rc);
        reason(rc);
        return int(rc);
    }
    {
        // Forgets the previous run before anything is created, so an undo after a failure below
        // cannot replay older values. The mask is kept because the undo has to open the keys in
        // the same view.
        std::lock_guard lock(m_savedValuesMutex);
        m_savedValues.clear();
        m_madeCalvoryKey = m_madeMirelKey = false;
        m_savedValuesSam = sam;
    }
    plat::SecurityAttributes security;
    createDaclSecurityDescriptorEx(security, 2);
    std::uint32_t made = 0;
    // Opens the key if it is there and creates it otherwise; the security attributes take effect
    // only on creation. The disposition tells the two apart, and only a key created here may be
    // removed by the undo.
    rc = plat::RegCreateKeyEx(software.key, L"Calvory", sam, &security, &calvory.key, &made);
    const bool madeCalvory = rc == 0 && made == plat::REG_CREATED_NEW_KEY;
    made = 0;
    if (rc == 0)
        rc = plat::RegCreateKeyEx(calvory.key, L"Mirel", sam, &security, &mirel.key, &made);
    {
        std::lock_guard lock(m_savedValuesMutex);
        m_madeCalvoryKey = madeCalvory;
        m_madeMirelKey = rc == 0 && made == plat::REG_CREATED_NEW_KEY;
    }
    if (rc != 0) {
        MIREL_LOG(kDbgError, L"RegCreateKey failed to create registry entry. %0x", rc);
        reason(rc);
        (void)PutBackProductValues();
        return int(rc);
    }
    // Hands back the code of the failed write; the result of the undo does not replace it.
    auto setFailed = [&](std::uint32_t code) {
        MIREL_LOG_IN(L"zrNode::CreateLogDirectory", kDbgError,
                     L"RegSetValue failed to create registry entry. %0x", code);
        reason(code);
        (void)PutBackProductValues();
        return int(code);
    };
    // Each value's old state is kept before it is written; one that cannot be read is not written.
    auto write = [&](const wchar_t* name, const std::wstring& text) -> std::uint32_t {
        SavedValue old;
        old.name = name;
        std::uint32_t size = 0;
        // The first query asks only for the type and size, the second fetches the data. Keeping
        // the type lets the undo restore a value exactly, even one that was not plain text.
        std::uint32_t code = plat::RegQueryValueEx(mirel.key, name, &old.type, nullptr, &size);
        if (code == 0) {
            old.data.assign(size, '\0');
            code = plat::RegQueryValueEx(mirel.key, name, &old.type, old.data.data(), &size);
            old.data.resize(size);
            old.existed = code == 0;
        }
        if (code != 0 && code != plat::kErrFileNotFound) return code;
        {
            std::lock_guard lock(m_savedValuesMutex);
            // Recorded before the write, so a write that fails is covered by the undo as well.
            m_savedValues.push_back(std::move(old));
        }
        return setText(mirel.key, name, text);
    };
    if ((rc = write(L"LogPath", logFolder)) != 0) return setFailed(rc);
    if ((rc = write(L"DestinationPath", installerFolder)) != 0) return setFailed(rc);

    UserInputView ui = MirelDb->getUserInput();
    if (!ui) {
        MIREL_LOG(kDbgError, L"Can not access UserInpt section.");
        (void)PutBackProductValues();
        return kBadRepository;
    }
    const int mode = ui.getInstallMode();
    // Only a fresh install sets InstalledLanguage; in every other mode the node keeps what it has,
    // even with a language pack selected.
    if (mode == kOpInstall) {
        std::wstring language;
        std::string data(kLanguageBytes, '\0');
        std::uint32_t type = 0, size = kLanguageBytes;
        rc = plat::RegQueryValueEx(mirel.key, L"InstalledLanguage", &type, data.data(), &size);
        if (rc == 0) {
            data.resize(size);
            language = plat::fromUtf16le(data);
            while (!language.empty() && language.back() == L'\0') language.pop_back();
        } else {
            MIREL_LOG(kDbgError, L"RegQueryValueEx failed with error code. %0x.", rc);
            MIREL_LOG(kDbgError, L"Reason. %s.", FormatResourceMessage(rc));
            // A missing value just means no language has been recorded yet. Any other error leaves
            // the present language unknown, so the run is undone instead of overwriting it.
            if (rc != plat::kErrFileNotFound && rc != plat::kErrPathNotFound) {
                (void)PutBackProductValues();
                return int(rc);
            }
        }
        if (language.empty()) language = kEnglish;
        // The language pack outranks the stored value: 1031 on the node stays 1031 without the
        // pack and becomes 1041 with it, while a node without a value gets 1033 or 1041.
        if (MirelDb->isLanguagePackSelected()) language = kJapanese;
        MIREL_LOG(kDbgInfo, L"Setting selected installed language %s to remote node.", language);
        if ((rc = write(L"InstalledLanguage", language)) != 0) return setFailed(rc);
    } else {
        MIREL_LOG(kDbgInfo,
                  L"Install mode is '%d' which is not FRESH_INSTALL. NOT TOUCHING InstalledLang. ",
                  mode);
    }
    MIREL_LOG(kDbgInfo, L"Setting selected installer language %s to remote node.",
              installerLanguage);
    if ((rc = write(L"InstallerLanguage", installerLanguage)) != 0) return setFailed(rc);
    return 0;
}

// Undoes the last CreateLogDirectory on this node: old values are rewritten, values that did not
// exist are deleted, and keys created by that run are removed if empty. Returns 0 when there is
// nothing to undo, otherwise the first error met.
int zrNode::PutBackProductValues() {
    TRACE_SCOPE(L"zrNode::PutBackProductValues");
    std::vector<SavedValue> saved;
    bool madeCalvory = false, madeMirel = false;
    plat::REGSAM sam = 0;
    {
        std::lock_guard lock(m_savedValuesMutex);
        // Taking the record out under the lock means it is used once: a second call finds it empty
        // and returns 0. The slow registry work then runs without the lock.
        saved.swap(m_savedValues);
        madeCalvory = std::exchange(m_madeCalvoryKey, false);
        madeMirel = std::exchange(m_madeMirelKey, false);
        sam = m_savedValuesSam;
    }
    if (saved.empty() && !madeCalvory && !madeMirel) return 0;
    MIREL_LOG(kDbgInfo, L"Putting back the product values written on node '%s'.", m_nodeName);
    RegHandle connection, software, mirel;
    std::uint32_t rc =
        plat::RegConnectRegistry(m_nodeName.c_str(), plat::HKEY_LOCAL_MACHINE, &connection.key);
    if (rc == 0) rc = plat::RegOpenKeyEx(connection.key, L"SOFTWARE", sam, &software.key);
    if (rc == 0) rc = plat::RegOpenKeyEx(software.key, L"Calvory\\Mirel", sam, &mirel.key);
    if (rc != 0) {
        MIREL_LOG(kDbgError, L"The product values of node '%s' cannot be put back. %0x", m_nodeName,
                  rc);
        return int(rc);
    }
    std::uint32_t first = 0;
    // Goes on after an error so that the remaining values are still restored, in the reverse order
    // of writing. Not found is accepted, since a value whose write failed was never there to
    // delete.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
        const std::uint32_t code =
            it->existed ? plat::RegSetValueEx(mirel.key, it->name.c_str(), it->type,
                                              it->data.data(), std::uint32_t(it->data.size()))
                        : plat::RegDeleteValue(mirel.key, it->name.c_str());
        if (code != 0 && code != plat::kErrFileNotFound && first == 0) first = code;
    }
    // Closed before the key itself is deleted; the exchange leaves null behind, so the destructor
    // does not close it a second time.
    plat::RegCloseKey(std::exchange(mirel.key, nullptr));
    // Only keys that are empty again go: anything another writer put there stays.
    if (madeMirel) (void)plat::SHDeleteEmptyKey(software.key, L"Calvory\\Mirel");
    // Best effort: an empty key left behind holds nothing.
    if (madeCalvory) (void)plat::SHDeleteEmptyKey(software.key, L"Calvory");
    if (first != 0) MIREL_LOG(kDbgError, L"Putting back a product value failed. %0x", first);
    return int(first);
}
