/*
 * Checks the string list: indexing, search with and without case, joined text and splitting, edits
 * and their bounds errors, the events sent to an observer, and loading lines from a file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "platform/tstrings.h"

namespace {

TEST(TStrings, IndexesSearchAndText)
{
    TStringList list{"\\\\.\\E:", "", "Auto Detect"};
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list[2], "Auto Detect");
    EXPECT_EQ(list.IndexOf("\\\\.\\e:"), 0);   // case is ignored by default
    list.SetCaseSensitive(true);
    EXPECT_EQ(list.IndexOf("\\\\.\\e:"), -1);
    EXPECT_EQ(list.IndexOf(""), 1);
    // Text ends every item with CR LF, the last one too, and an empty item gives an empty line.
    EXPECT_EQ(list.Text(), "\\\\.\\E:\r\n\r\nAuto Detect\r\n");
    // SetText splits on CR LF and on LF alike, and text without a final break still gives a last
    // item.
    list.SetText("a\r\nb\nc");
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"a", "b", "c"}));
    // Insert at Count appends. Trace: {a,b,c} becomes {a,b,c,d}, then {b,c,d}, then {B,c,d}.
    list.Insert(3, "d");
    list.Delete(0);
    list.Put(0, "B");
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"B", "c", "d"}));
}

TEST(TStrings, ABadIndexRaisesTheListError)
{
    TStringList list{"x"};
    struct Case {
        int index;
        const char* message;
    };
    // The message names the bad index; both -1 and Count are out of range for a one-item list.
    for (const Case& c : {Case{-1, "List index out of bounds (-1)"}, Case{1, "List index out of bounds (1)"}}) {
        try {
            (void)list.Strings(c.index);
            ADD_FAILURE() << c.index;
        } catch (const EStringListError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_THROW(list.Delete(1), EStringListError);
    EXPECT_THROW(list.Insert(2, "y"), EStringListError);
    EXPECT_THROW(list.Put(-1, "y"), EStringListError);
}

TEST(TStrings, TellsItsObserverEveryChange)
{
    struct Log : TStrings::Observer {
        void StringInserted(int i) override { events += "+" + std::to_string(i); }
        void StringDeleted(int i) override { events += "-" + std::to_string(i); }
        void StringChanged(int i) override { events += "=" + std::to_string(i); }
        void StringsCleared() override { events += "C"; }
        std::string events;
    } log;
    TStringList list;
    list.SetObserver(&log);
    list.Add("a");
    list.Insert(0, "b");
    list.Put(1, "c");
    list.Delete(0);
    list.Assign(TStringList{"x", "y"});
    // Trace: Add gives +0, Insert at the front +0, Put =1, Delete -0. Assign first clears (C),
    // then inserts x at 0 and y at 1.
    EXPECT_EQ(log.events, "+0+0=1-0C+0+1");
}

TEST(TStrings, LoadsTheLinesOfAFile)
{
    auto path = std::filesystem::temp_directory_path() / "mastrel_tstrings_test.txt";
    {
        std::ofstream f(path, std::ios::binary);
        // CR LF line ends must come back as two items without the CR.
        f << "K9F1G08 ,4,0xEC,0xF1\r\n[Params]\r\n";
    }
    TStringList list;
    list.LoadFromFile(path.string());
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"K9F1G08 ,4,0xEC,0xF1", "[Params]"}));
    std::filesystem::remove(path);
    // Once the file is removed, loading it throws EFOpenError.
    EXPECT_THROW(list.LoadFromFile(path.string()), EFOpenError);
}

} // namespace
