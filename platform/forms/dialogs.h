// The file-open dialog. Filter has the form library's syntax: pairs of a description and
// patterns, all separated by '|' ("Binary files (*.bin)|*.bin|All files (*.*)|*.*"), several
// patterns of one pair separated by ';'. Tests replace the dialog with a handler.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/forms/controls.h"

struct TFileFilter {
    std::string Description;
    std::vector<std::string> Patterns;
};
// The pairs of a filter text; a description without patterns at the end is dropped.
std::vector<TFileFilter> ParseFilter(const std::string& filter);
// The filter as the file chooser lists it: the description, then the patterns it matches in
// parentheses ("*.*", every file, is "*"). A description that already ends with its patterns
// in parentheses, as "ISO9660 files (*.iso)" does, shows them once.
std::string ChooserFilterText(const TFileFilter& filter);

class TOpenDialog : public TComponent {
public:
    explicit TOpenDialog(TComponent* AOwner);

    const std::string& Filter() const { return filter_; }
    void SetFilter(const std::string& value) { filter_ = value; }
    int FilterIndex() const { return filterIndex_; }   // 1-based, as in the form library
    void SetFilterIndex(int value) { filterIndex_ = value; }
    const std::string& DefaultExt() const { return defaultExt_; }
    void SetDefaultExt(const std::string& value) { defaultExt_ = value; }
    const std::string& FileName() const { return fileName_; }
    void SetFileName(const std::string& value) { fileName_ = value; }
    const std::string& InitialDir() const { return initialDir_; }
    void SetInitialDir(const std::string& value) { initialDir_ = value; }
    const std::string& Title() const { return title_; }
    void SetTitle(const std::string& value) { title_ = value; }

    // Lets the operator choose a file; true and FileName set when one was chosen.
    bool Execute();

    // Replaces every dialog's Execute (tests): the handler sees the dialog, may set its
    // FileName and answers what Execute answers. An empty handler restores the real dialog.
    using ExecuteHandler = std::function<bool(TOpenDialog& dialog)>;
    static void SetExecuteHandler(ExecuteHandler handler);

private:
    std::string filter_;
    int filterIndex_ = 1;
    std::string defaultExt_;
    std::string fileName_;
    std::string initialDir_;
    std::string title_;
};

class ScopedOpenDialogHandler {
public:
    explicit ScopedOpenDialogHandler(TOpenDialog::ExecuteHandler handler)
    {
        TOpenDialog::SetExecuteHandler(std::move(handler));
    }
    ~ScopedOpenDialogHandler() { TOpenDialog::SetExecuteHandler({}); }
    ScopedOpenDialogHandler(const ScopedOpenDialogHandler&) = delete;
    ScopedOpenDialogHandler& operator=(const ScopedOpenDialogHandler&) = delete;
};
