/*
 * Builds the English texts of the options dialog and the volume bin dialog on first use and
 * afterwards hands out references to the same static objects. The item vectors of lists and radio
 * groups are in index order. The options dialog stores a chosen item's index as the setting value,
 * so reordering an entry changes what is saved and what a loaded setting shows.
 */
#include "console/dialogs/core/dialog_texts.h"

namespace {

TOptionFormTexts MakeEnglishOptionFormTexts()
{
    TOptionFormTexts t;
    t.Caption = "Option";
    t.GroupBox1 = "Flash Settings";
    t.GroupBox2 = "Serial Number Settings";
    t.GroupBox3 = "U-Disk Settings";
    t.GroupBox4 = "PreLoad Files";
    t.GroupBox5 = "Vendor Settings";
    t.GroupBox6 = "Advanced Settings";
    t.GroupBox7 = "Input Data Compare Function Name";
    t.GroupBox9 = "LED Signal";

    t.Label33 = "Flash ID Select";
    t.Label25 = "Flash Channel  Select";
    t.Label8 = "Flash Test && Format";
    t.Label23 = "Test Pattern Select";
    t.Label34 = "ECC Bits";
    t.Label32 = "Flash Type Select";
    t.Label37 = "Test Plane";
    t.Label5 = "Start Value";
    t.Label3 = "(Hex)";
    t.Label6 = "First 11 Codes";
    t.Label9 = "(Hex)";
    t.Label7 = "Fixed 19 Codes";
    t.Label11 = "(Hex)";
    t.Label18 = "Format Type";
    t.Label10 = "Fixed Volume(Dec, default :0 not fixed)";
    t.Label13 = "MB";
    t.Label12 = "Volume Label :";
    t.Label27 = "Idle";
    t.Label29 = "Busy";
    t.Label36 = "MP Fail";
    t.Label1 = "Vendor String";
    t.Label14 = "(8 bytes max)";
    t.Label16 = "Product String";
    t.Label15 = "(20 bytes max)";
    t.Label17 = "Product Rev.";
    t.Label19 = "(4 bytes max)";
    t.Label28 = "VID";
    t.Label20 = "(Hex)";
    t.Label31 = "PID";
    t.Label21 = "(Hex)";
    t.Label4 = "SinglePlane Reserve Block";
    t.Label22 = "default: 30";
    t.Label35 = "TwoPlane Reserve Block";
    t.Label24 = "default: 60";
    t.Label2 = "RandomPattern RandomSeed:";
    t.Label26 = "(HEX)";
    t.Label38 = "Scan Cycles";
    t.Label39 = "(Dec)";
    t.Label30 = "File Name";
    t.Label40 = "U_Disk Setup";

    // An "&" before a letter makes that letter the button's accelerator, so OK answers to Alt+O
    // and CANCEL to Alt+C.
    t.btnOk = "&OK";
    t.btnCancel = "&CANCEL";
    t.btnAdd = "Add";
    t.btnRemove = "Remove";
    t.btnBinConfig = "Bin Configure";
    t.btnCDROMFileBrowse = "Browse";
    t.Browse = "Browse";
    t.cbRsvBadBlk = "Reserve Bad Block Table";
    t.cbWriteProtect = "Write Protect";
    t.cbCDROMAutorunSetup = "Enable Autorun Setup";
    t.cbCacheProg = "SinglePlaneCacheProg";
    t.cb2Plane = "TwoPlane";
    t.cb2PlaneCacheProg = "TwoPlaneCacheProg";
    t.cbLoadDynamicCode = "Load Dynamic Code";

    // Only the design entry exists at index 0. btnOkClick treats index 0 by writing 0xFF to
    // FlashIdSelect[0] instead of applying a part.
    t.cbFlashType = {"Auto Detect"};
    t.cbFixChannel = {"Auto Detect", "0", "1", "2", "3"};
    // Index order matters to the options dialog. Index 2, Scan(Fast), swaps in cbSpPattern.
    // Indices 4 and 5, the two high-level formats, check and lock the reserve bad block table.
    t.rgFlashTest = {"Erase",
                     "Scan",
                     "Scan(Fast)",
                     "Low Level Format",
                     "High Level Format (Default)",
                     "High Level Format (Fast)"};
    t.cbTestPattern = {"Level 1", "Level 2", "Level 3", "Level 4", "Level 5", "Level 6"};
    // This list replaces cbTestPattern only while Scan(Fast) is selected. Its index goes into the
    // same TestPattern field.
    t.cbSpPattern = {"Level1", "Random"};
    t.cbEccBits = {"0", "1", "2", "3", "4"};
    t.cbScanSpeed = {"Very Fast", "Fast", "Normal"};
    t.rgFlashTypeSel = {"Normal Flash", "Down Grade Flash"};
    t.cbTestPlane = {"Normal", "Auto Detect", "Plane0", "Plane1"};
    // Index 1 enables the start value and first 11 codes, and index 2 enables the fixed 19 codes.
    // ValidateOptions refuses empty edits only for the selected mode.
    t.rgSerialNo = {"Auto", "Inc.", "Fixed"};
    t.rgFatSetup = {"FAT16", "FAT32"};
    t.cbIdleLed = {"ON", "OFF"};
    // Busy has OFF as a sixth item while Fail has only the five rates. Since the stored value is
    // the item index, 5 means OFF only for the busy LED.
    t.cbBusyLed = {"1Hz", "2Hz", "4Hz", "8Hz", "16Hz", "OFF"};
    t.cbFailLed = {"1Hz", "2Hz", "4Hz", "8Hz", "16Hz"};

    t.DefaultExt = "bin";
    t.BinaryFilter = "Binary files (*.bin)|*.bin|All files (*.*)|*.*";
    t.IsoFilter = "ISO9660 files (*.iso)|*.iso|All files (*.*)|*.*";

    t.SerialIncEmpty = "The Start Value and First11Code can't be empty!!";
    t.SerialFixedEmpty = "The Fixed19Codes can't be empty!!";
    t.StartValueInvalid = "The Start Value is Invalid";
    t.First11TooLong = "The First 11 Codes is 11 Bytes Limited";
    t.Fixed19TooLong = "The Fixed 19 Codes is 19 Bytes Limited";
    t.ScanCyclesInvalid = "The Scan Cycles Value is Invalid";
    t.FixVolumeInvalid = "The Fix Volume Value is Invalid";
    t.VolumeLabelTooLong = "The Volume Label is 11 Bytes Limited";
    t.PidInvalid = "The PID Valid is Invalid";
    t.VidInvalid = "The VID Valid is Invalid";
    t.VendorTooLong = "The Vendor String is 8 Bytes Limited";
    t.ProductTooLong = "The Product String is 20 Bytes Limited";
    t.FileNameTooLong = "The File Name String is 200 Bytes Limited";
    t.ProductRevTooLong = "The Product Rev. is 4 Bytes Limited";
    t.CompareNameTooLong = "The Data Compare Function Name is 20 Bytes Limited";
    t.RandomSeedInvalid = "The RandomSeed Value is Invalid";
    t.ImageTooLarge = "Bytes Too Over! ";
    t.ReserveBlockWarning = "Warning!! The number of Single Plane/Two Plane Reseve Block settings is Smaller than "
                            "default settings. The product result may be error!";
    t.PreloadListFull = "The PreLoad Files are 40 Files Limited";
    t.PreloadPathTooLong = "The PreLoad File Name is 199 Bytes Limited";
    return t;
}

TBinFormTexts MakeBinFormTexts()
{
    TBinFormTexts t;
    t.Caption = "Volume Bin Settings";
    t.Label1 = "Fixed Vlume(Dec, default:0 not fixed, MB)";
    t.Bins = {"Bin01", "Bin02", "Bin03", "Bin04", "Bin05", "Bin06", "Bin07", "Bin08"};
    t.btnOK = "OK";
    t.btnCancel = "Cancel";
    return t;
}

} // namespace

const TOptionFormTexts& EnglishOptionFormTexts()
{
    // A function-local static is initialised once, even with concurrent first calls, and lives
    // until exit, so the returned reference stays valid.
    static const TOptionFormTexts texts = MakeEnglishOptionFormTexts();
    return texts;
}

const TBinFormTexts& BinFormTexts()
{
    // The bin dialog reads these texts only while building its controls, through the reference
    // this returns.
    static const TBinFormTexts texts = MakeBinFormTexts();
    return texts;
}
