// Every text of both editions' tables against the texts the station must show, written here
// independently of the product's tables: a text changed in one edition and not in the other,
// or a table field that no row here covers, fails.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "console/dialogs/core/dialog_texts.h"
#include "console/texts/station_texts.h"
#include "console/zh_cn/zh_cn_texts.h"

namespace {

// ---- The station's texts ----

struct StationText {
    // The field expression as written, such as "ChipKV740[2]". It tags every failure message with
    // the row it came from.
    std::string Name;
    // The accessor returns a reference to the table's own pointer member, not a copy of the
    // pointer. TheStationRowsCoverEveryField takes this reference's address to find the field's
    // byte offset in TStationTexts. A by-value return would hand it the address of a temporary,
    // and every offset would be meaningless.
    std::function<const char* const&(const TStationTexts&)> Field;
    // The English text the field must hold. nullptr means the field itself must be a null pointer,
    // as for the error code 0x03 row. ExpectText then compares pointers instead of strings.
    const char* English;
    const char* Chinese;   // nullptr: the English text in both editions
};

// #field stringizes the whole expression, so indexed fields such as SerialPanel[0] work as row
// names. The lambda's explicit const char* const& return type keeps the reference to the member.
// Without it, the lambda would deduce a by-value pointer and the conversion to the function's
// reference type would dangle.
#define TEXT(field, english, chinese) \
    StationText { #field, [](const TStationTexts& t) -> const char* const& { return t.field; }, english, chinese }
// A nullptr Chinese text makes the Chinese table be checked against the English text, so the two
// editions must agree on this field.
#define SAME(field, english) TEXT(field, english, nullptr)

// nullptr as the English text: the table holds none (an error code without a text).
std::vector<StationText> StationTable()
{
    // Each row must reach a different member of TStationTexts, and together the rows must reach
    // all of them. Array fields are listed element by element. Row order matters to neither test:
    // the first compares row by row, and the second collects offsets into a set. A row naming the
    // same field twice fails the coverage test with that row's name.
    return {
        // Main window design (the edition's captions are set on the controls, not here).
        SAME(TitleDN4417, "Kestrova DN4417 Production Tool"),
        SAME(TitleBRELK, "BRELK Production Tool"),
        SAME(TitleTavo, "TAVO KV740 Production Tool"),
        SAME(VersionPrefix, "Version : "),
        SAME(BuildStamp, "2009/07/22 1428"),
        SAME(LabelVersion, "Version:"),
        SAME(LabelSerialNo, "Serial NO:"),
        SAME(LabelFormat, "Format:"),
        SAME(LabelFunction, "Function:"),
        SAME(LabelTotalTime, "Total Time:"),
        SAME(BtnStart, "&START"),
        SAME(BtnOption, "&OPTION"),
        SAME(BtnQuit, "&QUIT"),
        SAME(BtnEjectAll, "&Eject All"),
        SAME(BtnClear, "Clear"),
        SAME(GroupDataCompare, "Data Compare"),
        SAME(BtnRefresh, "REFRESH"),
        SAME(BtnCompare, "&COMPARE"),
        SAME(CheckSanDisk, "SanDisk Flash"),
        SAME(CheckHalfCap, "容量1/4"),
        SAME(LabelAdlConf, "ADLConf (0~0x0F,default: 0x0F)"),
        SAME(LabelNoiseCount, "NoiseCount"),
        SAME(CheckByPassEccErr, "ByPassEccErr_SetBadBlk"),
        SAME(EditAdlConf, "0x0F"),
        SAME(EditNoiseCount, "0xFF"),
        // The port buttons.
        TEXT(Stop, "Stop", "中止"),
        TEXT(Pass, "Pass", "成功"),
        TEXT(Fail, "Fail", "失败"),
        // Identification.
        SAME(DiskMark, "DISK:"),
        SAME(ChipUnknown, "V?.? "),
        SAME(ChipKV738, "KV738 V1.0 "),
        SAME(ChipKV739, "KV739 V1.1 "),
        SAME(ChipKV740[0], "KV740 V1.2A "),
        SAME(ChipKV740[1], "KV740 V1.2B "),
        SAME(ChipKV740[2], "KV740 V1.2C "),
        SAME(ChipDN4417[0], "DN4417 V1.2A "),
        SAME(ChipDN4417[1], "DN4417 V1.2B "),
        SAME(ChipDN4417[2], "DN4417 V1.2C "),
        SAME(UnknownFlashType, "UNKNOWN FLASH TYPE"),
        SAME(NoFlashInfo, "Can not get flash information."),
        SAME(DeviceInUse, "The device is in use by another program."),
        SAME(MappingDeviceLetter, "Mapping Device Letter:"),
        TEXT(DieIdsDiffer, "The Flash ID of each die are not the same !", "此颗多晶元芯片的晶元型号并不全相同 !"),
        SAME(WarningCaption, "Warning!"),
        // Results.
        SAME(EraseComplete, "Erase Flash Complete"),
        SAME(ScanComplete, "Scan Completed, Total Blks: "),
        SAME(FastScanComplete, "Scan (FAST) Completed, Total Disk Size: "),
        SAME(FastScanArrow, "   ----> "),
        SAME(Percent, " %"),
        SAME(LowLevelDone, "Low Level Format Completed, "),
        SAME(HighLevelDone, "High Level Format Completed, "),
        SAME(HighLevelFastDone, "High Level (FAST) Format Completed, "),
        SAME(TotalDiskSize, "Total Disk Size: "),
        SAME(TotalFixedDiskSize, "Total/Fixed Disk Size: "),
        SAME(Megabytes, "M"),
        SAME(BadBlks, ", Bad Blks: "),
        SAME(TotalBlks, "Total Blks: "),
        SAME(BinFail, ", Bin Fail !!"),
        SAME(Bin, ", Bin"),
        SAME(BinSeparator, ": "),
        SAME(ErrorTexts[0x00], "(Error:0x01)ReBoot Error.."),
        SAME(ErrorTexts[0x01], "(Error:0x02)Link Error.."),
        SAME(ErrorTexts[0x02], "(Error:0x03)Write Data Error.."),
        SAME(ErrorTexts[0x03], nullptr),
        SAME(ErrorTexts[0x04], "(Error:0x04)No Space Availible.."),
        SAME(ErrorTexts[0x05], "(Error:0x05)IdPage Error.."),
        SAME(ErrorTexts[0x06], "(Error:0x06)Write Device Description Error.."),
        SAME(ErrorTexts[0x07], "(Error:0x07)Update Bootrom Error.."),
        SAME(ErrorTexts[0x08], "(Error:0x08)The code is not for this model!"),
        SAME(ErrorTexts[0x09], "(Error:0x09)Error occurred during downloading!"),
        SAME(ErrorTexts[0x0A], "(Error:0x0A)NandFlash Type Error!"),
        SAME(ErrorTexts[0x0B], "(Error:0x0B)No Valid Block Avaliable!"),
        SAME(ErrorTexts[0x0C], "(Error:0x0C)Can't find the Bad Block Table!"),
        SAME(ErrorTexts[0x0D], "(Error:0x0D)Can't Build the Bad Block Table!"),
        SAME(ErrorTexts[0x0E], "(Error:0x0E)Assigne nand flash id code occur error!"),
        SAME(ErrorTexts[0x0F], "(Error:0x0F)Write external ram fail!"),
        SAME(ErrorTexts[0x10], "(Error:0x10)Read external ram fail!"),
        SAME(ErrorTexts[0x11], "(Error:0x11)Load Program fail!"),
        SAME(ErrorTexts[0x12], "(Error:0x12)Stop format process...!"),
        SAME(ErrorTexts[0x13], "(Error:0x13)The Flash Channel Number may not be correct...!"),
        SAME(ErrorTexts[0x14], "(Error:0x14)Format fail! "),
        SAME(ErrorTexts[0x15], "(Error:0x15)The Flash status is not very well...!"),
        SAME(ErrorTexts[0x16], "(Error:0x16)The file system of this U-Disk may not be correct...!"),
        SAME(ErrorTexts[0x17], "(Error:0x17)Write autorun file fail!"),
        // Status panels: the serial and format texts are the edition's, the suffixes and the
        // function texts English in both.
        TEXT(SerialPanel[0], "Auto Serial No.", "自动序号设定"),
        TEXT(SerialPanel[1], "Increased Serial No. ", "递增序号设定"),
        TEXT(SerialPanel[2], "Fixed Serial No.", "固定序号设定"),
        TEXT(NormalFlash, "Normal Flash: ", "正片: "),
        TEXT(DowngradeFlash, "Downgrade Flash: ", "黑片: "),
        TEXT(ModeNames[0], "Erase", "抹除"),
        TEXT(ModeNames[1], "Scan", "扫描"),
        TEXT(ModeNames[2], "Scan(Fast)", "扫描(快速)"),
        TEXT(ModeNames[3], "Low Level Format", "低阶格式化"),
        TEXT(ModeNames[4], "High Level Format", "高阶格式化(预设)"),
        TEXT(ModeNames[5], "High Level Format(Fast)", "高阶格式化(快速)"),
        SAME(LevelSuffix[0], " (Level 1)"),
        SAME(LevelSuffix[1], " (Level 2)"),
        SAME(LevelSuffix[2], " (Level 3)"),
        SAME(LevelSuffix[3], " (Level 4)"),
        SAME(LevelSuffix[4], " (Level 5)"),
        SAME(LevelSuffix[5], " (Level 6)"),
        SAME(RandomSuffix, " (Random)"),
        SAME(EccSuffix[0], " (Ecc 0)"),
        SAME(EccSuffix[1], " (Ecc 1)"),
        SAME(EccSuffix[2], " (Ecc 2)"),
        SAME(EccSuffix[3], " (Ecc 3)"),
        SAME(EccSuffix[4], " (Ecc 4)"),
        SAME(AutoSetting, " Auto Setting"),
        SAME(FeatureTexts[0], " (Single Plane CacheProg) "),
        SAME(FeatureTexts[1], " (Two Plane) "),
        SAME(FeatureTexts[2], " (Two Plane CacheProg) "),
        SAME(NoFeature, " None "),
        // Messages.
        SAME(SerialTypeError, "Serial Number Type Error, Set to Auto Type"),
        SAME(SerialAutoTooLong, "Serial number auto generation over 19 digits"),
        SAME(SerialIncTooLong, "Serial number increased generation over 19 digits"),
        // START's refusal of settings whose numbers would be cut to 19 characters: the kind's
        // message (the options dialog's for Fixed), why, and what to set.
        SAME(SerialCutFirst11, "First 11 Codes holds "),
        SAME(SerialCutIncTail, " characters: every number would be cut to 19 characters, its counter's last digit "
                               "lost, and devices would share one number. Set First 11 Codes to at most 11 "
                               "characters in OPTION."),
        SAME(SerialFixedTooLong, "The Fixed 19 Codes is 19 Bytes Limited"),
        SAME(SerialCutFixed19, "Fixed 19 Codes holds "),
        SAME(SerialCutFixedTail, " characters: the number would be cut to 19 characters, not the one set. Set Fixed "
                                 "19 Codes to at most 19 characters in OPTION."),
        SAME(NoPortStarted, "No port was started."),
        SAME(CompareReadError, "Data Compare read R/W parameter error!"),
        SAME(CompareWriteError, "Data Compare write R/W parameter error!"),
        SAME(CompareStartFailed, "Call Data Compare function failed, GetLastError(): "),
        // The station's own refusal to close while ports run.
        SAME(CloseWhileRunning, "Ports are still running. Stop them or wait until every port has its result, then "
                                "close the window."),
        // A second station on the machine, in either edition.
        SAME(AlreadyRunning, "Mastrel is already running on this machine."),
        // Its second line names the station that runs.
        SAME(RunningAsProcess, "It runs as process "),
        SAME(RunningOfUser, " of user "),
        // The station's lock held by another program, or not to be had, with the mend.
        SAME(LockHeldElsewhere, "Mastrel does not start: another program holds the station's lock file "),
        SAME(LockHeldByProcess, ": process "),
        SAME(StationLockRefused, "Mastrel does not start without the station's lock, which keeps a second station "
                                 "off its devices: "),
        SAME(LockMendNoGroup, "This machine has no group mastrel. Make it, as root: groupadd --system mastrel"),
        SAME(LockMendMember, "Only members of the group mastrel run the station. Add this user, as root: usermod "
                             "-aG mastrel "),
        SAME(LockMendMemberTail, " (then log out and in again)"),
        SAME(LockMendTmpfiles, "Make the station's folder and lock file as the install makes them, as root: "
                               "systemd-tmpfiles --create "),
        SAME(LockMendTmpfilesTail, " (a link, FIFO or folder in their place is to be removed first)"),
        // START's refusal when the serial counter cannot be saved.
        SAME(SerialsNotSaved, "No port was started: a serial number is handed out only once the counter past it "
                              "is saved in option.cfg."),
        // The station's own refusals at START: preload files that clash on the disk, an ISO
        // image too large for any CD-ROM area.
        SAME(SameNameFiles, "Preload files "),
        SAME(SameNameAnd, " and "),
        SAME(SameNameTail, " have the same name on the disk (the disk does not tell capitals from small letters). "
                           "Rename one of them."),
        // START's word on the preload files past the tenth, which no disk takes.
        SAME(PreloadLeftOut, "A disk takes at most ten preload files: the first ten of the list are written, and "
                             "these are not: "),
        SAME(PreloadLeftOutTail, ". Take them off the list in OPTION, or put them in place of others, to have them "
                                 "written."),
        // A preload list naming fewer files than its count.
        SAME(PreloadListShort, "The preload list names "),
        SAME(PreloadListShortOf, " of the "),
        SAME(PreloadListShortTail, " files its count gives: set the list again in OPTION."),
        SAME(IsoTooLarge, "ISO image "),
        SAME(IsoTooLargeTail, " bytes) is too large for the CD-ROM area of any device."),
        // START's refusal of an image that is no whole ISO 9660 volume, English in both, as
        // the other messages of the shared files are.
        SAME(IsoNotIso9660, "ISO image "),
        SAME(IsoEmptyTail, " is empty."),
        SAME(IsoNoDescriptorTail, " has no ISO 9660 volume descriptor at byte 32768."),
        SAME(IsoShortTail, " is shorter than its volume: "),
        SAME(IsoShortOf, " of "),
        SAME(IsoShortBytes, " bytes."),
        // Eject All's one message when a device could not be removed, followed by why.
        SAME(EjectRefused, "Eject All could not remove a device: "),
    };
}

#undef TEXT
#undef SAME

// With no expected text, the pointer itself must be null. Otherwise EXPECT_STREQ compares
// contents; it reports a null shown pointer as a mismatch instead of dereferencing it.
void ExpectText(const char* shown, const char* expected, const std::string& name)
{
    if (expected == nullptr)
        EXPECT_EQ(shown, nullptr) << name;
    else
        EXPECT_STREQ(shown, expected) << name;
}

TEST(EditionTexts, EveryStationTextOfBothEditions)
{
    // The Chinese table is fetched once, by reference, and read for every row.
    const TStationTexts& chinese = SimplifiedChineseTexts();
    for (const StationText& row : StationTable()) {
        // Every row checks the English table against its English text.
        ExpectText(row.Field(EnglishTexts), row.English, "English " + row.Name);
        // A SAME row falls back to its English text here. A field changed in only one edition's
        // table therefore fails on one side or the other.
        ExpectText(row.Field(chinese), row.Chinese != nullptr ? row.Chinese : row.English, "Chinese " + row.Name);
    }
}

// The rows cover the whole table: a field added to it needs its row here, in both editions.
TEST(EditionTexts, TheStationRowsCoverEveryField)
{
    // This collects the byte offsets, within TStationTexts, of the fields the rows reach.
    std::set<size_t> offsets;
    for (const StationText& row : StationTable()) {
        // This is the address of the pointer member inside EnglishTexts. Subtracting the table's
        // own address on the next line gives the member's offset: with 8-byte pointers, the third
        // member is at 16.
        const auto at = reinterpret_cast<const char*>(&row.Field(EnglishTexts));
        // insert's second member is false when an offset is already present, which flags a second
        // row for the same field.
        EXPECT_TRUE(offsets.insert(at - reinterpret_cast<const char*>(&EnglishTexts)).second) << row.Name;
    }
    std::set<size_t> every;
    // The expected set holds every multiple of the pointer size below sizeof(TStationTexts). The
    // test thus treats the table as nothing but const char* members packed one after another. A
    // 10-field table with 8-byte pointers gives {0, 8, ..., 72}.
    for (size_t at = 0; at < sizeof(TStationTexts); at += sizeof(const char*))
        every.insert(at);
    // Set equality fails both when a field has no row (a hole in offsets) and when a row reaches
    // something off the pointer grid.
    EXPECT_EQ(offsets, every) << "a field of TStationTexts has no row";
}

// ---- The options dialog's texts ----

// A text or a list of items of the table, by field.
struct DialogText {
    // The row's field expression as written, used in failure messages.
    std::string Name;
    // This is set for a std::string field and left empty for a list field. Exactly one of Text and
    // Items holds a target. The loops below branch on which one, and the coverage test uses it to
    // pick the field's size.
    std::function<const std::string&(const TOptionFormTexts&)> Text;
    // This returns a reference to a std::vector<std::string> member, so its address can be taken
    // like Text's.
    std::function<const std::vector<std::string>&(const TOptionFormTexts&)> Items;
    // A text row holds exactly one element, the text. An item row holds the list's items in order.
    std::vector<std::string> English;
    std::vector<std::string> Chinese;   // empty: the English texts in both editions
};

// The braces turn each text into a one-element vector. Items is left empty by passing nullptr.
// TEXT and SAME are defined again here because the station table's versions were #undef'd above.
#define TEXT(field, english, chinese)                                                                        \
    DialogText                                                                                                \
    {                                                                                                         \
        #field, [](const TOptionFormTexts& t) -> const std::string& { return t.field; }, nullptr, {english}, \
            {chinese}                                                                                         \
    }
// An empty Chinese vector makes the Chinese table be checked against the English text.
#define SAME(field, english)                                                                                  \
    DialogText                                                                                                \
    {                                                                                                         \
        #field, [](const TOptionFormTexts& t) -> const std::string& { return t.field; }, nullptr, {english}, {} \
    }
// __VA_ARGS__ passes the whole item list, whatever its length, into the English vector. Chinese is
// always left empty, so every list built with ITEMS must be identical in both editions.
#define ITEMS(field, ...)                                                                                     \
    DialogText                                                                                                \
    {                                                                                                         \
        #field, nullptr, [](const TOptionFormTexts& t) -> const std::vector<std::string>& { return t.field; }, \
            {__VA_ARGS__}, {}                                                                                 \
    }

// The design's captions and items are English in both editions (the Chinese edition sets its
// captions on the controls after the design); only the texts the logic uses differ.
std::vector<DialogText> OptionTable()
{
    // The rules for the station table hold here too. Each field of TOptionFormTexts needs one row
    // and only one, and a text row and a list row differ only in which accessor they fill.
    return {
        SAME(Caption, "Option"),
        SAME(GroupBox1, "Flash Settings"),
        SAME(GroupBox2, "Serial Number Settings"),
        SAME(GroupBox3, "U-Disk Settings"),
        SAME(GroupBox4, "PreLoad Files"),
        SAME(GroupBox5, "Vendor Settings"),
        SAME(GroupBox6, "Advanced Settings"),
        SAME(GroupBox7, "Input Data Compare Function Name"),
        SAME(GroupBox9, "LED Signal"),
        SAME(Label33, "Flash ID Select"),
        SAME(Label25, "Flash Channel  Select"),
        SAME(Label8, "Flash Test && Format"),
        SAME(Label23, "Test Pattern Select"),
        SAME(Label34, "ECC Bits"),
        SAME(Label32, "Flash Type Select"),
        SAME(Label37, "Test Plane"),
        SAME(Label5, "Start Value"),
        SAME(Label3, "(Hex)"),
        SAME(Label6, "First 11 Codes"),
        SAME(Label9, "(Hex)"),
        SAME(Label7, "Fixed 19 Codes"),
        SAME(Label11, "(Hex)"),
        SAME(Label18, "Format Type"),
        SAME(Label10, "Fixed Volume(Dec, default :0 not fixed)"),
        SAME(Label13, "MB"),
        SAME(Label12, "Volume Label :"),
        SAME(Label27, "Idle"),
        SAME(Label29, "Busy"),
        SAME(Label36, "MP Fail"),
        SAME(Label1, "Vendor String"),
        SAME(Label14, "(8 bytes max)"),
        SAME(Label16, "Product String"),
        SAME(Label15, "(20 bytes max)"),
        SAME(Label17, "Product Rev."),
        SAME(Label19, "(4 bytes max)"),
        SAME(Label28, "VID"),
        SAME(Label20, "(Hex)"),
        SAME(Label31, "PID"),
        SAME(Label21, "(Hex)"),
        SAME(Label4, "SinglePlane Reserve Block"),
        SAME(Label22, "default: 30"),
        SAME(Label35, "TwoPlane Reserve Block"),
        SAME(Label24, "default: 60"),
        SAME(Label2, "RandomPattern RandomSeed:"),
        SAME(Label26, "(HEX)"),
        SAME(Label38, "Scan Cycles"),
        SAME(Label39, "(Dec)"),
        SAME(Label30, "File Name"),
        SAME(Label40, "U_Disk Setup"),
        SAME(btnOk, "&OK"),
        SAME(btnCancel, "&CANCEL"),
        SAME(btnAdd, "Add"),
        SAME(btnRemove, "Remove"),
        SAME(btnBinConfig, "Bin Configure"),
        SAME(btnCDROMFileBrowse, "Browse"),
        SAME(Browse, "Browse"),
        SAME(cbRsvBadBlk, "Reserve Bad Block Table"),
        SAME(cbWriteProtect, "Write Protect"),
        SAME(cbCDROMAutorunSetup, "Enable Autorun Setup"),
        SAME(cbCacheProg, "SinglePlaneCacheProg"),
        SAME(cb2Plane, "TwoPlane"),
        SAME(cb2PlaneCacheProg, "TwoPlaneCacheProg"),
        SAME(cbLoadDynamicCode, "Load Dynamic Code"),
        ITEMS(cbFlashType, "Auto Detect"),
        ITEMS(cbFixChannel, "Auto Detect", "0", "1", "2", "3"),
        ITEMS(rgFlashTest, "Erase", "Scan", "Scan(Fast)", "Low Level Format", "High Level Format (Default)",
              "High Level Format (Fast)"),
        ITEMS(cbTestPattern, "Level 1", "Level 2", "Level 3", "Level 4", "Level 5", "Level 6"),
        ITEMS(cbSpPattern, "Level1", "Random"),
        ITEMS(cbEccBits, "0", "1", "2", "3", "4"),
        ITEMS(cbScanSpeed, "Very Fast", "Fast", "Normal"),
        ITEMS(rgFlashTypeSel, "Normal Flash", "Down Grade Flash"),
        ITEMS(cbTestPlane, "Normal", "Auto Detect", "Plane0", "Plane1"),
        ITEMS(rgSerialNo, "Auto", "Inc.", "Fixed"),
        ITEMS(rgFatSetup, "FAT16", "FAT32"),
        ITEMS(cbIdleLed, "ON", "OFF"),
        ITEMS(cbBusyLed, "1Hz", "2Hz", "4Hz", "8Hz", "16Hz", "OFF"),
        ITEMS(cbFailLed, "1Hz", "2Hz", "4Hz", "8Hz", "16Hz"),
        TEXT(FastFormatItem, "High Level Format (Fast)", "高阶格式化(快速)"),
        SAME(DefaultExt, "bin"),
        SAME(BinaryFilter, "Binary files (*.bin)|*.bin|All files (*.*)|*.*"),
        SAME(IsoFilter, "ISO9660 files (*.iso)|*.iso|All files (*.*)|*.*"),
        SAME(SerialIncEmpty, "The Start Value and First11Code can't be empty!!"),
        SAME(SerialFixedEmpty, "The Fixed19Codes can't be empty!!"),
        SAME(StartValueInvalid, "The Start Value is Invalid"),
        SAME(First11TooLong, "The First 11 Codes is 11 Bytes Limited"),
        SAME(Fixed19TooLong, "The Fixed 19 Codes is 19 Bytes Limited"),
        SAME(ScanCyclesInvalid, "The Scan Cycles Value is Invalid"),
        SAME(FixVolumeInvalid, "The Fix Volume Value is Invalid"),
        SAME(VolumeLabelTooLong, "The Volume Label is 11 Bytes Limited"),
        SAME(PidInvalid, "The PID Valid is Invalid"),
        SAME(VidInvalid, "The VID Valid is Invalid"),
        SAME(VendorTooLong, "The Vendor String is 8 Bytes Limited"),
        SAME(ProductTooLong, "The Product String is 20 Bytes Limited"),
        SAME(FileNameTooLong, "The File Name String is 200 Bytes Limited"),
        SAME(ProductRevTooLong, "The Product Rev. is 4 Bytes Limited"),
        SAME(CompareNameTooLong, "The Data Compare Function Name is 20 Bytes Limited"),
        SAME(RandomSeedInvalid, "The RandomSeed Value is Invalid"),
        SAME(ImageTooLarge, "Bytes Too Over! "),
        TEXT(ReserveBlockWarning,
             "Warning!! The number of Single Plane/Two Plane Reseve Block settings is Smaller than default "
             "settings. The product result may be error!",
             "警告！！保留区数目小于原厂测试可稳定读写数值，请恢复成原厂设定，以免发生错误。若不恢复原厂设定，"
             "后果请自行负责。"),
        SAME(PreloadListFull, "The PreLoad Files are 40 Files Limited"),
        SAME(PreloadPathTooLong, "The PreLoad File Name is 199 Bytes Limited"),
    };
}

#undef TEXT
#undef SAME
#undef ITEMS

TEST(EditionTexts, EveryOptionsDialogTextOfBothEditions)
{
    // Both editions' option-form tables are fetched once, by reference, for the whole loop.
    const TOptionFormTexts& english = EnglishOptionFormTexts();
    const TOptionFormTexts& chinese = SimplifiedChineseOptionFormTexts();
    for (const DialogText& row : OptionTable()) {
        // This refers into the row itself, which outlives the loop body, so no copy of the vectors
        // is made.
        const std::vector<std::string>& inChinese = row.Chinese.empty() ? row.English : row.Chinese;
        // A std::function built from nullptr holds no target and tests false, so this branch takes
        // only the text rows.
        if (row.Text) {
            // TEXT and SAME rows hold exactly one English text, so element 0 is the whole
            // expectation.
            EXPECT_EQ(row.Text(english), row.English[0]) << "English " << row.Name;
            EXPECT_EQ(row.Text(chinese), inChinese[0]) << "Chinese " << row.Name;
        } else {
            // Vector equality compares the count and the order. An item added, dropped or moved in
            // either edition fails.
            EXPECT_EQ(row.Items(english), row.English) << "English " << row.Name;
            EXPECT_EQ(row.Items(chinese), inChinese) << "Chinese " << row.Name;
        }
    }
}

TEST(EditionTexts, TheOptionsDialogRowsCoverEveryField)
{
    // Each row's field as [offset, offset + size); together they must tile the table.
    std::map<size_t, size_t> spans;
    const TOptionFormTexts& t = EnglishOptionFormTexts();
    const auto base = reinterpret_cast<const char*>(&t);
    for (const DialogText& row : OptionTable()) {
        // This takes the member's address through whichever accessor the row has, as for the
        // station table.
        const auto at = row.Text ? reinterpret_cast<const char*>(&row.Text(t))
                                 : reinterpret_cast<const char*>(&row.Items(t));
        // The size is chosen by kind alone, so the test holds every member to be exactly a
        // std::string or a std::vector<std::string>.
        const size_t size = row.Text ? sizeof(std::string) : sizeof(std::vector<std::string>);
        // emplace fails for an offset that is already present, so two rows for one field fail with
        // the second row's name.
        EXPECT_TRUE(spans.emplace(at - base, size).second) << row.Name;
    }
    size_t covered = 0;
    // Each span must start exactly where the previous one ended. The first span must start at 0,
    // and the next follows after sizeof(std::string) or sizeof(std::vector<std::string>). A field
    // without a row, or padding between members, shows as a gap. The message names the offset of
    // the first field found after the gap.
    for (const auto& [offset, size] : spans) {
        EXPECT_EQ(offset, covered) << "a field of TOptionFormTexts before offset " << offset << " has no row";
        covered = offset + size;
    }
    // The last span must end at the table's size, which catches a field without a row after every
    // listed one.
    EXPECT_EQ(covered, sizeof(TOptionFormTexts)) << "a field at the end of TOptionFormTexts has no row";
}

// The bin dialog has one edition: English in both programs.
TEST(EditionTexts, TheBinDialogIsEnglishInBothEditions)
{
    // BinFormTexts takes no edition, so one table serves both programs.
    const TBinFormTexts& t = BinFormTexts();
    EXPECT_EQ(t.Caption, "Volume Bin Settings");
    EXPECT_EQ(t.Label1, "Fixed Vlume(Dec, default:0 not fixed, MB)");
    // Eight bins, compared in order, so an added or reordered entry fails.
    EXPECT_EQ(t.Bins, (std::vector<std::string>{"Bin01", "Bin02", "Bin03", "Bin04", "Bin05", "Bin06", "Bin07",
                                                 "Bin08"}));
    // The bin dialog's buttons read "OK" and "Cancel", without the options dialog's & marks.
    EXPECT_EQ(t.btnOK, "OK");
    EXPECT_EQ(t.btnCancel, "Cancel");
}

} // namespace
