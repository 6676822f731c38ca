/*
 * Builds the HTML report as a tree of elements below the report key. generatePreOpReport runs the
 * sections in a fixed order and stops at the first nonzero result. While the hosts are written,
 * setHostDiscoveryInfo records each one's name and table in parallel vectors. setHostStatusInfo
 * later adds the status rows to those tables and keeps their cells, and only then can the
 * overall-status and task methods find something to change for a host. The data comes from
 * MirelDb, its user input and the discovery tree.
 */
#include "repository/report.h"

#include "foundation/logger.h"
#include "foundation/messages.h"
#include "foundation/strings.h"
#include "foundation/utils.h"
#include "platform/format.h"
#include "platform/text.h"
#include "repository/component.h"
#include "repository/discovery_info.h"
#include "repository/discovery_layout.h"
#include "repository/os_names.h"
#include "repository/repository.h"
#include "repository/solution.h"
#include "repository/solution_option.h"
#include "repository/solution_records.h"

namespace {

constexpr const wchar_t* kStyle =
    L"LI{font-size:12} LI{font-weight:bold} H1{font-size:18}TD{font-size:12} H5,H4,H3{font-size:12}"
    L"  H5{font-style:normal}H5{font-weight:normal} B{font-size:12}";

// Message ids of the labels.
enum : std::uint32_t {
    kMsgVersion = 0x40060011,
    kMsgStartTime = 0x40060012,
    kMsgEndTime = 0x40060013,
    kMsgLogLocation = 0x40010185,
    kMsgSelectedProducts = 0x40060014,
    kMsgSelectedOptions = 0x40060015,
    kMsgSelectedComputers = 0x40060017,
    kMsgPlatform = 0x40060019,
    kMsgFreeSystemDrive = 0x4006001D,
    kMsgFreeSelectedDrive = 0x4006001C,
    kMsgInstallPath = 0x4006001B,
    kMsgInstalledProducts = 0x4006001A,
    kMsgInstalledOptions = 0x40060034,
    kMsgInstalledComponents = 0x40060035,
    kMsgInProgress = 0x40060020,
    kMsgFailReason = 0x40060032,
};
// String-table ids of the size units.
enum : std::uint32_t { kStrGB = 30137, kStrMB = 4251, kStrKB = 30138, kStrBytes = 30139 };

// The texts that depend on the kind of operation: install, update (modes 2 and 4), uninstall (5).
struct OperationTexts {
    // title goes into the page heading; the other five are used by setHostStatusInfo, as two row
    // labels and three list items.
    std::uint32_t title, overall, detailed, pre, on, post;
};
constexpr OperationTexts kInstallTexts{0x4006000F, 0x4006001F, 0x40060024,
                                       0x40060025, 0x40060029, 0x4006002A};
constexpr OperationTexts kUpdateTexts{0x4006004E, 0x40060050, 0x40060051,
                                      0x40060055, 0x40060056, 0x40060057};
constexpr OperationTexts kUninstallTexts{0x40060010, 0x4006002E, 0x4006002D,
                                         0x40060028, 0x4006002B, 0x4006002C};

// Any mode not named here gets the install texts, including the 0 that installMode gives when
// there is no user input.
const OperationTexts& textsFor(int installMode) {
    if (installMode == 5) return kUninstallTexts;
    if (installMode == 2 || installMode == 4) return kUpdateTexts;
    return kInstallTexts;
}

std::wstring msg(std::uint32_t id) { return FormatResourceMessage(id); }

std::wstring unitName(std::uint32_t id) {
    std::wstring text;
    // An id without a text names no unit: empty.
    (void)plat::loadStringText(messageLibraryHandle(), id, text);
    return text;
}

// A label with its trailing two characters (" :" or ": ") cut, as the drive rows show it.
std::wstring cutLabel(std::wstring label) {
    // The size test keeps the unsigned subtraction from wrapping on a label shorter than two
    // characters, which becomes empty instead.
    label.resize(label.size() >= 2 ? label.size() - 2 : 0);
    return label;
}

// Without MirelDb the view is built on null. A view that tests true therefore also proves that
// MirelDb is set, which is why methods that have checked it go on to use MirelDb directly.
UserInputView userInput() { return MirelDb ? MirelDb->getUserInput() : UserInputView(nullptr); }

int installMode() {
    UserInputView ui = userInput();
    return ui ? ui.getInstallMode() : 0;
}

// A label row: TH (top, left) holding a bold label, and the TD (top) it returns for the value.
MarkupElement* addLabelRow(MarkupElement* table, const std::wstring& label) {
    // Each step is tried only if the one before it gave an element, so a null table is accepted
    // and simply yields null. Callers can pass on the result of addElement without testing it.
    MarkupElement* tr = table ? table->addElement(L"TR") : nullptr;
    MarkupElement* th = tr ? tr->addElement(L"TH") : nullptr;
    if (!th) return nullptr;
    th->setStringProperty(L"VALIGN", L"TOP");
    th->setStringProperty(L"ALIGN", L"LEFT");
    if (MarkupElement* b = th->addElement(L"B")) b->addText(label);
    MarkupElement* td = tr->addElement(L"TD");
    if (td) td->setStringProperty(L"VALIGN", L"TOP");
    return td;
}

// A label row whose value is a text.
DbKey* addTextRow(MarkupElement* table, const std::wstring& label, const std::wstring& value) {
    MarkupElement* td = addLabelRow(table, label);
    // Returns the text key inside the cell, not the cell itself, so a caller can keep it and
    // replace its VAL later.
    return td ? td->addText(value) : nullptr;
}

// The list of a "previously installed" row: a label row whose TD holds UL, BR; the entries go
// into the BR. Built on the first entry only.
class InstalledList {
public:
    InstalledList(MarkupElement* table, std::uint32_t labelId) : table_(table), labelId_(labelId) {}
    void add(const std::wstring& title) {
        // Waits for an entry, so that a list that turns out to have none leaves no label row
        // behind. Later entries reuse the same BR.
        if (!list_) {
            MarkupElement* td = addLabelRow(table_, msg(labelId_));
            MarkupElement* ul = td ? td->addElement(L"UL") : nullptr;
            list_ = ul ? ul->addElement(L"BR") : nullptr;
        }
        if (!list_) return;
        if (MarkupElement* li = list_->addElement(L"LI")) li->addText(title);
    }

private:
    MarkupElement* table_;
    std::uint32_t labelId_;
    MarkupElement* list_ = nullptr;
};

// Vendor key\Mirel\<Guid>, or null with the log line of the caller's kind.
const DbKey* versionKey(const DbKey* vendorKey) {
    if (!MirelDb) return nullptr;
    const DbKey* mirel = vendorKey->getKey(L"Mirel");
    if (!mirel) {
        MIREL_LOG(kDbgInfo, L"Mirel key is not present.");
        return nullptr;
    }
    // Installed records are kept under the GUID of the version in the repository, so only what
    // belongs to that version is found here.
    const DbKey* version = childKey(mirel, MirelDb->getGuid());
    if (!version) MIREL_LOG(kDbgInfo, L"Train version key is not present");
    return version;
}

// The entries of vendor key\Mirel\<Guid>\<listName> as a "previously installed" row, each shown
// by the title titleOf gives it; nothing when the list is missing.
template <class TitleOf>
void listInstalled(MarkupElement* table, const DbKey* vendorKey, const wchar_t* listName,
                   std::uint32_t labelId, TitleOf titleOf) {
    const DbKey* version = versionKey(vendorKey);
    const DbKey* installed = version ? version->getKey(listName) : nullptr;
    if (!installed) return;
    InstalledList list(table, labelId);
    // The title is worked out by the caller's function, since options and components fall back to
    // different texts when the repository does not know the entry.
    for (const DbKey* entry : installed->children()) list.add(titleOf(*entry));
}

// The hosts of UserInput grouped by domain in the order of its domains. A host whose domain is
// empty or missing comes once, in the group of the empty domain.
std::vector<std::pair<std::wstring, std::wstring>> hostsByDomain(const UserInputView& ui) {
    std::vector<std::pair<std::wstring, std::wstring>> out;
    std::vector<std::wstring> domains;
    ui.getDomains(domains);
    const DbKey* hosts = ui.get()->getKey(L"Hosts");
    if (!hosts) return out;
    const auto domainOf = [](const DbKey* h) { return keyacc::readText(*h, L"Domain"); };
    // Adds the empty domain at most once, and only if the list lacks it; a second entry would list
    // its hosts twice. With domains {A} and hosts h1 in A and h2 without Domain, the list becomes
    // {A, empty} and the result is (A, h1), (empty, h2).
    for (const DbKey* h : hosts->children())
        if (!h->hasProperty(L"Domain") && indexOfString(domains, L"", false) < 0)
            domains.push_back(L"");
    for (const auto& domain : domains) {
        // Goes through all hosts again for each domain, so the groups follow the order of the
        // domains while hosts keep their own order inside a group.
        for (const DbKey* h : hosts->children())
            if (compareStrings(domainOf(h), domain, true)) out.emplace_back(domain, h->getName());
    }
    return out;
}

}  // namespace

MirelReport::MirelReport() : MarkupElement(L"Report") {}

std::wstring MirelReport::formatFreeSpace(std::uint64_t n) {
    constexpr std::uint64_t kKB = 1024, kMB = kKB * 1024, kGB = kMB * 1024;
    // The largest unit is tested first, and a bound belongs to the larger unit. 1536 bytes give
    // 1.50 in KB and 1023 bytes stay a whole number of bytes. The choice is made before rounding,
    // so 1048575 bytes are still shown in KB, as 1024.00.
    if (n >= kGB) return plat::wsprintf(L"%.2f %s", n / 1073741824.0, unitName(kStrGB));
    if (n >= kMB) return plat::wsprintf(L"%.2f %s", n / 1048576.0, unitName(kStrMB));
    if (n >= kKB) return plat::wsprintf(L"%.2f %s", n / 1024.0, unitName(kStrKB));
    return std::to_wstring(n) + L" " + unitName(kStrBytes);
}

int MirelReport::generatePreOpReport() {
    TRACE_SCOPE(L"MirelReport::generatePreOpReport");
    MIREL_LOG(kDbgInfo, L"Calling init");
    if (int rc = init()) return rc;
    MIREL_LOG(kDbgInfo, L"Calling setSkeletonBody");
    // Must come before the sections below: it sets body_, which they use without testing it, and
    // mainTable_, which takes the log row.
    if (int rc = setSkeletonBody()) return rc;
    MIREL_LOG(kDbgInfo, L"Calling setSelectedSolutions");
    if (int rc = setSelectedSolutions()) return rc;
    MIREL_LOG(kDbgInfo, L"Calling setSelectedSolOptions");
    if (int rc = setSelectedSolOptions()) return rc;
    MIREL_LOG(kDbgInfo, L"Calling setHostInfo");
    if (int rc = setHostInfo()) return rc;
    // Runs last, yet its row goes into mainTable_ and so appears near the top of the page, below
    // the version and time rows.
    return setConsoleHostLogFileLocation();
}

int MirelReport::init() {
    TRACE_SCOPE(L"MirelReport::init");
    // META and TITLE are added without attributes or text. A HEAD that cannot be created is left
    // out and does not stop the report.
    if (MarkupElement* head = addElement(L"HEAD")) {
        head->addElement(L"META");
        head->addElement(L"TITLE");
    }
    return 0;
}

int MirelReport::setSkeletonBody() {
    TRACE_SCOPE(L"MirelReport::setSkeletonBody");
    // STYLE becomes a child of the report next to HEAD, not inside it. Children are written in the
    // order they are added, so it stands between HEAD and BODY.
    if (MarkupElement* style = addElement(L"STYLE")) style->addText(kStyle);
    body_ = addElement(L"BODY");
    if (!body_) return kErrUnknown;
    // Comes before the check of the user input, so without any the heading is still added, with
    // the install title.
    if (MarkupElement* title = body_->addHeading(3, kAlignCenter))
        title->addText(msg(textsFor(installMode()).title));
    if (!userInput()) return kErrNotInitialized;
    // Not tested for null here: the rows go through addLabelRow, which adds nothing to a null
    // table.
    mainTable_ = body_->addElement(L"TABLE");
    if (int rc = addMirelVersion()) return rc;
    if (int rc = addStartTime()) return rc;
    // The result is dropped on purpose of the flow: a repository without EndTime still gets its
    // report, only without that row, whereas a missing StartTime ends it with an error.
    addEndTime();
    return 0;
}

int MirelReport::addRootTextRow(const wchar_t* property, std::uint32_t labelId) {
    std::wstring value;
    if (!MirelDb) return kErrNotInitialized;
    // A nonzero code means the property could not be read. It is handed on unchanged, so the
    // caller decides whether the missing row matters.
    if (std::uint32_t rc = MirelDb->getStringProperty(property, value)) {
        MIREL_LOG(kDbgInfo, L"%s is not set on the repository", property);
        return static_cast<int>(rc);
    }
    addTextRow(mainTable_, msg(labelId), value);
    return 0;
}

int MirelReport::addMirelVersion() {
    TRACE_SCOPE(L"MirelReport::addMirelVersion");
    // The row is added in either case; without MirelDb its value is empty.
    addTextRow(mainTable_, msg(kMsgVersion), MirelDb ? MirelDb->getVersion() : std::wstring());
    return 0;
}

int MirelReport::addStartTime() {
    TRACE_SCOPE(L"MirelReport::addStartTime");
    return addRootTextRow(L"StartTime", kMsgStartTime);
}

int MirelReport::addEndTime() {
    TRACE_SCOPE(L"MirelReport::addEndTime");
    return addRootTextRow(L"EndTime", kMsgEndTime);
}

int MirelReport::setConsoleHostLogFileLocation() {
    TRACE_SCOPE(L"MirelReport::setConsoleHostLogFileLocation");
    std::wstring folder;
    // Having no log folder is not an error for the report: the row is left out and 0 is returned.
    if (std::uint32_t rc = GetConsoleHostLogFileLocation(folder)) {
        MIREL_LOG(kDbgInfo, L"No log location (%0x), so no row for it", rc);
        return 0;
    }
    addTextRow(mainTable_, msg(kMsgLogLocation), folder);
    return 0;
}

int MirelReport::setSelectedSolutions() {
    TRACE_SCOPE(L"MirelReport::setSelectedSolutions");
    // The selection flags live on the product description's Solutions below the root.
    if (!userInput() || !MirelDb->getKey(L"Solutions")) return kErrNotInitialized;
    const std::vector<DbKey*> selected = MirelDb->getSolutions(2);
    // Leaves before the heading is written, so an empty selection adds neither a title nor an
    // empty list.
    if (selected.empty()) return 0;
    if (MarkupElement* h = body_->addHeading(4, kAlignLeft)) h->addText(msg(kMsgSelectedProducts));
    MarkupElement* ul = body_->addElement(L"UL");
    // Language packs share a single entry, shown under the title of the first one met. A selection
    // of a product and two language packs gives two list items.
    bool languagePackListed = false;
    for (DbKey* solution : selected) {
        if (MirelDb->isLanguagePackSolution(solution->getName())) {
            if (languagePackListed) {
                MIREL_LOG(
                    kDbgInfo,
                    L"Got language pack solution %s again, skipping its inclusion in the report",
                    solution->getName());
                continue;
            }
            languagePackListed = true;
        }
        if (MarkupElement* li = ul ? ul->addElement(L"LI") : nullptr)
            li->addText(asSolution(solution).getDisplayTitle());
    }
    return 0;
}

int MirelReport::setSelectedSolOptions() {
    TRACE_SCOPE(L"MirelReport::setSelectedSolOptions");
    if (!userInput()) return kErrNotInitialized;
    const std::vector<DbKey*> options = MirelDb->getSolutionOptions(2, 2);
    // As with the products, no heading is written for an empty list, and the report goes on.
    if (options.empty()) return 0;
    if (MarkupElement* h = body_->addHeading(3, kAlignLeft)) h->addText(msg(kMsgSelectedOptions));
    MarkupElement* ul = body_->addElement(L"UL");
    for (DbKey* option : options)
        if (MarkupElement* li = ul ? ul->addElement(L"LI") : nullptr)
            li->addText(asSolutionOption(option).getDisplayTitle());
    return 0;
}

int MirelReport::setHostInfo() {
    TRACE_SCOPE(L"MirelReport::setHostInfo");
    UserInputView ui = userInput();
    if (!ui) return kErrNotInitialized;
    const auto hosts = hostsByDomain(ui);
    // No hosts is a normal end; returning 0 lets generatePreOpReport go on to the log folder row.
    if (hosts.empty()) return 0;
    if (MarkupElement* h = body_->addHeading(3, kAlignLeft)) h->addText(msg(kMsgSelectedComputers));
    MarkupElement* ul = body_->addElement(L"UL");
    // Unlike the two lists above, this one cannot be skipped: the host tables hang below it, and
    // the status methods depend on them.
    if (!ul) return kErrUnknown;
    for (const auto& [domain, host] : hosts) {
        MIREL_LOG(kDbgInfo, L"Got host %s", host);
        MarkupElement* li = ul->addElement(L"LI");
        MarkupElement* b = li ? li->addElement(L"B") : nullptr;
        if (!b) return kErrUnknown;
        b->addText(host);
        b->addElement(L"BR");
        MIREL_LOG(kDbgInfo, L"Calling setHostDiscoveryInfo");
        // The host's table is added inside the B element, after the name and the BR. An error for
        // one host ends the loop, so the hosts after it are not written.
        if (int rc = setHostDiscoveryInfo(b, host, domain)) return rc;
    }
    return 0;
}

int MirelReport::setHostDiscoveryInfo(MarkupElement* parent, const std::wstring& host,
                                      const std::wstring& domain) {
    TRACE_SCOPE(L"MirelReport::setHostDiscoveryInfo");
    UserInputView ui = userInput();
    if (!ui) return kErrNotInitialized;
    MarkupElement* table = parent ? parent->addElement(L"TABLE") : nullptr;
    if (!table) return kErrUnknown;
    // The six vectors grow together, so that index i means the same host in each of them. This
    // happens before discovery is consulted, which lets a host without discovery data still
    // receive status rows and tasks. The null entries are filled in by setHostStatusInfo.
    hostNames_.push_back(host);
    hostTables_.push_back(table);
    overallCells_.push_back(nullptr);
    preOpItems_.push_back(nullptr);
    onOpItems_.push_back(nullptr);
    postOpItems_.push_back(nullptr);

    // The vendor key below is walked directly: keep discovery from replacing the node meanwhile.
    auto lock = lockDiscoveryTree();
    MIREL_LOG(kDbgInfo, L"Searching for key %s in repository",
              std::wstring(dlayout::kDiscovery) + L"\\" + domain + L"\\" + host);
    // The reader finds the node where discovery put it (WORKGROUP unless a configuration check).
    DiscoveryInfo info;
    // A host that discovery knows nothing about keeps its empty table and counts as success, so
    // the remaining hosts are still written.
    if (info.CacheNodeInfo(domain, host) != 0 || !info.GetNodeKey()) {
        MIREL_LOG(kDbgInfo, L"Either discovery key is null or cachenodeinfo returned error");
        return 0;
    }

    // Mode 5 is uninstall, where the platform row is left out.
    if (ui.getInstallMode() != 5) {
        const OSDetails os = info.GetOSDetails(1);
        // osNameIndex turns the discovered level into a name index; a level outside its range
        // gives -1 and the unknown-system name. Passing 0 for server core keeps that suffix out of
        // the row.
        const std::wstring platform =
            formatOsName(osNameIndex(os.OSType), os.ServicePackMajorVersion, 0);
        MIREL_LOG(kDbgInfo, L"Got OS %s", platform);
        addTextRow(table, msg(kMsgPlatform), platform);
    }

    const std::wstring systemDrive = info.GetSystemDrive();
    const std::vector<DriveDetails> drives = info.GetDriveDetails();
    // Gives 0 for a drive that is not in the list, for an empty drive name and for a full drive
    // alike. The callers below take 0 as nothing to show.
    const auto freeSpace = [&drives](const std::wstring& drive) -> std::uint64_t {
        for (const auto& d : drives)
            if (!drive.empty() && compareStrings(d.Drive, drive, true)) return d.DiskSpaceAvail;
        return 0;
    };
    // The row label is the message without its last two characters, followed by the drive in
    // brackets and a colon.
    if (std::uint64_t n = freeSpace(systemDrive))
        addTextRow(table, cutLabel(msg(kMsgFreeSystemDrive)) + L" (" + systemDrive + L" ):",
                   formatFreeSpace(n));
    const std::wstring installPath = ui.getInstallPath(host);
    // The first two characters are taken as the drive, so a path of C:\Mirel gives C:. A shorter
    // path, such as an empty one, has no drive row.
    if (installPath.size() >= 2) {
        const std::wstring drive = installPath.substr(0, 2);
        // If the path lies on the system drive, its free space is already in the row above.
        if (!compareStrings(drive, systemDrive, true))
            if (std::uint64_t n = freeSpace(drive))
                addTextRow(table, cutLabel(msg(kMsgFreeSelectedDrive)) + L" (" + drive + L"):",
                           formatFreeSpace(n));
    }

    MIREL_LOG(kDbgInfo, L"Calling setExistingSolInfo");
    // A host without the vendor key has no installed products to list, which is not an error; the
    // install path row still follows.
    if (const DbKey* vendor = info.GetVendorSoftwareKey()) {
        if (int rc = setExistingSolInfo(table, vendor)) {
            MIREL_LOG(kDbgInfo, L"setExistingSolInfo returned error %0x", rc);
            return rc;
        }
    } else {
        MIREL_LOG(kDbgInfo,
                  L"No CALVORY key found by discovery, so not calling setExistingSolInfo and other "
                  L"such functions");
    }

    MIREL_LOG(kDbgInfo, L"Got host install path %s", installPath);
    // With a language pack selected, the path row is left out even if a path is set. MirelDb needs
    // no test here because the user input checked at the top came from it.
    if (!installPath.empty() && !MirelDb->isLanguagePackSelected())
        addTextRow(table, msg(kMsgInstallPath), installPath);
    return 0;
}

int MirelReport::setExistingSolInfo(MarkupElement* table, const DbKey* vendorKey) {
    TRACE_SCOPE(L"MirelReport::setExistingSolInfo");
    if (!vendorKey) {
        MIREL_LOG(kDbgInfo,
                  L"setExistinSolInfo has nothing to add as there is no solution "
                  L"installed(CALVORY key is null)");
        return 0;
    }
    const DbKey* version = versionKey(vendorKey);
    // Without the version key nothing of this version is recorded on the host, so no row is added.
    if (!version) return 0;
    // The add-on solutions keep their records below their type's folder.
    const std::vector<const DbKey*> folders = records::solutionFolders(version);
    // A host without solution folders is described by its components instead. The table thus gets
    // either the product and option rows or the component row, not both.
    if (folders.empty()) {
        MIREL_LOG(kDbgInfo, L"Calling setExistingComponentsInfo");
        return setExistingComponentsInfo(table, vendorKey);
    }
    const DbKey* known = MirelDb->getKey(L"Solutions");
    // One list serves all folders, so records from different folders end up under the same label.
    InstalledList list(table, kMsgInstalledProducts);
    // Declared outside the folder loop, so language packs are reduced to one entry across all
    // folders and not once per folder.
    bool languagePackListed = false;
    for (const DbKey* folder : folders)
        for (const DbKey* s : folder->children()) {
            // The folders may also hold keys that are not solution records; these are passed over.
            if (!records::isRecord(*s)) continue;
            std::wstring title;
            // A solution the product description knows is shown by the title given there.
            if (DbKey* solution = childKey(known, s->getName())) {
                if (MirelDb->isLanguagePackSolution(s->getName())) {
                    if (languagePackListed) {
                        MIREL_LOG(
                            kDbgInfo,
                            L"Got language pack solution %s again, skipping its inclusion in the "
                            L"report",
                            s->getName());
                        continue;
                    }
                    languagePackListed = true;
                }
                title = asSolution(solution).getDisplayTitle();
            } else {
                // For a solution the description does not know, the title stored in the host's own
                // record is used. The language pack test is not made on this branch.
                title = keyacc::readText(*s, L"DisplayTitle");
            }
            MIREL_LOG(kDbgInfo, L"Got solution %s", title);
            list.add(title);
        }
    MIREL_LOG(kDbgInfo, L"Calling setExistingSolOptInfo");
    return setExistingSolOptInfo(table, vendorKey);
}

int MirelReport::setExistingSolOptInfo(MarkupElement* table, const DbKey* vendorKey) {
    TRACE_SCOPE(L"MirelReport::setExistingSolOptInfo");
    if (!vendorKey) {
        MIREL_LOG(kDbgInfo,
                  L"setExistingSolOptInfo has nothing to add as there is no solution "
                  L"installed(CALVORY key is null)");
        return 0;
    }
    // The title comes from the repository's option if there is one, otherwise from the
    // DisplayTitle of the installed record.
    listInstalled(table, vendorKey, L"SolutionOptions", kMsgInstalledOptions, [&](const DbKey& o) {
        DbKey* option = MirelDb->getSolutionOption(o.getName(), L"");
        std::wstring title = option ? asSolutionOption(option).getDisplayTitle()
                                    : keyacc::readText(o, L"DisplayTitle");
        MIREL_LOG(kDbgInfo, L"Got solution option %s", title);
        return title;
    });
    return 0;
}

int MirelReport::setExistingComponentsInfo(MarkupElement* table, const DbKey* vendorKey) {
    TRACE_SCOPE(L"MirelReport::setExistingComponentsInfo");
    if (!vendorKey) {
        MIREL_LOG(kDbgInfo,
                  L"setExistingComponentsInfo has nothing to add as there is no solution "
                  L"installed(CALVORY key is null)");
        return 0;
    }
    listInstalled(table, vendorKey, L"Components", kMsgInstalledComponents, [&](const DbKey& c) {
        DbKey* component = MirelDb->getComponent(c.getName());
        // The fallback differs from the options: a component the repository does not know is shown
        // by its key name.
        std::wstring title = component ? asComponent(component).getDisplayTitle() : c.getName();
        MIREL_LOG(kDbgInfo, L"Got component %s", title);
        return title;
    });
    return 0;
}

int MirelReport::setHostStatusInfo() {
    TRACE_SCOPE(L"MirelReport::setHostStatusInfo");
    if (!userInput()) return kErrNotInitialized;
    const OperationTexts& texts = textsFor(installMode());
    // Covers the hosts recorded by setHostDiscoveryInfo, so a call made before that finds no hosts
    // and adds nothing.
    for (std::size_t i = 0; i < hostNames_.size(); ++i) {
        // Makes the method repeatable: calling it again adds rows only for hosts that have none
        // yet.
        if (overallCells_[i]) continue;  // rows added by an earlier call
        // The text key of the value is kept, so that setHostCurrentOverallInstallStatus can
        // replace the in-progress text in place.
        DbKey* cell = addTextRow(hostTables_[i], msg(texts.overall), msg(kMsgInProgress));
        MarkupElement* td = addLabelRow(hostTables_[i], msg(texts.detailed));
        MarkupElement* ul = td ? td->addElement(L"UL") : nullptr;
        MarkupElement* br = ul ? ul->addElement(L"BR") : nullptr;
        MarkupElement* pre = br ? br->addElement(L"LI") : nullptr;
        MarkupElement* on = br ? br->addElement(L"LI") : nullptr;
        MarkupElement* post = br ? br->addElement(L"LI") : nullptr;
        // Nothing is stored until all four exist. A non-null overall cell therefore means that the
        // three phase items of that host are set as well.
        if (!cell || !pre || !on || !post) return kErrUnknown;
        pre->addText(msg(texts.pre));
        on->addText(msg(texts.on));
        post->addText(msg(texts.post));
        // From here on the status and task methods accept this host; before, they answer with
        // kErrBadParameter.
        overallCells_[i] = cell;
        preOpItems_[i] = pre;
        onOpItems_[i] = on;
        postOpItems_[i] = post;
    }
    return 0;
}

int MirelReport::setHostCurrentOverallInstallStatus(const std::wstring& host,
                                                    const std::wstring& status) {
    TRACE_SCOPE(L"MirelReport::setHostCurrentOverallInstallStatus");
    MIREL_LOG(kDbgInfo, L"Setting the overall status as %s", status);
    const int i = indexOfString(hostNames_, host, true);
    // The negative index is tested first, as it must not be used on the vector. The second test
    // catches a host whose status rows have not been added yet.
    if (i < 0 || !overallCells_[i]) return kErrBadParameter;
    // Overwrites the text of the existing key, so the row shows the latest status and the table
    // does not grow.
    overallCells_[i]->setStringProperty(L"VAL", status);
    return 0;
}

int MirelReport::addTask(Phase phase, const std::wstring& host, const std::wstring& task,
                         bool success, const std::wstring& reason) {
    const int i = indexOfString(hostNames_, host, true);
    if (i < 0) return kErrBadParameter;
    // Picks the list item of the phase. It is null until setHostStatusInfo has run, which the next
    // test reports as a bad parameter.
    MarkupElement* item = phase == Phase::Pre  ? preOpItems_[i]
                          : phase == Phase::On ? onOpItems_[i]
                                               : postOpItems_[i];
    if (!item) return kErrBadParameter;
    MIREL_LOG(kDbgInfo,
              success ? L"Setting status to success for operation %s"
                      : L"Setting status to fail for operation %s",
              task);
    // Each task appends its own H5, so a phase lists its tasks in the order they were reported,
    // and reporting a task twice gives two entries.
    MarkupElement* h5 = item->addElement(L"H5");
    if (!h5) return kErrUnknown;
    h5->setStringProperty(L"ALIGN", L"left");
    h5->setStringProperty(L"WIDTH", L"50%");
    h5->setStringProperty(L"ROWSPAN", L"3");
    MarkupElement* img = h5->addElement(L"IMG");
    if (!img) return kErrUnknown;
    img->setStringProperty(L"SRC", success ? L"check.gif" : L"uncheck.gif");
    img->setStringProperty(L"WIDTH", L"10");
    img->setStringProperty(L"HEIGHT", L"10");
    // The task name hangs below the IMG element, as does the reason table. A failed task gives H5,
    // then IMG with uncheck.gif, holding the name and, if there is a reason, a TABLE with one row.
    img->addText(task);
    // A reason passed along with success is ignored, and a failure without a reason gets no empty
    // row.
    if (!success && !reason.empty()) {
        MIREL_LOG(kDbgInfo, L"Adding fail reason %s", reason);
        // If the table cannot be created, addTextRow takes the null and adds nothing; the task
        // still counts as added.
        addTextRow(img->addElement(L"TABLE"), msg(kMsgFailReason), reason);
    }
    return 0;
}

int MirelReport::addPreOpTask(const std::wstring& host, const std::wstring& task, bool success,
                              const std::wstring& reason) {
    TRACE_SCOPE(L"MirelReport::addPreOpTask");
    // The three public task methods differ only in the phase they pass; finding the host and
    // building the entry is left to addTask.
    return addTask(Phase::Pre, host, task, success, reason);
}

int MirelReport::addOnOpTask(const std::wstring& host, const std::wstring& task, bool success,
                             const std::wstring& reason) {
    TRACE_SCOPE(L"MirelReport::addOnOpTask");
    return addTask(Phase::On, host, task, success, reason);
}

int MirelReport::addPostOpTask(const std::wstring& host, const std::wstring& task, bool success,
                               const std::wstring& reason) {
    TRACE_SCOPE(L"MirelReport::addPostOpTask");
    // Post is the final, untested case of the selection in addTask, so a further phase would need
    // its own branch there.
    return addTask(Phase::Post, host, task, success, reason);
}
