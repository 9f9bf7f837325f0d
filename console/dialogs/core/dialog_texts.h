// Every text the options dialog and the volume bin dialog show: captions, items, file filters
// and messages. The forms take them from here, never from literals of their own, so an
// edition of the program can replace them in one place. Texts are UTF-8.
#pragma once
#include <string>
#include <vector>

struct TOptionFormTexts {
    std::string Caption;

    // Group boxes (GroupBox8, the CD-ROM box, has no caption).
    std::string GroupBox1, GroupBox2, GroupBox3, GroupBox4, GroupBox5, GroupBox6, GroupBox7, GroupBox9;

    // Labels, by the control they describe.
    std::string Label33;   // above cbFlashType
    std::string Label25;   // above cbFixChannel
    std::string Label8;    // above rgFlashTest ("&&" shows one "&")
    std::string Label23;   // above the test pattern lists
    std::string Label34;   // above cbEccBits
    std::string Label32;   // above rgFlashTypeSel
    std::string Label37;   // above cbTestPlane (hidden)
    std::string Label5, Label3;    // edStartVal and its "(Hex)"
    std::string Label6, Label9;    // edFirst11Code and its "(Hex)"
    std::string Label7, Label11;   // edFixed19Code and its "(Hex)"
    std::string Label18;   // beside rgFatSetup
    std::string Label10, Label13;  // above and beside btnBinConfig
    std::string Label12;   // edVolLabel
    std::string Label27, Label29, Label36;   // the three LED lists
    std::string Label1, Label14;   // edVendorStr
    std::string Label16, Label15;  // edProdStr
    std::string Label17, Label19;  // edProdVerStr
    std::string Label28, Label20;  // edVid
    std::string Label31, Label21;  // edPid
    std::string Label4, Label22;   // ed1PRsvBlk
    std::string Label35, Label24;  // ed2PRsvBlk
    std::string Label2, Label26;   // edRandomSeed
    std::string Label38, Label39;  // edScanCycle (hidden)
    std::string Label30;   // edFileNameStr (hidden)
    std::string Label40;   // a hidden label without a function

    // Buttons and check boxes.
    std::string btnOk, btnCancel, btnAdd, btnRemove, btnBinConfig, btnCDROMFileBrowse, Browse;
    std::string cbRsvBadBlk, cbWriteProtect, cbCDROMAutorunSetup, cbCacheProg, cb2Plane, cb2PlaneCacheProg,
        cbLoadDynamicCode;

    // Items of the lists and radio groups, in index order.
    std::vector<std::string> cbFlashType;   // the design item only; part names are added
    std::vector<std::string> cbFixChannel, rgFlashTest, cbTestPattern, cbSpPattern, cbEccBits, cbScanSpeed,
        rgFlashTypeSel, cbTestPlane, rgSerialNo, rgFatSetup, cbIdleLed, cbBusyLed, cbFailLed;

    // The file chooser: its default extension and the filters of the binary and ISO choices.
    std::string DefaultExt, BinaryFilter, IsoFilter;

    // Messages of the checks on OK, in the order the checks run.
    std::string SerialIncEmpty;      // "Inc." with an empty start value or first 11 codes
    std::string SerialFixedEmpty;    // "Fixed" with empty fixed 19 codes
    std::string StartValueInvalid, First11TooLong, Fixed19TooLong, ScanCyclesInvalid, FixVolumeInvalid,
        VolumeLabelTooLong, PidInvalid, VidInvalid, VendorTooLong, ProductTooLong, FileNameTooLong,
        ProductRevTooLong, CompareNameTooLong, RandomSeedInvalid;
    std::string ImageTooLarge;       // follows the image size in decimal, without a blank
    std::string ReserveBlockWarning; // after the checks passed, only a warning
    // "Add" refuses a further preload file or a path longer than a slot holds.
    std::string PreloadListFull, PreloadPathTooLong;
};

struct TBinFormTexts {
    std::string Caption;
    std::string Label1;              // the heading of the two columns
    std::vector<std::string> Bins;   // labels of the eight edits, slot 0 first
    std::string btnOK, btnCancel;
};

// The English texts. The bin dialog has no other edition.
const TOptionFormTexts& EnglishOptionFormTexts();
const TBinFormTexts& BinFormTexts();
