// Copying the installer folder, the packages of the node's solutions and the node's plan to the
// node's installer folder through its administrative share, on a thread of its own, with progress
// in tenths and the copy marker that lets a later run skip the installer folder.
#include <algorithm>
#include <exception>
#include <system_error>

#include "discovery/discovery.h"
#include "engine/zr_node.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "foundation/registry_access.h"
#include "foundation/utils.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"
#include "repository/repository.h"
#include "repository/solution.h"
#include "repository/solution_records.h"

namespace {

// Brings a node's installer folder up to date over its share. copyFiles starts CopyFilesThread on
// its own thread and waits for it; that thread creates the folder, copies the program tree unless
// the marker is already there, copies the packages, and finishes with the marker and install.xml.
// The outcome travels as a completion event and is read from m_copyResult and m_copyError, not
// from the thread's return value. m_totalFiles, m_copiedFiles and m_lastProgress are shared by the
// copy steps and belong to one run, so they are reset at its start.
constexpr std::size_t kMaxNamePart = 255;
// Together with the terminating NUL this makes a 260-character buffer.
constexpr std::size_t kMaxSourcePath = 259;
constexpr std::size_t kMaxVersionChars = 99;
constexpr int kFileCopyEvent = 0;
constexpr const wchar_t* kProductDescription = L"productInformation.xml";

std::wstring trimTrailingBackslashes(std::wstring text) {
    while (!text.empty() && text.back() == L'\\') text.pop_back();
    return text;
}

// An empty folder becomes a single backslash, and a path that already ends in one is returned
// unchanged.
std::wstring withBackslash(const std::wstring& folder) {
    return !folder.empty() && folder.back() == L'\\' ? folder : folder + L'\\';
}

// The file name and extension of a path, each cut to 255 characters.
std::wstring fileNameOf(const std::wstring& path) {
    std::wstring name;
    getFileName(path, name);
    // Splits at the last dot, so data.tar.gz gives data.tar and .gz. The dot stays with the
    // extension, and joining the two parts restores any name whose parts are within the limit.
    const std::size_t dot = name.rfind(L'.');
    std::wstring stem = dot == std::wstring::npos ? name : name.substr(0, dot);
    std::wstring ext = dot == std::wstring::npos ? L"" : name.substr(dot);
    if (stem.size() > kMaxNamePart) stem.resize(kMaxNamePart);
    if (ext.size() > kMaxNamePart) ext.resize(kMaxNamePart);
    return stem + ext;
}

bool isDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

}  // namespace

// Creates each missing level of an absolute path, from the top down. The caller must set existed
// to true beforehand: it is only ever cleared here, as soon as one level had to be made. Relative
// paths and a server without a share are refused as invalid. Levels made before a failure stay.
int CreateDirectoryRecursive(const std::wstring& input, bool& existed) {
    TRACE_SCOPE(L"CreateDirectoryRecursive");
    // The closing backslash makes the loop below reach the last folder too, since a level is
    // created when the backslash after it is met.
    const std::wstring path = withBackslash(input);
    std::size_t start = 0;
    if (path.size() > 2 && isDriveLetter(path[0]) && path[1] == L':' && path[2] == L'\\') {
        // Skips the drive root, which cannot be created. For C:\a\b the loop then creates C:\a and
        // after it C:\a\b.
        start = 3;
    } else if (path.size() > 2 && path[0] == L'\\' && path[1] == L'\\') {
        // After the backslash that ends the share name.
        const std::size_t server = path.find(L'\\', 2);
        const std::size_t share =
            server == std::wstring::npos ? std::wstring::npos : path.find(L'\\', server + 1);
        if (share == std::wstring::npos) return plat::kErrInvalidParameter;
        // For \\N1\C$\x the server name ends at index 4 and the share name at 7, so the loop
        // starts at 8 and the first folder created is \\N1\C$\x.
        start = share + 1;
    } else {
        return plat::kErrInvalidParameter;
    }
    if (path.size() < start) return plat::kErrInvalidParameter;
    for (std::size_t i = start; i < path.size(); ++i) {
        if (path[i] != L'\\') continue;
        std::uint32_t rc = plat::createDirectory(std::wstring_view(path).substr(0, i));
        if (rc == 0)
            existed = false;
        else if (rc != plat::kErrAlreadyExists)
            return int(rc);
    }
    return 0;
}

void zrNode::getPkgDirectory(std::wstring& folder, int solutionType) {
    TRACE_SCOPE(L"zrNode::getPkgDirectory");
    UserInputView ui = MirelDb ? MirelDb->getUserInput() : UserInputView(nullptr);
    // The folder depends on the node's install path and on the solution type, so solutions of
    // different types can get folders of their own. Without the user input section the install
    // path is passed as empty.
    folder = records::packageFolder(ui ? ui.getInstallPath(m_nodeName) : L"", MirelDb->getGuid(),
                                    solutionType);
}

// Opens an existing file only, so the test does not create the file it looks for. False means
// missing, not writable or held open by someone else; CopyFilesThread treats all of these as a
// node that needs the full copy.
bool zrNode::CanWriteFile(const std::wstring& folder, const std::wstring& name) {
    plat::File f;
    return f.open(folder + L"\\" + name, plat::kAccessWrite, plat::kShareNone,
                  plat::Disposition::OpenExisting) == 0;
}

// Folds absent and unreadable into false; callers that must tell them apart use FindReadableFile.
bool zrNode::CanReadFile(const std::wstring& folder, const std::wstring& name) {
    return FindReadableFile(folder, name) == NodeAnswer::Present;
}

// Separates a file that is not there from one that is there but cannot be opened, for example
// because another process holds it. A missing folder counts as absent. If error is given it
// receives the raw code, 0 on success.
NodeAnswer zrNode::FindReadableFile(const std::wstring& folder, const std::wstring& name,
                                    std::uint32_t* error) {
    plat::File f;
    const std::uint32_t rc = f.open(folder + L"\\" + name, plat::kAccessRead, plat::kShareNone,
                                    plat::Disposition::OpenExisting);
    if (error) *error = rc;
    if (rc == 0) return NodeAnswer::Present;
    return rc == plat::kErrFileNotFound || rc == plat::kErrPathNotFound ? NodeAnswer::Absent
                                                                        : NodeAnswer::Unreadable;
}

int zrNode::createDirOnNode(const std::wstring& localFolder, bool& existed) {
    std::wstring remote;
    GetRemotePath(remote, localFolder);
    // A folder without a form on the share is reported as a path not found, before anything is
    // tried on the node.
    if (remote.empty()) return plat::kErrPathNotFound;
    return CreateDirectoryRecursive(remote, existed);
}

// Called once after each copied file. Sends an event only when a further tenth is reached: with 40
// files the third gives 30 / 40 = 0 and stays silent, the fourth gives 1 and is reported.
void zrNode::copyProgress() {
    // Keeps the division below from dividing by zero.
    if (m_totalFiles == 0) return;
    ++m_copiedFiles;
    // Never above ten tenths, however the totals were counted.
    const unsigned tenths = std::min(10u, m_copiedFiles * 10u / m_totalFiles);
    // The total grows when packages are counted, which can lower the computed share; comparing
    // with the last value sent keeps the progress from going backwards.
    if (tenths <= m_lastProgress) return;
    m_lastProgress = tenths;
    ProgressEvent e;
    e.set(kFileCopyEvent, ProgressEvent::PROGRESS, L"", int(tenths));
    OnProgress(&e);
}

// The detail code depends on the stage: CopyFilesThread passes 100 with COMPLETE, while a
// FATALERROR carries the error that stopped the copy.
void zrNode::copyCompleted(int stage, const std::wstring& details, int detailCode) {
    ProgressEvent e;
    e.set(kFileCopyEvent, stage, details, detailCode);
    OnComplete(&e);
}

// Reads the whole source tree before anything is copied and counts its files into m_totalFiles, so
// the progress has its total from the first file on. Files are kept as full source paths,
// subfolders as bare names that are appended to the target later.
int zrNode::buildFolderTree(const std::wstring& folder, FolderTree& tree) {
    std::vector<plat::DirEntry> entries;
    // A folder that cannot be listed fails the copy: the node never gets a part of the media.
    if (std::uint32_t rc = plat::listDirectory(folder, entries)) {
        MIREL_LOG_IN(L"zrNode::buildFolderTree", kDbgError, L"Cannot list %s: %0x", folder, rc);
        return int(rc);
    }
    for (plat::DirEntry& e : entries) {
        // Built before the name is moved into the subfolder below, because the recursion still
        // needs the full path.
        std::wstring path = folder + L"\\" + e.name;
        // Runs from this folder write their files beside the programs through a temporary file:
        // another run's, held open or renamed away meanwhile, would fail the copy.
        if (!(e.attrs & plat::kAttrDirectory) && plat::isReplacingTempName(e.name)) {
            MIREL_LOG_IN(L"zrNode::buildFolderTree", kDbgInfo,
                         L"Leaving out %s: another writer's temporary file", path);
            continue;
        }
        if (e.attrs & plat::kAttrDirectory) {
            auto sub = std::make_unique<FolderTree>();
            sub->name = std::move(e.name);
            if (int rc = buildFolderTree(path, *sub)) return rc;
            tree.subfolders.push_back(std::move(sub));
        } else {
            tree.files.push_back(std::move(path));
            ++m_totalFiles;
        }
    }
    return 0;
}

// Copies the files of this level only and expects the remote folder to exist. Stops at the first
// failure, leaving the files copied so far in place.
int zrNode::copyJustFiles(const std::wstring& remoteFolder, const FolderTree& tree) {
    TRACE_SCOPE(L"zrNode::copyJustFiles");
    for (const std::wstring& source : tree.files) {
        const std::wstring target = remoteFolder + L"\\" + fileNameOf(source);
        MIREL_LOG(kDbgInfo, L"Copying file %s to %s", source, target);
        (void)plat::setAttributes(target, plat::kAttrNormal);
        // An earlier copy marked read-only would block the overwrite, which is why the target's
        // attributes are reset first. That reset may fail, as it does for a new file, and only the
        // copy's own result counts.
        if (std::uint32_t rc = plat::copyFile(source, target, false)) {
            MIREL_LOG(kDbgError,
                      L"Copyfile failed for source file %s to target %s with error code %0x "
                      L"(ERROR MESSAGE=%s). If the source file exists and target path exists, "
                      L"please check whether the zrinstaller service is in start mode causing "
                      L"this file to lock. If zrinstaller is in start mode, please wait for the "
                      L"previous installation to complete or perform the reboot to start a fresh "
                      L"installation. If there is no MSI activity going on for long long time, "
                      L"then stopping the zrinstaller service and relaunching the installer "
                      L"should also work.",
                      source, target, rc, FormatResourceMessage(rc));
            return int(rc);
        }
        copyProgress();
    }
    return 0;
}

// Copies a level's files first and then descends. Each subfolder is created before its content
// because copyJustFiles makes no folders; an empty subfolder is therefore created on the node as
// well.
int zrNode::copyFilesRecursive(const std::wstring& remoteFolder, const FolderTree& tree) {
    TRACE_SCOPE(L"zrNode::copyFilesRecursive");
    if (int rc = copyJustFiles(remoteFolder, tree)) return rc;
    for (const auto& sub : tree.subfolders) {
        const std::wstring target = remoteFolder + L"\\" + sub->name;
        bool existed = true;
        if (int rc = CreateDirectoryRecursive(target, existed)) {
            MIREL_LOG(kDbgError, L"Create dir %s failed", target);
            return rc;
        }
        MIREL_LOG(kDbgInfo, L"Create dir %s succeeded", target);
        if (int rc = copyFilesRecursive(target, *sub)) return rc;
    }
    return 0;
}

// Works in two passes: the first creates every package folder and reads every package list, the
// second copies. A missing list or an uncreatable folder thus fails the step before the first
// package is sent, and the total is complete by then. Failures are reported from here, so the
// caller must not report them again.
int zrNode::copyPkgFolder() {
    TRACE_SCOPE(L"zrNode::copyPkgFolder");
    std::wstring programFolder;
    getModuleDirectory(programFolder);
    FolderTree description;
    // A tree of one file, so the ordinary copy routine can place the description beside each
    // solution's packages and count it in the progress.
    description.files.push_back(programFolder + L"\\" + kProductDescription);

    std::wstring mediaFolder;
    {
        std::wstring keyPath;
        getProductRegistryPath(L"", keyPath, 1, 0, 0);
        RegistryAccess reg;
        wchar_t buffer[kMaxSourcePath + 1] = {};
        if (reg.Reg_ReadStringItem(plat::HKEY_LOCAL_MACHINE, keyPath, L"SourcePath", buffer,
                                   GetRegAccessCode()) == 0)
            mediaFolder = buffer;
    }

    // Each solution's packages go to its own package folder, with the product description.
    struct SolutionPackages {
        std::wstring folder;  // node-local
        std::wstring remote;
        std::vector<std::wstring> packages;
    };
    std::vector<SolutionPackages> work;
    std::wstring failedFolder;
    int rc = 0;
    // Run at once as a lambda so that each early return ends at the single failure report below,
    // with rc and failedFolder saying what went wrong and where.
    [&] {
        std::vector<DbKey*> solutions = MirelDb->getHostSolutions(m_nodeName);
        if (solutions.empty()) {
            // A node without a solution is an error, even in modes that would copy no packages.
            MIREL_LOG(kDbgError, L"Please select a solution to install");
            rc = int(kNoSolution);
            return;
        }
        const OSDetails os = m_discoveryInfo.GetOSDetails(0);
        UserInputView ui = MirelDb->getUserInput();
        if (!ui) {
            MIREL_LOG(kDbgError, L"Can not access UserInpt section.");
            rc = kBadRepository;
            return;
        }
        // Packages go whenever the plan installs from the new media: a fresh install or an
        // upgrade; the other runs use the node's own package cache.
        if (ui.getInstallMode() != kOpInstall && ui.getInstallMode() != kOpUpgrade) return;
        for (DbKey* key : solutions) {
            if (!key) {
                MIREL_LOG(kDbgError, L"Solution ptr is null");
                rc = kBadRepository;
                return;
            }
            SolutionView solution = asSolution(key);
            SolutionPackages s;
            getPkgDirectory(s.folder, solution.getType());
            // Set before the folder is created, so a failure right there already names it.
            failedFolder = s.folder;
            GetRemotePath(s.remote, s.folder);
            bool existed = true;
            if ((rc = createDirOnNode(s.folder, existed)) != 0) {
                MIREL_LOG(kDbgError, L"Create dir %s failed", s.folder);
                return;
            }
            // The list is chosen by solution, operating system type and architecture, so nodes on
            // different systems can get different packages.
            if (Discovery::GetPkgsEx(solution.getSolutionID(), os.OSType, os.Architecture,
                                     s.packages) != 0) {
                MIREL_LOG(kDbgError, L"Could not read packages from packages.xml file.");
                rc = kBadRepository;
                return;
            }
            // One more than the packages, for the product description that goes into the same
            // folder.
            m_totalFiles += unsigned(s.packages.size() + 1);
            work.push_back(std::move(s));
        }
        for (const SolutionPackages& s : work) {
            failedFolder = s.folder;
            for (const std::wstring& package : s.packages) {
                const std::wstring target = withBackslash(s.remote) + package;
                const std::wstring source = withBackslash(mediaFolder) + package;
                // A package name may contain subfolders, so the target's own folder is worked out
                // and created for each package.
                std::wstring targetFolder, name;
                splitPath(target, targetFolder, name);
                bool existed = true;
                if ((rc = CreateDirectoryRecursive(targetFolder, existed)) != 0) {
                    MIREL_LOG(kDbgError, L"CreateDirectoryRecursive failed with error code. '%d'",
                              rc);
                    MIREL_LOG(kDbgError, L"FAILED: '%s' ", targetFolder);
                    return;
                }
                (void)plat::setAttributes(target, plat::kAttrNormal);
                if ((rc = int(plat::copyFile(source, target, false))) != 0) {
                    MIREL_LOG(kDbgError, L"Copy filed failed to copy. '%s' from '%s'", target,
                              source);
                    return;
                }
                // The copied file can bring a read-only mark from the media. Failing to clear it
                // is only logged, because the package itself has arrived.
                if (std::uint32_t a = plat::setAttributes(target, plat::kAttrNormal))
                    MIREL_LOG(kDbgError,
                              L"SetFileAttributes failed to change file attribute of file %s "
                              L"with error code %0x",
                              target, a);
                copyProgress();
            }
            if ((rc = copyFilesRecursive(s.remote, description)) != 0) {
                MIREL_LOG(kDbgError, L"Failed to copy productInformation XML");
                return;
            }
        }
    }();
    // The folder is empty when the failure came before the first solution was looked at.
    if (rc != 0) copyCompleted(ProgressEvent::FATALERROR, failedFolder, rc);
    return rc;
}

// Runs on every copy, also when the installer folder was skipped, so the node gets the plan of the
// current run.
int zrNode::copyInstallXML(const std::wstring& remoteFolder) {
    TRACE_SCOPE(L"zrNode::copyInstallXML");
    const std::wstring target = remoteFolder + L"\\install.xml";
    std::wstring source;
    getInstallXmlPath(source);
    (void)plat::setAttributes(target, plat::kAttrNormal);
    if (std::uint32_t rc = plat::copyFile(source, target, false)) {
        MIREL_LOG(kDbgError, L"Copyfile failed for install xml with error code %0x", rc);
        return int(rc);
    }
    MIREL_LOG(kDbgInfo, L"Copyfile succeeded for install xml");
    return 0;
}

// Writes the marker that CopyFilesThread looks for on a later run. Its presence is what that check
// tests, so without a repository a marker with an empty version still does its work.
int zrNode::createMirelCopyLogFile(const std::wstring& remoteFolder) {
    TRACE_SCOPE(L"zrNode::createMirelCopyLogFile");
    plat::File marker;
    // Replaces a marker left by an earlier run, so no tail of a longer version text remains.
    if (std::uint32_t rc = marker.open(remoteFolder + L"\\" + kCopyMarker, plat::kAccessWrite,
                                       plat::kShareNone, plat::Disposition::CreateAlways)) {
        MIREL_LOG(kDbgError, L"CreateFile failed with error code %0x", rc);
        return int(rc);
    }
    std::wstring version = MirelDb ? MirelDb->getVersion() : L"";
    if (version.size() > kMaxVersionChars) version.resize(kMaxVersionChars);
    const std::string bytes = plat::toUtf16le(version);
    if (std::uint32_t rc = marker.write(bytes.data(), bytes.size())) {
        MIREL_LOG(kDbgError, L"WriteFile failed with error code %0x", rc);
        return int(rc);
    }
    MIREL_LOG(kDbgInfo, L"WriteFile succeeded for the mirel copy log file");
    return 0;
}

// The body of the copy thread. Each way out through a return has sent exactly one completion
// event, here or in copyPkgFolder, and copyFiles depends on that event to wake up and learn the
// result.
int zrNode::CopyFilesThread(CopyThreadParams* params) {
    TRACE_SCOPE(L"zrNode::CopyFilesThread");
    // The counters are members and still hold the values of an earlier copy to this node.
    m_lastProgress = 0;
    m_totalFiles = 0;
    m_copiedFiles = 0;
    {
        ProgressEvent start;
        // Shows a first tenth at once, before the listing and the first file, which can take a
        // while.
        start.set(kFileCopyEvent, ProgressEvent::PROGRESS, L"", 1);
        OnProgress(&start);
    }
    const std::wstring& folder = params->folder;
    MIREL_LOG(kDbgInfo, L"Creating dir %s", folder);
    bool existed = true;
    if (int rc = createDirOnNode(folder, existed)) {
        MIREL_LOG(kDbgError, L"Create dir %s failed", folder);
        copyCompleted(ProgressEvent::FATALERROR, folder, rc);
        return rc;
    }
    std::wstring remote;
    GetRemotePath(remote, folder);
    remote = trimTrailingBackslashes(remote);
    // A folder level that had to be created just now cannot hold an earlier copy. Otherwise the
    // marker decides: it is written only after the tree and the packages, so a first copy that
    // broke off leaves none and the next run copies everything again.
    if (!existed || !CanWriteFile(remote, kCopyMarker)) {
        MIREL_LOG(kDbgInfo,
                  L"Files are not on the target node at path %s. Initiating copy of the packages.",
                  remote);
        std::wstring programFolder;
        getModuleDirectory(programFolder);
        FolderTree root;
        int rc = buildFolderTree(programFolder, root);
        if (rc == 0) rc = copyFilesRecursive(remote, root);
        if (rc != 0) {
            MIREL_LOG(kDbgError, L"Failed to copy Mirel folder");
            copyCompleted(ProgressEvent::FATALERROR, programFolder, rc);
            return rc;
        }
    } else {
        MIREL_LOG(kDbgInfo,
                  L"All files to be copied, already exist on the target node at path %s. Skipping "
                  L"copy of the pkgs and installer folder",
                  remote);
    }
    // A configuration check installs nothing, so it needs the installer folder but no packages.
    if (m_currentOperation != kOpConfigCheck) {
        if (int rc = copyPkgFolder()) {
            MIREL_LOG(kDbgError, L"Failed to copy pkg folder");
            // No completion is sent here because copyPkgFolder has already reported its failure.
            return rc;
        }
    }
    int rc = createMirelCopyLogFile(remote);
    // If this fails after the marker was written, the next run skips the program tree but still
    // copies the plan again.
    if (rc == 0) rc = copyInstallXML(remote);
    if (rc == 0)
        copyCompleted(ProgressEvent::COMPLETE, remote, 100);
    else
        copyCompleted(ProgressEvent::FATALERROR, remote, rc);
    return rc;
}

// Blocks the calling engine thread until the copy has ended. Returns 0 on success and a non-zero
// error otherwise, also when the thread could not be started.
int zrNode::copyFiles() {
    TRACE_SCOPE(L"zrNode::copyFiles");
    std::wstring folder;
    getMirelDirectory(folder);
    MIREL_LOG(kDbgInfo, L"Coping files to '%s'", folder);
    // One of that name already made is opened: either way the handle is set.
    (void)plat::CreateEvent(L"COPYFILES", false, false, m_copyEvent);
    // Assigning to a thread object that is still joinable would terminate the process, so an
    // earlier thread is joined first.
    if (m_copyThread.joinable()) m_copyThread.join();
    // A copy that never starts reports no stage: it fails.
    m_copyResult = int(kFail);
    m_copyError = 0;
    // Captured by reference in the thread, which is sound because the join below comes before this
    // function returns.
    std::atomic<bool> done{false};
    bool started = false;
    try {
        m_copyThreadParams = std::make_unique<CopyThreadParams>(CopyThreadParams{this, folder});
        // An exception leaving a thread function would end the whole process, so it is caught
        // inside and turned into a failed completion.
        m_copyThread = std::thread([this, &done] {
            try {
                CopyFilesThread(m_copyThreadParams.get());
            } catch (const std::exception&) {
                // Whatever ended the copy, the waiting engine wakes with a failure.
                copyCompleted(ProgressEvent::FATALERROR, m_copyThreadParams->folder, int(kFail));
            }
            done = true;
        });
        started = true;
    } catch (const std::exception&) {
        MIREL_LOG(kDbgError, L"Could not start the copy thread for node '%s'", m_nodeName);
    }
    if (started) {
        MIREL_LOG(kDbgInfo, L"Waiting for the coping of the file to finish for node '%s' \n",
                  m_nodeName);
        // The copy always ends with its completion, which signals; a thread that ended all the
        // same is not waited for any longer.
        while (plat::PauseOnEvent(m_copyEvent, 1000) != 0 && !done.load()) {
        }
        // The event can arrive while the thread is still finishing. Joining before the parameters
        // are released keeps them valid for it, and makes its last writes visible to the checks
        // below.
        m_copyThread.join();
        m_copyThreadParams.reset();
        MIREL_LOG(kDbgInfo, L"File are copied to node '%s' \n", m_nodeName);
    }
    // Up to here the field holds the stage of the completion event; on success it is turned into
    // the result code 0.
    if (m_copyResult == ProgressEvent::COMPLETE) {
        m_copyResult = 0;
        return 0;
    }
    // The error the copy completed with, not its stage: the caller names it.
    const int error = m_copyError != 0 ? m_copyError : int(kFail);
    MIREL_LOG(kDbgError, L"Failed to copy files to node '%s' with error code %0x.\n", m_nodeName,
              error);
    MIREL_LOG(kDbgError, L"Skipping node '%s'.\n", m_nodeName);
    return error;
}
