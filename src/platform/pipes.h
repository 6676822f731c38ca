// Named pipes. "\\.\pipe\<name>" is a node-local AF_UNIX SOCK_SEQPACKET socket, so every message
// stays one record; the socket lives in a folder only the owner can enter (see docs/sim.md):
//   with a domain:    <sim>/nodes/<NODE>/state/pipes/
//   without one:      $XDG_RUNTIME_DIR/mirel-pipes/, else /tmp/mirel-pipes-<uid>/
//   path too long:    /tmp/mirel-pipes-<uid>/<hash of the folder above>/
// Pipe names compare ignoring ASCII case. A name of plain characters keeps its (folded) spelling as
// the file name; any other name, or one that would not fit the 107 bytes of a socket path, becomes
// a hashed file name, so no name can leave the folder.
//
// One class serves both ends. The server creates the pipe (one instance per name, held by a lock
// file beside the socket), waits for its client and may drop it and wait for the next; the client
// connects with an optional wait. A message is one UTF-16LE text with its terminating NUL, sent
// as one record; a reader peeks at the size of the next message and takes it in pieces of up to
// 1024 bytes ("more data" until the last piece). Every wait has a time-out on the platform clock.
// A NamedPipe is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// Largest message (bytes, NUL included) a pipe sends or takes by default.
inline constexpr std::size_t kPipeMaxMessage = std::size_t(1) << 20;
// Largest piece one read hands out.
inline constexpr std::size_t kPipeChunk = 1024;
// The prefix of every local pipe name.
inline constexpr std::wstring_view kPipePrefix = L"\\\\.\\pipe\\";

class NamedPipe {
public:
    // A wait for a pipe that ran out (as waiting for a free instance reports it).
    static constexpr std::uint32_t kErrSemTimeout = 121;
    // How long a send waits for room in a peer's queue unless told otherwise.
    static constexpr std::uint32_t kDefaultSendTimeoutMs = 60000;

    NamedPipe() = default;
    ~NamedPipe();
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    // Server end. create: 0, 231 (a live server holds the name), 87 (already open), or a
    // pipeSocketPath / socket error. accept waits for a client: 0 (also for a client that
    // connected before the call), 535 (a client is already connected), 258 (time-out),
    // 6 (not a server).
    [[nodiscard]] std::uint32_t create(std::wstring_view pipeName);
    [[nodiscard]] std::uint32_t accept(std::uint32_t timeoutMs);
    // Server: drops the client (unread messages are lost); accept may then take the next one.
    void disconnect();

    // Client end. With timeoutMs 0, one attempt: 0, 2 (no such pipe), 231 (the server is busy
    // with another client). With a wait, 2 and 231 are retried until it runs out: 121. 5 when the
    // peer runs as another user; 87 when already open.
    [[nodiscard]] std::uint32_t connect(std::wstring_view pipeName, std::uint32_t timeoutMs = 0);

    // Sends text + NUL as one message. 0, 87 (empty or above the limit), 109 (the peer is gone),
    // 233 (server without a client), 6 (not open), 258 (no room within the time-out),
    // 8 (the system's socket buffers cannot take a message this large).
    [[nodiscard]] std::uint32_t send(std::wstring_view text,
                                     std::uint32_t timeoutMs = kDefaultSendTimeoutMs);
    [[nodiscard]] std::uint32_t sendBytes(std::string_view bytes,
                                          std::uint32_t timeoutMs = kDefaultSendTimeoutMs);

    // Bytes of the message being read (what is left of it), or of the next one; 0 when nothing
    // waits. Never blocks. 0, 109 (the peer is gone and nothing is left to read), 233, 6.
    [[nodiscard]] std::uint32_t peek(std::size_t& bytes);
    // The next piece (up to 1024 bytes) of the current or next message, waiting up to timeoutMs
    // for one to arrive: 0 (the message is complete), 234 (more data follows), 258 (nothing
    // arrived), 13 (the message was above the limit and is dropped), 109, 233, 6.
    [[nodiscard]] std::uint32_t read(std::string& piece, std::uint32_t timeoutMs = 0);
    // A whole message as text (up to its first NUL). Same results as read, never 234.
    [[nodiscard]] std::uint32_t receive(std::wstring& text, std::uint32_t timeoutMs);

    // Closes both ends of this object; a server also removes its socket and lock files.
    void close();

    bool isOpen() const { return conn_ >= 0 || listen_ >= 0 || lock_ >= 0; }
    bool isServer() const { return lock_ >= 0; }
    bool connected() const { return conn_ >= 0; }
    // The limit of message size; a peer that sends more gets its message dropped (13).
    void setMaxMessage(std::size_t bytes) { maxMessage_ = bytes; }

private:
    [[nodiscard]] std::uint32_t listenNow();
    [[nodiscard]] std::uint32_t fetchMessage();
    void dropConnection();

    int conn_ = -1;    // the connection to the peer
    int listen_ = -1;  // server: the listening socket while waiting for a client
    int lock_ = -1;    // server: the lock file that holds the name
    bool gone_ = false;
    friend std::string pipeSocketFile(const NamedPipe& pipe);
    std::string file_;  // host socket and lock files
    std::string lockFile_;
    std::string message_;  // the message being handed out in pieces
    std::size_t pos_ = 0;
    std::size_t maxMessage_ = kPipeMaxMessage;
};

// The messages of the plug-in pipe, shared by the engine and the plug-in host: key-tree XML
// texts whose root key is kRoot in both directions.
namespace pipemsg {

inline constexpr std::wstring_view kRoot = L"MIREL-PIPE-MAIN";
// Request (engine to host): three integers and a child key with the details.
inline constexpr std::wstring_view kMsgType = L"MSG-TYPE";
inline constexpr std::wstring_view kMsgLevel = L"MSG-LEVEL";
inline constexpr std::wstring_view kAction = L"ACTION";
inline constexpr std::wstring_view kDetails = L"MSG-DETAILS";
// Reply (host to engine).
inline constexpr std::wstring_view kClientMsgType = L"CLIENT-MSG-TYPE";
inline constexpr std::wstring_view kClientMsg = L"CLIENT-MSG";

enum : int { MSG_TYPE_PRE = 0, MSG_TYPE_POST = 1, MSG_TYPE_ONEVENT = 2 };
enum : int { MSG_LEVEL_GLOBAL = 0, MSG_LEVEL_HOST = 1, MSG_LEVEL_PKG = 2 };
enum : int {
    MSG_ENGINE_INIT = 0,
    MSG_ENGINE_DISCOVERY = 1,
    MSG_ENGINE_FAILURE = 2,
    MSG_ENGINE_INSTALL = 3,
    MSG_ENGINE_UNINSTALL = 4,
    MSG_ENGINE_UPGRADE = 5,
    MSG_ENGINE_ADDFEATURE = 6,
    MSG_ENGINE_REMOVEFEATURE = 7,
    MSG_ENGINE_REPAIR = 8,
    MSG_ENGINE_INSTALL_PARAMS = 12,
    MSG_ENGINE_INSTALLMSI = 13,
    MSG_ENGINE_FINISH = 14,
    MSG_ENGINE_INSTALL_CHECK = 15,
    MSG_ENGINE_UNINSTALL_CHECK = 16,
};
enum : int {
    MSG_PLUGIN_DONE = 0,
    MSG_PLUGIN_UPDATE = 1,
    MSG_PLUGIN_ERROR = 2,
    MSG_PLUGIN_WARN = 3,
    MSG_PLUGIN_CLOSE = 4,
    MSG_PLUGIN_CMDPARAMS = 5,
    MSG_PLUGIN_LOG = 6,
    MSG_PLUGIN_DATA = 7,
};

}  // namespace pipemsg
}  // namespace plat
