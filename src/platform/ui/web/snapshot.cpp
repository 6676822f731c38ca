#include "platform/ui/web/snapshot.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/model.h"
#include "platform/ui/web/web.h"
#include "platform/ui/web_view.h"

namespace plat::ui::web::detail {

using nlohmann::json;
using plat::ui::detail::Kind;

namespace {

std::string u8(const std::wstring& s) { return toUtf8(s); }

std::string color(COLORREF c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", getRValue(c), getGValue(c), getBValue(c));
    return buf;
}

json rect(const RECT& r) { return json::array({r.left, r.top, r.right, r.bottom}); }

LOGFONT fontOfWindow(HWND hwnd) {
    HFONT f = fontOf(hwnd);
    std::lock_guard lock(plat::ui::detail::mu());
    return plat::ui::detail::fontLocked(f);
}

json font(const LOGFONT& f) {
    TEXTMETRIC tm = fontMetrics(f);
    return json{{"size", tm.height - tm.internalLeading},
                {"line", tm.height},
                {"bold", f.weight >= 600},
                {"italic", f.italic},
                {"underline", f.underline},
                {"face", u8(f.faceName)}};
}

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

class Builder {
public:
    explicit Builder(Snapshot& s) : s_(s) {}

    json ops(const std::vector<DrawOp>& list) {
        json out = json::array();
        for (const DrawOp& op : list) out.push_back(drawOp(op));
        return out;
    }

    json drawOp(const DrawOp& op) {
        json j{{"r", rect(op.rect)}};
        switch (op.kind) {
            case DrawOp::Kind::Fill:
            case DrawOp::Kind::Frame:
                j["k"] = op.kind == DrawOp::Kind::Fill ? "fill" : "frame";
                j["c"] = color(op.color);
                break;
            case DrawOp::Kind::Text: {
                j["k"] = "text";
                j["c"] = color(op.color);
                if (op.opaque) j["bg"] = color(op.background);
                j["format"] = op.format;
                j["font"] = font(op.font);
                // The model's own line breaking, so the browser shows the same lines.
                TextLayout layout =
                    layoutText(op.font, op.text, op.rect.width(), op.format | DT_NOPREFIX);
                json lines = json::array(), widths = json::array();
                for (const auto& l : layout.lines) {
                    lines.push_back(u8(l));
                    widths.push_back(textExtent(op.font, l).cx);
                }
                j["lines"] = std::move(lines);
                // The model's width of each line: what regions and neighbours were cut to.
                j["lw"] = std::move(widths);
                j["h"] = layout.size.cy;
                break;
            }
            case DrawOp::Kind::Blit:
                j["k"] = "blit";
                j["s"] = rect(op.source);
                j["rop"] = op.rop;
                if (op.bitmap) j["bmp"] = image(op.bitmap);
                if (!op.drawn.empty()) j["drawn"] = ops(op.drawn);
                break;
            case DrawOp::Kind::Edge:
                j["k"] = "edge";
                j["edge"] = op.format;
                j["flags"] = op.flags;
                break;
            case DrawOp::Kind::FocusRect:
                j["k"] = "focus";
                break;
            case DrawOp::Kind::Icon:
                j["k"] = "icon";
                if (op.icon) j["icon"] = image(op.icon);
                break;
        }
        if (!op.clip.empty()) {
            json clip = json::array();
            for (const RECT& r : op.clip) clip.push_back(rect(r));
            j["clip"] = std::move(clip);
        }
        return j;
    }

    template <typename H>
    std::uintptr_t image(H h) {
        auto n = reinterpret_cast<std::uintptr_t>(h);
        s_.images.insert(n);
        return n;
    }

    json window(HWND hwnd, std::uint32_t thread) {
        std::wstring cls = getClassName(hwnd);
        Kind kind = plat::ui::detail::kindOfClass(cls);
        std::uint32_t style = getStyle(hwnd), ex = getExStyle(hwnd);
        RECT r;
        getRelativeRect(hwnd, r);
        RECT in = plat::ui::detail::frameInsets(style, ex);
        json j{{"id", reinterpret_cast<std::uintptr_t>(hwnd)},
               {"kind", kindName(kind)},
               {"cls", u8(cls)},
               {"ctrl", getDlgCtrlID(hwnd)},
               {"text", u8(windowText(hwnd))},
               {"rect", rect(r)},
               {"insets", rect(in)},
               {"style", style},
               {"exStyle", ex},
               {"visible", (style & WS_VISIBLE) != 0},
               {"enabled", (style & WS_DISABLED) == 0},
               {"focus", focusOf(thread) == hwnd},
               {"font", font(fontOfWindow(hwnd))},
               {"caption", (style & WS_CAPTION) == WS_CAPTION}};
        if (std::uint32_t t = dialogTemplateId(hwnd)) j["template"] = t;
        // A shaped window (a picture cut to its mask, a page with a hole for the browser over it)
        // shows only inside its region.
        if (hasWindowRegion(hwnd)) {
            json region = json::array();
            for (const RECT& part : windowRegion(hwnd)) region.push_back(rect(part));
            j["region"] = std::move(region);
        }
        ControlColors cc = controlColors(hwnd);
        if (cc.known) {
            j["fg"] = color(cc.text);
            if (cc.brush) j["bg"] = color(cc.brushColor);
            j["transparent"] = !cc.brush;
        }
        bool ownerDraw = false;
        switch (kind) {
            case Kind::Button: {
                std::uint32_t type = style & BS_TYPEMASK;
                ownerDraw = type == BS_OWNERDRAW;
                j["check"] = buttonCheck(hwnd);
                if (HGDIOBJ img = controlImage(hwnd)) j["image"] = image(img);
                break;
            }
            case Kind::Static: {
                std::uint32_t type = style & SS_TYPEMASK;
                ownerDraw = type == SS_OWNERDRAW;
                if (HGDIOBJ img = controlImage(hwnd)) j["image"] = image(img);
                break;
            }
            case Kind::Edit: {
                if (style & ES_PASSWORD) j["text"] = std::string(windowText(hwnd).size(), '*');
                int b = 0, e = 0;
                editGetSel(hwnd, b, e);
                j["sel"] = json::array({b, e});
                // Links drawn over the text (underlined runs): the edit is shown as it painted
                // itself, so they stand where the model put them.
                auto list = windowDisplayList(hwnd);
                ownerDraw = std::any_of(list.begin(), list.end(), [](const DrawOp& op) {
                    return op.kind == DrawOp::Kind::Text && op.font.underline;
                });
                break;
            }
            case Kind::ListView: {
                ownerDraw = style & LVS_OWNERDRAWFIXED;  // its rows as its parent drew them
                json cols = json::array();
                for (int i = 0, n = listColumnCount(hwnd); i < n; ++i)
                    cols.push_back({{"text", u8(listColumnText(hwnd, i))},
                                    {"width", listColumnWidth(hwnd, i)}});
                j["columns"] = std::move(cols);
                bool checks = listGetExtendedStyle(hwnd) & LVS_EX_CHECKBOXES;
                j["checkboxes"] = checks;
                json rows = json::array();
                auto texts = listRows(hwnd);
                for (std::size_t i = 0; i < texts.size(); ++i) {
                    json cells = json::array();
                    for (const auto& c : texts[i]) cells.push_back(u8(c));
                    RECT ir;
                    bool shown = listGetItemRect(hwnd, int(i), ir);
                    json row{{"cells", std::move(cells)},
                             {"selected", listGetItemState(hwnd, int(i), LVIS_SELECTED) != 0}};
                    if (shown) row["rect"] = rect(ir);
                    if (checks) row["checked"] = listGetCheckState(hwnd, int(i));
                    UINT st =
                        listGetItemState(hwnd, int(i), LVIS_STATEIMAGEMASK | LVIS_OVERLAYMASK);
                    if (st & LVIS_STATEIMAGEMASK) row["state"] = st >> 12;
                    if (st & LVIS_OVERLAYMASK) row["overlay"] = (st & LVIS_OVERLAYMASK) >> 8;
                    rows.push_back(std::move(row));
                }
                j["rows"] = std::move(rows);
                if (HIMAGELIST il = listGetImageList(hwnd, LVSIL_STATE))
                    j["stateImages"] = image(il);
                break;
            }
            case Kind::TreeView: {
                json items = json::array();
                HTREEITEM sel = treeGetSelection(hwnd);
                std::function<void(HTREEITEM, int)> walk = [&](HTREEITEM item, int level) {
                    for (; item; item = treeGetNextSibling(hwnd, item)) {
                        int image = 0, selImage = 0;
                        treeGetItemImage(hwnd, item, image, selImage);
                        json it{{"text", u8(treeGetItemText(hwnd, item))},
                                {"level", level},
                                {"image", image},
                                {"selected", item == sel},
                                {"bold", treeGetItemState(hwnd, item, TVIS_BOLD) != 0}};
                        RECT pr;
                        if (treeGetItemPartRect(hwnd, item, TVHT_ONITEMLABEL, pr))
                            it["label"] = rect(pr);
                        if (treeGetItemPartRect(hwnd, item, TVHT_ONITEMICON, pr))
                            it["icon"] = rect(pr);
                        if (treeGetItemPartRect(hwnd, item, TVHT_ONITEMBUTTON, pr))
                            it["button"] = rect(pr);
                        bool open = treeIsExpanded(hwnd, item);
                        if (treeItemHasChildren(hwnd, item)) it["expanded"] = open;
                        items.push_back(std::move(it));
                        if (open) walk(treeGetChild(hwnd, item), level + 1);
                    }
                };
                walk(treeGetRoot(hwnd), 0);
                j["items"] = std::move(items);
                if (HIMAGELIST il = treeGetImageList(hwnd, TVSIL_NORMAL)) j["images"] = image(il);
                break;
            }
            case Kind::ComboBox: {
                json items = json::array();
                for (int i = 0, n = comboGetCount(hwnd); i < n; ++i)
                    items.push_back(u8(comboGetText(hwnd, i)));
                j["items"] = std::move(items);
                j["selected"] = comboGetCurSel(hwnd);
                break;
            }
            case Kind::Progress: {
                int lo = 0, hi = 0;
                progressGetRange(hwnd, lo, hi);
                j["range"] = json::array({lo, hi});
                j["pos"] = progressGetPos(hwnd);
                break;
            }
            case Kind::WebView:
                s_.webViews.insert(reinterpret_cast<std::uintptr_t>(hwnd));
                // A refresh changes the content key, so the client loads the document again.
                j["content"] = std::to_string(webHtml(hwnd).size()) + ":" +
                               std::to_string(webReloadCount(hwnd)) + ":" + u8(webUrl(hwnd));
                break;
            default:
                break;
        }
        // Windows that paint themselves, and owner-drawn controls, are replayed from what they
        // drew last; standard controls are shown as the browser's own elements.
        if (ownerDraw || kind == Kind::Generic || kind == Kind::Dialog) {
            auto list = windowDisplayList(hwnd);
            if (!list.empty()) j["ops"] = ops(list);
        }
        if (kind == Kind::Generic || kind == Kind::Dialog) {
            HBRUSH bg = nullptr;
            {
                std::lock_guard lock(plat::ui::detail::mu());
                if (auto w = plat::ui::detail::windowLocked(hwnd)) bg = w->background;
            }
            COLORREF c;
            if (kind == Kind::Dialog) j["bg"] = color(getSysColor(COLOR_BTNFACE));
            if (bg && brushColor(bg, c)) j["bg"] = color(c);
        }
        json children = json::array();
        for (HWND c : getChildren(hwnd)) children.push_back(window(c, thread));
        j["children"] = std::move(children);
        return j;
    }

private:
    Snapshot& s_;
};

}  // namespace

Snapshot takeSnapshot(std::uint32_t guiThread) {
    Snapshot s;
    Builder b(s);
    for (HWND top : topLevelWindows(guiThread))
        if (isWindow(top)) s.windows.push_back(b.window(top, guiThread));
    return s;
}

}  // namespace plat::ui::web::detail

namespace plat::ui::web {

std::string windowsJson(std::uint32_t guiThread) {
    return detail::takeSnapshot(guiThread).windows.dump(-1, ' ', false,
                                                        nlohmann::json::error_handler_t::replace);
}

}  // namespace plat::ui::web
