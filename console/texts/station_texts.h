// Every text Mastrel shows, in one table per edition. The code never spells a shown text
// itself: it takes it from the table in force, so an edition differs only by its table.
#pragma once
#include <string>

struct TStationTexts {
    // Main window captions.
    const char* TitleDN4417;            // window title by brand
    const char* TitleBRELK;
    const char* TitleTavo;
    const char* VersionPrefix;          // "Version : "
    const char* BuildStamp;
    const char* LabelVersion;           // hidden "Version:"
    const char* LabelSerialNo;
    const char* LabelFormat;
    const char* LabelFunction;
    const char* LabelTotalTime;
    const char* BtnStart;
    const char* BtnOption;
    const char* BtnQuit;
    const char* BtnEjectAll;
    const char* BtnClear;
    const char* GroupDataCompare;
    const char* BtnRefresh;
    const char* BtnCompare;
    const char* CheckSanDisk;
    const char* CheckHalfCap;           // hidden
    const char* LabelAdlConf;           // hidden
    const char* LabelNoiseCount;        // hidden
    const char* CheckByPassEccErr;      // hidden
    const char* EditAdlConf;            // hidden edit texts
    const char* EditNoiseCount;

    // Per-port button captions.
    const char* Stop;
    const char* Pass;
    const char* Fail;

    // Port texts.
    const char* DiskMark;               // "DISK:"
    const char* ChipUnknown;            // "V?.? "
    const char* ChipKV738;
    const char* ChipKV739;
    const char* ChipKV740[3];           // V1.2A, V1.2B, V1.2C
    const char* ChipDN4417[3];
    const char* UnknownFlashType;       // marks a device that is not ready
    const char* NoFlashInfo;
    const char* DeviceInUse;            // START or COMPARE met a device another program holds
    const char* MappingDeviceLetter;
    const char* DieIdsDiffer;           // message box of differing chip-enable IDs
    const char* WarningCaption;

    // Result texts.
    const char* EraseComplete;
    const char* ScanComplete;           // "Scan Completed, Total Blks: "
    const char* FastScanComplete;       // "Scan (FAST) Completed, Total Disk Size: "
    const char* FastScanArrow;          // "   ----> "
    const char* Percent;                // " %"
    const char* LowLevelDone;           // "Low Level Format Completed, "
    const char* HighLevelDone;
    const char* HighLevelFastDone;
    const char* TotalDiskSize;          // "Total Disk Size: "
    const char* TotalFixedDiskSize;     // "Total/Fixed Disk Size: "
    const char* Megabytes;              // "M"
    const char* BadBlks;                // ", Bad Blks: "
    const char* TotalBlks;              // "Total Blks: "
    const char* BinFail;                // ", Bin Fail !!"
    const char* Bin;                    // ", Bin"
    const char* BinSeparator;           // ": "
    const char* ErrorTexts[0x18];       // by error code; nullptr = no text

    // Status panels.
    const char* SerialPanel[3];         // Auto, Inc., Fixed
    const char* NormalFlash;
    const char* DowngradeFlash;
    const char* ModeNames[6];
    const char* LevelSuffix[6];         // " (Level 1)" ..
    const char* RandomSuffix;
    const char* EccSuffix[5];
    const char* AutoSetting;
    const char* FeatureTexts[3];
    const char* NoFeature;

    // Messages.
    const char* SerialTypeError;
    const char* SerialAutoTooLong;
    const char* SerialIncTooLong;
    const char* SerialCutFirst11;       // after SerialIncTooLong: + characters + SerialCutIncTail
    const char* SerialCutIncTail;
    const char* SerialFixedTooLong;     // the options dialog's words for a Fixed 19 Codes too long,
    const char* SerialCutFixed19;       //   then + characters + SerialCutFixedTail
    const char* SerialCutFixedTail;
    const char* NoPortStarted;          // START's last line when it refuses before any port
    const char* CompareReadError;
    const char* CompareWriteError;
    const char* CompareStartFailed;     // followed by the error number
    const char* CloseWhileRunning;      // closing the window while ports run
    const char* AlreadyRunning;         // a second station on the machine
    const char* RunningAsProcess;       // its second line: + process id + RunningOfUser + user + "."
    const char* RunningOfUser;
    const char* LockHeldElsewhere;      // + the lock file, [+ LockHeldByProcess + pid + " (name)"
    const char* LockHeldByProcess;      //   + RunningOfUser + user] + "."
    const char* StationLockRefused;     // + what is wrong + "."; for the machine's lock, the mend:
    const char* LockMendNoGroup;        //   no group mastrel on the machine,
    const char* LockMendMember;         //   + user + LockMendMemberTail: this user not in it,
    const char* LockMendMemberTail;
    const char* LockMendTmpfiles;       //   + the tmpfiles.d entry + LockMendTmpfilesTail
    const char* LockMendTmpfilesTail;
    const char* SerialsNotSaved;        // START's second line when the counter cannot be saved
    const char* SameNameFiles;          // "Preload files " + two names joined by SameNameAnd
    const char* SameNameAnd;
    const char* SameNameTail;
    const char* PreloadLeftOut;         // + the names past the tenth, joined by ", " + PreloadLeftOutTail
    const char* PreloadLeftOutTail;
    const char* PreloadListShort;       // + names + PreloadListShortOf + count + PreloadListShortTail
    const char* PreloadListShortOf;
    const char* PreloadListShortTail;
    const char* IsoTooLarge;            // "ISO image " + path + " (" + size + IsoTooLargeTail
    const char* IsoTooLargeTail;
    const char* IsoNotIso9660;          // "ISO image " + path + the tail of the reason:
    const char* IsoEmptyTail;           //   the file is empty
    const char* IsoNoDescriptorTail;    //   no primary volume descriptor at byte 32768
    const char* IsoShortTail;           //   cut short: + file size + IsoShortOf + volume size
    const char* IsoShortOf;             //   + IsoShortBytes
    const char* IsoShortBytes;
    const char* EjectRefused;           // Eject All's removal refused: followed by why
};

extern const TStationTexts EnglishTexts;

// The table in force (the English one unless an edition installed its own).
const TStationTexts& Texts();
void UseStationTexts(const TStationTexts& texts);
