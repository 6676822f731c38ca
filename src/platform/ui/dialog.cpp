/*
 * Reads a line-based text description into a DialogTemplate, builds a window with its controls
 * from such a template, and gives it dialog behaviour: keyboard navigation, a default button,
 * focus handling and modal running. createDialogIndirect scales the template by the size of its
 * font, creates everything hidden, and then sends WM_INITDIALOG. dialogWindowProc offers each
 * message to the caller's procedure first and falls back on defDlgProc. The steps share state in
 * the Window record (base units, default id, message result, modal and ended flags, end code),
 * reached through readWindow and changeWindow. A modal run pumps messages until endDialog sets the
 * ended flag or the window is gone.
 */
#include "platform/ui/dialog.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <span>

#include "platform/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/model.h"

namespace plat::ui {

using namespace detail;

namespace {

// ---- template text -----------------------------------------------------------------------------

struct Token {
    std::string text;
    // Kept apart from the text so that the parser can insist on quotes for a caption or a face
    // name, and can tell a control's optional text from an option word.
    bool quoted = false;
};

// Splits one line into words and quoted texts. A bare word ends only at a blank, so a quote inside
// it is an ordinary character, while a closing quote ends its token at once: "a"b gives two
// tokens. An empty pair of quotes still gives a token, with empty text.
bool tokenize(std::string_view line, std::vector<Token>& out, std::string& error) {
    out.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        Token t;
        if (c == '"') {
            t.quoted = true;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char d = line[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                // A backslash makes \n and \t and otherwise yields the next character itself,
                // which is how a quote or a backslash gets into a text. It also means that a text
                // ending in \" is still open and is reported as unclosed.
                if (d == '\\' && i < line.size()) {
                    char e = line[i++];
                    t.text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                    continue;
                }
                t.text += d;
            }
            if (!closed) {
                error = "a text without its closing quote";
                return false;
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                t.text += line[i++];
        }
        out.push_back(std::move(t));
    }
    return true;
}

// The whole string must be a decimal number: empty text, a leading plus sign, blanks, trailing
// characters and values beyond int all fail. Use v only on success, since "12a" returns false
// after 12 has been stored.
bool toInt(const std::string& s, int& v) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size();
}

// Places, sizes and point sizes are 16-bit in a compiled template; larger ones would overflow the
// conversion to pixels.
bool toShort(const std::string& s, int& v) { return toInt(s, v) && v >= -32768 && v <= 32767; }

// from_chars does not accept the 0x prefix in base 16, so it is checked and skipped here. The size
// test asks for at least one digit after it, and a value of more than 32 bits fails.
bool toHex(const std::string& s, std::uint32_t& v) {
    if (s.size() < 3 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
    auto [end, ec] = std::from_chars(s.data() + 2, s.data() + s.size(), v, 16);
    return ec == std::errc() && end == s.data() + s.size();
}

struct KindInfo {
    const char* name;
    const wchar_t* cls;
    std::uint32_t style;
};
// The words a control line may use as its kind, with the window class and the style bits each
// starts from. The parser adds these to WS_CHILD and WS_VISIBLE. Radio buttons and group boxes
// start without WS_TABSTOP, so a template has to say "tabstop" for a radio button that Tab should
// reach.
constexpr KindInfo kKinds[] = {
    {"static", kStaticClass, SS_LEFT},
    {"picture", kStaticClass, SS_BITMAP},
    {"icon", kStaticClass, SS_ICON},
    {"line", kStaticClass, SS_ETCHEDHORZ},
    {"frame", kStaticClass, SS_ETCHEDFRAME},
    {"button", kButtonClass, BS_PUSHBUTTON | WS_TABSTOP},
    {"defbutton", kButtonClass, BS_DEFPUSHBUTTON | WS_TABSTOP},
    {"checkbox", kButtonClass, BS_AUTOCHECKBOX | WS_TABSTOP},
    {"radio", kButtonClass, BS_AUTORADIOBUTTON},
    {"groupbox", kButtonClass, BS_GROUPBOX},
    {"ownerdraw", kButtonClass, BS_OWNERDRAW | WS_TABSTOP},
    {"edit", kEditClass, ES_LEFT | WS_BORDER | WS_TABSTOP},
    {"listview", kListViewClass, LVS_REPORT | WS_TABSTOP},
    {"treeview", kTreeViewClass, WS_TABSTOP},
    {"progress", kProgressClass, 0},
    {"combo", kComboBoxClass, CBS_DROPDOWNLIST | WS_TABSTOP},
    {"webview", kWebViewClass, WS_TABSTOP},
};

// Applies one option word to a control whose className is already set, because the same word can
// mean different bits in different classes. Words take effect in the order written. It returns
// false for a word that is unknown or does not fit the class; the control may have been changed by
// then, so the parser drops it and fails.
bool applyControlWord(const std::string& word, ControlTemplate& c) {
    Kind kind = kindOfClass(c.className);
    bool statics = kind == Kind::Static, buttons = kind == Kind::Button, edit = kind == Kind::Edit;
    std::uint32_t v = 0;
    // Raw bits are only added. They cannot clear a bit that the kind or an earlier word has set;
    // "hidden" and "notab" exist for that.
    if (toHex(word, v)) {
        c.style |= v;
        return true;
    }
    if (word.starts_with("ex:") && toHex(word.substr(3), v)) {
        c.exStyle |= v;
        return true;
    }
    struct Word {
        const char* name;
        std::uint32_t style;
        std::uint32_t exStyle;
        int only;  // 0 any, 1 statics, 2 buttons, 3 edits, 4 lists, 5 trees, 6 combos, 7 progress
    };
    static const Word words[] = {
        {"tabstop", WS_TABSTOP, 0, 0},
        {"group", WS_GROUP, 0, 0},
        {"border", WS_BORDER, 0, 0},
        {"clientedge", 0, WS_EX_CLIENTEDGE, 0},
        {"staticedge", 0, WS_EX_STATICEDGE, 0},
        {"transparent", 0, WS_EX_TRANSPARENT, 0},
        {"vscroll", WS_VSCROLL, 0, 0},
        {"hscroll", WS_HSCROLL, 0, 0},
        {"sunken", SS_SUNKEN, 0, 1},
        {"noprefix", SS_NOPREFIX, 0, 1},
        {"realsize", SS_REALSIZEIMAGE, 0, 1},
        {"centerimage", SS_CENTERIMAGE, 0, 1},
        {"multiline", ES_MULTILINE, 0, 3},
        {"readonly", ES_READONLY, 0, 3},
        {"password", ES_PASSWORD, 0, 3},
        {"autohscroll", ES_AUTOHSCROLL, 0, 3},
        {"autovscroll", ES_AUTOVSCROLL, 0, 3},
        {"wantreturn", ES_WANTRETURN, 0, 3},
        {"number", ES_NUMBER, 0, 3},
        {"uppercase", ES_UPPERCASE, 0, 3},
        {"report", LVS_REPORT, 0, 4},
        {"singlesel", LVS_SINGLESEL, 0, 4},
        {"sortascending", LVS_SORTASCENDING, 0, 4},
        {"sortdescending", LVS_SORTDESCENDING, 0, 4},
        {"nocolumnheader", LVS_NOCOLUMNHEADER, 0, 4},
        {"nosortheader", LVS_NOSORTHEADER, 0, 4},
        {"hasbuttons", TVS_HASBUTTONS, 0, 5},
        {"haslines", TVS_HASLINES, 0, 5},
        {"linesatroot", TVS_LINESATROOT, 0, 5},
        {"checkboxes", TVS_CHECKBOXES, 0, 5},
        {"dropdownlist", CBS_DROPDOWNLIST, 0, 6},
        {"sort", CBS_SORT, 0, 6},
        {"smooth", PBS_SMOOTH, 0, 7},
    };
    if (word == "hidden") {
        c.style &= ~WS_VISIBLE;
        return true;
    }
    if (word == "disabled") {
        c.style |= WS_DISABLED;
        return true;
    }
    if (word == "notab") {
        c.style &= ~WS_TABSTOP;
        return true;
    }
    if (word == "notify") {
        c.style |= statics ? SS_NOTIFY : buttons ? BS_NOTIFY : 0;
        return statics || buttons;
    }
    // The type part of a static or button style is one number, not a set of flags, so the old type
    // is cleared before the new one goes in. A list view has a separate flag for this and keeps
    // its type.
    if (word == "ownerdraw") {
        if (statics) c.style = (c.style & ~SS_TYPEMASK) | SS_OWNERDRAW;
        if (buttons) c.style = (c.style & ~BS_TYPEMASK) | BS_OWNERDRAW;
        if (kind == Kind::ListView) c.style |= LVS_OWNERDRAWFIXED;
        return statics || buttons || kind == Kind::ListView;
    }
    if (word == "showselalways") {
        c.style |= kind == Kind::TreeView ? TVS_SHOWSELALWAYS : LVS_SHOWSELALWAYS;
        return kind == Kind::TreeView || kind == Kind::ListView;
    }
    if (word == "dropdown") {
        // The low two bits hold the combo type. "combo" starts as CBS_DROPDOWNLIST, which is 3;
        // adding CBS_DROPDOWN, which is 2, without clearing would leave 3 and change nothing.
        c.style = (c.style & ~0x3u) | CBS_DROPDOWN;
        return kind == Kind::ComboBox;
    }
    struct Align {
        const char* name;
        std::uint32_t st, bt, ed;
    };
    static const Align aligns[] = {
        {"left", SS_LEFT, BS_LEFT, ES_LEFT},
        {"center", SS_CENTER, BS_CENTER, ES_CENTER},
        {"right", SS_RIGHT, BS_RIGHT, ES_RIGHT},
        {"top", 0, BS_TOP, 0},
        {"bottom", 0, BS_BOTTOM, 0},
        {"vcenter", SS_CENTERIMAGE, BS_VCENTER, 0},
    };
    for (const auto& a : aligns) {
        if (word != a.name) continue;
        // A zero in the table means that the class has no such alignment, except for "left", whose
        // value really is zero and which is therefore tested by name. "top" on a static thus falls
        // through to the refusal below.
        if (statics && (a.st || word == "left")) {
            // "vcenter" is a flag beside the type, while left, center and right are types
            // themselves and must replace the old one: SS_CENTER (1) combined with SS_RIGHT (2)
            // would give 3, which is SS_ICON.
            if (word == "vcenter")
                c.style |= a.st;
            else
                c.style = (c.style & ~SS_TYPEMASK) | a.st;
            return true;
        }
        if (buttons && a.bt) {
            c.style |= a.bt;
            return true;
        }
        if (edit && (a.ed || word == "left")) {
            c.style = (c.style & ~0x3u) | a.ed;
            return true;
        }
        // The word is an alignment but this class cannot take it, so the search ends here.
        return false;
    }
    for (const auto& w : words) {
        if (word != w.name) continue;
        bool fits = w.only == 0 || (w.only == 1 && statics) || (w.only == 2 && buttons) ||
                    (w.only == 3 && edit) || (w.only == 4 && kind == Kind::ListView) ||
                    (w.only == 5 && kind == Kind::TreeView) ||
                    (w.only == 6 && kind == Kind::ComboBox) ||
                    (w.only == 7 && kind == Kind::Progress);
        if (!fits) return false;
        // The view type of a list is a number in the low bits as well, so a word that carries a
        // type replaces the one already there.
        if (w.only == 4 && (w.style & LVS_TYPEMASK)) c.style &= ~LVS_TYPEMASK;
        c.style |= w.style;
        c.exStyle |= w.exStyle;
        return true;
    }
    if (word == "multiline" && buttons) {
        c.style |= BS_MULTILINE;
        return true;
    }
    return false;
}

// Adds the bits of one word, or of a raw hex number, to a dialog's style. The ex flag picks the
// table, so an extended word such as "topmost" is refused on a style line. Nothing is ever
// cleared, which lets several style lines add up.
bool applyDialogWord(const std::string& word, std::uint32_t& style, bool ex) {
    std::uint32_t v = 0;
    if (toHex(word, v)) {
        style |= v;
        return true;
    }
    static const std::pair<const char*, std::uint32_t> styles[] = {
        {"popup", WS_POPUP},
        {"child", WS_CHILD},
        {"caption", WS_CAPTION},
        {"sysmenu", WS_SYSMENU},
        {"minimizebox", WS_MINIMIZEBOX},
        {"maximizebox", WS_MAXIMIZEBOX},
        {"visible", WS_VISIBLE},
        {"disabled", WS_DISABLED},
        {"modalframe", DS_MODALFRAME},
        {"setfont", DS_SETFONT},
        {"control", DS_CONTROL},
        {"center", DS_CENTER},
        {"clipchildren", WS_CLIPCHILDREN},
        {"clipsiblings", WS_CLIPSIBLINGS},
        {"3dlook", DS_3DLOOK},
        {"border", WS_BORDER},
        {"thickframe", WS_THICKFRAME},
        {"dlgframe", WS_DLGFRAME},
    };
    static const std::pair<const char*, std::uint32_t> exStyles[] = {
        {"controlparent", WS_EX_CONTROLPARENT}, {"clientedge", WS_EX_CLIENTEDGE},
        {"staticedge", WS_EX_STATICEDGE},       {"transparent", WS_EX_TRANSPARENT},
        {"toolwindow", WS_EX_TOOLWINDOW},       {"topmost", WS_EX_TOPMOST},
        {"dlgmodalframe", WS_EX_DLGMODALFRAME},
    };
    using Words = std::span<const std::pair<const char*, std::uint32_t>>;
    // The two tables are arrays of different lengths and so of different types; wrapping both in a
    // span gives the conditional one type to loop over.
    for (const auto& [name, bits] : ex ? Words(exStyles) : Words(styles))
        if (word == name) {
            style |= bits;
            return true;
        }
    return false;
}

// Climbs only through WS_CHILD windows. A popup's parent may be its owner, and without this test
// messages for a window merely owned by the dialog would count as the dialog's own.
bool isDescendantOrSelf(HWND root, HWND hwnd) {
    for (HWND cur = hwnd; cur; cur = (getStyle(cur) & WS_CHILD) ? getParent(cur) : nullptr)
        if (cur == root) return true;
    return false;
}

// Gathers the stops that Tab can reach now, in child order. A hidden or disabled window is skipped
// together with all it contains. A WS_EX_CONTROLPARENT container is replaced by the stops inside
// it and is never a stop itself; children of other windows are not searched.
void collectTabStops(HWND parent, std::vector<HWND>& out) {
    for (HWND c : getChildren(parent)) {
        std::uint32_t style = getStyle(c);
        if (!(style & WS_VISIBLE) || (style & WS_DISABLED)) continue;
        if (getExStyle(c) & WS_EX_CONTROLPARENT) {
            collectTabStops(c, out);
            continue;
        }
        if (style & WS_TABSTOP) out.push_back(c);
    }
}

// Every tab stop below parent in the dialog keys' order, usable or not (a window that is hidden
// or disabled, or inside one, still has its place).
void collectTabOrder(HWND parent, std::vector<HWND>& out) {
    for (HWND c : getChildren(parent)) {
        // This descent has to match collectTabStops apart from the missing visibility test, or
        // focusAfterDisabled would move on in another order than the Tab key.
        if (getExStyle(c) & WS_EX_CONTROLPARENT) {
            collectTabOrder(c, out);
            continue;
        }
        if (getStyle(c) & WS_TABSTOP) out.push_back(c);
    }
}

// Whether the dialog keys can give the control the focus: it and the windows it lies in are
// shown and enabled.
bool usableTabStop(HWND control) {
    for (HWND cur = control; cur; cur = (getStyle(cur) & WS_CHILD) ? getParent(cur) : nullptr)
        if (!isWindowVisible(cur) || !isWindowEnabled(cur)) return false;
    // The loop does not run at all for a null control, so null is refused here.
    return control != nullptr;
}

// The messages whose answer is the dialog procedure's return value itself.
bool returnsValue(UINT msg) {
    return (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) || msg == WM_INITDIALOG;
}

// A non-zero answer from the caller's procedure means that it handled the message. For most
// messages the real result is then the stored msgResult, so a procedure whose result matters must
// call setDialogMsgResult before it returns non-zero. A zero answer, or no procedure, leads to
// defDlgProc.
LRESULT dialogWindowProc(const std::shared_ptr<const DlgProc>& dlg, HWND hwnd, UINT msg, WPARAM w,
                         LPARAM l) {
    INT_PTR r = (dlg && *dlg) ? (*dlg)(hwnd, msg, w, l) : 0;
    if (r) {
        if (returnsValue(msg)) return r;
        return readWindow(hwnd, LRESULT(0), [](const Window& win) { return win.msgResult; });
    }
    // Zero is a real answer here: it tells createDialogIndirect to leave the focus alone, so it
    // must not be replaced by a default result.
    if (msg == WM_INITDIALOG) return 0;
    return defDlgProc(hwnd, msg, w, l);
}

}  // namespace

// Reads the template line by line; apart from needing exactly one dialog line, the order of the
// lines is free. The output is reset first and filled as lines are read, so after a failure it
// holds a partial template. The error, if wanted, names the line, counted from 1.
bool parseDialogTemplate(std::string_view text, DialogTemplate& out, std::string* error) {
    out = DialogTemplate();
    auto fail = [&](int line, const std::string& why) {
        if (error) *error = "line " + std::to_string(line) + ": " + why;
        return false;
    };
    // A byte order mark would otherwise become part of the first word and make that line unknown.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    bool haveDialog = false;
    std::set<int> ids;
    int lineNo = 0;
    std::size_t pos = 0;
    std::vector<Token> t;
    // The bound includes the size so that empty text and a last line without a newline still get
    // one pass. For "a\nb", of size 3, the first pass ends at 1 and continues at 2; the second
    // finds no newline, ends at 3 and breaks out below.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        std::string why;
        if (!tokenize(line, t, why)) return fail(lineNo, why);
        // Only an unquoted # at the start of the first word makes a comment line. Later on a line
        // it is an ordinary character.
        if (t.empty() || (!t[0].quoted && t[0].text.starts_with("#"))) {
            if (end == text.size()) break;
            continue;
        }
        const std::string& key = t[0].text;
        if (key == "dialog") {
            if (haveDialog) return fail(lineNo, "a second dialog line");
            if (t.size() != 5 || !toShort(t[1].text, out.x) || !toShort(t[2].text, out.y) ||
                !toShort(t[3].text, out.cx) || !toShort(t[4].text, out.cy))
                return fail(lineNo, "dialog takes x, y, width and height");
            haveDialog = true;
        } else if (key == "style" || key == "exstyle") {
            for (std::size_t i = 1; i < t.size(); ++i)
                if (!applyDialogWord(t[i].text, key == "style" ? out.style : out.exStyle,
                                     key == "exstyle"))
                    return fail(lineNo, "unknown " + key + " word '" + t[i].text + "'");
        } else if (key == "caption") {
            if (t.size() != 2 || !t[1].quoted) return fail(lineNo, "caption takes one quoted text");
            out.caption = fromUtf8(t[1].text);
        } else if (key == "font") {
            if (t.size() < 3 || !toShort(t[1].text, out.pointSize) || !t[2].quoted ||
                out.pointSize <= 0)
                return fail(lineNo, "font takes a point size and a quoted face name");
            out.fontFace = fromUtf8(t[2].text);
            for (std::size_t i = 3; i < t.size(); ++i) {
                if (t[i].text == "bold")
                    out.bold = true;
                else if (t[i].text == "italic")
                    out.italic = true;
                else
                    return fail(lineNo, "unknown font word '" + t[i].text + "'");
            }
            // A font line implies DS_SETFONT, so the template need not name that style as well.
            out.style |= DS_SETFONT;
        } else if (key == "control") {
            std::size_t i = 1;
            if (t.size() < 2) return fail(lineNo, "control needs a kind");
            ControlTemplate c;
            // Every control starts as a visible child. A custom class gets nothing beyond this,
            // not even a tab stop, so its other bits must come from option words.
            c.style = WS_CHILD | WS_VISIBLE;
            if (t[1].text == "custom") {
                if (t.size() < 3) return fail(lineNo, "custom needs a class name");
                c.className = fromUtf8(t[2].text);
                i = 3;
            } else {
                const KindInfo* k = nullptr;
                for (const auto& info : kKinds)
                    if (t[1].text == info.name) k = &info;
                if (!k) return fail(lineNo, "unknown control kind '" + t[1].text + "'");
                c.className = k->cls;
                c.style |= k->style;
                i = 2;
            }
            // Five numbers follow the kind. In "control button 1 10 20 50 14" they start at index
            // 2, so at least 7 tokens are needed; a custom control has its class name in between
            // and needs 8. The id may be any int, while places and sizes must fit 16 bits.
            if (t.size() < i + 5 || !toInt(t[i].text, c.id) || !toShort(t[i + 1].text, c.x) ||
                !toShort(t[i + 2].text, c.y) || !toShort(t[i + 3].text, c.cx) ||
                !toShort(t[i + 4].text, c.cy))
                return fail(lineNo, "control takes an id, x, y, width and height");
            i += 5;
            // The text is optional but must come right after the numbers; a quoted token further
            // on is refused by the loop below.
            if (i < t.size() && t[i].quoted) c.text = fromUtf8(t[i++].text);
            for (; i < t.size(); ++i)
                if (t[i].quoted || !applyControlWord(t[i].text, c))
                    return fail(lineNo, "unknown control word '" + t[i].text + "'");
            // Ids must be unique because controls are looked up by id. -1 is exempt, so any number
            // of controls that need no lookup, such as labels, can share it.
            if (c.id != -1 && !ids.insert(c.id).second)
                return fail(lineNo, "control id " + std::to_string(c.id) + " given twice");
            out.controls.push_back(std::move(c));
        } else {
            return fail(lineNo, "unknown line '" + key + "'");
        }
        if (end == text.size()) break;
    }
    if (!haveDialog) return fail(lineNo, "no dialog line");
    return true;
}

// The width is the average over the 52 letters, rounded to the nearest pixel: dividing by 26 gives
// twice the average, and adding 1 before halving rounds it. A total of 338 gives 13, then 14 / 2 =
// 7 for an average of 6.5; 312 gives 12, then 13 / 2 = 6.
SIZE dialogBaseUnits(const LOGFONT& font) {
    static const std::wstring_view alphabet =
        L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    int width = textExtent(font, alphabet).cx;
    return SIZE{(width / 26 + 1) / 2, fontMetrics(font).height};
}

// Packs the system font's base units into one number, width in the low word and height in the high
// word: 8 by 16 becomes 0x00100008.
long getDialogBaseUnits() {
    LOGFONT system;
    getFont(getStockObject(SYSTEM_FONT), system);
    SIZE s = dialogBaseUnits(system);
    return long(makeLParam(s.cx, s.cy));
}

// A horizontal unit is a quarter of the base width and a vertical one an eighth of the base
// height. With a base of 8 by 16, a control at 10, 10 sized 50 by 14 becomes left 20, top 20,
// right 120, bottom 48. The size is converted apart from the position, so controls of equal size
// stay equal wherever they lie.
RECT dialogUnitsToPixels(SIZE base, int x, int y, int cx, int cy) {
    int left = mulDiv(x, base.cx, 4), top = mulDiv(y, base.cy, 8);
    return RECT{left, top, left + mulDiv(cx, base.cx, 4), top + mulDiv(cy, base.cy, 8)};
}

// Converts the four edges in place with the base units that createDialogIndirect stored. Without a
// base width it returns false and leaves the rectangle as it was.
bool mapDialogRect(HWND dialog, RECT& r) {
    SIZE base = readWindow(dialog, SIZE{}, [](const Window& w) { return SIZE{w.baseX, w.baseY}; });
    if (!base.cx) return false;
    r = RECT{mulDiv(r.left, base.cx, 4), mulDiv(r.top, base.cy, 8), mulDiv(r.right, base.cx, 4),
             mulDiv(r.bottom, base.cy, 8)};
    return true;
}

std::uint32_t dialogTemplateId(HWND dialog) {
    return readWindow(dialog, std::uint32_t(0), [](const Window& w) { return w.templateId; });
}

// Builds the dialog and its controls from a template, and returns null when a window cannot be
// created or when the dialog is destroyed while it handles WM_INITDIALOG. It does not wait for the
// dialog to end; dialogBoxIndirect adds that.
HWND createDialogIndirect(const DialogTemplate& tmpl, HWND parent, DlgProc proc, LPARAM param) {
    LOGFONT lf;
    lf.height = pointsToHeight(tmpl.pointSize);
    lf.weight = tmpl.bold ? 700 : 400;
    lf.italic = tmpl.italic;
    lf.faceName = tmpl.fontFace;
    SIZE base = dialogBaseUnits(lf);
    RECT client = dialogUnitsToPixels(base, tmpl.x, tmpl.y, tmpl.cx, tmpl.cy);
    // Visibility is held back until WM_INITDIALOG has been handled, so the dialog is not seen
    // while it is being filled or moved.
    std::uint32_t style = tmpl.style & ~WS_VISIBLE;
    // A DS_CONTROL dialog is a page inside another one. Making it a control parent lets the tab
    // walk of the outer dialog enter it.
    std::uint32_t exStyle = tmpl.exStyle | ((tmpl.style & DS_CONTROL) ? WS_EX_CONTROLPARENT : 0);
    if (tmpl.style & DS_MODALFRAME) exStyle |= WS_EX_DLGMODALFRAME;
    // The template gives the size of the client area, so the frame is added around it here. That
    // can make left and top negative; the later shift puts the outer corner at the wanted place. A
    // frame of -3, -22, 203, 103 placed at 20, 30 becomes 20, 30, 226, 155.
    RECT r{0, 0, client.width(), client.height()};
    adjustWindowRectEx(r, style, false, exStyle);
    int x = client.left, y = client.top;
    // A top-level dialog is placed relative to the client area of its parent's root window, so
    // that origin is added to reach screen coordinates. A child is already relative to its parent.
    if (!(style & WS_CHILD) && parent) {
        POINT o{0, 0};
        clientToScreen(getAncestorRoot(parent), o);
        x += o.x;
        y += o.y;
    }
    CreateParams p;
    p.className = kDialogClass;
    p.text = tmpl.caption;
    p.style = style;
    p.exStyle = exStyle;
    p.rect = offsetRect(r, x - r.left, y - r.top);
    p.parent = parent;
    p.createParam = param;
    // Copies of the window procedure share this one object, so anything the caller's procedure
    // keeps in itself exists once, and it lives as long as a copy does.
    auto dlg = std::make_shared<const DlgProc>(std::move(proc));
    p.proc = [dlg](HWND h, UINT m, WPARAM w, LPARAM l) {
        return dialogWindowProc(dlg, h, m, w, l);
    };
    HWND hwnd = createWindow(p);
    if (!hwnd) return nullptr;
    HFONT font = createFontIndirect(lf);
    int defId = IDOK;
    bool haveDef = false;
    // Stored before WM_INITDIALOG so that the procedure can already use mapDialogRect and
    // dialogTemplateId there.
    changeWindow(hwnd, [&](Window& w) {
        w.baseX = base.cx;
        w.baseY = base.cy;
        w.templateId = tmpl.resourceId;
        w.font = font;
    });
    for (const auto& c : tmpl.controls) {
        CreateParams cp;
        cp.className = c.className;
        cp.text = c.text;
        cp.style = c.style | WS_CHILD;
        cp.exStyle = c.exStyle;
        cp.rect = dialogUnitsToPixels(base, c.x, c.y, c.cx, c.cy);
        cp.parent = hwnd;
        cp.id = c.id;
        HWND ctl = createWindow(cp);
        if (!ctl) {
            // One control that cannot be created fails the whole dialog, so a caller never gets a
            // half-filled one.
            destroyWindow(hwnd);
            return nullptr;
        }
        setFont(ctl, font, false);
        // The first default push button in template order supplies the default id; without one it
        // stays IDOK.
        if (!haveDef && kindOfClass(c.className) == Kind::Button &&
            (c.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
            defId = c.id;
            haveDef = true;
        }
    }
    changeWindow(hwnd, [&](Window& w) { w.defId = defId; });
    HWND first = getNextDlgTabItem(hwnd, nullptr, false);
    LRESULT setFocusToFirst = sendMessage(hwnd, WM_INITDIALOG, WPARAM(first), param);
    // The procedure may have destroyed the dialog while initialising. endDialog, by contrast, only
    // marks it, and the window is still returned.
    if (!isWindow(hwnd)) return nullptr;
    if (tmpl.style & DS_CENTER) centerWindow(hwnd);
    if (tmpl.style & WS_VISIBLE) showWindow(hwnd, SW_SHOW);
    // A non-zero answer to WM_INITDIALOG asks for the standard focus. A child page never takes it,
    // and the first stop is checked again because the procedure may have destroyed it.
    if (setFocusToFirst && first && !(style & WS_CHILD) && isWindow(first)) setDialogFocus(first);
    return hwnd;
}

namespace {

// Gives the focus back to the window that had it before a modal dialog ran (the control that
// opened it), when it can still take it.
void restoreFocus(HWND opener, HWND dialog) {
    if (!opener || opener == dialog || !isWindow(opener) || getFocus() == opener) return;
    HWND focus = getFocus();
    // A visible window outside the dialog already has the focus, so it stays there.
    if (focus && isWindowVisible(focus) && getAncestorRoot(focus) != dialog) return;
    if (usableTabStop(opener)) setFocus(opener);
}

// Runs an existing dialog until it ends and returns its end code, or -1 if it is not a window, is
// destroyed or meets a quit message. The owner is enabled again only if it was enabled before, so
// a dialog nested under an already disabled owner does not release it early.
INT_PTR runModalFrom(HWND dialog, HWND opener) {
    if (!isWindow(dialog)) return -1;
    HWND owner = getOwner(dialog);
    bool ownerWasEnabled = owner && isWindowEnabled(owner);
    if (ownerWasEnabled) enableWindow(owner, false);
    // This wipes out an earlier endDialog, which is why dialogBoxIndirect looks at isDialogEnded
    // before it calls here.
    changeWindow(dialog, [](Window& w) {
        w.modal = true;
        w.ended = false;
    });
    showWindow(dialog, SW_SHOW);
    if (!getFocus() || getAncestorRoot(getFocus()) != dialog)
        if (HWND first = getNextDlgTabItem(dialog, nullptr, false)) setDialogFocus(first);
    // The class library's modal loop: each time the queue runs empty the dialog is told once
    // (WM_KICKIDLE) before the loop waits.
    bool ok = true, kick = true;
    while (isWindow(dialog) && !isDialogEnded(dialog)) {
        MSG m;
        if (kick && !peekMessage(m, PM_NOREMOVE)) {
            kick = false;
            sendMessage(dialog, WM_KICKIDLE, 0, 0);
            // Goes back to the loop's test, because the idle handler may have ended or destroyed
            // the dialog.
            continue;
        }
        if (!getMessage(m)) {
            // getMessage has taken the quit message out of the queue. It is posted again so that
            // the loop outside this one ends too.
            postQuitMessage(int(m.wParam));
            ok = false;
            break;
        }
        pumpMessage(m);
        kick = true;
    }
    INT_PTR code = readWindow(dialog, INT_PTR(-1), [](const Window& w) { return w.endCode; });
    if (!ok) code = -1;
    changeWindow(dialog, [](Window& w) { w.modal = false; });
    // The owner is enabled before the dialog is hidden. The other way round, the system would find
    // the owner disabled when it picks the next active window and could activate some other one.
    if (ownerWasEnabled && isWindow(owner)) enableWindow(owner, true);
    if (isWindow(dialog)) showWindow(dialog, SW_HIDE);
    if (owner && isWindow(owner)) setActiveWindow(owner);
    restoreFocus(opener, dialog);
    return code;
}

}  // namespace

INT_PTR runModal(HWND dialog) {
    HWND focus = getFocus();
    // A focus already inside the dialog is not an opener and gives nothing to go back to.
    return runModalFrom(dialog, focus && getAncestorRoot(focus) != dialog ? focus : nullptr);
}

INT_PTR dialogBoxIndirect(const DialogTemplate& tmpl, HWND parent, DlgProc proc, LPARAM param) {
    DialogTemplate t = tmpl;
    // The first showing is left to runModalFrom, so a dialog that ends during WM_INITDIALOG never
    // flashes up.
    t.style &= ~WS_VISIBLE;
    // The control that opened the dialog, before the dialog's own set-up moves the focus.
    HWND opener = getFocus();
    HWND dialog = createDialogIndirect(t, parent, std::move(proc), param);
    if (!dialog) return -1;
    // Ended while it initialised: never shown, its code is the answer.
    INT_PTR code = isDialogEnded(dialog)
                       ? readWindow(dialog, INT_PTR(-1), [](const Window& w) { return w.endCode; })
                       : runModalFrom(dialog, opener);
    if (isWindow(dialog)) destroyWindow(dialog);
    return code;
}

// Marks the dialog as ended and stores its code without destroying the window. For a modal run it
// also enables the owner and hides the dialog; the loop in runModalFrom then notices the flag and
// returns the code. It returns false if there is no such window.
bool endDialog(HWND dialog, INT_PTR code) {
    bool modal = false;
    bool ok = changeWindow(dialog, [&](Window& w) {
        w.ended = true;
        w.endCode = code;
        modal = w.modal;
    });
    if (!ok) return false;
    if (modal) {
        HWND owner = getOwner(dialog);
        if (owner && !isWindowEnabled(owner)) enableWindow(owner, true);
        showWindow(dialog, SW_HIDE);
    }
    postMessage(dialog, WM_NULL, 0, 0);  // the modal loop looks again
    return true;
}

bool isDialogEnded(HWND dialog) {
    // A window that no longer exists counts as ended.
    return readWindow(dialog, true, [](const Window& w) { return w.ended; });
}

// Sets what dialogWindowProc returns for a message that the dialog procedure answers with
// non-zero. It has no effect on messages whose return value is itself the answer, such as
// WM_INITDIALOG.
void setDialogMsgResult(HWND dialog, LRESULT result) {
    changeWindow(dialog, [&](Window& w) { w.msgResult = result; });
}

LRESULT defDlgProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        // Closing acts like pressing Cancel and does not end the dialog by itself: the procedure
        // must react to IDCANCEL. A disabled Cancel button blocks closing; with no such button the
        // command is still sent, with a null control.
        case WM_CLOSE: {
            HWND cancel = findDescendant(hwnd, IDCANCEL);
            if (cancel && !isWindowEnabled(cancel)) return 0;
            sendMessage(hwnd, WM_COMMAND, makeWParam(IDCANCEL, BN_CLICKED), LPARAM(cancel));
            return 0;
        }
        case DM_GETDEFID:
            return makeLParam(readWindow(hwnd, IDOK, [](const Window& w) { return w.defId; }),
                              int(DC_HASDEFID));
        // The old button is reset before the new one is marked, so setting the same id twice still
        // leaves it the default. Only plain and default push buttons are restyled; an owner-drawn
        // button keeps its type while its id still becomes the default.
        case DM_SETDEFID: {
            int old = readWindow(hwnd, IDOK, [](const Window& w) { return w.defId; });
            changeWindow(hwnd, [&](Window& w) { w.defId = int(wParam); });
            if (HWND b = findDescendant(hwnd, old))
                if ((getStyle(b) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
                    sendMessage(b, BM_SETSTYLE, BS_PUSHBUTTON);
            if (HWND b = findDescendant(hwnd, int(wParam)))
                if ((getStyle(b) & BS_TYPEMASK) == BS_PUSHBUTTON)
                    sendMessage(b, BM_SETSTYLE, BS_DEFPUSHBUTTON);
            return 1;
        }
        case WM_ERASEBKGND: {
            HDC dc = reinterpret_cast<HDC>(wParam);
            // The dialog asks itself for the brush, which gives its own procedure the chance to
            // choose the background.
            LRESULT brush = sendMessage(hwnd, WM_CTLCOLORDLG, wParam, LPARAM(hwnd));
            RECT r;
            getClientRect(hwnd, r);
            if (brush) fillRect(dc, r, handle<HBRUSH>(std::uintptr_t(brush)));
            return 1;
        }
        case WM_SETFOCUS: {
            // The dialog does not keep the focus for itself but hands it to its first usable stop,
            // if it has one.
            HWND first = getNextDlgTabItem(hwnd, nullptr, false);
            if (first) setDialogFocus(first);
            return 0;
        }
        case WM_GETDLGCODE:
            return 0;
        default:
            return defWindowProc(hwnd, msg, wParam, lParam);
    }
}

// Focuses a control the way the Tab key does, selecting all the text in those that report
// DLGC_HASSETSEL. The focus is checked again first, because a handler may have passed it on.
void setDialogFocus(HWND control) {
    if (!control) return;
    setFocus(control);
    if (getFocus() == control && (sendMessage(control, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL))
        sendMessage(control, EM_SETSEL, 0, LPARAM(-1));
}

namespace detail {

void focusShownPage(HWND page) {
    HWND focus = getFocus(), root = getAncestorRoot(page);
    // Lost: on a window of this one that is not shown, or nowhere while this one is active (the
    // focused window was disabled).
    const bool lost = focus ? !isWindowVisible(focus) && getAncestorRoot(focus) == root
                            : getActiveWindow() == root;
    if (!lost || !isWindowVisible(page)) return;
    if (HWND first = getNextDlgTabItem(page, nullptr, false)) setDialogFocus(first);
}

// Moves the focus on after the focused control was disabled. It acts only while nothing has the
// focus and the control's root window is active, visible and enabled, so it never pulls the focus
// from elsewhere.
void focusAfterDisabled(HWND control) {
    if (!isWindow(control) || getFocus()) return;
    HWND root = getAncestorRoot(control);
    if (!root || root == control || getActiveWindow() != root || !isWindowVisible(root) ||
        !isWindowEnabled(root))
        return;
    if (usableTabStop(control)) {
        setDialogFocus(control);  // enabled again meanwhile
        return;
    }
    std::vector<HWND> order;
    // The full order is needed because collectTabStops leaves out the disabled control, and with
    // it the place to continue from.
    collectTabOrder(root, order);
    auto at = std::find(order.begin(), order.end(), control);
    if (at == order.end()) return;
    const std::size_t n = order.size(), from = std::size_t(at - order.begin());
    // Starts after the control, wraps round, and stops before reaching it again. With 4 stops and
    // the control at index 3 it tries 0, 1 and 2.
    for (std::size_t i = 1; i < n; ++i) {
        HWND next = order[(from + i) % n];
        if (usableTabStop(next)) {
            setDialogFocus(next);
            return;
        }
    }
}

}  // namespace detail

HWND getNextDlgTabItem(HWND dialog, HWND control, bool previous) {
    std::vector<HWND> stops;
    collectTabStops(dialog, stops);
    if (stops.empty()) return nullptr;
    auto it = std::find(stops.begin(), stops.end(), control);
    // A null control, or one that is not a usable stop, starts at the near end: the first stop
    // going forward, the last going back.
    if (it == stops.end()) return previous ? stops.back() : stops.front();
    std::ptrdiff_t i = it - stops.begin();
    std::ptrdiff_t n = std::ptrdiff_t(stops.size());
    // Going back adds n - 1 rather than subtracting 1, because % keeps the sign in C++. From index
    // 0 of 3, (0 + 2) % 3 is 2, the last stop.
    return stops[std::size_t((i + (previous ? n - 1 : 1)) % n)];
}

// Returns true when the message belonged to the dialog, and it has then been dealt with in full,
// dispatch included, so the caller must not dispatch it again. Messages for other windows return
// false and are left to the caller.
bool isDialogMessage(HWND dialog, MSG& msg) {
    if (!msg.hwnd || !isDescendantOrSelf(dialog, msg.hwnd)) return false;
    if (msg.message == WM_KEYDOWN) {
        int vk = int(msg.wParam);
        // The target window is asked whether it wants this key for itself, and is given the
        // message so that its answer can depend on the key.
        LRESULT code = sendMessage(msg.hwnd, WM_GETDLGCODE, msg.wParam, LPARAM(&msg));
        HWND focus = getFocus();
        if (vk == VK_TAB && !(code & (DLGC_WANTTAB | DLGC_WANTALLKEYS))) {
            if (HWND next = getNextDlgTabItem(dialog, focus, isKeyDown(VK_SHIFT)))
                setDialogFocus(next);
            return true;
        }
        if (vk == VK_RETURN && !(code & DLGC_WANTALLKEYS)) {
            HWND target = dialog;
            int id = 0;
            HWND button = nullptr;
            // Asked again without a message, because what matters here is whether the focused
            // control is a push button. If so, Return presses that one rather than the default.
            LRESULT focusCode = focus ? sendMessage(focus, WM_GETDLGCODE, 0, 0) : 0;
            if (focus && (focusCode & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) {
                button = focus;
                id = getDlgCtrlID(focus);
                target = getParent(focus);
            } else {
                id = loWord(std::uintptr_t(sendMessage(dialog, DM_GETDEFID, 0, 0)));
                button = findDescendant(dialog, id);
                // The command goes to the button's own parent, so a page nested in the dialog
                // receives the commands of its own buttons. If no control has the default id, the
                // dialog gets the command with a null control.
                if (button) target = getParent(button);
            }
            // A disabled button swallows the key, so Return cannot trigger what a click could not.
            if (button && !isWindowEnabled(button)) return true;
            sendMessage(target, WM_COMMAND, makeWParam(id, BN_CLICKED), LPARAM(button));
            return true;
        }
        if (vk == VK_ESCAPE && !(code & DLGC_WANTALLKEYS)) {
            HWND cancel = findDescendant(dialog, IDCANCEL);
            if (cancel && !isWindowEnabled(cancel)) return true;
            sendMessage(dialog, WM_COMMAND, makeWParam(IDCANCEL, BN_CLICKED), LPARAM(cancel));
            return true;
        }
    }
    // Translation comes first because it turns key presses into the character messages that edit
    // controls work on.
    translateMessage(msg);
    dispatchMessage(msg);
    return true;
}

bool setDlgItemText(HWND dialog, int id, std::wstring_view text) {
    HWND c = getDlgItem(dialog, id);
    return c && setWindowText(c, text);
}

std::wstring getDlgItemText(HWND dialog, int id) { return getWindowText(getDlgItem(dialog, id)); }

bool setDlgItemInt(HWND dialog, int id, int value) {
    return setDlgItemText(dialog, id, std::to_wstring(value));
}

// The whole text must be a number: empty text, blanks or a trailing unit give 0 and set ok to
// false. Without ok, a caller cannot tell such text from a real 0.
int getDlgItemInt(HWND dialog, int id, bool* ok) {
    std::wstring t = getDlgItemText(dialog, id);
    std::string s = toUtf8(t);
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    bool good = !s.empty() && ec == std::errc() && end == s.data() + s.size();
    if (ok) *ok = good;
    return good ? v : 0;
}

LRESULT sendDlgItemMessage(HWND dialog, int id, UINT msg, WPARAM w, LPARAM l) {
    return sendMessage(getDlgItem(dialog, id), msg, w, l);
}

}  // namespace plat::ui
