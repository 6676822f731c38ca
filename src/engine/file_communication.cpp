/*
 * Carries progress messages one way, from a node to the master, through a shared file or a pipe.
 * The writing side turns an event into a record and appends it; the reading side runs a thread
 * that polls the stream, rebuilds one message at a time and hands it to the registered listeners.
 * Files are read by record index and byte offset, while pipe bytes pass through a framer that
 * finds the message borders. A stream that fails is replaced by reconnecting, and the open flag
 * and record index survive this so that reading resumes where it was. A mode and a path must be
 * set before Connect, and a stream must be open before Listen is of use. Every wait goes through
 * one pause on the stop event, which is how a stop ends the thread promptly.
 */
#include "engine/file_communication.h"

#include <algorithm>
#include <system_error>

#include "foundation/logger.h"
#include "foundation/messages.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace {

// The communication file, shared for reading and writing with the other side; writes go to its
// end.
class FileStream : public CommStream {
public:
    // A failed open is only returned, not kept in the error indicator; connect checks the result
    // and drops the stream.
    std::uint32_t open(const std::wstring& path) {
        return file_.open(path, plat::kAccessRead | plat::kAccessAppend,
                          plat::kShareRead | plat::kShareWrite, plat::Disposition::OpenAlways);
    }
    bool positioned() const override { return true; }
    std::uint32_t readAt(std::uint64_t offset, void* buf, std::size_t n,
                         std::size_t& got) override {
        // Cleared first, so a failed seek reports no bytes. fail() keeps an error until the whole
        // stream object is replaced; a later good read does not clear it.
        got = 0;
        if (std::uint32_t rc = file_.seek(offset)) return fail(rc);
        return fail(file_.read(buf, n, got));
    }
    std::uint32_t append(const void* data, std::size_t n) override {
        // The flush makes the record visible to the reader on the other side without waiting for
        // the file to be closed.
        if (std::uint32_t rc = file_.write(data, n)) return fail(rc);
        return fail(file_.flush());
    }

private:
    plat::File file_;
};

// The read end of a pipe.
class PipeStream : public CommStream {
public:
    explicit PipeStream(plat::OsHandle handle) : handle_(std::move(handle)) {}
    bool positioned() const override { return false; }
    // The offset is ignored, as a pipe only gives its next bytes. The end is remembered apart from
    // the error indicator, so a writer that has finished does not by itself start a reconnect.
    std::uint32_t readAt(std::uint64_t, void* buf, std::size_t n, std::size_t& got) override {
        bool end = false;
        std::uint32_t rc = plat::readHandleNow(handle_.get(), buf, n, got, end);
        if (end) atEnd_ = true;
        return fail(rc);
    }
    std::uint32_t append(const void* data, std::size_t n) override {
        return fail(plat::writeHandle(handle_.get(), data, n));
    }
    bool atEnd() const override { return atEnd_; }

private:
    plat::OsHandle handle_;
    bool atEnd_ = false;
};

}  // namespace

// The stop event starts clear and the ended event starts set, so WaitListenerEnd returns at once
// on a channel whose thread was never started.
FileCommunication::FileCommunication() {
    // Unnamed events find no other to clash with: they are made.
    (void)plat::CreateEvent({}, true, false, m_stopEvent);
    (void)plat::CreateEvent({}, true, true, m_listenerEnded);
}

FileCommunication::FileCommunication(std::wstring nodeName) : FileCommunication() {
    m_nodeName = std::move(nodeName);
}

FileCommunication::~FileCommunication() { disconnect(); }

int FileCommunication::setCommunicationFile(const std::wstring& path) {
    TRACE_SCOPE(L"FileCommunication::setCommunicationFile");
    if (path.empty()) return kErrBadParameter;
    m_path = path;
    return 0;
}

int FileCommunication::setCommunicationFile(plat::OsHandle handle) {
    TRACE_SCOPE(L"FileCommunication::setCommunicationFile");
    if (!handle.valid()) {
        MIREL_LOG(kDbgError, L"Can not get file handle associated with stream.");
        return kErrBadParameter;
    }
    // Any earlier stream and its half-framed bytes are dropped before the new pipe counts as open.
    closeStream();
    m_stream = std::make_unique<PipeStream>(std::move(handle));
    m_framer.reset();
    m_open = true;
    m_stopRequested = false;
    // Our own event: setting it fails only for a handle never made.
    (void)plat::ResetEvent(m_stopEvent);
    return 0;
}

// The record index is kept, so a positioned stream given here is read from the current index, not
// from its start.
int FileCommunication::setStream(std::unique_ptr<CommStream> stream) {
    TRACE_SCOPE(L"FileCommunication::setStream");
    if (!stream) return kErrBadParameter;
    m_stream = std::move(stream);
    m_framer.reset();
    m_open = true;
    return 0;
}

int FileCommunication::Connect() { return connect(true); }

// Shared by Connect and by the reconnects of IsStreamReady. A reconnect passes false, so a stop
// requested while it is under way is not lost.
int FileCommunication::connect(bool clearStop) {
    TRACE_SCOPE(L"FileCommunication::Connect");
    if (m_mode == kModeListen) {
        // m_open tells a first connect from a reconnect. Deleting on a reconnect would throw away
        // records not read yet.
        if (!m_open) {
            if (std::uint32_t rc = plat::deleteFile(m_path)) {
                MIREL_LOG(kDbgError, L"Could not delete file. '%s'", m_path);
                // A file that is not there is the wanted state. Any other error returns before the
                // stream or the index is touched.
                if (rc != plat::kErrFileNotFound && rc != plat::kErrPathNotFound) return int(rc);
            }
            // A new file: its first record is the next one read (a reconnect keeps its place).
            m_recordIndex = 0;
        }
        MIREL_LOG(kDbgInfo, L"Opening file '%s' for listening", m_path);
    } else if (m_mode == kModeWrite) {
        MIREL_LOG(kDbgInfo, L"Opening file '%s' for writing", m_path);
    } else {
        MIREL_LOG(kDbgError, L"COMM mode is not specified.");
        return kErrBadParameter;
    }
    // The old stream goes first, so a reconnect never holds two handles of the file.
    m_stream.reset();
    auto stream = std::make_unique<FileStream>();
    // On failure m_open keeps its value: after a failed reconnect it is still true, with no
    // stream, so the next attempt again skips the delete.
    if (m_path.empty() || stream->open(m_path) != 0) {
        MIREL_LOG(kDbgError, L"Could not open or create the file. '%s'", m_path);
        return int(kErrOpenComm);
    }
    m_stream = std::move(stream);
    m_framer.reset();
    m_open = true;
    if (m_mode == kModeListen && clearStop) {
        m_stopRequested = false;
        // Our own event: setting it fails only for a handle never made.
        (void)plat::ResetEvent(m_stopEvent);
    }
    return 0;
}

int FileCommunication::Listen() {
    TRACE_SCOPE(L"FileCommunication::Listen");
    if (m_listener.joinable()) {
        if (plat::WaitForEvent(m_listenerEnded, 0) != 0) {
            MIREL_LOG(kDbgError, L"A listener thread is already running.");
            return 170;
        }
        // A thread that has ended is still joinable, and assigning a new one over it would
        // terminate the program.
        m_listener.join();
    }
    // Our own event: setting it fails only for a handle never made.
    (void)plat::ResetEvent(m_listenerEnded);
    // The ended event is cleared before the thread starts; clearing it afterwards could wipe out
    // the signal of a thread that ends at once.
    try {
        m_listener = std::thread(eventListernerThread, this);
    } catch (const std::system_error& e) {
        MIREL_LOG(kDbgError, L"Could not start the listener thread. %s", plat::fromUtf8(e.what()));
        // Our own event: setting it fails only for a handle never made.
        (void)plat::SetEvent(m_listenerEnded);
        return plat::kErrNotEnoughMemory;
    }
    return 0;
}

// The event is checked and cut before the connection is, so one that cannot fit gives kErrTooLong
// even with no stream open.
int FileCommunication::sendNotification(DetailedProgressEvent event) {
    TRACE_SCOPE(L"FileCommunication::sendNotification");
    std::wstring text;
    if (!comm::recordableText(event, text)) {
        MIREL_LOG(kDbgError, L"The event does not fit a record of %d characters.",
                  int(comm::kRecordUnits));
        return int(kErrTooLong);
    }
    // Both are tested because a failed reconnect leaves m_open true without a stream.
    if (!m_open || !m_stream) return kErrNotConnected;
    MIREL_LOG(kDbgInfo, L"PRINTING: %s", text);
    std::string record = comm::makeRecord(text);
    // One record at a time, so records of two threads never interleave.
    std::lock_guard<std::mutex> lock(m_sendMutex);
    return int(m_stream->append(record.data(), record.size()));
}

std::uint32_t FileCommunication::pause(std::uint32_t ms) {
    if (m_stopRequested) return kStopped;
    // The stop flag below tells a stop from a pause that ran out.
    (void)plat::PauseOnEvent(m_stopEvent, ms);
    return m_stopRequested ? std::uint32_t(kStopped) : 0u;
}

// Collects bytes until the record is whole, continuing after a partial read where it left off.
// With base 8192 and want 4096, a first read of 1000 bytes is followed by one at 9192 for at most
// 3096. With framed set, base and want are not used.
int FileCommunication::fill(std::uint64_t base, std::size_t want, std::string& have,
                            std::wstring* framed) {
    char buf[4096];
    for (;;) {
        if (m_stopRequested) return kStopped;
        // One pipe read can bring several messages; those left in the framer are handed out here
        // before the pipe is read again.
        if (framed && m_framer.take(*framed)) return 0;
        std::size_t got = 0;
        bool hadError = true;
        if (m_stream) {
            hadError = m_stream->error() != 0;
            std::size_t n = framed ? sizeof buf : std::min(sizeof buf, want - have.size());
            std::uint64_t at = m_stream->positioned() ? base + have.size() : 0;
            if (!hadError) m_stream->readAt(at, buf, n, got);
        }
        if (framed) {
            m_framer.add(std::string_view(buf, got));
            if (m_framer.take(*framed)) return 0;
        } else {
            have.append(buf, got);
            if (have.size() >= want) return 0;
        }
        // A read that brought something is followed at once by the next; only a read that
        // finds nothing waits for the writer.
        if (got > 0) continue;
        // Tested only after an empty read, so the last bytes of a finished writer are processed
        // first.
        if (m_stream && m_stream->atEnd()) return kEndOfData;
        // Returns 0 at once for a healthy stream, so an ordinary empty read goes on to the short
        // pause below.
        if (int rc = IsStreamReady()) return rc;
        if (hadError) {
            // A new stream: the record is read again from its start.
            have.clear();
            m_framer.reset();
        }
        if (pause(kPollMs)) return kStopped;
    }
}

int FileCommunication::readNotification(std::wstring& text) {
    TRACE_SCOPE(L"FileCommunication::readNotification");
    text.clear();
    if (m_readDisabled) return 0;
    if (!m_open) return kErrNotConnected;
    std::string have;
    int rc = IsStreamReady();
    if (rc == 0) {
        if (m_stream && !m_stream->positioned()) {
            rc = fill(0, 0, have, &text);
        } else {
            // Widened before the multiplication, so the offset of a high record index does not
            // overflow an int.
            rc = fill(std::uint64_t(m_recordIndex) * comm::kRecordBytes, comm::kRecordBytes, have,
                      nullptr);
            if (rc == 0) text = comm::recordText(have);
        }
    }
    return endRead(rc);
}

// The index moves on only after a whole record; a stopped or failed read leaves it, and the next
// call tries the same record again.
int FileCommunication::endRead(int rc) {
    if (rc == kStopped) {
        MIREL_LOG(kDbgInfo, L"Stopped reading the file.");
        return 0;
    }
    if (rc == kEndOfData) {
        MIREL_LOG(kDbgInfo, L"The writer has closed the stream.");
        return rc;
    }
    if (rc) {
        std::wstring reason = FormatResourceMessage(std::uint32_t(rc));
        MIREL_LOG(kDbgError, L"Stream is not ready to read '%0x'", rc);
        MIREL_LOG(kDbgError, L"Reason '%s'", reason);
        NotifyMaster(0, L"", 0, kChannelEvent, ProgressEvent::FATALERROR, reason, rc);
        return rc;
    }
    ++m_recordIndex;
    return 0;
}

int FileCommunication::readNotification(std::unique_ptr<wchar_t[]>& block, int& count) {
    TRACE_SCOPE(L"FileCommunication::readNotification");
    constexpr std::size_t kUnits = 2048;
    block = std::make_unique<wchar_t[]>(kUnits);  // zero-filled
    if (m_readDisabled) return 0;
    if (!m_open) return kErrNotConnected;
    count = 0;
    std::string have;
    int rc = IsStreamReady();
    if (rc == 0) rc = fill(std::uint64_t(m_recordIndex) * kUnits * 2, kUnits * 2, have, nullptr);
    // A read that was stopped or failed may have brought only part of the block: 1001 bytes give
    // 500 units, and the odd byte is dropped.
    std::size_t units = std::min(have.size() / 2, kUnits);
    // Units are stored low byte first: bytes 0x34 0x12 become 0x1234. The unsigned casts keep
    // bytes above 0x7F from being sign-extended.
    for (std::size_t i = 0; i < units; ++i)
        block[i] = wchar_t(std::uint8_t(have[2 * i]) | std::uint8_t(have[2 * i + 1]) << 8);
    count = int(units);
    return endRead(rc);
}

int FileCommunication::StopListening() {
    TRACE_SCOPE(L"FileCommunication::StopListening");
    // The flag is set before the event, because pause reads the flag after waking to tell a stop
    // from a timeout.
    m_stopRequested = true;
    // Our own event: setting it fails only for a handle never made.
    (void)plat::SetEvent(m_stopEvent);
    return 0;
}

std::uint32_t FileCommunication::WaitListenerEnd(std::uint32_t timeoutMs) {
    return plat::WaitForEvent(m_listenerEnded, timeoutMs);
}

int FileCommunication::disconnect() {
    TRACE_SCOPE(L"FileCommunication::disconnect");
    if (m_listener.joinable()) {
        // A thread cannot join itself. The stream is left open on this path, since the read loop
        // has not returned yet.
        if (m_listener.get_id() == std::this_thread::get_id()) {
            // Called by a listener on the channel's own thread: it ends when the call returns.
            StopListening();
            m_listener.detach();
            return 0;
        }
        // The stream is not closed under a reader that still uses it.
        StopListening();
        m_listener.join();
    }
    closeStream();
    return 0;
}

// Path, mode and record index stay; with m_open false, the next Connect in listen mode deletes the
// file and counts from 0 again.
void FileCommunication::closeStream() {
    m_stream.reset();
    m_open = false;
}

// Each attempt pauses first, so six failures take about 180 simulated seconds, and each one is
// reported to the listeners. The last connect error is then returned.
int FileCommunication::IsStreamReady() {
    TRACE_SCOPE(L"FileCommunication::IsStreamReady");
    if (m_stream && m_stream->error() == 0) return 0;
    int last = int(kErrNotConnected);
    for (int attempt = 0; attempt < kReconnectAttempts; ++attempt) {
        MIREL_LOG(kDbgInfo, L"ATTEMPTS ARE '%d'", attempt);
        if (pause(kReconnectPauseMs)) return kStopped;
        MIREL_LOG(kDbgInfo, L"Wokeup and trying to listen.");
        int rc = connect(false);
        if (rc) {
            MIREL_LOG(kDbgError, L"Connect returned error. '%0x'", rc);
            NotifyMaster(0, L"", 0, kChannelEvent, ProgressEvent::PROGRESSERROR,
                         FormatResourceMessage(std::uint32_t(rc)), rc);
            last = rc;
            continue;
        }
        if (m_stream && m_stream->error() == 0) {
            MIREL_LOG(kDbgInfo, L"Stream is ready");
            return 0;
        }
        int err = m_stream ? int(m_stream->error()) : int(kErrNotConnected);
        MIREL_LOG(kDbgError, L"Listen returned success but ferror failed. This is serious. '%0x'",
                  err);
        NotifyMaster(0, L"", 0, kChannelEvent, ProgressEvent::PROGRESSERROR,
                     FormatResourceMessage(std::uint32_t(err)), err);
        return err;
    }
    return last;
}

// Runs on the calling thread, so a slow listener holds up reading. For "abc" the size is (3 + 1) *
// 2 = 8.
void FileCommunication::deliver(const std::wstring& text) {
    const int size = messageSize(text);
    for (IMsgListener* listener : m_listeners)
        if (listener) listener->OnMessage(size, text.c_str(), 0);
}

// Goes straight to the listeners and never into the stream. The event argument is ignored: the
// number sent is kChannelEvent.
int FileCommunication::NotifyMaster(int componentID, const std::wstring& component,
                                    int currentOperation, int /*event*/, int stage,
                                    const std::wstring& sDetails, int iDetails) {
    TRACE_SCOPE(L"FileCommunication::NotifyMaster");
    DetailedProgressEvent e;
    e.node = m_nodeName;
    e.totalComponents = 0;
    e.componentID = componentID;
    e.component = component;
    e.currentOperation = currentOperation;
    e.event = kChannelEvent;
    e.stage = stage;
    e.sDetails = sDetails;
    e.iDetails = iDetails;
    std::wstring text = e.toXML();
    MIREL_LOG(kDbgInfo, L"Message sent to master. %s", text);
    deliver(text);
    return 0;
}

// The list has no lock and deliver walks it on the listener thread, so register before Listen. A
// listener registered twice is called twice.
int FileCommunication::RegisterMsgListener(IMsgListener* listener) {
    if (!listener) return kErrBadParameter;
    m_listeners.insert(m_listeners.begin(), listener);
    return 0;
}

// The pointer stays in the list, so a listener must live as long as the channel can deliver.
int FileCommunication::UnregisterMsgListener(IMsgListener*) { return 0; }

// Ends on a stop or on the first read that returns an error; the ended event is set last, once the
// channel's listeners will get no more from this loop.
void eventListernerThread(FileCommunication* channel) {
    TRACE_SCOPE(L"eventListernerThread");
    if (!channel) {
        MIREL_LOG(kDbgError, L"FileComm ptr is null");
        return;
    }
    while (!channel->m_stopRequested) {
        std::wstring text;
        if (channel->readNotification(text) != 0) break;
        // A stop makes readNotification return 0 with an empty text, which must not reach the
        // listeners as a message.
        if (channel->m_stopRequested) break;  // read but not delivered
        MIREL_LOG(kDbgInfo, L"Length is: '%d'", int(text.size() + 1));
        MIREL_LOG(kDbgInfo, L"SENDING: '%s'", text);
        channel->deliver(text);
    }
    // Our own event: setting it fails only for a handle never made.
    (void)plat::SetEvent(channel->m_listenerEnded);
}
