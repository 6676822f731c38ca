// The frame's parameter table: options handed to the wizard on its command line ("/NAME:value",
// the silent switch " -s") or in a parameter file, kept for the pages, and written back out as a
// parameter file. Two file kinds: a readable XML file and an obfuscated one (a fixed-key byte
// scrambler, not encryption) that alone carries the "/PASS:" value.
#pragma once

#include <cstdint>
#include <string>

#include "frame/zr_xml_parser.h"

// The value of an option given without one, so that it can be told from an option not given.
inline constexpr const wchar_t* kNoValueMarker =
    L"******N*O******V*A*L*U*E******S*P*E*C*I*F*I*E*D******";

// One row of the owner's option table, which ends with a row whose name is empty.
struct CmdLineParamEntry {
    std::wstring name;  // with its colon, at most 15 characters: "/XML:"
    std::wstring value;
    int append = 0;  // a second value is appended after the separator
    int position = -1;
};

class CCmdLineParams {
public:
    static constexpr std::size_t kMaxName = 15;
    static constexpr std::size_t kMaxScrambledBody = 8192;

    // The table stays the caller's; a row name longer than 15 characters is logged and never
    // matches.
    CCmdLineParams(CmdLineParamEntry* table, const std::wstring& separator);

    // Fills the table from the command line (and the parameter file "/PARAMS:" names): 0 for an
    // empty line, otherwise -1 once the whole line is processed.
    int Parse(const std::wstring& commandLine);
    // 1, or -1 when no row has that name (compared ignoring case).
    int SetValue(const std::wstring& name, const std::wstring& value, bool append);
    // 1 with the value, or -1 when no row has that name.
    int GetValue(const std::wstring& name, std::wstring& value) const;
    std::size_t GetValueLength(const std::wstring& name) const;
    int IsInteractive() const { return interactive_; }
    const std::wstring& CommandLine() const { return commandLine_; }

    // The last occurrence of the option in the command line (with case): 1 with its value (the
    // no-value marker for an empty one), or 0.
    int FindOption(const std::wstring& option, std::wstring& value) const;

    // Write the table as a parameter file; an empty path makes a new file in the user's temporary
    // folder. 0, or -1 (logged, no file made) when the file cannot be written, the obfuscated body
    // would pass 8192 bytes or a value holds what the file cannot give back (a control character
    // other than a tab; for the XML file also a code point XML has no place for). The path of the
    // file written goes to the frame log.
    int CreateScrambledParamFile(const std::wstring& path);
    int CreateXmlParamFile(const std::wstring& path);

    // Reading the two kinds (Parse calls them for "/PARAMS:").
    void ReadXmlParamFile(const std::wstring& path);
    void ReadScrambledParamFile(const std::wstring& path);

private:
    CmdLineParamEntry* row(const std::wstring& name) const;
    void processArguments();
    void storeScrambledLine(const std::wstring& line);

    CmdLineParamEntry* table_;
    std::wstring separator_;
    std::wstring commandLine_;
    int interactive_ = 1;
};

// The XML parameter-file reader: Param elements under Parameters, each with Name and Value.
class CXmlParamFile : public CZrXmlParser {
public:
    // 1 with the first Param's name and value, or 0 (the strings are left as they were).
    int GetFirstParam(std::wstring& name, std::wstring& value);
    // 1 with the next sibling Param's, or 0; reading stops at a sibling of another name.
    int GetNextParam(std::wstring& name, std::wstring& value);

private:
    int read(const ZrXmlNode& node, std::wstring& name, std::wstring& value);
    ZrXmlNode current_;
};

// The byte scrambler of the obfuscated parameter file: each byte is mixed with a fixed 16-byte
// key and the previous scrambled byte and passed through a fixed substitution table. A new object
// per file.
class CParamScrambler {
public:
    std::string Scramble(std::string_view plain);
    std::string Unscramble(std::string_view scrambled);

private:
    std::size_t position_ = 0;
    std::uint8_t previous_ = 0;
};
