/*
 * Shows process logs in a filtered list with an activity picture and a status bar. Input reaches
 * ApplyFilter, which reads the controls into filter_ and hands it to the model; the model answers
 * by posting kModelChanged, and OnModelChanged then calls Refresh and brings list, strip and
 * status up to date. Exports and copies leave their outcome in results_, under its lock, and post
 * a message of their own. FormCreate makes the controls before the model, so the handlers that can
 * run earlier return while model_ is null.
 */
#include "ViewerForm.h"

#include "ActivityStrip.h"
#include "Application.h"
#include "Contract.h"
#include "FileDialogs.h"
#include "LogPath.h"
#include "MessageDialog.h"
#include "NumberText.h"
#include "PathParts.h"
#include "ListText.h"
#include "SpecialFolder.h"
#include "TextCodec.h"
#include "UniqueHandle.h"
#include "ViewerSettings.h"
#include "Win32Error.h"
#include "WindowsFileSystem.h"
#include "WindowsThreads.h"

#include <shellapi.h>
#include <windowsx.h>
#include <shlobj.h>

#include <algorithm>
#include <limits>

namespace {

using log_view::LogSeconds;

// The core's message that it has results (posted from its threads), and the
// ends of an export and a copy.
constexpr UINT kModelChanged = WM_APP + 1;
constexpr UINT kExportDone = WM_APP + 2;
constexpr UINT kCopyDone = WM_APP + 3;

// These ids are the key for Control, for the rows OnCommand searches and for idFrom in OnNotify.
// They lie apart from the command ids, which start at 1001.
enum ControlId : int {
    FilterLabel = 101,
    FilterText,
    StartBox,
    EndBox,
    Stop1Box,
    Stop2Box,
    UnreadableBox,
    HiddenLabel,
    HiddenNames,
    FromLabel,
    FromPicker,
    ToLabel,
    ToPicker,
    WholeTimeButton,
    PartnerButton,
    Strip,
    List,
    Status,
};

// Joins a control's design with the one notification it acts on. A null handler means that
// OnCommand runs nothing for it from this table; the pickers, the list and the strip report
// through WM_NOTIFY and are served in OnNotify.
struct ViewerControl {
    ControlSpec control;
    WORD notification;  // the one that runs the handler (BN_CLICKED, EN_CHANGE...)
    void (ViewerForm::*handler)();
};

// ES_WANTRETURN makes Enter start a new line in the box; without it, dialog-style key handling
// would give the key to a default button.
constexpr DWORD kMultiLineEdit = ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL;

// The window as designed: 96 dots per inch, text height 12 pixels. Each edit
// and picker follows its label, whose text is its name for screen readers.
const ViewerControl kControls[] = {
    {{FilterLabel, ControlKind::Label, 0, 8, 12, 84, 16, L"検索(&S):", 0, false}, 0, nullptr},
    {{FilterText, ControlKind::Edit, 0, 94, 8, 188, 22, L"", WS_GROUP | WS_TABSTOP, false}, EN_CHANGE,
        &ViewerForm::ApplyFilter},
    {{StartBox, ControlKind::CheckBox, 0, 294, 10, 50, 18, L"起動", WS_GROUP | WS_TABSTOP, true}, BN_CLICKED, &ViewerForm::ApplyFilter},
    {{EndBox, ControlKind::CheckBox, 0, 348, 10, 50, 18, L"終了", WS_TABSTOP, true}, BN_CLICKED, &ViewerForm::ApplyFilter},
    {{Stop1Box, ControlKind::CheckBox, 0, 402, 10, 56, 18, L"停止1", WS_TABSTOP, true}, BN_CLICKED, &ViewerForm::ApplyFilter},
    {{Stop2Box, ControlKind::CheckBox, 0, 462, 10, 56, 18, L"停止2", WS_TABSTOP, true}, BN_CLICKED, &ViewerForm::ApplyFilter},
    {{UnreadableBox, ControlKind::CheckBox, 0, 522, 10, 112, 18, L"解析できない行", WS_TABSTOP, true}, BN_CLICKED,
        &ViewerForm::ApplyFilter},
    {{HiddenLabel, ControlKind::Label, 0, 644, 12, 82, 16, L"隠す名前(&H):", 0, false}, 0, nullptr},
    {{HiddenNames, ControlKind::Edit, 0, 728, 8, 144, 50, L"", WS_GROUP | WS_TABSTOP | kMultiLineEdit, false,
         kAnchorRight},
        EN_CHANGE, &ViewerForm::ApplyFilter},
    {{FromLabel, ControlKind::Label, 0, 8, 40, 84, 16, L"期間の始め(&T):", 0, false}, 0, nullptr},
    {{FromPicker, ControlKind::DateTime, 0, 94, 36, 150, 22, L"", WS_GROUP | WS_TABSTOP | DTS_SHOWNONE, false}, 0,
        nullptr},
    {{ToLabel, ControlKind::Label, 0, 250, 40, 60, 16, L"終わり(&U):", 0, false}, 0, nullptr},
    {{ToPicker, ControlKind::DateTime, 0, 312, 36, 150, 22, L"", WS_GROUP | WS_TABSTOP | DTS_SHOWNONE, false}, 0,
        nullptr},
    {{WholeTimeButton, ControlKind::PushButton, 0, 470, 35, 76, 24, L"全期間(&A)", WS_GROUP | WS_TABSTOP, false},
        BN_CLICKED, &ViewerForm::ShowWholeTime},
    {{PartnerButton, ControlKind::PushButton, 0, 552, 35, 92, 24, L"相手の行へ(&J)", WS_TABSTOP, false}, BN_CLICKED,
        &ViewerForm::JumpToPartner},
    {{Strip, ControlKind::Custom, 0, 8, 66, 864, 70, L"活動", 0, false, kAnchorRight, ActivityStrip::kClassName}, 0,
        nullptr},
    {{List, ControlKind::ListView, 0, 8, 142, 864, 390, L"ログの行",
         WS_GROUP | WS_TABSTOP | LVS_OWNERDATA | LVS_SHOWSELALWAYS, false, kAnchorRight | kAnchorBottom},
        0, nullptr},
    {{Status, ControlKind::StatusBar, 0, 0, 538, 880, 22, L"", 0, false, kAnchorRight | kAnchorTop | kAnchorBottom},
        0, nullptr},
};

// The control table is laid out against this 880 by 560 client area: strip and list span 8 to 872,
// and the status bar takes the last 22 pixels, from 538 to 560. A change of size here needs the
// table changed with it.
constexpr FormDesign kDesign{L"ＭＳ Ｐゴシック", -12, SHIFTJIS_CHARSET, 880, 560};

// The kinds' check boxes, in the order of the core's line kinds.
constexpr int kKindBoxes[] = {StartBox, EndBox, Stop1Box, Stop2Box, UnreadableBox};

struct Column {
    const wchar_t* title;
    int width;  // at 96 dots per inch
    int format;
};

// The order must match list_text::Column, because OnGetDisplayInfo uses a cell's iSubItem directly
// as the index of its text. The source column stands last, so that it can come and go without
// moving the others.
const Column kColumns[] = {
    {L"日時", 130, LVCFMT_LEFT},
    {L"種別", 84, LVCFMT_LEFT},
    {L"名前", 140, LVCFMT_LEFT},
    {L"PID", 56, LVCFMT_RIGHT},
    {L"稼働時間", 76, LVCFMT_RIGHT},
    {L"コマンドライン", 360, LVCFMT_LEFT},
    {L"場所", 110, LVCFMT_LEFT},
};
// 場所 is shown only while more than one file is open.
constexpr int kSourceColumn = 6;

// An id must fit in 16 bits, since accelerators and WM_COMMAND carry it in a WORD. 0 stays free:
// it marks a separator in the tables, and TrackPopupMenu returns it when nothing was chosen.
enum CommandId : UINT {
    kOpen = 1001,
    kOpenFolder,
    kExport,
    kClose,
    kCopy,
    kFind,
    kPartner,
    kHideName,
    kHideSource,
    kShowSources,
    kReload,
    kNewest,
    kWholeTime,
};

struct MenuCommand {
    int menu;  // index in kMenus
    UINT id;   // 0: a separator
    const wchar_t* text;
    void (ViewerForm::*run)();
};

const wchar_t* const kMenus[] = {L"ファイル(&F)", L"編集(&E)", L"表示(&V)"};

// The menu bar, the row menu and the keys all find their method here by id. The part of a text
// after the tab is mere display; the key itself works through kKeys, so the two have to be changed
// together.
const MenuCommand kMenuCommands[] = {
    {0, kOpen, L"開く(&O)...\tCtrl+O", &ViewerForm::OpenFiles},
    {0, kOpenFolder, L"フォルダーを開く(&D)...", &ViewerForm::OpenFolder},
    {0, kExport, L"CSV に書き出す(&E)...\tCtrl+S", &ViewerForm::ExportCsv},
    {0, 0, nullptr, nullptr},
    {0, kClose, L"終了(&X)", &ViewerForm::CloseWindow},
    {1, kCopy, L"コピー(&C)\tCtrl+C", &ViewerForm::Copy},
    {1, kFind, L"検索(&F)\tCtrl+F", &ViewerForm::FocusFilter},
    {1, kPartner, L"相手の行へ(&J)\tCtrl+J", &ViewerForm::JumpToPartner},
    {1, 0, nullptr, nullptr},
    {1, kHideName, L"この名前を隠す(&H)", &ViewerForm::HideSelectedName},
    {1, kHideSource, L"この場所を隠す(&L)", &ViewerForm::HideSelectedSource},
    {1, kShowSources, L"すべての場所を表示(&A)", &ViewerForm::ShowAllSources},
    {2, kReload, L"再読み込み(&R)\tF5", &ViewerForm::Reload},
    {2, kNewest, L"最新の行へ(&N)\tCtrl+End", &ViewerForm::GoToNewest},
    {2, kWholeTime, L"全期間(&W)", &ViewerForm::ShowWholeTime},
};

// The list's own menu: what a right click on a row offers.
constexpr UINT kRowMenu[] = {kPartner, kCopy, 0, kHideName, kHideSource, kShowSources};

struct Key {
    BYTE modifiers;
    WORD key;
    UINT command;
};

// With FVIRTKEY the key is a virtual-key code, so a letter works whatever the state of Caps Lock.
// An accelerator arrives as WM_COMMAND with lParam 0 and is looked up in kMenuCommands, so a
// command without a row there would do nothing.
const Key kKeys[] = {
    {FCONTROL | FVIRTKEY, 'O', kOpen},
    {FCONTROL | FVIRTKEY, 'S', kExport},
    {FCONTROL | FVIRTKEY, 'C', kCopy},
    {FCONTROL | FVIRTKEY, 'F', kFind},
    {FCONTROL | FVIRTKEY, 'J', kPartner},
    {FVIRTKEY, VK_F5, kReload},
    {FCONTROL | FVIRTKEY, VK_END, kNewest},
};

// The base class gets just the designs; the handlers stay behind in kControls, where OnCommand
// finds them.
std::vector<ControlSpec> ControlSpecs()
{
    std::vector<ControlSpec> controls;
    for (const ViewerControl& row : kControls) {
        controls.push_back(row.control);
    }
    return controls;
}

// Goes by way of UTF-16, where the two helpers meet. The model gets it as its converter for copies
// and exports, and it keeps no state between calls.
std::string ShiftJisToUtf8(std::string_view bytes)
{
    return ToUtf8(FromShiftJis(bytes));
}

// A null window, which GetFocus can return, leaves className empty and gives false. A longer class
// name is cut to 15 characters, which cannot equal the four of the edit class.
bool IsEdit(HWND window)
{
    wchar_t className[16] = {};
    GetClassNameW(window, className, 16);
    return _wcsicmp(className, WC_EDITW) == 0;
}

// The day of the week and the milliseconds are dropped, as the log's times count whole seconds.
log_view::CivilTime CivilOf(const SYSTEMTIME& time)
{
    return {time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond};
}

SYSTEMTIME SystemTimeOf(LogSeconds seconds)
{
    const log_view::CivilTime civil = log_view::ToCivil(seconds);
    SYSTEMTIME time{};
    time.wYear = static_cast<WORD>(civil.year);
    time.wMonth = static_cast<WORD>(civil.month);
    time.wDay = static_cast<WORD>(civil.day);
    time.wHour = static_cast<WORD>(civil.hour);
    time.wMinute = static_cast<WORD>(civil.minute);
    time.wSecond = static_cast<WORD>(civil.second);
    return time;
}

std::wstring WindowText(HWND window)
{
    // The extra character is room for the terminating null, which GetWindowTextW counts in its
    // buffer size. The length asked for may be larger than the text really is, so the string is
    // then cut to the number of characters copied; an empty window gives an empty string.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// The CSV file, written on the core's export thread: made at the first
// chunk, so that the window's thread never waits on the folder it is in.
class ExportFile {
public:
    explicit ExportFile(std::wstring path) : path_(std::move(path)) {}

    // After the first failure error_ is set and later chunks are dropped, so the sender can go on
    // without checking; the error comes out in Finish.
    void Write(std::string_view bytes)
    {
        if (!Opened()) {
            return;
        }
        while (!bytes.empty()) {
            DWORD written = 0;
            // WriteFile takes a 32-bit size and tells how much it wrote, so the data goes out in
            // pieces of at most 1,048,576 bytes and the loop moves on by the count written. A
            // chunk of 2,500,000 bytes, with each piece written in full, takes three calls, the
            // last one of 402,848 bytes.
            const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
            if (!WriteFile(file_.get(), bytes.data(), size, &written, nullptr)) {
                Fail("WriteFile");
                return;
            }
            bytes.remove_prefix(written);
        }
    }

    // The error's text for a person, or empty.
    std::wstring Finish()
    {
        // Opened is called here too, so an export that sent no chunk still makes its file, an
        // empty one. The handle is released before CloseHandle so that file_ does not close it a
        // second time, and the close is checked because a late write error can show up there.
        if (Opened() && !CloseHandle(file_.release())) {
            Fail("CloseHandle");
        }
        return error_;
    }

private:
    // CreateFileW is tried once: success leaves a handle in file_, failure a text in error_, and
    // either one skips it at the next call. CREATE_ALWAYS empties a file that is already there.
    // Finish has to be the last call on the object, since after it has given up the handle another
    // Opened would create the file anew.
    bool Opened()
    {
        if (!file_ && error_.empty()) {
            file_.reset(CreateFileW(
                path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!file_) {
                Fail("CreateFileW");
            }
        }
        return error_.empty();
    }

    void Fail(const char* call)
    {
        // The error is read before the file is closed, because closing may change the thread's
        // last error.
        error_ = Win32Error(LastErrorAsHResult(), call).Message();
        file_.reset();
    }

    std::wstring path_;
    UniqueFileHandle file_;
    std::wstring error_;
};

// The clipboard, open for the window while this lives.
class OpenClipboardGuard {
public:
    // OpenClipboard fails while another window holds the clipboard. The constructor then throws
    // and the destructor does not run, so a clipboard that was not opened here is not closed here.
    explicit OpenClipboardGuard(HWND owner) { CheckWin32(OpenClipboard(owner), "OpenClipboard"); }
    OpenClipboardGuard(const OpenClipboardGuard&) = delete;
    OpenClipboardGuard& operator=(const OpenClipboardGuard&) = delete;
    ~OpenClipboardGuard() { CloseClipboard(); }
};

// The memory is filled before the clipboard is opened, which keeps the time it is held short. The
// size counts the terminating null that CF_UNICODETEXT needs: three characters take (3 + 1) * 2 =
// 8 bytes. Until SetClipboardData succeeds the memory still belongs to this function, and a throw
// on the way frees it.
void PutOnClipboard(HWND owner, const std::wstring& text)
{
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    UniqueGlobalMemory memory(CheckWin32(GlobalAlloc(GMEM_MOVEABLE, bytes), "GlobalAlloc"));
    void* target = CheckWin32(GlobalLock(memory.get()), "GlobalLock");
    memcpy(target, text.c_str(), bytes);
    GlobalUnlock(memory.get());
    const OpenClipboardGuard clipboard(owner);
    // Emptying also makes the window that opened the clipboard its owner, which has to happen
    // before data is set.
    CheckWin32(EmptyClipboard(), "EmptyClipboard");
    CheckWin32(SetClipboardData(CF_UNICODETEXT, memory.get()), "SetClipboardData");
    // The clipboard owns it now.
    memory.release();
}

}  // namespace


// The paths are just kept here; FormCreate opens them once the window and the model exist.
ViewerForm::ViewerForm(std::vector<std::wstring> paths)
    : DesignedForm(kDesign, ControlSpecs()), initialPaths_(std::move(paths))
{
}

// The model's threads end before the window goes, so that none posts to a
// window handle the system may have given to another window meanwhile.
ViewerForm::~ViewerForm()
{
    model_.reset();
}

Form::WindowSpec ViewerForm::Spec() const
{
    // WS_EX_ACCEPTFILES is what makes the system send WM_DROPFILES, and WS_EX_CONTROLPARENT lets
    // the Tab key move among the child controls.
    return WindowSpec{L"プロセス起動終了ログビューアー", CW_USEDEFAULT, CW_USEDEFAULT, kDesign.clientWidth,
        kDesign.clientHeight, WS_OVERLAPPEDWINDOW, WS_EX_CONTROLPARENT | WS_EX_APPWINDOW | WS_EX_ACCEPTFILES,
        SW_SHOWNORMAL, L"VigiloView"};
}

void ViewerForm::HandleCreated()
{
    // The strip's window class has to exist before a control of that class can be created, so it
    // is registered ahead of the base class's work.
    ActivityStrip::Register();
    MakeMenu();
    DesignedForm::HandleCreated();
}

// Within a popup the items follow the order of kMenuCommands; the field menu picks just the popup.
// A popup belongs to its own handle object until the bar has taken it, and the bar until the
// window has, so a throw in between destroys what has no other owner yet.
void ViewerForm::MakeMenu()
{
    UniqueMenu bar(CheckWin32(CreateMenu(), "CreateMenu"));
    for (int menu = 0; menu < static_cast<int>(std::size(kMenus)); ++menu) {
        UniqueMenu popup(CheckWin32(CreatePopupMenu(), "CreatePopupMenu"));
        for (const MenuCommand& command : kMenuCommands) {
            if (command.menu == menu) {
                CheckWin32(
                    AppendMenuW(popup.get(), command.id == 0 ? MF_SEPARATOR : MF_STRING, command.id, command.text),
                    "AppendMenuW");
            }
        }
        CheckWin32(AppendMenuW(bar.get(), MF_POPUP, reinterpret_cast<UINT_PTR>(popup.get()), kMenus[menu]),
            "AppendMenuW");
        // The bar owns its menus.
        popup.release();
    }
    // The window owns its menu from here on and destroys it with itself.
    CheckWin32(SetMenu(Window(), bar.get()), "SetMenu");
    bar.release();

    std::vector<ACCEL> keys;
    for (const Key& key : kKeys) {
        keys.push_back(ACCEL{static_cast<BYTE>(key.modifiers), key.key, static_cast<WORD>(key.command)});
    }
    App().SetAccelerators(UniqueAcceleratorTable(
        CheckWin32(CreateAcceleratorTableW(keys.data(), static_cast<int>(keys.size())), "CreateAcceleratorTableW")));
}

void ViewerForm::MakeColumns()
{
    ListView_SetExtendedListViewStyle(Control(List), LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP);
    // Inserts columns 0 to 5. The seventh is left to ShowSourceColumn, which knows how many
    // sources are open.
    for (int i = 0; i < kSourceColumn; ++i) {
        InsertColumn(i);
    }
}

// The column as the table describes it, at its own index.
void ViewerForm::InsertColumn(int index)
{
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
    // The structure also serves for reading a column and so wants a writable pointer; inserting
    // does not write through it.
    column.pszText = const_cast<wchar_t*>(kColumns[index].title);
    column.cx = Scaled(kColumns[index].width);
    column.fmt = kColumns[index].format;
    if (ListView_InsertColumn(Control(List), index, &column) < 0) {
        ThrowLastError("LVM_INSERTCOLUMNW");
    }
}

// The order matters: window and controls come first, then columns and fields, then the model,
// which needs the window handle for its posts, and last the filter and the logs. Notifications
// from fields filled before the model is made start no filtering, since ApplyFilter returns while
// model_ is null; the one call after it takes in everything together.
void ViewerForm::FormCreate()
{
    CreateHandle();
    MakeColumns();
    SendMessageW(Control(FilterText), EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(L"名前またはコマンドライン"));
    for (const int picker : {FromPicker, ToPicker}) {
        SendMessageW(Control(picker), DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(L"yyyy'/'MM'/'dd HH':'mm':'ss"));
    }
    SetTimeRange(std::nullopt, std::nullopt);

    settingsPath_ = viewer_settings::SettingsPath();
    savedHiddenNames_ = viewer_settings::LoadHiddenNames(settingsPath_);
    std::wstring names;
    for (const std::wstring& name : savedHiddenNames_) {
        names += name + L"\r\n";
    }
    SetWindowTextW(Control(HiddenNames), names.c_str());

    const HWND window = Window();
    // The callback captures the window handle by value and not the form. It runs on the model's
    // threads, and PostMessageW passes the work to the window's thread without waiting for it.
    model_ = std::make_unique<log_view::LogModel>(std::make_shared<WindowsFileSystem>(),
        std::make_shared<WindowsThreads>(), [window] { PostMessageW(window, kModelChanged, 0, 0); });
    ApplyFilter();
    if (initialPaths_.empty()) {
        // The log the monitor beside us writes for this user, by the monitor's own rule.
        initialPaths_.push_back(LogPathFor(GetSpecialFolder(CSIDL_APPDATA), contract::MonitorExeName));
    }
    Open(std::move(initialPaths_));
}

// Sets the widths from the table again at the new scale, which replaces widths the user has
// dragged. The model_ test in the loop holds it back until FormCreate has inserted the columns,
// since the model is made after them.
void ViewerForm::FormRescaled()
{
    const HWND list = Control(List);
    const int columns = sourceColumnShown_ ? kSourceColumn + 1 : kSourceColumn;
    for (int i = 0; i < columns && model_; ++i) {
        ListView_SetColumnWidth(list, i, Scaled(kColumns[i].width));
    }
    OnListSize();
}

// The parameter is left untouched, so a failed save does not stop the window from closing. The
// call catches names typed while their box still has the focus, when no EN_KILLFOCUS has saved
// them yet.
void ViewerForm::FormCloseQuery(bool&)
{
    SaveHiddenNames();
}

void ViewerForm::CloseWindow()
{
    Close();
}

// The caption goes by the number of paths given, not of logs found: a single folder shows its own
// name however many logs it holds. It is built before paths is moved into the model, after which
// the vector must not be read.
void ViewerForm::Open(std::vector<std::wstring> paths)
{
    std::wstring caption = L"プロセス起動終了ログビューアー - ";
    caption += paths.size() == 1 ? std::wstring(path_parts::FileNamePart(paths.front()))
                                 : number_text::Decimal(paths.size()) + L" 個のログ";
    SetWindowTextW(Window(), caption.c_str());
    statusNote_.clear();
    model_->Open(std::move(paths));
}

// Both the id and the notification code must match, so other notifications of the same control run
// nothing. Hidden names filter at each change but are saved on leaving the box, which spares a
// write to the settings for each key typed.
void ViewerForm::OnCommand(WORD code, int id, HWND)
{
    for (const ViewerControl& row : kControls) {
        if (row.control.id == id && row.handler != nullptr && row.notification == code) {
            (this->*row.handler)();
        }
    }
    if (id == HiddenNames && code == EN_KILLFOCUS) {
        SaveHiddenNames();
    }
}

// Returns true for what is dealt with here and leaves the rest to DesignedForm. Cases that break
// share the result 0 at the end; WM_NOTIFY returns on its own because its result comes from
// OnNotify.
bool ViewerForm::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    switch (message) {
    case kModelChanged:
        OnModelChanged();
        break;
    case kExportDone:
        OnExportDone();
        break;
    case kCopyDone:
        OnCopyDone();
        break;
    case WM_NOTIFY:
        result = OnNotify(*reinterpret_cast<const NMHDR*>(lParam));
        return true;
    case WM_DROPFILES:
        OnDropFiles(reinterpret_cast<HDROP>(wParam));
        break;
    case WM_CONTEXTMENU:
        OnContextMenu(reinterpret_cast<HWND>(wParam), GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        break;
    case WM_COMMAND:
        // The menu's and the keys' commands; the controls' go to OnCommand.
        if (lParam != 0) {
            // A control sends its window handle in lParam, while menus and accelerators send 0.
            return DesignedForm::HandleMessage(message, wParam, lParam, result);
        }
        for (const MenuCommand& command : kMenuCommands) {
            if (command.id != 0 && command.id == LOWORD(wParam)) {
                (this->*command.run)();
            }
        }
        break;
    case WM_SIZE:
        // The base class goes first, so that the controls have their new places when OnListSize
        // asks the strip how many buckets fit.
        DesignedForm::HandleMessage(message, wParam, lParam, result);
        OnListSize();
        break;
    default:
        return DesignedForm::HandleMessage(message, wParam, lParam, result);
    }
    result = 0;
    return true;
}

// Notifications may come while the controls are being set up, before there is a model; they are
// answered with 0. The header is the head of a longer structure, and which one depends on sender
// and code together, so the casts hold only after both have been tested.
LRESULT ViewerForm::OnNotify(const NMHDR& header)
{
    if (!model_) {
        return 0;
    }
    if (header.idFrom == List) {
        switch (header.code) {
        case LVN_GETDISPINFOW:
            // This notification is answered by writing the text into the structure itself, so the
            // const has to come off.
            OnGetDisplayInfo(*reinterpret_cast<NMLVDISPINFOW*>(const_cast<NMHDR*>(&header)));
            break;
        case LVN_ODCACHEHINT: {
            const auto& hint = reinterpret_cast<const NMLVCACHEHINT&>(header);
            // The list names the rows it is about to ask for, with iTo included.
            model_->HintRows(static_cast<std::size_t>(hint.iFrom), static_cast<std::size_t>(hint.iTo));
            break;
        }
        case NM_DBLCLK:
            JumpToPartner();
            break;
        default:
            break;
        }
    } else if (header.idFrom == Strip && header.code == ActivityStrip::kRangePicked) {
        const auto& picked = reinterpret_cast<const ActivityStrip::RangePicked&>(header);
        // The pickers hold the time range and ApplyFilter reads it back from them, so they have to
        // be set first.
        SetTimeRange(picked.from, picked.to);
        ApplyFilter();
    } else if ((header.idFrom == FromPicker || header.idFrom == ToPicker) && header.code == DTN_DATETIMECHANGE) {
        ApplyFilter();
    }
    return 0;
}

// The list asks cell by cell, so the texts of the last row are kept: up to seven cells of one row
// cost a single GetRow and a single decoding. The index is tested for below 0 before the cast,
// which would turn -1 into a huge row number.
void ViewerForm::OnGetDisplayInfo(NMLVDISPINFOW& item)
{
    if ((item.item.mask & LVIF_TEXT) == 0 || item.item.iItem < 0) {
        return;
    }
    const std::size_t index = static_cast<std::size_t>(item.item.iItem);
    // A row whose text has not come is asked for again at its next drawing.
    if (index != cachedRow_ || !cachedTextsReady_) {
        const log_view::Row row = model_->GetRow(index);
        // The labels are renewed in OnModelChanged; a row whose source has no label here shows an
        // empty one.
        const std::wstring label = row.source < sourceLabels_.size() ? sourceLabels_[row.source] : std::wstring();
        const list_text::Texts texts = list_text::Of(row, label);
        std::copy(texts.begin(), texts.end(), cachedTexts_.begin());
        cachedRow_ = index;
        cachedTextsReady_ = row.textReady;
    }
    const int column = item.item.iSubItem;
    if (column >= 0 && column < list_text::kColumnCount && item.item.pszText != nullptr && item.item.cchTextMax > 0) {
        // Copies at most cchTextMax - 1 characters and ends them with a null, so a long command
        // line is cut rather than written past the list's buffer.
        lstrcpynW(item.item.pszText, cachedTexts_[static_cast<std::size_t>(column)].c_str(), item.item.cchTextMax);
    }
}

// The count must be the one the list is showing, not a newer one from the model. With 100 rows and
// 20 to a page, a top row of 80 gives 80 + 20 >= 100 and counts as the end, while 79 does not. An
// empty list counts too, so the first rows to arrive are followed to their end.
bool ViewerForm::AtNewestRow(std::size_t rowCount) const
{
    if (rowCount == 0) {
        return true;
    }
    const HWND list = Control(List);
    const auto top = static_cast<std::size_t>(ListView_GetTopIndex(list));
    const auto perPage = static_cast<std::size_t>(ListView_GetCountPerPage(list));
    return top + perPage >= rowCount;
}

// Brings the list up to the model in one of three ways: a reset drops the selection and sets the
// new count, a changed count keeps selection and view, and changed rows under the same count are
// merely redrawn. shownRows_ is the count the list was last given, so it must change together with
// ListView_SetItemCountEx.
void ViewerForm::OnModelChanged()
{
    if (!model_) {
        return;
    }
    const log_view::Update update = model_->Refresh();
    const HWND list = Control(List);
    // Asked before the list gets its new count, because whether the user was at the end can be
    // told only from the old count and the old scroll position.
    const bool atNewest = AtNewestRow(shownRows_);
    const std::size_t count = model_->RowCount();
    // No row has this index, so the next cell asked for is read from the model again; the same
    // index may now mean another line.
    cachedRow_ = static_cast<std::size_t>(-1);
    if (update.sourcesChanged) {
        sourceLabels_.clear();
        for (const log_view::SourceStatus& source : model_->Sources()) {
            sourceLabels_.push_back(source.label);
        }
        ShowSourceColumn(sourceLabels_.size() > 1);
    }
    if (update.reset) {
        shownRows_ = count;
        ClearSelection();
        ListView_SetItemCountEx(list, static_cast<int>(count), 0);
        if (atNewest && count > 0) {
            ListView_EnsureVisible(list, static_cast<int>(count - 1), FALSE);
        }
    } else if (count != shownRows_) {
        // Only rows put before the old ones move the selection; the search
        // for the focused row visits every row under Wine, a tenth of a
        // second with millions.
        const std::vector<std::size_t> selected = update.insertedBefore > 0 ? SelectedRows() : std::vector<std::size_t>{};
        // Selection and focus are read before the count changes, while the indices still belong to
        // the old rows.
        const std::optional<std::size_t> focused = update.insertedBefore > 0 ? FocusedRow() : std::nullopt;
        // Rows appended at the newest line are read now, so that their first
        // drawing has their text rather than waiting for a second trip.
        const bool onlyAppended = count > shownRows_ && update.insertedBefore == 0;
        if (atNewest && onlyAppended) {
            const auto perPage = static_cast<std::size_t>(ListView_GetCountPerPage(list));
            // The span is the last page without the rows shown before. From 95 to 100 rows with 20
            // to a page it is max(95, 80) = 95 to 99; from 0 to 100 rows it is 80 to 99. Taking
            // the smaller of count and page keeps the subtraction from wrapping below 0 in a list
            // shorter than a page.
            model_->HintRows(std::max(shownRows_, count - std::min(count, perPage)), count - 1);
        }
        shownRows_ = count;
        // Rows only appended leave the ones on screen as they were.
        ListView_SetItemCountEx(list, static_cast<int>(count),
            LVSICF_NOSCROLL | (onlyAppended && !update.rowsChanged ? LVSICF_NOINVALIDATEALL : 0));
        // Rows that came before the old first one move the old ones down:
        // the selection and the view move with them.
        if (update.insertedBefore > 0) {
            // The list keeps its selection by index, so after rows came in front the marks would
            // sit on other lines. The indices read earlier are shifted instead: with 30 rows
            // inserted, row 5 is selected again as row 35.
            ClearSelection();
            for (const std::size_t row : selected) {
                ListView_SetItemState(list, static_cast<int>(row + update.insertedBefore), LVIS_SELECTED, LVIS_SELECTED);
            }
            if (focused) {
                ListView_SetItemState(
                    list, static_cast<int>(*focused + update.insertedBefore), LVIS_FOCUSED, LVIS_FOCUSED);
            }
            RECT first{};
            // The scroll distance is in pixels, so the inserted rows are multiplied by the height
            // of one: 30 rows of 17 pixels scroll by 510, and the same lines stay in view. At the
            // newest row this is skipped, as the view goes to the last row below.
            if (!atNewest && ListView_GetItemRect(list, 0, &first, LVIR_BOUNDS)) {
                ListView_Scroll(list, 0, static_cast<int>(update.insertedBefore) * (first.bottom - first.top));
            }
        }
        // A tail follows its file only from its newest line.
        if (atNewest && count > 0) {
            ListView_EnsureVisible(list, static_cast<int>(count - 1), FALSE);
        }
    } else if (update.rowsChanged) {
        InvalidateRect(list, nullptr, FALSE);
    }
    ShowActivity();
    ShowStatus();
}

// Falls back on the first selected row when none has the focus, and gives nullopt when there is
// neither. The commands that work on one row start from here.
std::optional<std::size_t> ViewerForm::FocusedRow() const
{
    const HWND list = Control(List);
    int row = ListView_GetNextItem(list, -1, LVNI_FOCUSED);
    if (row < 0) {
        row = ListView_GetNextItem(list, -1, LVNI_SELECTED);
    }
    if (row < 0) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(row);
}

// The rows come in ascending order, because each search starts after the row found last.
std::vector<std::size_t> ViewerForm::SelectedRows() const
{
    const HWND list = Control(List);
    std::vector<std::size_t> rows;
    // The search below looks at every row under Wine; the count is kept.
    if (ListView_GetSelectedCount(list) == 0) {
        return rows;
    }
    for (int row = ListView_GetNextItem(list, -1, LVNI_SELECTED); row >= 0;
         row = ListView_GetNextItem(list, row, LVNI_SELECTED)) {
        rows.push_back(static_cast<std::size_t>(row));
    }
    return rows;
}

// Row by row: the list's "every item" (-1) visits each of ten million
// owner-data rows, seconds under Wine.
void ViewerForm::ClearSelection()
{
    const HWND list = Control(List);
    // SelectedRows returns a finished list, so taking the marks away while going through it does
    // not disturb the search.
    for (const std::size_t row : SelectedRows()) {
        ListView_SetItemState(list, static_cast<int>(row), 0, LVIS_SELECTED);
    }
    if (const int focused = ListView_GetNextItem(list, -1, LVNI_FOCUSED); focused >= 0) {
        ListView_SetItemState(list, focused, 0, LVIS_FOCUSED);
    }
}

// The old selection is cleared first, because setting a state by message adds to it, unlike a
// plain click. The row must be one the list already has, that is, below shownRows_.
void ViewerForm::SelectRow(std::size_t row)
{
    const HWND list = Control(List);
    ClearSelection();
    ListView_SetItemState(list, static_cast<int>(row), LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_EnsureVisible(list, static_cast<int>(row), FALSE);
}

void ViewerForm::ShowSourceColumn(bool shown)
{
    // Without this test, a second call with true would insert the column twice, as OnModelChanged
    // calls here whenever the sources change.
    if (shown == sourceColumnShown_) {
        return;
    }
    if (shown) {
        InsertColumn(kSourceColumn);
    } else {
        ListView_DeleteColumn(Control(List), kSourceColumn);
    }
    sourceColumnShown_ = shown;
}

// Reads the filter's controls anew at each call, so a handler just changes a control and calls
// this. hiddenSources is the exception: it has no control, lives in filter_ itself and passes
// through unchanged. Text and names are turned into Shift-JIS, the encoding of the rows' bytes.
void ViewerForm::ApplyFilter()
{
    if (!model_) {
        return;
    }
    filter_.text = ToShiftJis(WindowText(Control(FilterText)));
    filter_.kinds = 0;
    // Bit n stands for the box at place n in kKindBoxes. With the boxes for start and stop 1
    // checked, kinds is 1 | 4 = 5; with none checked it is 0.
    for (std::size_t kind = 0; kind < std::size(kKindBoxes); ++kind) {
        if (SendMessageW(Control(kKindBoxes[kind]), BM_GETCHECK, 0, 0) == BST_CHECKED) {
            filter_.kinds |= static_cast<std::uint8_t>(1u << kind);
        }
    }
    SYSTEMTIME time{};
    // A picker whose check mark is off does not answer GDT_VALID and sets no limit. The smallest
    // and largest LogSeconds stand for that, and ShowActivity tests for these same two values.
    filter_.from = SendMessageW(Control(FromPicker), DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&time)) == GDT_VALID
        ? log_view::FromCivil(CivilOf(time))
        : std::numeric_limits<LogSeconds>::min();
    // The picker shows the last second of the range, which ends after it.
    filter_.to = SendMessageW(Control(ToPicker), DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&time)) == GDT_VALID
        ? log_view::FromCivil(CivilOf(time)) + 1
        : std::numeric_limits<LogSeconds>::max();
    hiddenNames_ = viewer_settings::Lines(WindowText(Control(HiddenNames)));
    filter_.hiddenNames.clear();
    for (const std::wstring& name : hiddenNames_) {
        filter_.hiddenNames.push_back(ToShiftJis(name));
    }
    model_->SetFilter(filter_);
    ShowActivity();
}

// Takes a range whose end is not included and shows its last second: an end of 12:00:00 appears as
// 11:59:59, and ApplyFilter adds the second back. nullopt takes the check mark off the picker. The
// filter itself stays as it was until ApplyFilter is called.
void ViewerForm::SetTimeRange(std::optional<LogSeconds> from, std::optional<LogSeconds> to)
{
    const auto set = [this](int picker, std::optional<LogSeconds> seconds) {
        SYSTEMTIME time = SystemTimeOf(seconds.value_or(0));
        SendMessageW(Control(picker), DTM_SETSYSTEMTIME, seconds ? GDT_VALID : GDT_NONE,
            reinterpret_cast<LPARAM>(&time));
    };
    set(FromPicker, from);
    set(ToPicker, to ? std::optional<LogSeconds>(*to - 1) : std::nullopt);
}

void ViewerForm::ShowWholeTime()
{
    SetTimeRange(std::nullopt, std::nullopt);
    ApplyFilter();
}

// Each end of the picture is the filter's limit where there is one, and otherwise that of the
// logs, whose last second is taken in by adding 1. Logs from 100 to 200 without limits give [100,
// 201). With an empty range or no rows the model is not asked for buckets.
void ViewerForm::ShowActivity()
{
    if (!model_) {
        return;
    }
    const auto [first, last] = model_->TimeSpan();
    const LogSeconds from = filter_.from != std::numeric_limits<LogSeconds>::min() ? filter_.from : first;
    const LogSeconds to = filter_.to != std::numeric_limits<LogSeconds>::max() ? filter_.to : last + 1;
    ActivityStrip& strip = ActivityPicture();
    if (to <= from || shownRows_ == 0) {
        strip.Show({}, from, to);
        return;
    }
    strip.Show(model_->Activity(from, to, strip.BucketCount()), from, to);
}

ActivityStrip& ViewerForm::ActivityPicture() const
{
    // The pointer from Of is used without a test, so this may be called only while the strip's
    // window exists.
    return *ActivityStrip::Of(Control(Strip));
}

// Adds up the figures of all sources but shows the state of just one, chosen by rank: failed 4,
// waiting 3, indexing 2, missing 1, following 0.
void ViewerForm::ShowStatus()
{
    const HWND status = Control(Status);
    std::uint64_t unreadable = 0;
    std::uint64_t indexed = 0;
    std::uint64_t size = 0;
    std::wstring state;
    int rank = -1;
    const std::vector<log_view::SourceStatus> sources = model_->Sources();
    for (const log_view::SourceStatus& source : sources) {
        unreadable += source.unreadableLines;
        indexed += source.indexedBytes;
        size += source.size;
        // The most pressing state of all the files is the one shown.
        std::wstring text;
        int sourceRank = 0;
        switch (source.state) {
        case log_view::SourceState::Failed:
            sourceRank = 4;
            text = L"開けません: " + source.path + L": " + FromUtf8(source.error);
            break;
        case log_view::SourceState::Waiting:
            sourceRank = 3;
            text = L"応答を待っています: " + source.path;
            break;
        case log_view::SourceState::Indexing:
            sourceRank = 2;
            break;
        case log_view::SourceState::Missing:
            sourceRank = 1;
            text = L"まだありません (現れるのを待っています): " + source.path;
            break;
        case log_view::SourceState::Following:
            text = sources.size() == 1 ? L"追跡中: " + source.path : number_text::Decimal(sources.size()) + L" 個のログを追跡中";
            break;
        }
        // A rank has to be higher to replace the one held, so among equals the first source is
        // shown. As rank starts at -1, a source that is merely being followed gets in too; without
        // sources the text stays empty.
        if (sourceRank > rank) {
            rank = sourceRank;
            state = text;
        }
    }
    // Progress covers all the files together, so its text has to wait for the end of the loop.
    // With 30 of 40 bytes indexed in one file and 10 of 40 in another, it is 40 * 100 / 80 = 50%.
    // A total size of 0 is given as 100%, which avoids dividing by it.
    if (rank == 2) {
        const unsigned percent = size == 0 ? 100u : static_cast<unsigned>(indexed * 100 / size);
        state = L"読み込み中 " + number_text::Decimal(percent) + L"%";
    }
    // The note about an export stays in front of the state until an Open, a Reload or another
    // export changes it.
    if (!statusNote_.empty()) {
        state = statusNote_ + L"  " + state;
    }
    const std::wstring rows = number_text::Decimal(shownRows_) + L" 行";
    const std::wstring bad = L"解析できない行: " + number_text::Decimal(unreadable);
    SendMessageW(status, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(rows.c_str()));
    SendMessageW(status, SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(bad.c_str()));
    SendMessageW(status, SB_SETTEXTW, 2, reinterpret_cast<LPARAM>(state.c_str()));
}

// A size message can come before the status bar exists, and then there is nothing to do. The parts
// are right edges, not widths: at 96 dots per inch they end at 110 and 260, and -1 takes the last
// one to the window's border. The activity is shown again because the strip's width decides its
// number of buckets.
void ViewerForm::OnListSize()
{
    const HWND status = Control(Status);
    if (status == nullptr) {
        return;
    }
    const int parts[] = {Scaled(110), Scaled(260), -1};
    SendMessageW(status, SB_SETPARTS, std::size(parts), reinterpret_cast<LPARAM>(parts));
    ShowActivity();
}

void ViewerForm::OpenFiles()
{
    std::vector<std::wstring> chosen = file_dialogs::OpenLogs(Window());
    // A cancelled dialog gives an empty list, and the logs now open stay open.
    if (!chosen.empty()) {
        Open(std::move(chosen));
    }
}

void ViewerForm::OpenFolder()
{
    if (const std::optional<std::wstring> folder = file_dialogs::OpenFolder(Window())) {
        Open({*folder});
    }
}

void ViewerForm::OnDropFiles(HDROP drop)
{
    std::vector<std::wstring> paths;
    // The index 0xFFFFFFFF asks for the number of items dropped. Without a buffer the call gives a
    // path's length without its null, hence the + 1, and the resize after the second call takes
    // the null off again.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        std::wstring path(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
        path.resize(DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size())));
        paths.push_back(std::move(path));
    }
    // Frees the system's memory for the drop, so the paths have to be copied out before it.
    DragFinish(drop);
    if (!paths.empty()) {
        Open(std::move(paths));
    }
}

void ViewerForm::Reload()
{
    statusNote_.clear();
    model_->Reload();
}

void ViewerForm::GoToNewest()
{
    if (shownRows_ > 0) {
        // With the last row in view AtNewestRow holds again, so the list goes back to following
        // new lines.
        SelectRow(shownRows_ - 1);
    }
    SetFocus(Control(List));
}

void ViewerForm::FocusFilter()
{
    const HWND filter = Control(FilterText);
    SetFocus(filter);
    // 0 and -1 select the whole text, so that typing replaces the old search.
    SendMessageW(filter, EM_SETSEL, 0, -1);
}

// Runs for the button, the menu, the key and a double click in the list. A row without a partner
// gives a beep; with no focused or selected row nothing happens.
void ViewerForm::JumpToPartner()
{
    if (const std::optional<std::size_t> row = FocusedRow()) {
        if (const std::optional<std::size_t> partner = model_->PartnerRow(*row)) {
            SelectRow(*partner);
        } else {
            MessageBeep(MB_OK);
        }
    }
}

void ViewerForm::Copy()
{
    const HWND focus = GetFocus();
    // Ctrl+C is an accelerator of the window, so it comes here even while an edit has the focus.
    // The edit is then told to copy its own selection, which the key alone would no longer do.
    if (IsEdit(focus)) {
        SendMessageW(focus, WM_COPY, 0, 0);
        return;
    }
    std::vector<std::size_t> rows = SelectedRows();
    if (rows.empty()) {
        return;
    }
    const HWND window = Window();
    // The callback shares ownership of the results and does not touch the form, so the text has a
    // place to go whatever becomes of the form. The lock is let go before the message is posted,
    // so OnCopyDone need not wait for it.
    const std::shared_ptr<Results> results = results_;
    model_->CopyRows(std::move(rows), &ShiftJisToUtf8, [window, results](std::string text) {
        {
            const std::lock_guard<SlimLock> guard(results->lock);
            results->copiedText = std::move(text);
        }
        PostMessageW(window, kCopyDone, 0, 0);
    });
}

void ViewerForm::OnCopyDone()
{
    std::string text;
    {
        const std::lock_guard<SlimLock> guard(results_->lock);
        // The swap takes the text and leaves the shared one empty. The lock is held just for this,
        // and the conversion and the clipboard come after it.
        text.swap(results_->copiedText);
    }
    PutOnClipboard(Window(), FromUtf8(text));
}

void ViewerForm::ExportCsv()
{
    const std::optional<std::wstring> path = file_dialogs::SaveCsv(Window());
    if (!path) {
        return;
    }
    // Both callbacks share the file object, so it lives until the last of them is gone. The file
    // on disk is not made here but at its first use.
    const auto file = std::make_shared<ExportFile>(*path);
    const HWND window = Window();
    const std::shared_ptr<Results> results = results_;
    statusNote_ = L"CSV に書き出しています";
    ShowStatus();
    model_->ExportCsv(
        &ShiftJisToUtf8, [file](std::string_view bytes) { file->Write(bytes); },
        [file, window, results, path = *path](std::string error) {
            // Finish is called even when the model reports an error, because it also closes the
            // file.
            const std::wstring written = file->Finish();
            {
                const std::lock_guard<SlimLock> guard(results->lock);
                results->exportPath = path;
                // The model's own error goes before the file's. When both are empty exportError is
                // empty, which OnExportDone takes as success.
                results->exportError = error.empty() ? written : FromUtf8(error);
            }
            PostMessageW(window, kExportDone, 0, 0);
        });
}

void ViewerForm::OnExportDone()
{
    std::wstring path;
    std::wstring error;
    {
        const std::lock_guard<SlimLock> guard(results_->lock);
        path = results_->exportPath;
        error = results_->exportError;
    }
    if (error.empty()) {
        statusNote_ = L"CSV に書き出しました: " + path;
        ShowStatus();
    } else {
        statusNote_.clear();
        // The bar is brought up to date before the message appears, so that it does not still say
        // the export is running while the user reads that it failed.
        ShowStatus();
        ShowMessage(L"CSV に書き出せませんでした: " + path + L"\r\n" + error);
    }
}

void ViewerForm::HideSelectedName()
{
    const std::optional<std::size_t> row = FocusedRow();
    if (!row) {
        return;
    }
    const log_view::Row line = model_->GetRow(*row);
    // A row whose text has not arrived has no bytes to parse yet, and an unreadable line has no
    // name to take from them.
    if (!line.textReady || line.kind == log_view::LineKind::Unreadable) {
        return;
    }
    const std::wstring name = FromShiftJis(log_view::ParseLine(line.raw).name);
    std::wstring names = WindowText(Control(HiddenNames));
    // The name needs a line of its own, and text typed by hand may lack its last line break.
    // Without this, hiding b.exe after a.exe would give the single name a.exeb.exe.
    if (!names.empty() && names.back() != L'\n') {
        names += L"\r\n";
    }
    names += name + L"\r\n";
    // A multi-line edit tells no change made by its program.
    SetWindowTextW(Control(HiddenNames), names.c_str());
    ApplyFilter();
    // Has to follow ApplyFilter, which is what reads the box into hiddenNames_, the list that is
    // saved.
    SaveHiddenNames();
}

void ViewerForm::HideSelectedSource()
{
    const std::optional<std::size_t> row = FocusedRow();
    if (!row) {
        return;
    }
    const std::uint32_t source = model_->GetRow(*row).source;
    // Grows the flags just as far as this source: hiding source 2 when none is hidden yet gives
    // false, false, true.
    if (filter_.hiddenSources.size() <= source) {
        filter_.hiddenSources.resize(source + 1, false);
    }
    filter_.hiddenSources[source] = true;
    ApplyFilter();
}

void ViewerForm::ShowAllSources()
{
    filter_.hiddenSources.clear();
    ApplyFilter();
}

// Called on leaving the box, on hiding a name and on closing; the comparison spares a write when
// nothing has changed. savedHiddenNames_ is set after the write has succeeded, so names that could
// not be saved are tried again at the next call.
void ViewerForm::SaveHiddenNames()
{
    if (hiddenNames_ == savedHiddenNames_) {
        return;
    }
    try {
        viewer_settings::SaveHiddenNames(settingsPath_, hiddenNames_);
        savedHiddenNames_ = hiddenNames_;
    } catch (const Win32Error& error) {
        // Not kept for the next run; the window goes on as it is.
        ShowMessage(L"隠す名前を保存できませんでした: " + settingsPath_ + L"\r\n" + error.Message());
    }
}

void ViewerForm::OnContextMenu(HWND control, int x, int y)
{
    if (control != Control(List)) {
        return;
    }
    // From the keyboard (Shift+F10, the menu key): at the focused row.
    if (x == -1 && y == -1) {
        RECT at{};
        const std::optional<std::size_t> row = FocusedRow();
        if (row) {
            // The rectangle is in the list's own coordinates and has to be turned into the
            // screen's for the menu. Without a focused row it stays zero, and the menu opens at
            // the list's upper left corner.
            ListView_GetItemRect(control, static_cast<int>(*row), &at, LVIR_LABEL);
        }
        POINT point{at.left, at.bottom};
        ClientToScreen(control, &point);
        x = point.x;
        y = point.y;
    }
    const UniqueMenu menu(CheckWin32(CreatePopupMenu(), "CreatePopupMenu"));
    // kRowMenu gives the order of the items, and their texts come from kMenuCommands, so the
    // wording is the same as in the menu bar.
    for (const UINT id : kRowMenu) {
        if (id == 0) {
            CheckWin32(AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr), "AppendMenuW");
        }
        for (const MenuCommand& command : kMenuCommands) {
            if (id != 0 && command.id == id) {
                CheckWin32(AppendMenuW(menu.get(), MF_STRING, command.id, command.text), "AppendMenuW");
            }
        }
    }
    // TPM_RETURNCMD makes the call return the chosen id instead of sending WM_COMMAND, so the
    // command is run below. 0 means that the menu was closed without a choice.
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenu(menu.get(), TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y, 0, Window(), nullptr));
    for (const MenuCommand& command : kMenuCommands) {
        if (chosen != 0 && command.id == chosen) {
            (this->*command.run)();
        }
    }
}
