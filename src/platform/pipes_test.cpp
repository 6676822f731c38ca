/*
 * Drives both ends of a named pipe on one thread, against a simulated domain that is built anew
 * for each test. That works because a client's connect returns before the server accepts, so the
 * usual order is create, connect, accept. The first tests look at where a pipe name lands on disk
 * and who may enter that folder. The later ones follow a connection through refusal, hand-over,
 * message transfer, limits, time-outs and loss of the peer. Expected results are the plain error
 * numbers listed with the class.
 */
#include "platform/pipes.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/sim/builder.h"
#include "platform/sim/context.h"
#include "platform/sim/host.h"
#include "platform/text.h"

namespace fs = std::filesystem;
using namespace plat;

namespace {

// About ten seconds of real time in simulated ms: a hang fails instead of blocking.
const std::uint32_t kWait = std::uint32_t(10000 / timeScale());

// Sets an environment variable for one scope and puts the old value back.
class EnvVar {
public:
    // Copies the old value before changing the variable, since setenv may invalidate the pointer
    // getenv returned. A null value removes the variable for the scope.
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // A variable that was unset before is removed again, not left empty; the optional keeps the
    // two cases apart.
    ~EnvVar() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object.
    const char* name_;
    std::optional<std::string> old_;
};

// Permission bits of the path itself; lstat does not follow a symbolic link. A missing path leaves
// the struct zeroed and gives 0, which fails a comparison with 0700.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 0777;
}

class PipeTest : public ::testing::Test {
protected:
    void SetUp() override { sim_.node(L"MASTER").local(); }
    // Spelled out by hand, so the tests check the folder layout instead of repeating what the pipe
    // code answers.
    fs::path pipesDir() const { return sim_.root() / "nodes" / "MASTER" / "state" / "pipes"; }

    SimDomainBuilder sim_;
};

// A connected pair on one pipe name.
class PipePairTest : public PipeTest {
protected:
    // Connecting before accepting lets one thread set up both ends. A failed assertion here makes
    // the test framework skip the test body.
    void SetUp() override {
        PipeTest::SetUp();
        ASSERT_EQ(server_.create(L"\\\\.\\pipe\\Pair"), 0u);
        ASSERT_EQ(client_.connect(L"\\\\.\\pipe\\Pair"), 0u);
        ASSERT_EQ(server_.accept(kWait), 0u);
    }
    // Members of the derived fixture are destroyed before those of its base, so both pipes close
    // while the domain builder still exists.
    NamedPipe server_, client_;
};

}  // namespace

TEST_F(PipeTest, NamesMapIntoTheNodesPrivateFolder) {
    const std::string hashed = "~h";
    struct Case {
        const wchar_t* name;
        std::uint32_t rc;
        std::string file;  // "~h" for a hashed name
    } cases[] = {
        {L"\\\\.\\pipe\\TestPlug", 0, "testplug.pipe"},
        {L"\\\\.\\PIPE\\testplug", 0, "testplug.pipe"},
        {L"\\\\.\\pipe\\Mirel_Node-1.x", 0, "mirel_node-1.x.pipe"},
        {L"\\\\.\\pipe\\two words", 0, hashed},
        {L"\\\\.\\pipe\\..\\..\\escape", 0, hashed},
        {L"\\\\.\\pipe\\a/b", 0, hashed},
        {L"\\\\.\\pipe\\.hidden", 0, hashed},
        {L"\\\\.\\pipe\\Gr\u00f6\u00dfe", 0, hashed},
        {L"\\\\.\\pipe\\", 123, ""},
        {L"\\\\SERVER\\pipe\\x", 123, ""},
        {L"TestPlug", 123, ""},
    };
    for (const auto& c : cases) {
        fs::path p;
        EXPECT_EQ(pipeSocketPath(c.name, true, p), c.rc) << toUtf8(c.name);
        // A refused name yields no path, so there is nothing more to compare.
        if (c.rc != 0) continue;
        EXPECT_EQ(p.parent_path(), pipesDir()) << toUtf8(c.name);
        std::string file = p.filename().string();
        // A hashed file name has a fixed length: 2 characters of "~h", 16 of hash and 5 of ".pipe"
        // make 23.
        if (c.file == hashed)
            EXPECT_TRUE(file.size() == 23 && file.starts_with("~h") && file.ends_with(".pipe"))
                << file;
        else
            EXPECT_EQ(file, c.file);
    }
    EXPECT_EQ(modeOf(pipesDir()), 0700u);
    // Case is folded before hashing, so two spellings of one name meet in the same file while a
    // different name gets another.
    fs::path a, b;
    EXPECT_EQ(pipeSocketPath(L"\\\\.\\pipe\\one name", false, a), 0u);
    EXPECT_EQ(pipeSocketPath(L"\\\\.\\pipe\\One Name", false, b), 0u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(pipeSocketPath(L"\\\\.\\pipe\\other name", false, b), 0u);
    EXPECT_NE(a, b);
    // A plain name too long for a socket path is hashed too.
    EXPECT_EQ(pipeSocketPath(L"\\\\.\\pipe\\" + std::wstring(90, L'x'), false, a), 0u);
    // 90 letters and ".pipe" are 95 bytes, and "/nodes/MASTER/state/pipes/" adds 26. That is 121
    // before the domain's own root is counted, above the limit of 107.
    EXPECT_TRUE(a.filename().string().starts_with("~h"));

    // Each node has its own pipes.
    sim_.node(L"N1");
    sim_.currentNode(L"N1");
    ASSERT_EQ(pipeSocketPath(L"\\\\.\\pipe\\TestPlug", true, a), 0u);
    EXPECT_EQ(a, sim_.root() / "nodes" / "N1" / "state" / "pipes" / "testplug.pipe");
}

TEST_F(PipeTest, FolderWithoutDomainOrTooDeepForASocketPath) {
    fs::path top = fs::path("/tmp") / ("mirel-pipes-" + std::to_string(::geteuid()));
    fs::path p;
    {
        // No domain: the user's runtime folder.
        fs::path runtime = sim_.root() / "run";
        fs::create_directories(runtime);
        // Both variables return to their old values at the end of the block, so the next block
        // starts inside the domain again.
        EnvVar noSim(kEnvSimRoot, nullptr);
        EnvVar xdg("XDG_RUNTIME_DIR", runtime.c_str());
        ASSERT_EQ(pipeSocketPath(L"\\\\.\\pipe\\x", true, p), 0u);
        EXPECT_EQ(p, runtime / "mirel-pipes" / "x.pipe");
        EXPECT_EQ(modeOf(p.parent_path()), 0700u);
    }
    {
        // A domain deep below long folder names: a short private folder named by a hash.
        fs::path deep = sim_.root() / std::string(60, 'd') / std::string(60, 'e');
        fs::create_directories(deep);
        // The link leads back to the same domain, so only the spelling of its root grows. The two
        // long folder names alone take 122 bytes with their separators.
        fs::create_directory_symlink(sim_.root(), deep / "sim");
        EnvVar root(kEnvSimRoot, (deep / "sim").c_str());
        ASSERT_EQ(pipeSocketPath(L"\\\\.\\pipe\\x", true, p), 0u);
        EXPECT_EQ(p.parent_path().parent_path(), top);
        EXPECT_EQ(p.filename(), "x.pipe");
        EXPECT_EQ(modeOf(p.parent_path()), 0700u);

        // Server and client each work out the hashed folder on their own; meeting there shows that
        // the result is stable.
        NamedPipe server, client;
        ASSERT_EQ(server.create(L"\\\\.\\pipe\\x"), 0u);
        ASSERT_EQ(client.connect(L"\\\\.\\pipe\\x"), 0u);
        EXPECT_EQ(server.accept(kWait), 0u);
        // Closing removes the socket and lock files, which leaves the folder empty; the plain
        // remove below deletes only an empty folder. It lies under /tmp, outside the domain's
        // tree.
        server.close();
        std::error_code ec;
        fs::remove(p.parent_path(), ec);
    }
    // A pipe folder others may enter is closed before use; a client does not use one.
    fs::create_directories(pipesDir());
    fs::permissions(pipesDir(), fs::perms::owner_all | fs::perms::group_exec);
    // The client's lookup has to come first: the server's lookup on the next line sets the mode
    // back to 0700, after which a client would no longer be refused.
    EXPECT_EQ(pipeSocketPath(L"\\\\.\\pipe\\x", false, p), 5u);
    EXPECT_EQ(pipeSocketPath(L"\\\\.\\pipe\\x", true, p), 0u);
    EXPECT_EQ(modeOf(pipesDir()), 0700u);
}

TEST_F(PipeTest, ConnectAcceptAndTheirFailures) {
    const wchar_t* name = L"\\\\.\\pipe\\Plug";
    NamedPipe server, client, second;
    EXPECT_EQ(client.connect(name), 2u);
    // The same missing pipe gives 2 for a single attempt but 121 once a wait was asked for.
    EXPECT_EQ(client.connect(name, 5), NamedPipe::kErrSemTimeout);
    EXPECT_EQ(server.accept(5), 6u);

    ASSERT_EQ(server.create(name), 0u);
    NamedPipe rival;
    // The rival differs only in case, so it competes for the same lock and finds a live server.
    EXPECT_EQ(rival.create(L"\\\\.\\pipe\\PLUG"), 231u);
    EXPECT_EQ(server.create(name), 87u);
    EXPECT_EQ(server.accept(5), 258u);

    // A client that connects before the server waits counts as connected.
    ASSERT_EQ(client.connect(name), 0u);
    EXPECT_EQ(server.accept(kWait), 0u);
    // Accepting again does not wait while a client is held; it answers 535 at once despite the
    // long time-out.
    EXPECT_EQ(server.accept(kWait), 535u);
    EXPECT_EQ(second.connect(name), 231u);
    EXPECT_EQ(second.connect(name, 5), NamedPipe::kErrSemTimeout);

    // After the server drops its client, the next one is served.
    server.disconnect();
    EXPECT_EQ(client.send(L"lost"), 109u);
    // The failed attempts of the second client left nothing queued, so this accept runs out.
    EXPECT_EQ(server.accept(5), 258u);
    EXPECT_EQ(second.connect(name), 0u);
    EXPECT_EQ(server.accept(kWait), 0u);
    EXPECT_EQ(second.send(L"hello"), 0u);
    std::wstring text;
    EXPECT_EQ(server.receive(text, kWait), 0u);
    EXPECT_EQ(text, L"hello");

    // Taken while the server is open, because closing it removes the file.
    fs::path file = pipeSocketFile(server);
    server.close();
    EXPECT_FALSE(fs::exists(file));
    NamedPipe late;
    EXPECT_EQ(late.connect(name), 2u);
}

TEST_F(PipeTest, SocketLeftByADeadServerIsNoPipe) {
    const wchar_t* name = L"\\\\.\\pipe\\Stale";
    fs::path file;
    ASSERT_EQ(pipeSocketPath(name, true, file), 0u);
    // Binding creates the socket file and closing the descriptor does not remove it, which is what
    // a server that died leaves behind.
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address starts zeroed and the copy stops one byte short, so the path stays
    // NUL-terminated.
    file.native().copy(addr.sun_path, sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);

    NamedPipe client, server;
    EXPECT_EQ(client.connect(name), 2u);
    // The leftover file must not block a new server, since the name is held by the lock and not by
    // the socket file.
    ASSERT_EQ(server.create(name), 0u);
    EXPECT_EQ(client.connect(name), 0u);
    EXPECT_EQ(server.accept(kWait), 0u);
}

TEST_F(PipePairTest, MessagesKeepTheirBoundsAndOrder) {
    // Sizes count UTF-16 units plus the NUL, two bytes each. The third text has 10 units, as its
    // last character is a surrogate pair: (10 + 1) * 2 = 22.
    struct Case {
        std::wstring text;
        std::size_t bytes;
    } cases[] = {
        {L"", 2},
        {L"<_MIREL-PIPE-MAIN_ _ACTION_=\"0\"></_MIREL-PIPE-MAIN_>", 106},
        {L"Gr\u00f6\u00dfe \u20ac \U0001D11E", 22},
        {std::wstring(100000, L'x'), 200002},
    };
    // Everything is sent before anything is read, so the socket queue has to hold all four
    // messages.
    for (const auto& c : cases) ASSERT_EQ(client_.send(c.text), 0u);
    for (const auto& c : cases) {
        std::size_t waiting = 0;
        EXPECT_EQ(server_.peek(waiting), 0u);
        EXPECT_EQ(waiting, c.bytes);
        std::wstring text;
        EXPECT_EQ(server_.receive(text, kWait), 0u);
        EXPECT_EQ(text, c.text);
    }
    // Both ways.
    ASSERT_EQ(server_.send(L"reply"), 0u);
    std::wstring text;
    EXPECT_EQ(client_.receive(text, kWait), 0u);
    EXPECT_EQ(text, L"reply");
}

TEST_F(PipePairTest, ReadsAMessageInPiecesOf1024Bytes) {
    std::string message(3000, '\0');
    // The 26-letter cycle does not divide 1024, so the pieces start with 'a', 'k' and 'u', and a
    // swapped or repeated piece would show.
    for (std::size_t i = 0; i < message.size(); ++i) message[i] = char('a' + i % 26);
    ASSERT_EQ(client_.sendBytes(message), 0u);
    ASSERT_EQ(client_.send(L"next"), 0u);

    std::size_t waiting = 0;
    std::string piece, joined;
    struct Step {
        std::uint32_t rc;
        // 3000 - 1024 = 1976, then 952. After the last piece peek sees "next": (4 + 1) * 2 = 10
        // bytes.
        std::size_t size, left;
    } steps[] = {{234, 1024, 1976}, {234, 1024, 952}, {0, 952, 10}};
    for (const auto& s : steps) {
        EXPECT_EQ(server_.read(piece, kWait), s.rc);
        EXPECT_EQ(piece.size(), s.size);
        joined += piece;
        EXPECT_EQ(server_.peek(waiting), 0u);
        EXPECT_EQ(waiting, s.left);  // the next message once this one is done
    }
    EXPECT_EQ(joined, message);
}

TEST_F(PipePairTest, NothingWaitingAndMessagesAboveTheLimit) {
    // Both outputs start with stale values, so the checks prove that they are cleared when nothing
    // waits.
    std::size_t waiting = 9;
    std::string piece = "old";
    EXPECT_EQ(server_.peek(waiting), 0u);
    EXPECT_EQ(waiting, 0u);
    EXPECT_EQ(server_.read(piece), 258u);
    EXPECT_EQ(server_.read(piece, 20), 258u);
    EXPECT_TRUE(piece.empty());

    EXPECT_EQ(client_.sendBytes(std::string(kPipeMaxMessage + 2, 'x')), 87u);
    EXPECT_EQ(client_.sendBytes({}), 87u);
    // Only the reader's limit drops; the client still sends 5000 bytes under its own limit. The
    // reader loses that message alone, and the one behind it arrives whole.
    server_.setMaxMessage(4096);
    ASSERT_EQ(client_.sendBytes(std::string(5000, 'x')), 0u);
    ASSERT_EQ(client_.send(L"after"), 0u);
    std::wstring text;
    EXPECT_EQ(server_.receive(text, kWait), 13u);
    EXPECT_EQ(server_.receive(text, kWait), 0u);
    EXPECT_EQ(text, L"after");
}

TEST_F(PipePairTest, APeerThatLeavesIsGoneAfterItsLastMessage) {
    ASSERT_EQ(client_.send(L"last words"), 0u);
    client_.close();
    std::wstring text;
    EXPECT_EQ(server_.receive(text, kWait), 0u);
    EXPECT_EQ(text, L"last words");
    std::size_t waiting = 0;
    EXPECT_EQ(server_.peek(waiting), 109u);
    std::string piece;
    // A lost peer is reported as 109 and not as a time-out.
    EXPECT_EQ(server_.read(piece, 5), 109u);
    EXPECT_EQ(server_.send(L"anyone?"), 109u);

    // Ends that are not connected.
    NamedPipe none;
    EXPECT_EQ(none.peek(waiting), 6u);
    EXPECT_EQ(none.send(L"x"), 6u);
    // Dropping the dead client turns 109 into 233: the server is open again but has nobody to talk
    // to.
    server_.disconnect();
    EXPECT_EQ(server_.peek(waiting), 233u);
    EXPECT_EQ(server_.send(L"x"), 233u);
}

TEST_F(PipePairTest, ASendToAPeerThatDoesNotReadTimesOut) {
    const std::string block(64 * 1024, 'x');
    std::uint32_t rc = 0;
    // The cap of 1000 blocks, 62.5 MiB, ends the loop even if no send ever ran out of room.
    int sent = 0;
    while (sent < 1000 && (rc = client_.sendBytes(block, 5)) == 0) ++sent;
    EXPECT_EQ(rc, 258u);
    EXPECT_GT(sent, 0);
    // Once the reader takes a message there is room again.
    std::string piece;
    // One block is 64 pieces: 63 reads answer 234 and the last answers 0.
    while (server_.read(piece, kWait) == 234) {
    }
    EXPECT_EQ(client_.sendBytes(block, kWait), 0u);
}
