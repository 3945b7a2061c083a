#pragma once

#include "DesignedForm.h"
#include "LogModel.h"
#include "SlimLock.h"

#include <commctrl.h>
#include <shellapi.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ActivityStrip;

// The viewer's window: the filter bar, the activity strip, the list of the
// log's lines (owner-data: the list asks only for the rows it draws) and the
// status bar. The core does every read, filter and export on its own
// threads; this window only takes its finished results, when the core's
// message says there are some, and never waits on a file.
class ViewerForm : public DesignedForm {
public:
    // Opens the given files and folders, or with none the monitor's own log.
    explicit ViewerForm(std::vector<std::wstring> paths);
    ~ViewerForm() override;

    // The commands of the menu, the keys and the controls.
    void OpenFiles();
    void OpenFolder();
    void ExportCsv();
    void Reload();
    void GoToNewest();
    void Copy();
    void FocusFilter();
    void JumpToPartner();
    void HideSelectedName();
    void HideSelectedSource();
    void ShowAllSources();
    void ShowWholeTime();
    void CloseWindow();
    // Takes the filter from the controls: text, kinds, time range, hidden names.
    void ApplyFilter();

protected:
    WindowSpec Spec() const override;
    void FormCreate() override;
    void FormCloseQuery(bool& canClose) override;
    void HandleCreated() override;
    void FormRescaled() override;
    void OnCommand(WORD code, int id, HWND control) override;
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    void Open(std::vector<std::wstring> paths);
    void OnModelChanged();
    void OnExportDone();
    void OnCopyDone();
    LRESULT OnNotify(const NMHDR& header);
    void OnGetDisplayInfo(NMLVDISPINFOW& item);
    void OnDropFiles(HDROP drop);
    void OnContextMenu(HWND control, int x, int y);
    void OnListSize();

    void MakeMenu();
    void MakeColumns();
    void InsertColumn(int index);
    void SaveHiddenNames();
    void SetTimeRange(std::optional<log_view::LogSeconds> from, std::optional<log_view::LogSeconds> to);
    void ShowActivity();
    void ShowStatus();
    void ShowSourceColumn(bool shown);
    void SelectRow(std::size_t row);
    void ClearSelection();
    std::optional<std::size_t> FocusedRow() const;
    std::vector<std::size_t> SelectedRows() const;
    bool AtNewestRow(std::size_t rowCount) const;
    ActivityStrip& ActivityPicture() const;

    std::vector<std::wstring> initialPaths_;
    std::unique_ptr<log_view::LogModel> model_;
    log_view::Filter filter_;
    std::vector<std::wstring> hiddenNames_;
    std::vector<std::wstring> savedHiddenNames_;
    std::vector<std::wstring> sourceLabels_;
    std::wstring settingsPath_;
    std::size_t shownRows_ = 0;
    bool sourceColumnShown_ = false;
    std::wstring statusNote_;

    // The texts of the row the list asked for last: it asks once per column.
    std::size_t cachedRow_ = static_cast<std::size_t>(-1);
    std::array<std::wstring, 7> cachedTexts_;
    bool cachedTextsReady_ = false;

    // What the core's threads hand back to the window's thread: an export's
    // or a copy's result, taken when its message comes.
    struct Results {
        SlimLock lock;
        std::wstring exportError;
        std::wstring exportPath;
        std::string copiedText;
    };
    std::shared_ptr<Results> results_ = std::make_shared<Results>();
};
