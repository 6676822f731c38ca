// One installer run per node at a time. A run reserves its node by holding a lock file on the node
// open without write sharing for as long as it runs (the lock goes with the run's process, however
// it ends); a second run finds it held and is refused with the reason that the node is busy, rather
// than failing later on what the first run is changing. The file names the run that holds it.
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

    // Reserves through lockFile (a path this process reaches: \\NODE\C$\... or local), making its
    // folder, and writes holder into it. 0; 32 when another run holds it (otherHolder then gets
    // what that run wrote, when readable); else the file error.
    std::uint32_t acquire(const std::wstring& lockFile, const std::wstring& holder,
                          std::wstring& otherHolder);
    bool held() const { return file_.isOpen(); }
    void release() { file_.close(); }

private:
    plat::File file_;
};
