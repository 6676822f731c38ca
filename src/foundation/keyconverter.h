// The key tree's XML-like text form, the system's only serialisation of key trees.
//
// Written form: one element per key, its name wrapped in "_" (<_Disks_>); one attribute per
// property on its own line, in property order, as _Name_="value"; tab indentation, CR LF line
// ends, an explicit closing tag for every element, no final line end. Names and values are
// written verbatim, except for a double quote in a value that the reader would take as the
// value's end (one followed, within the value, by optional white space and ">" or by white space
// and "_"): that quote is written &quot;, and an "&" that would read as the start of such an
// escape ("&", any number of "amp;", "quot;" and what ends a value) is written &amp;. The reader
// decodes those places only and leaves every other character as it stands. So a key-tree text
// held in a value reads back as it was written, and every other value is written verbatim.
//
// The reader accepts that layout and a tolerant superset: characters before the first "<" (a
// byte-order mark) are skipped, closing-tag names are not compared, a missing closing tag or an
// unfinished attribute ends the element with what was read, and same-named sibling elements merge
// into one key. It reads in one forward pass, and stops at 512 levels of nesting with what it has
// built. Files are UTF-16LE without byte-order mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/dbkey.h"
#include "platform/files.h"
#include "platform/regtypes.h"

class KeyConverter {
public:
    // Deepest element nesting the reader follows.
    static constexpr int kMaxDepth = 512;
    // Longest text value a registry key's conversion carries, and the longest text of a node's
    // registry tree that discovery reads (NCIMNode::ReadRegistryTree).
    static constexpr std::uint32_t kMaxRegistryTextChars = 1023;

    KeyConverter() = default;
    // The text form in use; 2 (names wrapped in "_") is the only one the system writes or reads.
    int getMode() const { return mode_; }
    void setMode(int mode) { mode_ = mode; }
    // For diagnostic dumps: convertDbKeyToXML, convertDbKeyToUtf16le and saveDbKeyToXMLFile then
    // write every property named Password (case ignored) as "********".
    void setMaskPasswords(bool on) { maskPasswords_ = on; }

    // Writing. The key must not be null (an empty text for null).
    std::wstring convertDbKeyToXML(const DbKey* key) const;
    std::wstring writeKeyXML(const DbKey* key, int depth) const;
    // Appends the text of key at depth to out (no intermediate copies).
    void appendKeyXML(std::wstring& out, const DbKey* key, int depth) const;
    static std::wstring formatAttribute(std::wstring_view name, std::wstring_view value);
    // The same text as UTF-16LE bytes (as a file holds it), written directly.
    std::string convertDbKeyToUtf16le(const DbKey* key) const;
    void appendKeyUtf16le(std::string& out, const DbKey* key, int depth) const;

    // Reading. The caller owns the returned tree and frees it with DbKey::destroy.
    // The first element of the text, or null when none can be read; what follows it is ignored.
    // tooDeep, when given, tells whether the reader stopped at kMaxDepth (the tree is cut there).
    DbKey* convertXMLToDbKey(std::wstring_view text, bool* tooDeep = nullptr) const;
    // The same from UTF-16LE bytes (an odd last byte is ignored), without decoding them first.
    // whole, when given, tells whether the first element ended with its closing tag (a text cut
    // short reads as far as it goes, but is not whole).
    DbKey* convertUtf16leToDbKey(std::string_view bytes, bool* tooDeep = nullptr,
                                 bool* whole = nullptr) const;
    // The next element at or after pos; pos ends after what was read.
    DbKey* parseKeyXML(std::wstring_view text, std::size_t& pos) const;
    // Reads the attributes of one start tag into key, pos at the "_" opening the first name.
    void parseAttribute(DbKey* key, std::wstring_view text, std::size_t& pos) const;
    // End of an element name: the first "_" followed by the end of the text, by white space up to
    // the end, by optional white space and ">", or by white space and "_". -1 when none.
    static std::ptrdiff_t findElementNameEnd(std::wstring_view text, std::size_t start);
    // End of an attribute name: the first "_" followed by the end, white space up to the end, or
    // optional white space and "=". -1 when none.
    static std::ptrdiff_t findAttributeNameEnd(std::wstring_view text, std::size_t start);
    // End of an attribute value: the first double quote followed as for an element name.
    static std::ptrdiff_t findAttributeValueEnd(std::wstring_view text, std::size_t start);

    // Files: folder + "\" + fileName, an empty folder meaning the running program's folder.
    // 0, or 0xC0060001 when the file cannot be written (the folder is not created).
    std::uint32_t saveDbKeyToXMLFile(const DbKey* key, const std::wstring& fileName,
                                     const std::wstring& folder) const;
    // Null when the file cannot be read, is empty, or holds no element (an 8-bit file has no "<"
    // code unit when read as UTF-16LE). whole as for convertUtf16leToDbKey.
    DbKey* loadDbKeyFromXMLFile(const std::wstring& fileName, const std::wstring& folder,
                                bool* whole = nullptr) const;

    // A registry sub-tree as a key tree (written beside the registry access).
    static DbKey* convertRegistryToDbKey(plat::HKEY key, const std::wstring& name,
                                         plat::REGSAM sam);

    // --- markup text ---
    // The HTML form of a tree of markup keys: TAG names the element, a non-empty VAL makes a key
    // character data written by its parent, SubKeyCounter is bookkeeping and every other property
    // is an attribute. Tab indentation, CR LF line ends, no final line end; a key without TAG is
    // written as nothing. Outside text lands in the report, so character data has &, < and >
    // escaped, and an attribute value that is empty or holds anything beyond letters, digits and
    // %.-_#:/ is written in double quotes with &, <, > and " escaped. There is no reader.
    std::wstring convertDbKeyToMarkup(const DbKey* key) const;
    std::wstring writeKeyMarkup(const DbKey* key, int depth) const;
    // Appends the text of key at depth to out.
    void appendKeyMarkup(std::wstring& out, const DbKey* key, int depth) const;
    // name=value, the value as the writer writes it.
    static std::wstring formatMarkupAttribute(std::wstring_view name, std::wstring_view value);
    // Writes U+FEFF and the markup text of key as UTF-16LE to folder + "\" + fileName (an empty
    // folder: the running program's folder; the folder is not created). 0, or 0xC0060001 when the
    // file cannot be written.
    std::uint32_t saveMarkupFile(const DbKey* key, const std::wstring& fileName,
                                 const std::wstring& folder) const;
    // --- end of markup text ---

private:
    // A copy of key with its passwords masked, or null when the tree holds none.
    static DbKey* maskedCopy(const DbKey* key);

    int mode_ = 2;
    bool maskPasswords_ = false;
};

// Writes one tree's UTF-16LE text again and again, converting only the keys at one depth that
// changed since the last call (DbKey's change marks). Of the other keys it keeps only the byte
// count, not the text: a file holding the last text gives their bytes. What it writes is byte for
// byte what convertDbKeyToUtf16le writes. The caller serialises writes and changes of the tree;
// several caches may serve one tree.
class KeyTextCache {
public:
    // depth: of the keys whose texts are left out while they stay (the root is at 0; 0: none).
    explicit KeyTextCache(int depth);
    std::string write(const DbKey* root);
    // The same text as pieces to write one after another, valid until the next call. A piece is
    // marked unchanged when the text of the previous call (write or pieces) held the same bytes at
    // the same offset, so a file holding that text needs only the other pieces written again.
    // Unless whole, an unchanged key's text is left out (FilePiece::leftOut), and so is a part
    // that only moved in the text (FilePiece::movedFrom: its offset in the previous text), as long
    // as the moved parts keep their order; a key moved out of it is converted again.
    const std::vector<plat::FilePiece>& pieces(const DbKey* root, bool whole = false);

private:
    struct Part {
        const DbKey* key;        // a key's text; null for the text written between them
        std::size_t from, size;  // in between_ for those
    };
    struct Kept {
        std::size_t size;  // of the key's text in bytes, while its mark stands
        bool changed;      // converted again by the last call
    };
    int depth_;
    std::uint32_t id_;
    std::unordered_map<const DbKey*, Kept> kept_;
    // The texts the last call converted, for its pieces.
    std::unordered_map<const DbKey*, std::string> texts_;
    // The last call's layout, to tell the pieces that stayed.
    std::vector<Part> parts_;
    std::string between_;
    std::vector<plat::FilePiece> pieces_;
};
