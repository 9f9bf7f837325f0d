/*
 * Checks how the open dialog turns a filter string into chooser entries and how Execute gets its
 * answer. ParseFilter splits the string into description and pattern lists, and ChooserFilterText
 * turns one such filter into the text shown in the chooser. Execute uses a handler installed by
 * ScopedOpenDialogHandler while one is in scope; otherwise it shows a real QFileDialog. Because
 * Execute blocks until the dialog ends, the last test answers the real dialog from a callback
 * queued with Later.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <filesystem>
#include <fstream>

#include "gui_support.h"
#include "platform/forms/dialogs.h"

namespace {

using guitest::Later;

// Descriptions and patterns alternate, separated by "|", and patterns within one entry are
// separated by ";". A trailing description with no pattern is dropped, and an empty string gives
// no filters.
TEST(OpenDialog, FiltersUseTheTextAndPatternPairs)
{
    struct Case {
        std::string filter;
        std::vector<TFileFilter> parsed;
    };
    const Case cases[] = {
        {"", {}},
        {"Binary files (*.bin)|*.bin|All files (*.*)|*.*",
         {{"Binary files (*.bin)", {"*.bin"}}, {"All files (*.*)", {"*.*"}}}},
        {"Images|*.iso;*.img", {{"Images", {"*.iso", "*.img"}}}},
        {"Dangling|*.a|No patterns", {{"Dangling", {"*.a"}}}},
    };
    for (const Case& c : cases) {
        std::vector<TFileFilter> got = ParseFilter(c.filter);
        ASSERT_EQ(got.size(), c.parsed.size()) << c.filter;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].Description, c.parsed[i].Description);
            EXPECT_EQ(got[i].Patterns, c.parsed[i].Patterns);
        }
    }
}

// As the table shows, the patterns are added in parentheses and separated by spaces. A description
// that already ends with them is left alone, "*.*" is shown as "*", and a description made of only
// the parentheses still gets them added.
TEST(OpenDialog, TheChooserListsEachFilterWithItsPatternsOnce)
{
    struct Case {
        TFileFilter filter;
        std::string shown;
    };
    const Case cases[] = {
        {{"ISO9660 files (*.iso)", {"*.iso"}}, "ISO9660 files (*.iso)"},
        {{"Binary files (*.bin)", {"*.bin"}}, "Binary files (*.bin)"},
        {{"All files (*.*)", {"*.*"}}, "All files (*)"},   // every file, with or without a dot
        {{"All files", {"*.*"}}, "All files (*)"},
        {{"Images (*.iso;*.img)", {"*.iso", "*.img"}}, "Images (*.iso *.img)"},
        {{"Images", {"*.iso", "*.img"}}, "Images (*.iso *.img)"},
        {{"Texts (*.txt)", {"*.log"}}, "Texts (*.txt) (*.log)"},   // other patterns than it names
        {{"(*.bin)", {"*.bin"}}, "(*.bin) (*.bin)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooserFilterText(c.filter), c.shown) << c.filter.Description;
}

// While a handler is in scope, Execute returns its result without opening a window, and the
// handler can read the filter and set FileName. After its block ends, the cancel handler makes
// Execute return false and FileName stays empty.
TEST(OpenDialog, TestsReplaceTheDialog)
{
    TOpenDialog dialog(nullptr);
    dialog.SetFilter("ISO9660 files (*.iso)|*.iso|All files (*.*)|*.*");
    std::string seenFilter;
    {
        ScopedOpenDialogHandler handler([&](TOpenDialog& d) {
            seenFilter = d.Filter();
            d.SetFileName("/data/autorun.iso");
            return true;
        });
        EXPECT_TRUE(dialog.Execute());
    }
    EXPECT_EQ(seenFilter, "ISO9660 files (*.iso)|*.iso|All files (*.*)|*.*");
    EXPECT_EQ(dialog.FileName(), "/data/autorun.iso");
    ScopedOpenDialogHandler cancel([](TOpenDialog&) { return false; });
    dialog.SetFileName("");
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(dialog.FileName(), "");
}

TEST(OpenDialog, TheRealDialogShowsTheFiltersAndGivesTheChosenFile)
{
    auto dir = std::filesystem::temp_directory_path() / "mastrel_open_dialog_test";
    std::filesystem::create_directories(dir);
    std::string chosen = (dir / "pr_erase.bin").string();
    std::ofstream(chosen) << "x";

    TOpenDialog dialog(nullptr);
    dialog.SetFilter("Binary files (*.bin)|*.bin|All files (*.*)|*.*");
    dialog.SetInitialDir(dir.string());
    QStringList filters;
    // The callback looks for the active modal QFileDialog. If the dialog is not open yet, it
    // queues itself again with Later. Filters are read before accept ends the dialog.
    std::function<void()> answer = [&] {
        auto* qd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (qd == nullptr) {
            Later(answer);
            return;
        }
        filters = qd->nameFilters();
        qd->selectFile(QString::fromStdString(chosen));
        static_cast<QDialog*>(qd)->accept();   // as the Open button does
    };
    Later(answer);
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FileName(), chosen);
    // "*.*" is every file, as on the system the filters were written for.
    EXPECT_EQ(filters, (QStringList{"Binary files (*.bin)", "All files (*)"}));
    std::filesystem::remove_all(dir);
}

} // namespace
