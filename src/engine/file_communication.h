// The one-way channel of progress messages from a node to the master: the file "MirelCOMM.log" in
// the installer's folder on the node (record layout in comm_records.h). The node half appends
// records (write mode); the master deletes the old file, opens it through the node's share and
// reads record after record on a listener thread (listen mode), handing each message to its
// listeners. The same reader takes messages from a child installer's standard output when a pipe
// is attached by its handle.
//
// Stopping is safe at any moment: StopListening wakes every wait of the listener thread (the
// 100 ms polls and the 30 s pauses between reconnects) and no reconnect clears it; disconnect and
// the destructor join the thread before they close the stream.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/comm_records.h"
#include "engine/engine_interfaces.h"
#include "platform/events.h"
#include "platform/files.h"
#include "platform/process.h"

// The stream under a channel, with an error indicator like a C stream's.
class CommStream {
public:
    virtual ~CommStream() = default;
    // Whether records lie at fixed positions (a file) rather than one after the other (a pipe).
    virtual bool positioned() const = 0;
    // Reads up to n bytes: at offset on a positioned stream, the next bytes otherwise. got 0 when
    // nothing is there yet. Sets the error indicator on failure.
    virtual std::uint32_t readAt(std::uint64_t offset, void* buf, std::size_t n,
                                 std::size_t& got) = 0;
    // Appends n bytes and flushes them.
    virtual std::uint32_t append(const void* data, std::size_t n) = 0;
    // True once the writing side has gone for good and everything was read (a pipe).
    virtual bool atEnd() const { return false; }
    // The error indicator: the code of the last failure, 0 when clear.
    std::uint32_t error() const { return error_; }

protected:
    std::uint32_t fail(std::uint32_t rc) {
        if (rc) error_ = rc;
        return rc;
    }

private:
    std::uint32_t error_ = 0;
};

class FileCommunication : public MessageSource {
public:
    enum : int { kModeNone = 0, kModeListen = 1, kModeWrite = 2 };
    enum : std::uint32_t {
        kErrBadParameter = 87,
        kErrOpenFailed = 110,      // a handle could not be taken as a stream
        kErrNotConnected = 0x8CA,  // no stream opened or attached
        kErrOpenComm = 0xC002000A,
        kErrTooLong = 0xC0060003,  // an event that no cut makes fit a record
        kEndOfData = 38,           // a pipe's writer has gone and everything was read
        kStopped = 1223,           // internal: a wait ended by StopListening
    };
    // The event number of the channel's own messages.
    static constexpr int kChannelEvent = 14;
    // Simulated milliseconds between read attempts and between reconnects.
    static constexpr std::uint32_t kPollMs = 100;
    static constexpr std::uint32_t kReconnectPauseMs = 30000;
    static constexpr int kReconnectAttempts = 6;

    FileCommunication();
    explicit FileCommunication(std::wstring nodeName);
    // Stops and joins the listener thread, then closes the stream.
    ~FileCommunication();
    FileCommunication(const FileCommunication&) = delete;
    FileCommunication& operator=(const FileCommunication&) = delete;

    void SetNodeName(const std::wstring& name) { m_nodeName = name; }
    void SetMode(int mode) { m_mode = mode; }
    // 87 for an empty path (the old one stays).
    int setCommunicationFile(const std::wstring& path);
    // Takes the handle (the read end of a pipe) as the stream: 87 for an invalid handle; clears
    // the stop flag.
    int setCommunicationFile(plat::OsHandle handle);
    // 87 for a null stream (nothing changes). Leaves the stop flag as it is.
    int setStream(std::unique_ptr<CommStream> stream);

    // Listen mode deletes the old file (unless a stream is open; 2 and 3 are no failure, any other
    // error is returned, 32 among them while another handle holds the file) and opens it shared
    // for reading and writing; write mode opens it without deleting. 0, the delete's error,
    // 0xC002000A, or 87 without a mode.
    int Connect();
    // Starts the listener thread: 0; 170 while one runs; 8 when no thread can be started.
    int Listen();
    // Writes one record (the event cut to fit, see comm::recordableText): 0, 0x8CA, 0xC0060003 or
    // the write's error.
    int sendNotification(DetailedProgressEvent event);
    // The next message: 0 with the text; 0 without a text when stopped; 38 at the end of a pipe's
    // data; 0x8CA; or the code of a stream that could not be repaired (after an Event 14 / Stage 2
    // message to the listeners).
    int readNotification(std::wstring& text);
    // The block form: 2048 UTF-16 units at a stride of 4096 bytes (not the communication file's
    // records). block always receives a zero-filled block of 2048 characters; count is the number
    // of units read.
    int readNotification(std::unique_ptr<wchar_t[]>& block, int& count);
    int isServer() const { return m_isServer; }
    int StopListening();
    // Joins the listener thread (after StopListening it ends within one wait) and closes the
    // stream. 0.
    int disconnect();
    // 0 when the stream's error indicator is clear; otherwise up to six reconnects 30 s apart.
    int IsStreamReady();
    // Sends an Event 14 message of this channel to its listeners. 0.
    int NotifyMaster(int componentID, const std::wstring& component, int currentOperation,
                     int event, int stage, const std::wstring& sDetails, int iDetails);

    int RegisterMsgListener(IMsgListener* listener) override;
    int UnregisterMsgListener(IMsgListener* listener) override;

    // Waits up to timeoutMs (simulated) for the listener thread to end by itself, as it does at
    // the end of a pipe's data: 0 once it has ended or none runs, 258 otherwise.
    std::uint32_t WaitListenerEnd(std::uint32_t timeoutMs);

    const std::wstring& path() const { return m_path; }
    int mode() const { return m_mode; }
    bool isOpen() const { return m_open; }
    int recordIndex() const { return m_recordIndex.load(); }
    bool stopRequested() const { return m_stopRequested.load(); }

private:
    friend void eventListernerThread(FileCommunication* channel);

    int connect(bool clearStop);
    // Pauses ms unless a stop comes first: 0, or kStopped.
    std::uint32_t pause(std::uint32_t ms);
    // Reads until `want` bytes of a positioned record at base are in `have`, or a message is
    // framed on a pipe. 0 when complete; kStopped; or an error already reported.
    int fill(std::uint64_t base, std::size_t want, std::string& have, std::wstring* framed);
    // The end of a read: 0 and the next record after a whole one; 0 when stopped; otherwise the
    // error, told to the listeners as an Event 14 / Stage 2 message unless the data just ended.
    int endRead(int rc);
    void deliver(const std::wstring& text);
    void closeStream();

    std::vector<IMsgListener*> m_listeners;
    std::wstring m_nodeName;
    std::wstring m_path;
    int m_mode = kModeNone;
    std::unique_ptr<CommStream> m_stream;
    bool m_open = false;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<int> m_recordIndex{0};  // read by other threads to see progress
    int m_isServer = 0;
    int m_readDisabled = 0;

    comm::MessageFramer m_framer;       // messages of a pipe stream
    plat::EventHandle m_stopEvent;      // manual reset; set by StopListening
    plat::EventHandle m_listenerEnded;  // manual reset; set when the listener thread ends
    std::thread m_listener;
    std::mutex m_sendMutex;  // one record at a time from several threads
};

// The listener thread's body: reads messages until stopped or the stream fails for good, handing
// each to the channel's listeners.
void eventListernerThread(FileCommunication* channel);
