// The user's choices for one run: install mode, flags, the hosts with their domains and install
// folders, and per host the solutions and options chosen for it.
//
//   UserInput (KeyType 5)
//     Hosts\<host>                      Domain, PrimaryHost, InstallPath
//       Solutions\<solution id>
//         SolutionOptions\<option id>
#pragma once

#include <string>
#include <vector>

#include "repository/typed_key.h"

// The operations, over any key of this shape. String arrays are appended to, never emptied.
// Host, domain, solution and option names holding "\" are refused with 0xC0060003 (addHosts and
// addHostSolution(Option)s add the other names; addHostList skips and logs them and gives 0);
// queries given such a name find nothing.
namespace userinput {

// Adding a host that is already there keeps its one key: the later domain replaces the earlier
// one, and primary=false leaves PrimaryHost as it was. An empty host name is refused with
// 0xC0060003.
int addHost(DbKey& ui, const std::wstring& host, const std::wstring& domain, bool primary);
int addHosts(DbKey& ui, const std::vector<std::wstring>& hosts, const std::wstring& domain);
// The list is comma separated. Quotes around it, blanks around the names and empty entries are
// dropped, so "C, , E ,,F," adds C, E and F.
int addHostList(DbKey& ui, const std::wstring& list, const std::wstring& domain);
// Names are matched without regard to case, so b removes B, and the solutions and options below
// that key go with it.
int removeHost(DbKey& ui, const std::wstring& host);
int setInstallPath(DbKey& ui, const std::wstring& host, const std::wstring& path);
// An unknown host and a refused name both give the empty text, with no status to tell them apart.
std::wstring getInstallPath(const DbKey& ui, const std::wstring& host);
// Without a Hosts key the argument keeps its text, so give it a known value before the call.
int getPrimaryHost(const DbKey& ui, std::wstring& host);
// Adds each domain once, compared without regard to case and also against what the array already
// holds: with LAB in it, a host of lab adds nothing. Hosts with an empty domain add the empty
// text.
int getDomains(const DbKey& ui, std::vector<std::wstring>& domains);
// An empty domain means no filter and gives every host; a host without Domain is found only that
// way. Other domains are compared without regard to case.
int getHostsInDomain(const DbKey& ui, const std::wstring& domain, std::vector<std::wstring>& hosts);

// The host must exist, else the result is 0xC006000B. Its Solutions key appears with the first
// solution added.
int addHostSolution(DbKey& ui, const std::wstring& solutionId, const std::wstring& host);
// Ids that differ only in case are one solution: adding S2 and s1 to a host that has S1 leaves
// two.
int addHostSolutions(DbKey& ui, const std::vector<std::wstring>& solutionIds,
                     const std::wstring& host);
// Leaves an empty Solutions key, so getHostSolutionIds then gives 0 and no ids. A missing host is
// created here, whereas addHostSolution refuses it.
int clearHostSolutions(DbKey& ui, const std::wstring& host);
// Removing a solution the host lacks still gives 0; a missing host gives 0xC006000B.
int removeHostSolution(DbKey& ui, const std::wstring& solutionId, const std::wstring& host);
bool hasHostSolution(const DbKey& ui, const std::wstring& solutionId, const std::wstring& host);
// A missing host and a host without a Solutions key both give 0xC006000B and leave ids as it was.
int getHostSolutionIds(const DbKey& ui, std::vector<std::wstring>& ids, const std::wstring& host);

// The solution must already be chosen for the host: otherwise the result is 0xC006000B and neither
// the solution nor the option is created.
int addHostSolutionOption(DbKey& ui, const std::wstring& optionId, const std::wstring& solutionId,
                          const std::wstring& host);
int addHostSolutionOptions(DbKey& ui, const std::vector<std::wstring>& optionIds,
                           const std::wstring& solutionId, const std::wstring& host);
// Takes the host before the solution, the reverse of its neighbours. Both are strings, so the
// compiler accepts a swapped call.
int clearHostSolutionOptions(DbKey& ui, const std::wstring& host, const std::wstring& solutionId);
// Unlike removeHostSolution, this gives 0xC006000B when the option is not there.
int removeHostSolutionOption(DbKey& ui, const std::wstring& optionId,
                             const std::wstring& solutionId, const std::wstring& host);
bool hasHostSolutionOption(const DbKey& ui, const std::wstring& optionId,
                           const std::wstring& solutionId, const std::wstring& host);
// A solution that never had options gives 0xC006000B; one whose options were cleared gives 0 and
// adds nothing.
int getHostSolutionOptionIds(const DbKey& ui, std::vector<std::wstring>& ids,
                             const std::wstring& solutionId, const std::wstring& host);

}  // namespace userinput

// D is the class the operations are mixed into: UserInput itself, or the view over a plain key.
// The base depends on D, so its key() has to be called through this->.
template <class D>
class UserInputAccess : public KeyAccess<D> {
public:
    int setInstallMode(int mode) { return keyacc::writeInt(this->key(), L"InstallMode", mode); }
    // A mode that was never set reads as 0, the same as a stored 0.
    int getInstallMode() const { return keyacc::readInt(this->key(), L"InstallMode", 0); }
    int setInstallerLanguage(int lang) {
        return keyacc::writeInt(this->key(), L"InstallerLanguage", lang);
    }
    int getInstallerLanguage() const {
        return keyacc::readInt(this->key(), L"InstallerLanguage", 0);
    }
    int setReboot(bool on) { return keyacc::writeFlag(this->key(), L"Reboot", on); }
    bool isReboot() const {
        return keyacc::readFlag(this->key(), L"Reboot", keyacc::FlagTest::EqualsOne, 0);
    }
    int setIgnoreOnFailure(int v) { return keyacc::writeInt(this->key(), L"IgnoreOnFailure", v); }
    // 0, or 0xC0060003 with value unchanged when the property is missing.
    int getIgnoreOnFailure(int& value) const { return readOptional(L"IgnoreOnFailure", value); }
    int setRemoteAutoReboot(int v) { return keyacc::writeInt(this->key(), L"RemoteAutoReboot", v); }
    int getRemoteAutoReboot(int& value) const { return readOptional(L"RemoteAutoReboot", value); }

    int addHost(const std::wstring& host, const std::wstring& domain, bool primary) {
        return userinput::addHost(this->key(), host, domain, primary);
    }
    int addHosts(const std::vector<std::wstring>& hosts, const std::wstring& domain) {
        return userinput::addHosts(this->key(), hosts, domain);
    }
    int addHostList(const std::wstring& list, const std::wstring& domain) {
        return userinput::addHostList(this->key(), list, domain);
    }
    int removeHost(const std::wstring& host) { return userinput::removeHost(this->key(), host); }
    int setInstallPath(const std::wstring& host, const std::wstring& path) {
        return userinput::setInstallPath(this->key(), host, path);
    }
    std::wstring getInstallPath(const std::wstring& host) const {
        return userinput::getInstallPath(this->key(), host);
    }
    int getPrimaryHost(std::wstring& host) const {
        return userinput::getPrimaryHost(this->key(), host);
    }
    int getDomains(std::vector<std::wstring>& domains) const {
        return userinput::getDomains(this->key(), domains);
    }
    int getHostsInDomain(const std::wstring& domain, std::vector<std::wstring>& hosts) const {
        return userinput::getHostsInDomain(this->key(), domain, hosts);
    }

    int addHostSolution(const std::wstring& solutionId, const std::wstring& host) {
        return userinput::addHostSolution(this->key(), solutionId, host);
    }
    int addHostSolutions(const std::vector<std::wstring>& solutionIds, const std::wstring& host) {
        return userinput::addHostSolutions(this->key(), solutionIds, host);
    }
    int clearHostSolutions(const std::wstring& host) {
        return userinput::clearHostSolutions(this->key(), host);
    }
    int removeHostSolution(const std::wstring& solutionId, const std::wstring& host) {
        return userinput::removeHostSolution(this->key(), solutionId, host);
    }
    bool hasHostSolution(const std::wstring& solutionId, const std::wstring& host) const {
        return userinput::hasHostSolution(this->key(), solutionId, host);
    }
    int getHostSolutionIds(std::vector<std::wstring>& ids, const std::wstring& host) const {
        return userinput::getHostSolutionIds(this->key(), ids, host);
    }
    int addHostSolutionOption(const std::wstring& optionId, const std::wstring& solutionId,
                              const std::wstring& host) {
        return userinput::addHostSolutionOption(this->key(), optionId, solutionId, host);
    }
    int addHostSolutionOptions(const std::vector<std::wstring>& optionIds,
                               const std::wstring& solutionId, const std::wstring& host) {
        return userinput::addHostSolutionOptions(this->key(), optionIds, solutionId, host);
    }
    int clearHostSolutionOptions(const std::wstring& host, const std::wstring& solutionId) {
        return userinput::clearHostSolutionOptions(this->key(), host, solutionId);
    }
    int removeHostSolutionOption(const std::wstring& optionId, const std::wstring& solutionId,
                                 const std::wstring& host) {
        return userinput::removeHostSolutionOption(this->key(), optionId, solutionId, host);
    }
    bool hasHostSolutionOption(const std::wstring& optionId, const std::wstring& solutionId,
                               const std::wstring& host) const {
        return userinput::hasHostSolutionOption(this->key(), optionId, solutionId, host);
    }
    int getHostSolutionOptionIds(std::vector<std::wstring>& ids, const std::wstring& solutionId,
                                 const std::wstring& host) const {
        return userinput::getHostSolutionOptionIds(this->key(), ids, solutionId, host);
    }

private:
    // For settings where 0 is a real answer: presence is asked first, because a default from
    // readInt would hide that the property is missing.
    int readOptional(const wchar_t* name, int& value) const {
        if (!keyacc::hasProp(this->key(), name)) return kErrBadParameter;
        value = keyacc::readInt(this->key(), name, value);
        return 0;
    }
};

// Joins the key itself, with its KeyType, to the operations. A clone is again a UserInput, but the
// keys below it are plain DbKeys.
class UserInput : public TypedKey<UserInput, kKeyTypeUserInput>, public UserInputAccess<UserInput> {
public:
    using TypedKey::TypedKey;
};

using UserInputView = KeyView<UserInputAccess>;
// Works on the caller's key in place and leaves its ownership with the caller. A view made from
// null tests false, so test it before use where the key may be missing.
inline UserInputView asUserInput(DbKey* key) { return UserInputView(key); }
