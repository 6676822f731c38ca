// The plain-text form of the simulated domain's files ("key = value" lines under optional
// "[section]" headers, "#" comments, UTF-8). One reader and writer for sim.conf, domain files,
// node.conf, facts.conf and the state files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat {

struct ConfSection {
    std::string name;  // empty for the entries before the first header
    std::vector<std::pair<std::string, std::string>> entries;
    // Comment lines as written, each with the index of the entry it stands before (entries.size()
    // for one after the last), so a file a person wrote keeps its notes when it is written back.
    std::vector<std::pair<std::size_t, std::string>> comments;

    // Keys compare ignoring ASCII case; the first match wins.
    const std::string* get(std::string_view key) const;
    std::string value(std::string_view key, std::string_view fallback = {}) const;
    // Replaces the first match or appends.
    void set(std::string_view key, std::string_view value);
    bool erase(std::string_view key);
};

// How a read of one of the domain's files went. Missing only when no entry of that name exists
// (nor a folder on its way); anything else that is not a readable regular file is Unreadable: a
// folder, a pipe or a device, a link to nothing or in a loop, a file where a folder is needed on
// its way, one the user may not read, any other error, and a file whose form its loader refuses.
// A loader answers Missing with its defaults and Unreadable as "could not read", never as empty.
enum class [[nodiscard]] FileRead{Whole, Missing, Unreadable};

class Conf;

// The most a file of the domain may hold: a file larger is not read (a sparse file, a file that
// grows without end).
inline constexpr std::uint64_t kNodeFileCeiling = std::uint64_t(64) << 20;

// The one open of the domain's files for reading: a regular file only, opened without waiting on
// a writer (a pipe put in its place is refused, never waited on), its kind checked once it is
// open (a device, a folder, a socket: 5), one that leads out of the domain's folder through a link
// refused (1921, leavesDomain), one above the ceiling refused (8). On Whole, fd is the open file
// (the caller closes it). why (when given) names the file and the cause of anything but Whole;
// code (when given) gets its Win32 number (unreachedCode's for what could not be opened).
[[nodiscard]] FileRead openRegularFile(const std::filesystem::path& file, int& fd,
                                       std::string* why = nullptr, std::uint32_t* code = nullptr);
// Reads an open file from its start: no more than size (the size seen when it was opened) and the
// ceiling. False on a read error (errno tells it).
[[nodiscard]] bool readOpenedFile(int fd, std::uint64_t size, std::string& bytes);
// The one reader of the domain's files: openRegularFile, then readOpenedFile of the size seen.
FileRead readRegularFile(const std::filesystem::path& file, std::string& bytes,
                         std::string* why = nullptr, std::uint32_t* code = nullptr);
// True when a path of the domain's folder (as written: below MIREL_SIM_ROOT) resolves outside it
// through a link: what the open file fd is (when given), else the path as the system resolves it
// now. A path written outside the domain (the program's folder, a handed path) is never held to
// it.
[[nodiscard]] bool leavesDomain(const std::filesystem::path& host, int fd = -1);

// The Win32 number for an entry that stat or open could not reach with err: 2 (the entry) or 3 (a
// folder on its way) only when no entry of that name exists; 1921 for a link to nothing or in a
// loop (on the way too), 267 for a file where a folder is needed on the way, otherwise the number
// of err (5 when denied).
std::uint32_t unreachedCode(const std::filesystem::path& entry, int err);

class Conf {
public:
    // Parses text; a line that is neither a header, a comment, blank nor "key = value" is an
    // error naming its line number.
    static std::optional<Conf> parse(std::string_view text, std::string* error = nullptr);
    // Reads and parses a file by readRegularFile's rule: a form that does not parse is
    // Unreadable, with why naming the file and the line.
    static FileRead read(const std::filesystem::path& file, Conf& out, std::string* why = nullptr);
    // read() for a file that must be there: nullopt with an error naming the file when it is
    // missing, cannot be read or is malformed.
    static std::optional<Conf> load(const std::filesystem::path& file,
                                    std::string* error = nullptr);

    std::string text() const;
    // Writes via a temporary file and rename, so readers never see half a file.
    [[nodiscard]] bool save(const std::filesystem::path& file) const;

    ConfSection& top() { return sections_.front(); }
    const ConfSection& top() const { return sections_.front(); }
    // First section of that name (ASCII case ignored), or null.
    ConfSection* section(std::string_view name);
    const ConfSection* section(std::string_view name) const;
    // Every section of that name, in file order (facts hold one section per class instance).
    std::vector<const ConfSection*> sections(std::string_view name) const;
    std::vector<ConfSection>& all() { return sections_; }
    const std::vector<ConfSection>& all() const { return sections_; }
    ConfSection& add(std::string_view name);
    // The section of that name, added when missing.
    ConfSection& ensure(std::string_view name);

    Conf() : sections_(1) {}

private:
    std::vector<ConfSection> sections_;
};

// Values of the domain's files.
// A switch: on unless the value is empty, "0", "false", "off" or "no" (ASCII case ignored).
bool confSwitchOn(std::string_view value);
// A whole number, decimal or "0x" hexadecimal, with nothing around it; nullopt otherwise.
std::optional<std::uint64_t> parseConfNumber(std::string_view text);
// The same for a 32-bit number; nullopt also when the number does not fit.
std::optional<std::uint32_t> parseConfNumber32(std::string_view text);
// The items of a list value separated by "," or ";", blanks around each trimmed, empty ones left
// out.
std::vector<std::wstring> splitConfList(std::string_view value);

// A file's identity and change stamp, to tell when a cached reading is out of date: a rewrite
// through a rename changes the inode, an edit in place the time or the size.
struct FileStamp {
    std::uint64_t dev = 0, ino = 0;
    std::int64_t size = -1;
    std::int64_t mtimeNs = 0;
    bool operator==(const FileStamp&) const = default;
};
// The stamp of an open file (fstat) or of a path (stat); false when it cannot be taken.
[[nodiscard]] bool fileStamp(int fd, FileStamp& out);
[[nodiscard]] bool fileStamp(const std::filesystem::path& file, FileStamp& out);
// True when the stamp may stand for the file's contents in a cache: the file's time lies far
// enough in the past that an edit in place could not leave the same time (file times advance in
// coarse ticks) and the same size. A file changed just now is read again until it settles.
bool stampSettled(const FileStamp& stamp);

// An exclusive lock on a folder (flock on the folder itself), held while files in it are read,
// changed and written back, so threads and processes changing them at once lose no change.
// Readers need none: writeFileAtomic replaces a file whole.
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& dir);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

// Writes bytes to a file via a temporary file in the same folder (<file>.tmp<pid>.<n>) and a
// rename. Temporary files of replacing writes of the file that a writer which no longer runs left
// (removeDeadWritersTemps) go first.
[[nodiscard]] bool writeFileAtomic(const std::filesystem::path& file, std::string_view bytes);
// Removes beside a file the temporary files of replacing writes of it, writeFileAtomic's
// (<name>.tmp<pid>.<n>) and writeFileReplacing's (<name>.<pid>.<hex>.tmp), whose writing process
// no longer runs: what a writer killed before its rename leaves. Only the folder's names are
// read; a file whose writer runs (another process's write in flight) stays.
void removeDeadWritersTemps(const std::filesystem::path& file);
// The writing process a name of writeFileReplacing's temporary file names
// ("<file>.<pid>.<8 hex digits>.tmp", ASCII case ignored), with the file's own name in *file, or 0
// when the name is none: the one reading of that form, for the clean-up above and for the copies
// that leave such files out (isReplacingTempName).
[[nodiscard]] long replacingTempWriter(std::string_view entry, std::string_view* file = nullptr);
// readRegularFile for a file that must be there: nullopt when it is missing or cannot be read.
std::optional<std::string> readFileBytes(const std::filesystem::path& file);

}  // namespace plat
