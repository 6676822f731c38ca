/*
 * Turns the live windows of one GUI thread into a Snapshot whose windows each carry a finished
 * piece of JSON text. takeSnapshot walks the top-level windows and hands each to one Builder,
 * which writes the window's fields through a Json writer, then goes down into its children. What a
 * window drew itself is replayed as a list of drawing operations; for other controls their
 * contents are read out, such as rows, items or range. While the text is written, each image
 * handle and web view named in it is also entered in the snapshot's sets, so the text and the sets
 * agree. The Builder lives for one snapshot and shares its font texts among all the windows of
 * that snapshot.
 */
#include "platform/ui/web/snapshot.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "platform/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/model.h"
#include "platform/ui/web/web.h"
#include "platform/ui/web_view.h"

namespace plat::ui::web::detail {

using plat::ui::detail::Kind;

namespace {

// JSON text written as it is built: a snapshot is taken after every change of the model, and a
// tree of JSON values built and dumped for it cost the GUI thread more than the windows' reads.
class Json {
public:
    // The text so far. It is whole JSON only once each open() has had its close(); callers then
    // move it out.
    std::string out;

    // value() runs before the push, so the comma goes to the enclosing container and the new one
    // starts with a flag of its own.
    Json& open(char c) {  // '{' or '['
        value();
        out += c;
        first_.push_back(true);
        return *this;
    }
    // c must match the bracket that was opened; nothing here checks it. The outer container's flag
    // needs no change, as open() already marked it as having a member.
    Json& close(char c) {
        out += c;
        first_.pop_back();
        return *this;
    }
    // Only for use inside an object. k is written without escaping, so it must hold no quote,
    // backslash or control character. Exactly one value must follow, and it gets no comma:
    // open('{'), key a, num 1, key b, num 2, close('}') gives {"a":1,"b":2}.
    Json& key(std::string_view k) {
        comma();
        out += '"';
        out += k;
        out += "\":";
        afterKey_ = true;
        return *this;
    }
    template <typename T>
    Json& num(T v) {
        value();
        // A 64-bit integer takes at most 20 characters with its sign. to_chars writes no
        // terminating zero, so the end comes from r.ptr.
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        out.append(buf, r.ptr);
        return *this;
    }
    Json& boolean(bool v) {
        value();
        out += v ? "true" : "false";
        return *this;
    }
    // A text of the program: UTF-8, with a lone surrogate written as U+FFFD.
    Json& str(std::wstring_view s) {
        value();
        out += '"';
        // Characters that need no escape are copied in runs, and from marks where the current run
        // starts. For a"b the loop stops at index 1, writes the run a, then the escaped quote, and
        // sets from to 2; the b goes out after the loop.
        std::size_t from = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            const auto c = static_cast<std::uint32_t>(s[i]);
            // Each unit in this range is replaced, with no search for a partner: wchar_t is 32
            // bits wide on Linux, so a character beyond the first plane is one unit and never a
            // pair.
            const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
            if (c >= 0x20 && c != '"' && c != '\\' && !surrogate) continue;
            plat::appendUtf8(out, s.substr(from, i - from));
            if (surrogate)
                out += "\xEF\xBF\xBD";
            else
                ascii(char(c));
            from = i + 1;
        }
        plat::appendUtf8(out, s.substr(from));
        out += '"';
        return *this;
    }
    // A text of our own (names, colours): ASCII.
    Json& str(std::string_view s) {
        value();
        out += '"';
        // Bytes from 0x80 up pass through ascii() unchanged; nothing is converted here.
        for (char c : s) ascii(c);
        out += '"';
        return *this;
    }
    Json& str(const char* s) { return str(std::string_view(s)); }
    // JSON text made elsewhere, as a value.
    Json& raw(std::string_view text) {
        // The text must be one complete JSON value, since it is neither checked nor escaped.
        value();
        out += text;
        return *this;
    }
    Json& rect(const RECT& r) {
        // Written as the four edges, not as a position with a width and height.
        open('[').num(r.left).num(r.top).num(r.right).num(r.bottom);
        return close(']');
    }

private:
    // Puts a comma before each member but the first of the innermost container. Outside any
    // container there is nothing to separate.
    void comma() {
        if (first_.empty()) return;
        if (!first_.back()) out += ',';
        first_.back() = false;
    }
    // Called before each value. A value right after its key belongs to that key, whose comma is
    // already written; otherwise it is an array element, or the outermost value, and comma()
    // decides.
    void value() {
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        comma();
    }
    void ascii(char c) {
        switch (c) {
            case '"':
                out += "\\\"";
                return;
            case '\\':
                out += "\\\\";
                return;
            case '\b':
                out += "\\b";
                return;
            case '\f':
                out += "\\f";
                return;
            case '\n':
                out += "\\n";
                return;
            case '\r':
                out += "\\r";
                return;
            case '\t':
                out += "\\t";
                return;
            default:
                break;
        }
        if (static_cast<unsigned char>(c) < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[(c >> 4) & 0xF];
            out += hex[c & 0xF];
            return;
        }
        out += c;
    }
    // One flag for each container still open, the innermost last: true until that container gets
    // its first member.
    std::vector<bool> first_;
    // Set by key() and cleared by the next value.
    bool afterKey_ = false;
};

// The buffer holds exactly the hash sign, six hex digits and the terminating zero: rgb(0, 128, 0)
// gives #008000.
std::string color(COLORREF c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", getRValue(c), getGValue(c), getBValue(c));
    return buf;
}

// The font's description is returned by value, so the caller uses it after the lock is released.
LOGFONT fontOfWindow(HWND hwnd) {
    HFONT f = fontOf(hwnd);
    std::lock_guard lock(plat::ui::detail::mu());
    return plat::ui::detail::fontLocked(f);
}

// A kind without a case, Kind::Generic among them, is called window.
const char* kindName(Kind k) {
    switch (k) {
        case Kind::Dialog:
            return "dialog";
        case Kind::Button:
            return "button";
        case Kind::Static:
            return "static";
        case Kind::Edit:
            return "edit";
        case Kind::ComboBox:
            return "combo";
        case Kind::ListView:
            return "list";
        case Kind::TreeView:
            return "tree";
        case Kind::Progress:
            return "progress";
        case Kind::Tooltip:
            return "tooltip";
        case Kind::WebView:
            return "web";
        default:
            return "window";
    }
}

// Fills the Snapshot it was given, which must outlive it. Use one for each snapshot, since the
// font texts it keeps are never refreshed.
class Builder {
public:
    explicit Builder(Snapshot& s) : s_(s) {}

    void ops(Json& j, const std::vector<DrawOp>& list) {
        j.open('[');
        for (const DrawOp& op : list) drawOp(j, op);
        j.close(']');
    }

    // Writes one operation as an object: its rectangle, the kind under "k", the fields of that
    // kind, and a clip list when there is one.
    void drawOp(Json& j, const DrawOp& op) {
        j.open('{').key("r").rect(op.rect);
        switch (op.kind) {
            case DrawOp::Kind::Fill:
            case DrawOp::Kind::Frame:
                j.key("k").str(op.kind == DrawOp::Kind::Fill ? "fill" : "frame");
                j.key("c").str(color(op.color));
                break;
            case DrawOp::Kind::Text: {
                j.key("k").str("text");
                j.key("c").str(color(op.color));
                if (op.opaque) j.key("bg").str(color(op.background));
                j.key("format").num(op.format);
                j.key("font").raw(font(op.font));
                // The model's own line breaking, so the browser shows the same lines.
                TextLayout layout =
                    layoutText(op.font, op.text, op.rect.width(), op.format | DT_NOPREFIX);
                // "lines" and "lw" run in parallel: the width at an index belongs to the line at
                // that index.
                j.key("lines").open('[');
                for (const auto& l : layout.lines) j.str(l);
                j.close(']');
                // The model's width of each line: what regions and neighbours were cut to.
                j.key("lw").open('[');
                for (const auto& l : layout.lines) j.num(textExtent(op.font, l).cx);
                j.close(']');
                j.key("h").num(layout.size.cy);
                break;
            }
            case DrawOp::Kind::Blit:
                j.key("k").str("blit");
                j.key("s").rect(op.source);
                j.key("rop").num(op.rop);
                if (op.bitmap) j.key("bmp").num(image(op.bitmap));
                // A blit may carry the operations its source was drawn with. They are written as a
                // nested list by the same code, so the nesting goes as deep as the model's own.
                // The pending key makes that list its value.
                if (!op.drawn.empty()) ops(j.key("drawn"), op.drawn);
                break;
            case DrawOp::Kind::Edge:
                j.key("k").str("edge");
                j.key("edge").num(op.format);
                j.key("flags").num(op.flags);
                break;
            case DrawOp::Kind::FocusRect:
                j.key("k").str("focus");
                break;
            case DrawOp::Kind::Icon:
                j.key("k").str("icon");
                if (op.icon) j.key("icon").num(image(op.icon));
                break;
        }
        if (!op.clip.empty()) {
            j.key("clip").open('[');
            for (const RECT& r : op.clip) j.rect(r);
            j.close(']');
        }
        j.close('}');
    }

    // A font as JSON, made once a snapshot for each font met.
    const std::string& font(const LOGFONT& f) {
        // A linear search by the font's whole description. The reference returned points into
        // fonts_ and may dangle once another font is added, so callers write the text out at once.
        for (const auto& [known, text] : fonts_)
            if (known == f) return text;
        TEXTMETRIC tm = fontMetrics(f);
        Json j;
        j.open('{');
        j.key("size").num(tm.height - tm.internalLeading);
        j.key("line").num(tm.height);
        // Normal weight is 400 and bold 700, so semi-bold at 600 already counts as bold.
        j.key("bold").boolean(f.weight >= 600);
        j.key("italic").boolean(f.italic);
        j.key("underline").boolean(f.underline);
        j.key("face").str(f.faceName);
        j.close('}');
        return fonts_.emplace_back(f, std::move(j.out)).second;
    }

    template <typename H>
    std::uintptr_t image(H h) {
        auto n = reinterpret_cast<std::uintptr_t>(h);
        // Image handles are written only through here, so each one in the text is also in the set.
        // A handle met twice is kept once.
        s_.images.insert(n);
        return n;
    }

    // The window's own fields, then its children's; it goes after them in the snapshot.
    std::uintptr_t window(HWND hwnd, std::uint32_t thread) {
        const auto id = reinterpret_cast<std::uintptr_t>(hwnd);
        std::string own = fields(hwnd, thread);
        std::vector<std::uintptr_t> children;
        // Each call appends its whole subtree before it returns, so a dialog with two buttons is
        // stored as button, button, dialog. The list here holds only the ids, in the order
        // getChildren() gave.
        for (HWND c : getChildren(hwnd)) children.push_back(window(c, thread));
        s_.windows.push_back({id, std::move(own), std::move(children)});
        return id;
    }

private:
    // Writes the fields common to all windows, then those of its kind, then the drawing operations
    // if it is shown by them. Children are left to window(). Optional keys are left out rather
    // than written empty.
    std::string fields(HWND hwnd, std::uint32_t thread) {
        std::wstring cls = getClassName(hwnd);
        Kind kind = plat::ui::detail::kindOfClass(cls);
        std::uint32_t style = getStyle(hwnd), ex = getExStyle(hwnd);
        RECT r;
        getRelativeRect(hwnd, r);
        RECT in = plat::ui::detail::frameInsets(style, ex);
        Json j;
        j.out.reserve(512);
        j.open('{');
        j.key("id").num(reinterpret_cast<std::uintptr_t>(hwnd));
        j.key("kind").str(kindName(kind));
        j.key("cls").str(cls);
        j.key("ctrl").num(getDlgCtrlID(hwnd));
        // A password box shows as many stars as it holds characters.
        if (kind == Kind::Edit && (style & ES_PASSWORD))
            j.key("text").str(std::string(windowText(hwnd).size(), '*'));
        else
            j.key("text").str(windowText(hwnd));
        j.key("rect").rect(r);
        j.key("insets").rect(in);
        j.key("style").num(style);
        j.key("exStyle").num(ex);
        j.key("visible").boolean((style & WS_VISIBLE) != 0);
        j.key("enabled").boolean((style & WS_DISABLED) == 0);
        // At most the one window that holds this thread's focus gets true, which is why the thread
        // is passed all the way down.
        j.key("focus").boolean(focusOf(thread) == hwnd);
        j.key("font").raw(font(fontOfWindow(hwnd)));
        // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so the whole mask is
        // compared: a window with only a border has no caption.
        j.key("caption").boolean((style & WS_CAPTION) == WS_CAPTION);
        if (std::uint32_t t = dialogTemplateId(hwnd)) j.key("template").num(t);
        // A shaped window (a picture cut to its mask, a page with a hole for the browser over it)
        // shows only inside its region.
        if (hasWindowRegion(hwnd)) {
            j.key("region").open('[');
            for (const RECT& part : windowRegion(hwnd)) j.rect(part);
            j.close(']');
        }
        // The background: a window that paints itself has its class's brush, a dialog the
        // button face; else the colours its parent gave it.
        std::string bg;
        ControlColors cc = controlColors(hwnd);
        if (cc.known) {
            j.key("fg").str(color(cc.text));
            if (cc.brush) bg = color(cc.brushColor);
            j.key("transparent").boolean(!cc.brush);
        }
        if (kind == Kind::Generic || kind == Kind::Dialog) {
            HBRUSH brush = nullptr;
            {
                // The lock covers only the reading of the handle and is released before
                // brushColor() is called.
                std::lock_guard lock(plat::ui::detail::mu());
                if (auto w = plat::ui::detail::windowLocked(hwnd)) brush = w->background;
            }
            COLORREF c;
            // Later assignments win. For a dialog the button face replaces the colour of the
            // parent's brush, and the class brush, if it has a colour, replaces both. The key is
            // written once, after the choice is made.
            if (kind == Kind::Dialog) bg = color(getSysColor(COLOR_BTNFACE));
            if (brush && brushColor(brush, c)) bg = color(c);
        }
        if (!bg.empty()) j.key("bg").str(bg);
        bool ownerDraw = false;
        switch (kind) {
            case Kind::Button: {
                // The button type is a number in the low bits, not a set of flags, so it is masked
                // and compared whole; a bit test would also match other types that share bits with
                // BS_OWNERDRAW.
                std::uint32_t type = style & BS_TYPEMASK;
                ownerDraw = type == BS_OWNERDRAW;
                j.key("check").num(buttonCheck(hwnd));
                if (HGDIOBJ img = controlImage(hwnd)) j.key("image").num(image(img));
                break;
            }
            case Kind::Static: {
                std::uint32_t type = style & SS_TYPEMASK;
                ownerDraw = type == SS_OWNERDRAW;
                if (HGDIOBJ img = controlImage(hwnd)) j.key("image").num(image(img));
                break;
            }
            case Kind::Edit: {
                int b = 0, e = 0;
                editGetSel(hwnd, b, e);
                j.key("sel").open('[').num(b).num(e).close(']');
                // Links drawn over the text (underlined runs): the edit is shown as it painted
                // itself, so they stand where the model put them.
                auto list = windowDisplayList(hwnd);
                ownerDraw = std::any_of(list.begin(), list.end(), [](const DrawOp& op) {
                    return op.kind == DrawOp::Kind::Text && op.font.underline;
                });
                if (ownerDraw && !list.empty()) ops(j.key("ops"), list);
                break;
            }
            case Kind::ListView: {
                ownerDraw = style & LVS_OWNERDRAWFIXED;  // its rows as its parent drew them
                j.key("columns").open('[');
                for (int i = 0, n = listColumnCount(hwnd); i < n; ++i) {
                    j.open('{');
                    j.key("text").str(listColumnText(hwnd, i));
                    j.key("width").num(listColumnWidth(hwnd, i));
                    j.close('}');
                }
                j.close(']');
                bool checks = listGetExtendedStyle(hwnd) & LVS_EX_CHECKBOXES;
                j.key("checkboxes").boolean(checks);
                j.key("rows").open('[');
                auto texts = listRows(hwnd);
                for (std::size_t i = 0; i < texts.size(); ++i) {
                    j.open('{');
                    j.key("cells").open('[');
                    for (const auto& c : texts[i]) j.str(c);
                    j.close(']');
                    j.key("selected").boolean(listGetItemState(hwnd, int(i), LVIS_SELECTED) != 0);
                    RECT ir;
                    // A row for which no rectangle is reported goes without the key.
                    if (listGetItemRect(hwnd, int(i), ir)) j.key("rect").rect(ir);
                    if (checks) j.key("checked").boolean(listGetCheckState(hwnd, int(i)));
                    UINT st =
                        listGetItemState(hwnd, int(i), LVIS_STATEIMAGEMASK | LVIS_OVERLAYMASK);
                    // The state image's number sits in bits 12 to 15 and the overlay's in bits 8
                    // to 11, and zero means none. A value of 0x2100 gives state 2 and overlay 1.
                    // The first shift needs no mask, as only these two fields were asked for.
                    if (st & LVIS_STATEIMAGEMASK) j.key("state").num(st >> 12);
                    if (st & LVIS_OVERLAYMASK) j.key("overlay").num((st & LVIS_OVERLAYMASK) >> 8);
                    j.close('}');
                }
                j.close(']');
                if (HIMAGELIST il = listGetImageList(hwnd, LVSIL_STATE))
                    j.key("stateImages").num(image(il));
                break;
            }
            case Kind::TreeView: {
                HTREEITEM sel = treeGetSelection(hwnd);
                j.key("items").open('[');
                // Writes the tree as a flat list in display order: the loop follows siblings, the
                // recursion goes one level down. Items under a collapsed one are left out. An
                // expanded A with child B, followed by C, gives A at level 0, B at 1 and C at 0.
                // It is a std::function because a lambda cannot call itself by its own name.
                std::function<void(HTREEITEM, int)> walk = [&](HTREEITEM item, int level) {
                    for (; item; item = treeGetNextSibling(hwnd, item)) {
                        // This local hides the member image() inside the loop: the number written
                        // for an item is its image index, not a handle, and is not entered in the
                        // snapshot's set.
                        int image = 0, selImage = 0;
                        treeGetItemImage(hwnd, item, image, selImage);
                        j.open('{');
                        j.key("text").str(treeGetItemText(hwnd, item));
                        j.key("level").num(level);
                        j.key("image").num(image);
                        j.key("selected").boolean(item == sel);
                        j.key("bold").boolean(treeGetItemState(hwnd, item, TVIS_BOLD) != 0);
                        RECT pr;
                        // pr is reused for the three parts, and each is written only when its call
                        // succeeds, so no part shows the rectangle of the one before.
                        if (treeGetItemPartRect(hwnd, item, TVHT_ONITEMLABEL, pr))
                            j.key("label").rect(pr);
                        if (treeGetItemPartRect(hwnd, item, TVHT_ONITEMICON, pr))
                            j.key("icon").rect(pr);
                        if (treeGetItemPartRect(hwnd, item, TVHT_ONITEMBUTTON, pr))
                            j.key("button").rect(pr);
                        bool open = treeIsExpanded(hwnd, item);
                        // An item without children gets no key at all, which tells it apart from a
                        // collapsed one.
                        if (treeItemHasChildren(hwnd, item)) j.key("expanded").boolean(open);
                        j.close('}');
                        if (open) walk(treeGetChild(hwnd, item), level + 1);
                    }
                };
                walk(treeGetRoot(hwnd), 0);
                j.close(']');
                if (HIMAGELIST il = treeGetImageList(hwnd, TVSIL_NORMAL))
                    j.key("images").num(image(il));
                break;
            }
            case Kind::ComboBox: {
                j.key("items").open('[');
                for (int i = 0, n = comboGetCount(hwnd); i < n; ++i) j.str(comboGetText(hwnd, i));
                j.close(']');
                j.key("selected").num(comboGetCurSel(hwnd));
                break;
            }
            case Kind::Progress: {
                int lo = 0, hi = 0;
                progressGetRange(hwnd, lo, hi);
                j.key("range").open('[').num(lo).num(hi).close(']');
                j.key("pos").num(progressGetPos(hwnd));
                break;
            }
            case Kind::WebView: {
                s_.webViews.insert(reinterpret_cast<std::uintptr_t>(hwnd));
                // A refresh changes the content key, so the client loads the document again.
                std::wstring content = std::to_wstring(webHtml(hwnd).size()) + L":" +
                                       std::to_wstring(webReloadCount(hwnd)) + L":" + webUrl(hwnd);
                j.key("content").str(content);
                break;
            }
            default:
                break;
        }
        // Windows that paint themselves, and owner-drawn controls, are replayed from what they
        // drew last; standard controls are shown as the browser's own elements.
        if (kind != Kind::Edit && (ownerDraw || kind == Kind::Generic || kind == Kind::Dialog)) {
            auto list = windowDisplayList(hwnd);
            if (!list.empty()) ops(j.key("ops"), list);
        }
        j.close('}');
        // out is a member of a local object, so without the move the return would copy the text.
        return std::move(j.out);
    }

    Snapshot& s_;
    std::vector<std::pair<LOGFONT, std::string>> fonts_;
};

}  // namespace

Snapshot takeSnapshot(std::uint32_t guiThread) {
    Snapshot s;
    Builder b(s);
    // The order of topLevelWindows() is kept in tops. A handle that no longer names a window is
    // skipped with its whole subtree.
    for (HWND top : topLevelWindows(guiThread))
        if (isWindow(top)) s.tops.push_back(b.window(top, guiThread));
    return s;
}

}  // namespace plat::ui::web::detail
