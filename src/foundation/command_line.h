// The installer's KEY=VALUE command-line table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// "Inadequate parameters are supplied." (a required row is missing)
inline constexpr int kCmdInadequateParameters = static_cast<int>(0xC0030017u);
// "'%1!s!' is unknown parameter" (no parameter name in the argument)
inline constexpr int kCmdUnknownParameter = static_cast<int>(0xC0030018u);
// "The value of '%1!s!' holds a line end, another control character or a byte that is not UTF-8."
// (refused before any text shows it: a line end would print a line of its own)
inline constexpr int kCmdControlCharacter = static_cast<int>(0xC003001Du);
// What the getters return for a missing, unset or negative row.
inline constexpr int kCmdGetFailed = static_cast<int>(0x80004005u);

struct CommandLineParam {
    std::wstring name;  // upper case
    // A text row holds an optional text (nullopt while unset); an integer row a 16-bit number.
    std::variant<std::optional<std::wstring>, std::int16_t> value;
    int required = 0;
    // Path below the repository's CustomRepository key that receives the value; empty for the
    // installer's own rows (only rows from the product description's custom options have one).
    std::wstring location;

    bool isInteger() const { return std::holds_alternative<std::int16_t>(value); }
};

class CommandLineParams {
public:
    CommandLineParams() = default;
    virtual ~CommandLineParams() = default;

    // Adds the installer's rows (RELEASE ... VALIDATION) in their fixed order.
    void defineParameters();
    // Adds one row; the name is stored upper-cased.
    void addTextParameter(std::wstring_view name, bool required = false);
    void addIntParameter(std::wstring_view name, std::int16_t defaultValue, bool required = false);
    // Appends a row as given, its name upper-cased (names are matched upper-cased).
    void addParameter(CommandLineParam param);

    // The whole command line as one argument; 0 or kCmdUnknownParameter (unknown = the argument).
    // An argument holding a refused character (refusedCharacter) sets nothing and gives
    // kCmdControlCharacter with unknown the name of the value that holds it (refusedText).
    int parseArgument(std::wstring_view argument, std::wstring& unknown);
    // Each argument in turn; unknown ones are joined into unknownList with " ," between them. An
    // argument with a refused character refuses the whole list as parseArgument does.
    int parseArguments(const std::vector<std::wstring>& arguments, std::wstring& unknownList);
    // What no value may hold: a control character or line end (plat::isControlOrLineEnd: C0, DEL,
    // C1 with NEL, the line and paragraph separators) or a byte that was not UTF-8 (the text
    // converter made it U+FFFD), which a viewer of another encoding may take for a line end.
    static bool refusedCharacter(wchar_t c);
    // Whether a text holds a refused character; if so, what names it: the NAME of the last word
    // (outside quotes) at or before it that holds "=", else the text before the first "=", with
    // refused characters as "?".
    static bool refusedText(std::wstring_view argument, std::wstring& name);
    // Sets every row whose NAME= starts a word of the argument (names ignore case, values keep
    // theirs). A value runs to the next blank and on over further words until an empty word or a
    // word that starts another known NAME=; a value that opens with a double quote runs to the
    // closing quote (none: empty value). Text inside a quoted value never names a parameter.
    int parseKeyValue(std::wstring_view argument, std::wstring& unknown);

    // kCmdInadequateParameters with the first required row that is 0, unset or empty; else 0.
    int checkRequired(std::wstring& missing) const;

    // Exact (case-sensitive) name. A negative 16-bit value or no such row: kCmdGetFailed.
    int getIntValue(std::wstring_view name, std::int32_t& value) const;
    // Exact name. An unset text or no such row: kCmdGetFailed.
    int getStringValue(std::wstring_view name, std::wstring& value) const;

    // The text from start up to the next blank (or the end), without the blank.
    static std::wstring_view nextWord(std::wstring_view text, std::size_t start);
    // True when the word starts with the name of a row followed by "=" (ignoring case; a leading
    // double quote is allowed, as in "NAME=value").
    bool isKnownParameter(std::wstring_view word) const;

    const std::vector<CommandLineParam>& params() const { return params_; }

private:
    // Length of the row name + "=" that starts at pos of the upper-cased text, or 0.
    std::size_t matchNameAt(std::wstring_view upper, std::size_t pos, std::size_t& row) const;
    static void storeValue(CommandLineParam& param, std::wstring_view text);

    std::vector<CommandLineParam> params_;
};
