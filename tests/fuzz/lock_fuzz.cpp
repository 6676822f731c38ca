// The node reservation's lock text: what another run wrote into the lock file it holds, read back
// by a run that finds the node busy and shown as an insert of the busy message. However hostile
// the bytes, the second run is refused with 32 (sharing violation) and gets what a line shows of
// them: the bytes a line can take, read as text, folded and bounded; the message shows that as it
// stands (an insert is not read as a format again); once
// the first run lets go, the second reserves the node and its own text replaces the old one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/node_reservation.h"
#include "fuzz_check.h"
#include "fuzz_domain.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/resource.h"
#include "platform/system.h"
#include "platform/text.h"

namespace {

constexpr const wchar_t* kLockFile = L"C:\\ProgramData\\Calvory\\Mirel\\run.lock";
constexpr const wchar_t* kBusy =
    L"The computer %1!s! is busy: another installer run (%2!s!) is working on it.";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzDomain domain("ProgramData/Calvory/Mirel", "run.lock");
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The first run holds the lock with its text in it.
    plat::File first;
    FUZZ_CHECK(first.open(kLockFile, plat::kAccessRead | plat::kAccessWrite, plat::kShareRead,
                          plat::Disposition::CreateAlways) == 0);
    FUZZ_CHECK(first.write(bytes.data(), bytes.size()) == 0);
    FUZZ_CHECK(first.flush() == 0);

    NodeReservation second;
    std::wstring holder;
    FUZZ_CHECK(second.acquire(kLockFile, plat::computerName(), true, L"MASTER, log folder C:\\Logs",
                              holder) == plat::kErrSharingViolation);
    FUZZ_CHECK(!second.held());
    // A character takes at most four bytes: no more of the file is read than a line can show.
    const std::size_t readable = plat::kShownTextLimit * 4 + 4;
    FUZZ_CHECK(holder == plat::shownText(plat::fromUtf8(bytes.substr(0, readable))));
    FUZZ_CHECK(holder.size() <= plat::kShownTextLimit + 3);
    const std::wstring message = plat::formatMessageText(kBusy, {L"NODE1", holder});
    const std::wstring expected =
        std::wstring(L"The computer NODE1 is busy: another installer run (") + holder +
        L") is working on it.";
    fuzzCheckSame(expected, message, "busy message");

    first.close();
    FUZZ_CHECK(second.acquire(kLockFile, plat::computerName(), true, L"MASTER, log folder C:\\Logs",
                              holder) == 0);
    FUZZ_CHECK(second.held() && holder.empty());
    std::string now;
    FUZZ_CHECK(plat::readFile(kLockFile, now) == 0);
    FUZZ_CHECK(now == "MASTER, log folder C:\\Logs");
    second.release();
    return 0;
}
