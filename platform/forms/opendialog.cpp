/*
 * Runs the file-open dialog. The pipe-separated filter text is split into description and pattern
 * pairs, each rewritten into the text form the Qt file chooser reads, and Execute shows a
 * QFileDialog and writes the chosen file and filter back. A handler set with SetExecuteHandler is
 * shared by every TOpenDialog and, while set, takes the place of the chooser entirely.
 */
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>

#include "platform/forms/dialogs.h"
#include "platform/forms/qt_support.h"

using namespace platform::forms;

namespace {

TOpenDialog::ExecuteHandler& Handler()
{
    static TOpenDialog::ExecuteHandler handler;
    return handler;
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        // There is always at least one part: an empty text gives one empty part, and a||b gives a,
        // an empty part and b.
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

} // namespace

std::vector<TFileFilter> ParseFilter(const std::string& filter)
{
    std::vector<TFileFilter> filters;
    if (filter.empty())
        return filters;
    std::vector<std::string> parts = Split(filter, '|');
    // Parts go in description and pattern pairs; a last description with no patterns is dropped,
    // and so are empty patterns.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        TFileFilter f;
        f.Description = parts[i];
        for (const std::string& pattern : Split(parts[i + 1], ';'))
            if (!pattern.empty())
                f.Patterns.push_back(pattern);
        filters.push_back(std::move(f));
    }
    return filters;
}

std::string ChooserFilterText(const TFileFilter& filter)
{
    std::string written;   // the patterns as the filter text gives them
    std::string matched;   // the patterns the chooser matches
    for (const std::string& p : filter.Patterns) {
        written += (written.empty() ? "" : ";") + p;
        matched += (matched.empty() ? "" : " ") + (p == "*.*" ? std::string("*") : p);
    }
    std::string description = filter.Description;
    // The chooser reads the patterns from the last parentheses of the text, so they are given
    // there once, in its form.
    for (const std::string& shown : {written, matched}) {
        const std::string tail = " (" + shown + ")";
        // The strict size test keeps a description that is nothing but the tail from being
        // emptied; for All (*.*) with the pattern *.* the tail goes and the result is All (*).
        if (description.size() > tail.size() &&
            description.compare(description.size() - tail.size(), tail.size(), tail) == 0) {
            description.erase(description.size() - tail.size());
            break;
        }
    }
    return description + " (" + matched + ")";
}

TOpenDialog::TOpenDialog(TComponent* AOwner) : TComponent(AOwner) {}

void TOpenDialog::SetExecuteHandler(ExecuteHandler handler) { Handler() = std::move(handler); }

bool TOpenDialog::Execute()
{
    if (Handler())
        return Handler()(*this);

    QStringList nameFilters;
    for (const TFileFilter& f : ParseFilter(filter_))
        nameFilters << ToQ(ChooserFilterText(f));
    QFileDialog dialog(QApplication::activeWindow(), ToQ(title_.empty() ? "Open" : title_));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!nameFilters.isEmpty()) {
        dialog.setNameFilters(nameFilters);
        // FilterIndex is one-based; an index outside the list leaves the chooser's own choice.
        if (filterIndex_ >= 1 && filterIndex_ <= nameFilters.size())
            dialog.selectNameFilter(nameFilters[filterIndex_ - 1]);
    }
    QFileInfo current(ToQ(fileName_));
    if (!initialDir_.empty())
        dialog.setDirectory(ToQ(initialDir_));
    else if (!fileName_.empty())
        dialog.setDirectory(current.absolutePath());
    if (!fileName_.empty())
        dialog.selectFile(current.fileName());
    // Cancelling leaves FileName and FilterIndex unchanged.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    QString chosen = dialog.selectedFiles().first();
    // The default extension is added only to a name that has no suffix and does not exist as
    // given.
    if (!defaultExt_.empty() && QFileInfo(chosen).suffix().isEmpty() && !QFileInfo::exists(chosen))
        chosen += "." + ToQ(defaultExt_);
    fileName_ = FromQ(chosen);
    int index = static_cast<int>(nameFilters.indexOf(dialog.selectedNameFilter()));
    if (index >= 0)
        filterIndex_ = index + 1;
    return true;
}
