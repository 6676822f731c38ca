// The standard controls of the window model and their operations: buttons, statics and pictures,
// edits, combo boxes, list views (report style), tree views, progress bars, tooltips, web views,
// and image lists. A control notifies its parent as the platform's do: WM_COMMAND with BN_CLICKED,
// EN_CHANGE, CBN_SELCHANGE; WM_NOTIFY with NM_CLICK, LVN_ITEMCHANGED, TVN_SELCHANGED, ...
// Operations that change a control belong on the control's thread (they notify its parent).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/gdi.h"
#include "platform/ui/types.h"

namespace plat::ui {

// ---- buttons and statics -----------------------------------------------------------------------
int buttonCheck(HWND button);                 // BM_GETCHECK
void setButtonCheck(HWND button, int check);  // BM_SETCHECK
// Checks one radio button of first..last in the dialog and clears the others.
void checkRadioButton(HWND dialog, int first, int last, int check);
bool isDlgButtonChecked(HWND dialog, int id);
void checkDlgButton(HWND dialog, int id, int check);
void clickButton(HWND button);  // BM_CLICK
inline constexpr int IMAGE_BITMAP = 0, IMAGE_ICON = 1, IMAGE_CURSOR = 2;
// The image of a picture static (STM_SETIMAGE) or button (BM_SETIMAGE); the previous one.
HGDIOBJ setControlImage(HWND control, int type, HGDIOBJ image);
HGDIOBJ controlImage(HWND control);

// ---- edit --------------------------------------------------------------------------------------
void limitText(HWND edit, int chars);
void setReadOnly(HWND edit, bool readOnly);
// The selection (EM_SETSEL): start -1 drops it (the caret stays at its end), end -1 runs to the
// end of the text. A click puts the caret at the character under the pointer, a drag with the
// left button down selects from there.
void editSetSel(HWND edit, int start, int end);
void editGetSel(HWND edit, int& start, int& end);  // EM_GETSEL
// The formatting rectangle (EM_GETRECT): the client area, where the text is laid out and drawn.
RECT editGetRect(HWND edit);
// The lines are those the control draws: a multi-line edit breaks at line ends and wraps words
// to the formatting rectangle's width, each line one font height high.
// EM_CHARFROMPOS: the character under a client point (low word) and its line (high word); a point
// past a line's end gives the index after that line's last character, one below the last line
// the last line.
LRESULT editCharFromPos(HWND edit, POINT client);
// EM_POSFROMCHAR: the top-left corner of a character in client coordinates; false for an index
// past the last character.
bool editPosFromChar(HWND edit, int index, POINT& at);

// ---- combo box ---------------------------------------------------------------------------------
inline constexpr int CB_ERR = -1;
int comboAddString(HWND combo, std::wstring_view text);  // sorted with CBS_SORT; the index
int comboInsertString(HWND combo, int index, std::wstring_view text);
int comboDeleteString(HWND combo, int index);  // the count left, or CB_ERR
void comboResetContent(HWND combo);
int comboGetCount(HWND combo);
int comboGetCurSel(HWND combo);
int comboSetCurSel(HWND combo, int index);  // CB_ERR for -1 or out of range; no notification
std::wstring comboGetText(HWND combo, int index);
int comboFindStringExact(HWND combo, int start, std::wstring_view text);  // ignoring case
bool comboSetItemData(HWND combo, int index, LPARAM data);
LPARAM comboGetItemData(HWND combo, int index);
// As the user picks a row: selects it and sends CBN_SELCHANGE.
void comboSelectByUser(HWND combo, int index);

// ---- progress bar ------------------------------------------------------------------------------
void progressSetRange(HWND bar, int low, int high);
int progressSetPos(HWND bar, int pos);  // the previous position
int progressGetPos(HWND bar);
void progressGetRange(HWND bar, int& low, int& high);
int progressSetStep(HWND bar, int step);
int progressStepIt(HWND bar);

// ---- image lists -------------------------------------------------------------------------------
HIMAGELIST imageListCreate(int cx, int cy, int initial, int grow);
// Adds the bitmap cut into images of the list's width; the index of the first, or -1.
int imageListAdd(HIMAGELIST list, HBITMAP bitmap, HBITMAP mask);
// The same with a mask colour: its pixels show the window colour the lists and trees draw on.
int imageListAddMasked(HIMAGELIST list, HBITMAP bitmap, COLORREF mask);
int imageListCount(HIMAGELIST list);
SIZE imageListIconSize(HIMAGELIST list);
bool imageListDestroy(HIMAGELIST list);

// ---- list view (report style) ------------------------------------------------------------------
inline constexpr UINT LVIS_FOCUSED = 0x1, LVIS_SELECTED = 0x2, LVIS_OVERLAYMASK = 0x0F00,
                      LVIS_STATEIMAGEMASK = 0xF000;
// State image i (1 to 15; 0 none) draws image i - 1 of the state image list; overlay image i
// (1 to 15) is drawn over the row's own image.
constexpr UINT indexToStateImageMask(int i) { return UINT(i) << 12; }
constexpr UINT indexToOverlayMask(int i) { return UINT(i) << 8; }
inline constexpr int LVNI_ALL = 0x0, LVNI_FOCUSED = 0x1, LVNI_SELECTED = 0x2;
inline constexpr int LVSIL_NORMAL = 0, LVSIL_SMALL = 1, LVSIL_STATE = 2;
inline constexpr int LVCFMT_LEFT = 0, LVCFMT_RIGHT = 1, LVCFMT_CENTER = 2;
struct NMLISTVIEW {
    NMHDR hdr;
    int iItem = -1;
    int iSubItem = 0;
    UINT uNewState = 0;
    UINT uOldState = 0;
    UINT uChanged = 0;  // LVIF_STATE 0x8 for a state change
    POINT ptAction;
    LPARAM lParam = 0;
};
struct NMITEMACTIVATE {
    NMHDR hdr;
    int iItem = -1;
    int iSubItem = 0;
    POINT ptAction;
};
int listInsertColumn(HWND list, int index, std::wstring_view text, int width,
                     int format = LVCFMT_LEFT);
// False for an index that names no column.
bool listDeleteColumn(HWND list, int index);
int listColumnCount(HWND list);
std::wstring listColumnText(HWND list, int index);
int listColumnWidth(HWND list, int index);
bool listSetColumnWidth(HWND list, int index, int width);
// Inserts a row (in text order with LVS_SORTASCENDING or LVS_SORTDESCENDING); its index or -1.
int listInsertItem(HWND list, int index, std::wstring_view text, int image = -1, LPARAM data = 0);
bool listSetItemText(HWND list, int item, int subItem, std::wstring_view text);
std::wstring listGetItemText(HWND list, int item, int subItem);
bool listDeleteItem(HWND list, int item);
bool listDeleteAllItems(HWND list);
int listGetItemCount(HWND list);
// Sets the state bits under the mask (item -1: every row) and sends LVN_ITEMCHANGED for each row
// that changed; selecting a row of a single-selection list clears the others.
bool listSetItemState(HWND list, int item, UINT state, UINT mask);
UINT listGetItemState(HWND list, int item, UINT mask);
int listGetNextItem(HWND list, int start, int flags);
int listGetSelectedCount(HWND list);
bool listSetItemData(HWND list, int item, LPARAM data);
LPARAM listGetItemData(HWND list, int item);
int listGetItemImage(HWND list, int item);
bool listSetItemImage(HWND list, int item, int image);
// The first row after start (-1: from the top) whose text equals the text ignoring case.
int listFindItem(HWND list, int start, std::wstring_view text);
// Width of the text in the list's font.
int listGetStringWidth(HWND list, std::wstring_view text);
std::uint32_t listSetExtendedStyle(HWND list, std::uint32_t mask, std::uint32_t style);
std::uint32_t listGetExtendedStyle(HWND list);
HIMAGELIST listSetImageList(HWND list, HIMAGELIST images, int which);
HIMAGELIST listGetImageList(HWND list, int which);
bool listGetCheckState(HWND list, int item);
bool listSetCheckState(HWND list, int item, bool check);
bool listEnsureVisible(HWND list, int item);
// Row rectangle in the list's client coordinates: a header row, then 17 pixels per row.
bool listGetItemRect(HWND list, int item, RECT& r);
int listHitTest(HWND list, POINT client);
// Every row's texts, one per column.
std::vector<std::vector<std::wstring>> listRows(HWND list);

// ---- owner-drawn lists and the list's header ---------------------------------------------------
// An owner-drawn list (LVS_OWNERDRAWFIXED) paints its background and sends WM_DRAWITEM
// (ODT_LISTVIEW) for each row to its parent; it asks the parent for its row height
// (WM_MEASUREITEM) when it is made and on WM_WINDOWPOSCHANGED, and its rows are that high.
inline constexpr UINT LVIS_DROPHILITED = 0x8;
// A cell's rectangle (LVIR_BOUNDS, whole-cell bounds): the row's top and bottom, the column's left
// and right edges. False for a row or column the list does not have.
inline constexpr int LVIR_BOUNDS = 0;
bool listGetSubItemRect(HWND list, int item, int subItem, int code, RECT& r);
// The list's header control: a hidden child of class "SysHeader32" (the list draws its column
// headings itself), made on the first ask; null for a window that is no list.
inline constexpr const wchar_t* kHeaderClass = L"SysHeader32";
HWND listGetHeader(HWND list);
// As the user drags the divider after a column of the header's list: the column takes the width,
// then the header tells its parent HDN_ENDTRACK (NMHEADER with the width), which the list passes
// on to its own parent. False for no such column.
bool headerDragDivider(HWND header, int column, int width);

// ---- tree view ---------------------------------------------------------------------------------
inline const HTREEITEM TVI_ROOT = reinterpret_cast<HTREEITEM>(~std::uintptr_t(0xFFFF) + 0x0000);
inline const HTREEITEM TVI_FIRST = reinterpret_cast<HTREEITEM>(~std::uintptr_t(0xFFFF) + 0x0001);
inline const HTREEITEM TVI_LAST = reinterpret_cast<HTREEITEM>(~std::uintptr_t(0xFFFF) + 0x0002);
inline const HTREEITEM TVI_SORT = reinterpret_cast<HTREEITEM>(~std::uintptr_t(0xFFFF) + 0x0003);
inline constexpr UINT TVE_COLLAPSE = 0x1, TVE_EXPAND = 0x2, TVE_TOGGLE = 0x3;
inline constexpr UINT TVIS_SELECTED = 0x2, TVIS_EXPANDED = 0x20, TVIS_BOLD = 0x10;
inline constexpr UINT TVHT_NOWHERE = 0x1, TVHT_ONITEMICON = 0x2, TVHT_ONITEMLABEL = 0x4,
                      TVHT_ONITEMINDENT = 0x8, TVHT_ONITEMBUTTON = 0x10, TVHT_ONITEMRIGHT = 0x20,
                      TVHT_ONITEMSTATEICON = 0x40, TVHT_ONITEM = 0x46;
inline constexpr int TVC_UNKNOWN = 0, TVC_BYMOUSE = 1, TVC_BYKEYBOARD = 2;
inline constexpr int TVSIL_NORMAL = 0, TVSIL_STATE = 2;
struct TVITEM {
    HTREEITEM hItem = nullptr;
    UINT state = 0;
    LPARAM lParam = 0;
};
struct NMTREEVIEW {
    NMHDR hdr;
    UINT action = 0;
    TVITEM itemOld;
    TVITEM itemNew;
    POINT ptDrag;
};
struct TVHITTESTINFO {
    POINT pt;  // client coordinates
    UINT flags = 0;
    HTREEITEM hItem = nullptr;
};
HTREEITEM treeInsertItem(HWND tree, HTREEITEM parent, HTREEITEM insertAfter, std::wstring_view text,
                         int image = 0, int selectedImage = 0, LPARAM data = 0);
bool treeDeleteItem(HWND tree, HTREEITEM item);  // TVI_ROOT: every item
bool treeDeleteAllItems(HWND tree);
int treeGetCount(HWND tree);
HTREEITEM treeGetRoot(HWND tree);
HTREEITEM treeGetChild(HWND tree, HTREEITEM item);
HTREEITEM treeGetNextSibling(HWND tree, HTREEITEM item);
HTREEITEM treeGetPrevSibling(HWND tree, HTREEITEM item);
HTREEITEM treeGetParent(HWND tree, HTREEITEM item);
bool treeItemHasChildren(HWND tree, HTREEITEM item);
HTREEITEM treeGetSelection(HWND tree);
// Selects the item (null: none), sending TVN_SELCHANGING (a non-zero answer refuses) and
// TVN_SELCHANGED with the cause.
bool treeSelectItem(HWND tree, HTREEITEM item, int cause = TVC_UNKNOWN);
// Expands, collapses or toggles, with TVN_ITEMEXPANDING (a non-zero answer refuses) and
// TVN_ITEMEXPANDED.
bool treeExpand(HWND tree, HTREEITEM item, UINT code);
bool treeIsExpanded(HWND tree, HTREEITEM item);
std::wstring treeGetItemText(HWND tree, HTREEITEM item);
bool treeSetItemText(HWND tree, HTREEITEM item, std::wstring_view text);
bool treeGetItemImage(HWND tree, HTREEITEM item, int& image, int& selectedImage);
bool treeSetItemImage(HWND tree, HTREEITEM item, int image, int selectedImage);
LPARAM treeGetItemData(HWND tree, HTREEITEM item);
bool treeSetItemData(HWND tree, HTREEITEM item, LPARAM data);
UINT treeGetItemState(HWND tree, HTREEITEM item, UINT mask);
bool treeSetItemState(HWND tree, HTREEITEM item, UINT state, UINT mask);
HIMAGELIST treeSetImageList(HWND tree, HIMAGELIST images, int which);
HIMAGELIST treeGetImageList(HWND tree, int which);
bool treeEnsureVisible(HWND tree, HTREEITEM item);
// Layout: one row of 16 pixels per visible item from the top, indented 19 pixels per level (one
// more with TVS_LINESATROOT); the expand button, then the icon (with an image list), then the
// label.
bool treeGetItemRect(HWND tree, HTREEITEM item, RECT& r, bool textOnly);
HTREEITEM treeHitTest(HWND tree, TVHITTESTINFO& info);
// The rectangle of one part of a shown item: TVHT_ONITEMBUTTON, TVHT_ONITEMICON or
// TVHT_ONITEMLABEL. False when the item is not shown or has no such part.
bool treeGetItemPartRect(HWND tree, HTREEITEM item, UINT part, RECT& r);
// The items as "text" lines indented two blanks per level (for dumps and tests).
std::vector<std::wstring> treeLines(HWND tree);

// ---- tooltip -----------------------------------------------------------------------------------
struct ToolInfo {
    HWND owner = nullptr;
    std::uintptr_t id = 0;
    RECT rect;
    std::wstring text;
};
bool tooltipAddTool(HWND tooltip, const ToolInfo& tool);
bool tooltipDelTool(HWND tooltip, HWND owner, std::uintptr_t id);
bool tooltipUpdateText(HWND tooltip, HWND owner, std::uintptr_t id, std::wstring_view text);
bool tooltipSetRect(HWND tooltip, HWND owner, std::uintptr_t id, const RECT& rect);
void tooltipActivate(HWND tooltip, bool active);
bool tooltipIsActive(HWND tooltip);
std::vector<ToolInfo> tooltipTools(HWND tooltip);
// The text a tooltip shows for a window (its first tool of that window), empty without one.
std::wstring tooltipTextFor(HWND owner);

// ---- web view ----------------------------------------------------------------------------------
// A browser surface: it shows an address or an HTML text it was given. Navigating makes a
// document; writing an HTML text replaces the document's text.
bool webNavigate(HWND view, std::wstring_view url);
bool webWriteHtml(HWND view, std::wstring_view html);  // false without a document
bool webHasDocument(HWND view);
std::wstring webUrl(HWND view);
std::wstring webHtml(HWND view);
// Prints the document: the print dialog goes to the provider (its initial path the document's
// address, with the page header and footer; the web front end prints with the browser's own
// print). False without a document, else true, also when the user cancels.
bool webPrint(HWND view, std::wstring_view header, std::wstring_view footer);
// Saves the document: the save dialog (starting at path when one is given) goes to the provider,
// and the document (its written text, else the file it shows) is written to the chosen file.
// False without a document or when the file cannot be written, else true, also when the user
// cancels.
bool webSaveAs(HWND view, std::wstring_view path);

}  // namespace plat::ui
