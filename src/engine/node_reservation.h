// One installer run per node at a time. A run reserves its node by holding a lock file on the node
// open without write sharing for as long as it runs (the lock goes with the run's process, however
// it ends); a second run finds it held and is refused with the reason that the node is busy, rather
// than failing later on what the first run is changing. The file names the run that holds it.
//
// The node half of a run holds a lock of its own beside it while it works, naming the same run: a
// half goes on alone when its master is killed or interrupted (and the wizard's halves run
// without a reservation), and the node stays busy until the half has ended, or died. Between its
// start and its lock a half holds nothing yet: its service, not stopped until it has ended, keeps
// the node for it then.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"

// The run's status when its node is reserved by another run (a message id: "%1 is busy ...").
inline constexpr int kRunNodeBusy = static_cast<int>(0xC00101F1u);

class NodeReservation {
public:
    // The lock file of a node, node-local: <common app data>\Calvory\Mirel\run.lock.
    static std::wstring lockPath(std::wstring commonAppData);

    // Reserves node (local: this computer) through lockFile (a path this process reaches:
    // \\NODE\C$\... or local), making its folder, and writes holder into it. 0; 32 when another
    // run holds it, a node half works on the node or one was started there and has not ended
    // (otherHolder then gets the run that names, or the run that reserved the node last, when
    // readable: read from the node, folded into one line and bounded, plat::shownText); else the
    // file error.
    std::uint32_t acquire(const std::wstring& lockFile, const std::wstring& node, bool local,
                          const std::wstring& holder, std::wstring& otherHolder);
    // The node half's lock, taken on the node it runs on (lockFile as lockPath gives it there):
    // it names the run whose reservation is held now (the master that started this half), else
    // ownRun. 0; 32 when another half holds it; else the file error.
    std::uint32_t holdForNodeHalf(const std::wstring& lockFile, const std::wstring& ownRun);
    // The lock file whose open failed with the file error acquire returned (run.lock or
    // nodehalf.lock, beside each other); empty after any other answer.
    const std::wstring& failedLock() const { return failedLock_; }
    bool held() const { return file_.isOpen(); }
    void release() { file_.close(); }

private:
    plat::File file_;
    std::wstring failedLock_;
};
