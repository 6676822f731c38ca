// The resource reader over a loaded language module, and message formatting the Windows way.
//
// A resource module exports one function (kResourceAccessor) that returns its data: a table of
// named sections, each the bytes of one authored file named by its path in the language folder
// ("messages.tsv", "strings.tsv", "dialogs/<id>.dlg", "bitmaps/<id>.bmp", "icons/<id>.bmp"). Text
// tables are UTF-8 lines "id<TAB>text" where "\r\n", "\n" and "\t" stand for the control
// characters and every other backslash is itself; dialog templates are the text form of
// platform/ui/dialog.h; bitmaps and icons are BMP files.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/library.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gdi.h"

namespace plat {

// extern "C" const unsigned char* MirelResourceData(std::size_t* size);
inline constexpr const char* kResourceAccessor = "MirelResourceData";
// The blob starts with this tag, then a little-endian u32 section count, then per section a u32
// name length, the name, a u32 data length and the data.
inline constexpr std::string_view kResourceMagic{"MIRELRS1", 8};
inline constexpr std::string_view kMessageTableSection = "messages.tsv";
inline constexpr std::string_view kStringTableSection = "strings.tsv";

// One insert of a message text: a wide text or an integer.
class MessageArg {
public:
    MessageArg(const std::wstring& text) : text_(text) {}
    MessageArg(std::wstring_view text) : text_(text) {}
    MessageArg(const wchar_t* text) : text_(text ? text : L"") {}
    template <typename T>
    requires(std::is_integral_v<T> || std::is_enum_v<T>) MessageArg(T value)
        : isText_(false), is64_(sizeof(T) > 4) {
        if constexpr (std::is_enum_v<T>)
            value_ = static_cast<std::int64_t>(static_cast<std::underlying_type_t<T>>(value));
        else
            value_ = static_cast<std::int64_t>(value);
    }

    bool isText() const { return isText_; }
    const std::wstring& text() const { return text_; }
    std::int64_t value() const { return value_; }
    // A 64-bit insert; a narrower one is read as 32 bits, as the original argument list is.
    bool is64() const { return is64_; }

private:
    std::wstring text_;
    std::int64_t value_ = 0;
    bool isText_ = true;
    bool is64_ = false;
};
using MessageArgs = std::vector<MessageArg>;

// Formats a message text: "%1".."%99" take the inserts in order, with an optional printf format
// between "!" ("%1!s!", "%2!d!", "%1!08x!"; plain "%1" is "%1!s!"); "%0" ends the text with no
// line end; "%%", "%n" (CR LF), "%r", "%t", "%.", "%!" and "% " give their characters; "%" before
// any other character gives that character. An insert with no argument, or with ignoreInserts,
// stays as written. A format that is not a printf format, or floating point, writes the insert
// plainly and keeps the rest of the text as it stands.
std::wstring formatMessageText(std::wstring_view text, const MessageArgs& args,
                               bool ignoreInserts = false);

// The flags of formatMessage.
enum : std::uint32_t {
    kFormatIgnoreInserts = 0x200,
    kFormatFromModule = 0x800,
    kFormatFromSystem = 0x1000,
};
inline constexpr std::uint32_t kErrMessageNotFound = 317;

// Text of a message id from the module's message table (kFormatFromModule) and else the system's
// texts (kFormatFromSystem), formatted. The language is accepted for the callers' sake; a module
// holds one language. 0, or 317 when no table has the id.
[[nodiscard]] std::uint32_t formatMessage(std::uint32_t flags, HMODULE module, std::uint32_t id,
                                          std::uint32_t language, const MessageArgs& args,
                                          std::wstring& out);

// Raw text of a message-table entry, unformatted; false when the module lacks it.
[[nodiscard]] bool findMessageText(HMODULE module, std::uint32_t id, std::wstring& text);
// Text of a string-table entry; false when the module lacks it.
[[nodiscard]] bool loadStringText(HMODULE module, std::uint32_t id, std::wstring& text);
// Bytes of a named section of the module's data (they live as long as the module stays loaded);
// false when the module has no resource data or no such section.
[[nodiscard]] bool resourceSection(HMODULE module, std::string_view name, std::string_view& bytes);

// A dialog template of the module (parsed once, kept while the module stays loaded); null when the
// module has none of that id.
const ui::DialogTemplate* findDialogTemplate(HMODULE module, std::uint32_t id);
// A bitmap or icon of the module as a new drawing object. 0, 1812 (no resource data), 1814 (no
// such id), 13 (not a BMP it can read).
[[nodiscard]] std::uint32_t loadBitmapResource(HMODULE module, std::uint32_t id, ui::HBITMAP& out);
[[nodiscard]] std::uint32_t loadIconResource(HMODULE module, std::uint32_t id, ui::HICON& out);
// The section names of dialog templates, bitmaps and icons.
std::string dialogSectionName(std::uint32_t id);
std::string bitmapSectionName(std::uint32_t id);
std::string iconSectionName(std::uint32_t id);

// Checks one authored resource file by its section name (text tables, dialog templates, BMP
// files): the problems found, each with its line where it has one. The build runs it.
std::vector<std::string> checkResourceFile(std::string_view name, std::string_view bytes);

// Parses a text table. Blank lines are skipped; a line with no tab, a bad id (decimal, or "0x"
// and hexadecimal, 32 bits) or an id seen before is left out and described in errors (line
// number and reason), when given.
struct TextTableEntry {
    std::uint32_t id;
    std::wstring text;
};
std::vector<TextTableEntry> parseTextTable(std::string_view bytes,
                                           std::vector<std::string>* errors = nullptr);

// Splits a resource blob into its sections; false when the bytes are not one.
struct ResourceSection {
    std::string_view name;
    std::string_view bytes;
};
[[nodiscard]] bool parseResourceBlob(std::string_view blob, std::vector<ResourceSection>& sections);

}  // namespace plat
