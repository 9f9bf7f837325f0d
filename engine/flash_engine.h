// The production state and steps of one port: everything the worker thread (IniFlashThrd)
// does with its port's device, apart from the thread itself. IniFlashThrd derives from it and
// supplies the two services that need the thread: running a function in the main thread
// (Synchronize) and delivering a progress report.
//
// Page addresses are 24-bit row addresses within the selected chip enable. Zones hold
// 0x40000 pages; in zone mode the area table's first six entries are zone-relative.
//
// Where the members live: the declarations below are grouped by kind, their definitions sit
// in engine/*.cpp by step. In the order a run uses them, each file with its member functions
// -> the fields that step owns (sets; later steps read them). Block bitmaps are in the port record.
//  set-up      frame.cpp: constructor, AttachPort, AllocFileSlots, SetProgress(Range), SetResult,
//                WriteLog -> PortRecord, Device, PortIndex, PagesPerBlock, FileSlots, LogStream,
//                SegmentStart/End, Progress, FinalReported
//              descriptor_page.cpp: DefaultDescriptorPage, BuildDescriptorsFromSettings,
//                GetControllerConfig, BuildDescPage -> DescPage, DescPageAddr
//              geometry.cpp: SetGeometry, SelectZone, LayoutAreas, SkipBadBlocks, ... -> AreaPages,
//                ZoneMode, SizeClass, PagesPerCe, CurrentCe, CurrentZone, ZonesPerCe, ZoneShift,
//                IdByte2Flag, GeometryValid
//              bitmap.cpp: MarkBlockGood/Bad, DropBlock, IsBlockBad, CountBadBlocks, ...
//              capacity.cpp: UsableBlocks, ComputeCapacity, ZoneRangeCapacity, CdReserveBlocks,
//                FeatureSwitch, SyncGetIsoSize -> IsoSize
//  run         production_run.cpp: RunProduction, ControllerSetup, PrepareFormat, RestartAndCheck,
//                RunBadBlockCheck (mode 6); RestartDevice, run after the format, reads SystemZone,
//                FirstBlocks, SystemPage0, IdPageAddr
//              assign_flash_id.cpp: SelectChipEnable, SelectChannelOrFail, AssignFlashIdCode
//  erase and   program_batches.cpp: the batch protocol (TBatchRoutine, RunBlockBatches, ...),
//  scan          EraseAll, PatternWrite, VerifyPattern -> RandomState
//  programs    program_routines.cpp: FastPatternWrite, RandomPatternWrite, FactoryBadBlockScan,
//                BadBlockCheck
//  scan        scan_driver.cpp: ScanDriver and its private parts -> BbtPages (cleared)
//  tables      identify_tables.cpp: IdentifyAndLocateTables, AutoDetectPlane -> ZoneOffsets
//                (through SetZoneOffset), SystemZone, GroupCapacityMB, CdZoneCeIndex, CdZone,
//                CdCopyNamed, BackupTableTaken;
//                ZoneOffsetPassLimit bounds its passes
//  page I/O    page_transfer.cpp: WritePage, the read window, WriteBadBlockMark, EraseAgandBlocks
//                -> WindowReset (steps raise it for a fresh window), LastWrittenPage, CurrentPage
//              block_copy.cpp: CopyDataBlkToNext and its three siblings
//              map_buffers.cpp: Alloc/Free/Clear/Store* -> DataMap, DataMapIndex, CdMap, CdMapIndex
//  low-level   low_level_format.cpp: LowLevelFormat, zone group by group, zone by zone, the pages
//  format        below -> GroupCapacityMB, UnitCapacityMB, UnitFirstZoneMB, ZoneGroup, IdZone,
//                ZoneFirstSector/EndSector, TableBlocks, ZoneFreeStart, SystemPage0, Cd*Pending,
//                CdBbtCopy, CdBbtPointer, Fat16ClusterSectors, FormatCapacityMB
//   tables     bbt_pages.cpp: BuildBadBlkTbl, BuildBackupBadBlkTbl, ReserveCdTableCopy, ...
//                -> BbtPages, BackupBbtPages, CdBbtCopyPage
//              kept_blocks.cpp: the blocks identification read from, kept from the erases
//                until the zone's new table -> KeptBlocks (set by identification)
//   system     system_area.cpp: ResetSystemArea, SystemAreaFits, FirstBlocksTable
//   area       zone_table.cpp: WriteZoneTable, WriteBitmapCopies -> ZoneTablePageAddr/Pages
//              id_pages.cpp: BuildIdPage, BuildBackupIdPage -> IdPageAddr, IdPageIsPrimary,
//                BackupIdPageAddr
//              dynamic_code.cpp: WriteDynamicCode -> DynamicCodeWritten, ModuleWritten
//              map_tables.cpp: PackDataMap, WriteMapTable, WriteCdMapTable -> NextMapBlock
//              system_pages.cpp: WriteSystemPage(Again), BuildParameterSector, WriteCdIndexPage
//                -> SysPageAddr, SysPagePerZone, SysPointerTable, SysBlockCe, SysBlockPage,
//                GroupPointerPage, FirstBlocks, CdIndexPage, CdIndexCe
//              table_pointers.cpp: WriteTablePointers, UpdateGroupPointerPage
//                -> LatestGroupPointerPage
//   FAT and    fat_writer.cpp: PlanVolume, HighLevelFormat, WriteFsPage, PlanPreloadFiles,
//   preload      WritePreloadFiles, ... -> FatVolume, Preload, ZoneFreeStart
//   CD-ROM     cdrom_area.cpp: AllocateCdromArea, WriteIsoImage -> CdIndexStart/End,
//                CdMapStart/End, IsoStart/End
//  check       fs_check.cpp: VerifyFileSystem, the disk read back; no fields of its own
//  thread      ini_flash_thrd.cpp: IniFlashThrd implements RunSynchronized and ReportProgress
#pragma once
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/cmd.h"
#include "engine/layout/fat_volume.h"
#include "engine/layout/preload_layout.h"
#include "engine/layout/zone_table.h"
#include "engine/page_header.h"
#include "engine/record/production_record.h"
#include "platform/file_open.h"
#include "records/port_record.h"

constexpr uint32_t kZonePages = 0x40000;
constexpr uint32_t kMaxZones = 16;
constexpr uint32_t kBitmapBlocks = sizeof(TBlockBitmap::Bits) * 8;   // 32768
// Capacity units of a format: a chip enable, or a pair of zones of one.
constexpr uint32_t kMaxUnits = kMaxChipEnables * kMaxZones / 2;

// Sizes of the map buffers (data map and CD-ROM map, and their indexes).
constexpr size_t kMapSize = 0x100000;
constexpr size_t kMapIndexSize = 2048;

// Whether the layout table has a geometry for a page size (sectors per page) and chip-enable
// size in MB, as the port record holds them after detection. With 2 KB pages every size has
// one (the smallest layout where none is listed).
bool GeometryCovers(uint8_t sectorsPerPage, int32_t ceSizeMB);

// True for the flash ID 98 D5 94 32, whose chip enable holds 0x41200 pages.
bool IsLongChipEnableFlash(const uint8_t* flashId);

// Map-table pages for a size in MB: one page per 256 x S^2 sectors, plus one.
uint32_t MapPageCount(uint64_t sizeMB, uint8_t sectorsPerPage);

// The CD-ROM area's size: in 4 MiB units as the index page and the production record carry
// it (the image's size / 4 MiB + 1), and at most S x 32 of them.
constexpr int kCdUnitShift = 22;
constexpr uint32_t kCdUnitsPerSector = 32;
// The CD-ROM area's size in MB (the image in whole blocks).
uint32_t CdAreaMB(uint64_t imageSize, uint8_t sectorsPerPage, uint32_t pagesPerBlock);
// Whether an image of that size fits the CD-ROM map and the index page's size on flash of
// that page size and block; and whether it does on any flash the station knows.
bool CdImageFits(uint64_t imageSize, uint8_t sectorsPerPage, uint32_t pagesPerBlock);
bool CdImageFitsAnyFlash(uint64_t imageSize);

class TFlashEngine {
public:
    TFlashEngine();
    virtual ~TFlashEngine();
    TFlashEngine(const TFlashEngine&) = delete;
    TFlashEngine& operator=(const TFlashEngine&) = delete;

    // ---- Frame -----------------------------------------------------------------------
    // Takes the port: record, pages per block, device, port index, geometry, descriptors.
    void AttachPort(TPortRecord* record);
    // One slot per preload file (the shared PreloadCount).
    void AllocFileSlots();
    // Opens a progress segment from the current Progress to `end` (swapped when lower).
    void SetProgressRange(uint8_t end);
    // Progress := p per cent of the segment, then one report (also when unchanged).
    void SetProgress(uint8_t percent);
    // Pass flag and error code into the port record.
    void SetResult(bool passed, uint8_t code);
    // Appends a time line and the message to "QM417_LOG_<port>.txt". Best effort: a log
    // that cannot be written is skipped, nothing is raised, and one message names it (once
    // per file: a log there that may not be written, left by a run as root, loses every later
    // failure of the port). The log is never written through a symbolic link, a FIFO, a device
    // or a file with another hard link: such a name is refused with one message naming it
    // (platform/file_open.h). Two files that take the name in different letter cases are
    // neither chosen: one message names both.
    void WriteLog(const std::string& message);
    // "QM417_LOG_" + port number + ".txt", relative to the working directory.
    std::string LogFileName() const;

    // ---- Geometry, zones, bitmaps and capacity --------------------------------------
    void SetGeometry();
    void SelectZone(bool zoned, uint8_t zone, uint8_t ce);
    void MarkBlockGood(uint8_t ce, uint32_t page);
    void MarkBlockBad(uint8_t ce, uint32_t page);
    void DropBlock(uint8_t ce, uint32_t page);
    bool IsBlockBad(uint8_t ce, uint32_t page) const;
    uint32_t CountBadBlocks() const;
    uint32_t UsableBlocks(uint8_t ce, uint32_t end, uint32_t start);
    void SetZoneOffset(uint8_t ce, uint32_t start);
    uint32_t SkipBadBlocks(uint8_t ce, uint32_t& start, uint32_t end);
    void LayoutAreas(uint8_t ce);
    uint32_t ComputeCapacity();
    // The capacity a table page records: ComputeCapacity, except during a format, where the
    // disk keeps the size its volume was laid out for (and the port record keeps reporting it).
    uint32_t TableCapacity();
    uint32_t ZoneRangeCapacity(uint8_t firstZone, uint8_t zoneEnd);

    // Geometry helpers.
    bool GeometryKnown() const { return GeometryValid; }
    uint8_t SectorsPerPage() const;                 // S of the port's flash row
    uint32_t ZoneBase() const { return ZoneMode ? CurrentZone * kZonePages : 0; }
    uint8_t ZonesBySizeClass() const;               // Z: 16, 8, 4, 2 or 1
    uint32_t BlockLimit() const;                    // blocks of one chip enable in the bitmap
    // Feature switch k (0 cache program, 1 two-plane, 2 two-plane cache program): from the
    // port's own flash row while MixedFlash is set, else from ActiveFeatures.
    uint8_t FeatureSwitch(int k) const;
    // One bitmap byte, 0x00 (all bad) outside the bitmaps.
    uint8_t BitmapByte(uint8_t ce, uint32_t index) const;
    // The ZoneOffsets entry of (ce, zone); 0 outside the table.
    uint32_t ZoneOffset(uint8_t ce, uint8_t zone) const;
    // Blocks the CD-ROM area takes out of the capacity (image, its map pages and one more).
    uint64_t CdReserveBlocks();
    // IsoSize := the ISO image's size, read in the main thread.
    void SyncGetIsoSize();

    // ---- Page transfer, write verification and block replacement ---------------------
    // Writes a page (after the window), reads its status and, when it passed, compares the
    // page read back: Written; Rejected when the status or the comparison failed (nothing is
    // recorded: the caller replaces the block); Failed when a command failed (ErrLink is
    // recorded).
    enum class TPageWrite { Written, Rejected, Failed };
    TPageWrite WritePage(uint32_t page, const TPageBuffer& buffer, uint8_t& status);
    // WritePage as true (written) or false (rejected or failed).
    bool WritePageMacro(uint32_t page, const TPageBuffer& buffer, uint8_t& status);
    bool CopyDataBlkToNext(uint8_t ce, uint32_t page, uint32_t firstSector, uint32_t& next);
    bool CopyCdDataBlkToNext(uint8_t ce, uint32_t page, uint32_t firstSector, uint32_t& next);
    bool CopyTblBlkToNext(uint8_t ce, uint32_t page, uint32_t tableIndex, uint32_t& next);
    bool CopyCdTblBlkToNext(uint8_t ce, uint32_t page, uint32_t tableIndex, uint32_t& next);
    void WriteBadBlockMark(uint32_t page);
    bool EraseAgandBlocks(uint32_t page, uint32_t count);
    // The read window: PrimeWindow reads the page(s) that open the window of `page`;
    // ResetWindow does so when WindowReset is set and then clears the window state;
    // FollowWindow primes when `page` lies in another window than LastWrittenPage.
    // On a failed read they record ErrLink and return false.
    bool PrimeWindow(uint32_t page);
    bool ResetWindow(uint32_t page);
    bool FollowWindow(uint32_t page);

    // ---- Map buffers ------------------------------------------------------------------
    bool AllocDataMap();
    void FreeDataMap();
    void ClearDataMap();
    void StoreDataMapEntry(uint32_t logicalSector, uint32_t page);
    bool AllocDataIndex();
    void FreeDataIndex();
    void ClearDataIndex();
    void StoreDataIndexEntry(uint32_t index, uint32_t page);
    bool AllocCdMap();
    void FreeCdMap();
    void ClearCdMap();
    void StoreCdMapEntry(uint32_t cdSector, uint32_t page);
    bool AllocCdIndex();
    void FreeCdIndex();
    void ClearCdIndex();
    void StoreCdIndexEntry(uint32_t index, uint32_t page);

    // ---- Bad-block table pages and the production record ------------------------------
    bool BuildBadBlkTbl(uint8_t ce);
    bool BuildBackupBadBlkTbl(uint8_t ce, bool first, uint32_t& page);
    // Revision B with a CD-ROM area in the selected zone: takes the block of the table's
    // CD-ROM window copy (the CD-ROM window's page at the table area's place), and on
    // two-plane flash its plane partner, out of the bitmap after the zone's first tables and
    // before its file system, so no file lands in them and a run that ends before the tables
    // are written again leaves them good in the tables. False when the copy has no place
    // (same window, outside the zone, a bad block or pair).
    bool ReserveCdTableCopy(uint8_t ce);
    // The first page of the copy block's plane partner (0xFFFFFFFF without a block size).
    uint32_t CdCopyPartner(uint32_t copyPage) const;
    // Bytes of a table page's bitmap slice: 256, or 512 for the long chip enable of flash
    // 98 D5 94 32 outside zone mode when `allowLong`.
    uint32_t SliceBytes(bool allowLong) const;
    // Sets the bit of the block of `page` in a bitmap slice of the selected zone.
    void MarkSliceBlockGood(uint8_t* data, uint32_t page) const;
    // False, with ErrBuildBbt and a log line naming `writer`, when the capacity does not fit
    // the 16-bit size fields of the table pages.
    bool TableSizesFit(uint32_t capacityMB, const char* writer);
    // The record as the primary table page carries it, for a capacity of `capacityMB`.
    TProductionRecord MakeProductionRecord(uint32_t capacityMB);
    // The zone's bitmap slice into the page data (256 bytes, or 512 for the long chip
    // enable of flash 98 D5 94 32 when `allowLong`).
    void CopyBitmapSlice(uint8_t ce, uint8_t* data, bool allowLong) const;
    // The BbtPages / BackupBbtPages entry of (ce, CurrentZone); 0xFFFFFFFF outside the table.
    uint32_t BbtPage(uint8_t ce, uint8_t zone) const;
    uint32_t BackupBbtPage(uint8_t ce, uint8_t zone) const;

    // ---- Descriptor page ----------------------------------------------------------------
    // DescPage := the built-in descriptors.
    void DefaultDescriptorPage();
    // VID, PID, vendor, product, serial number and revision from the port's settings.
    void BuildDescriptorsFromSettings();
    // The two controller configuration bytes.
    void GetControllerConfig(uint8_t (&config)[2]) const;

    // ---- System area (engine/id_pages.cpp, zone_table.cpp, map_tables.cpp,
    //      system_pages.cpp, table_pointers.cpp, dynamic_code.cpp, system_area.cpp) -------
    // Each writer of a single page tries the next good block of the 64K-page window of its
    // start page when a block refuses it; a failed command (ErrLink) ends it at once.
    // The system-area state at its start values (the format calls it before its first zone).
    void ResetSystemArea();
    // False, with ErrFlashType, when a chip enable and zone of the port has no place in the
    // on-flash FirstBlocks table or in its group's system-page slots; before anything is
    // written.
    bool SystemAreaFits();
    // The descriptor page from `page` (zone-relative) on; DescPageAddr. ErrDescPage when it
    // finds no block or reads back wrong.
    bool BuildDescPage(uint32_t& page);
    // The primary ID page in the zone's first good block (no replacement).
    bool BuildIdPage(uint8_t zone);
    // The backup ID page from `page` (zone-relative; becomes absolute for zones above 0). Its
    // first writing looks for a block up to the end of the 64K-page window; the writing again
    // at the end of the format (`inItsBlock`) stays in the block it was first written in: the
    // blocks after it hold the file system, which a search would erase.
    bool BuildBackupIdPage(uint32_t& page, uint8_t zone, bool inItsBlock = false);
    // Zone-table page and zone-group table from `page` (zone-relative); ErrWriteData when no
    // block of the window takes them.
    bool WriteZoneTable(uint8_t ce, uint32_t& page);
    // Pointer table and bitmap copy behind the zone table of (ce, CurrentZone).
    bool WriteBitmapCopies(uint8_t ce);
    // The map packed in place for `mb` MB; false when it is not allocated or its packed
    // groups would not fit the buffer.
    bool PackDataMap(uint32_t mb);
    bool PackCdMap(uint32_t mb);
    // The map-table pages from `page` (the map-area start), with their index entries.
    bool WriteMapTable(uint8_t ce, uint32_t mb, uint32_t page);
    bool WriteCdMapTable(uint8_t ce, uint32_t page);
    // CdAreaMB and CdImageFits of the port's flash and IsoSize.
    uint32_t CdAreaMB() const;
    bool CdMapFits() const;
    // The system page of (ce, CurrentZone) from `page` (the system-area start); the first of
    // zone group 0 also leaves the group pointer page.
    bool WriteSystemPage(uint8_t ce, uint32_t page, uint8_t group, bool firstOfGroup);
    // The system page of (ce, CurrentZone) written once more, after the one written last, so
    // its parameter sector names the zone's table pages as they are now; the group's first
    // system page moves with it (the group pointer page follows at the end of the format).
    bool WriteSystemPageAgain(uint8_t ce, uint8_t group);
    // The parameter sector of (ce, CurrentZone); sets the zone's FirstBlocks entry.
    void BuildParameterSector(uint8_t ce, uint8_t (&sector)[512]);
    // Good blocks from ZoneFreeStart to the end of range 0 (low) or 1 (full); the first 14
    // block pages into `pages` (0xFFFFFFFF after them).
    uint32_t CountGoodBlocks(int list, uint8_t ce, uint32_t (&pages)[14]);
    bool WriteCdIndexPage(uint8_t ce, uint32_t page, uint32_t capacityMB);
    bool UpdateGroupPointerPage(uint8_t group);
    // Every group's first system page rewritten with the table pointers and checked; groups
    // without a system page are skipped, and a port with none fails.
    bool WriteTablePointers();
    // Module and code bank (and the LED code on revision C, also when the module found no
    // room) from `page` on; `page` ends after the last page written. DynamicCodeWritten is 1
    // when the module and bank or the LED code were written, ModuleWritten when the module
    // and bank were. False unless all were written.
    bool WriteDynamicCode(uint32_t& page);
    // The 64-byte FirstBlocks table as the ID page and the system pages carry it.
    void FirstBlocksTable(uint8_t (&table)[64]) const;

    // ---- FAT file system (engine/fat_writer.cpp) -----------------------------------------
    // The master boot record, the boot area, both FATs and the root directory of a volume of
    // `capacityMB` MB, from `startPage` (a block start of the data area) on; every page
    // recorded in the data map. ZoneFreeStart ends at the first block after the last page.
    bool HighLevelFormat(uint32_t capacityMB, uint32_t startPage);
    // The volume a capacity gives with the port's settings and this worker's FAT16 cluster
    // size; false, with ErrNoSpace and a log line, for a volume hosts cannot take.
    bool PlanVolume(uint32_t capacityMB, TFatVolume& volume);
    // One page of logical sectors from `sector` on: the file-system page header, bad blocks
    // skipped at a block start, a refused block's pages moved on, the data map told; then
    // `sector` and `page` move on, `page` to the next block start when the next logical page
    // begins a logical block. False when the data area ends or a command fails.
    bool WriteFsPage(TPageBuffer& buffer, uint32_t& sector, uint32_t& page);
    // Writes a data page (file system, or CD-ROM image when `cd`) whose header carries
    // `address` at `page`: bad blocks passed over at a block start, a refused block's pages
    // moved to the next good block (which `page` then names) and the block marked bad. False
    // at `limit` (ErrNoSpace), or when a command or the block copy failed.
    bool PlaceDataPage(const TPageBuffer& buffer, uint32_t address, uint32_t& page, uint32_t limit, bool cd);
    // Passes one page of logical sectors that holds nothing (it reads as zeros): `sector` and
    // `page` move on as after a write, bad blocks passed over at a block start.
    void SkipFsPage(uint32_t& sector, uint32_t& page);
    // Logical sectors 0 .. 63 - S (master boot record and zeros), then 64 - S .. up to the
    // first FAT (the boot sector, and on FAT32 the rest of the reserved region).
    bool WriteMbrArea(uint32_t& page);
    bool WriteBootArea(uint32_t& page);
    // Both FATs, each file's chain in them (and on FAT32 the root directory's).
    bool WriteFat16(uint32_t& page);
    // Both FATs of a FAT32 volume, then the root directory through WritePreloadFiles.
    bool WriteFat32(uint32_t fatPages, uint32_t& page);
    // The root directory, then the preload files' data behind it, page by page from the
    // cluster layout (a page may hold the clusters of several files; pages of a cluster's
    // slack alone are passed over unwritten).
    bool WritePreloadFiles(uint32_t fatPages, uint32_t& page);
    // Directory pages: RootDirPages() pages from the root directory's first sector (and on
    // FAT16 zero pages to its 32 sectors); `nextSector` gets the sector after them.
    uint32_t RootDirPages() const { return Preload.DirPages; }
    bool WriteDirectory(uint32_t& page, uint32_t& nextSector);
    // The volume label entry of the port's settings, dated now.
    void BuildLabelEntry(uint8_t* entry) const;
    bool VolumeLabelIsSet() const;
    // Preload: the shared preload files (names and dates read directly, sizes through
    // Synchronize) laid out on FatVolume. False, with ErrNoSpace and a log line, when they do
    // not fit the volume (or a size is beyond what a FAT entry holds).
    bool PlanPreloadFiles();
    // Whether the file system from `startPage` (a block start of the selected zone's data
    // area) fits below the data area's end, and below the CD-ROM area when `cdAreaHere`, and
    // within the zone's logical sectors. False, with ErrNoSpace and a log line, otherwise.
    bool FileSystemFits(uint32_t startPage, bool cdAreaHere);

    // ---- CD-ROM image (engine/cdrom_area.cpp) --------------------------------------------
    // The pages the CD-ROM area takes below `end` (the data area's end), found good block by
    // good block down to `floor`: a spare block, the image, the map tables and the map index.
    struct TCdPlacement {
        bool Placed = false;
        uint32_t IndexStart = 0, IndexEnd = 0, MapStart = 0, MapEnd = 0, IsoStart = 0, IsoEnd = 0;
    };
    TCdPlacement FindCdromArea(uint32_t end, uint32_t floor);
    // Image and map-table blocks of the CD-ROM area of IsoSize (SyncGetIsoSize first).
    void CdAreaBlocks(uint64_t& imageBlocks, uint64_t& mapBlocks) const;
    // The ISO image from `start` (IsoStart) up to the spare block's end, every page in the
    // CD-ROM map. A read that does not give the bytes the image held at START fails the
    // write (ErrFormat).
    bool WriteIsoImage(uint32_t start);

    // ---- Production run -------------------------------------------------------------------
    // The whole flow of one port: controller set-up, then the steps of the Flash Test &
    // Format mode of the port's settings.
    bool RunProduction();
    // The controller set-up code and the flash registers.
    bool ControllerSetup();
    // Table identification, erase and flash-ID re-assignment before a format.
    bool PrepareFormat();
    // The restart after a format.
    bool RestartDevice();
    // Restart and file-system check that end the format modes (segment up to 90, then 100).
    bool RestartAndCheck();
    // Mode 6.
    bool RunBadBlockCheck();
    // The mode the run follows: FlashTest as a signed byte, values outside 0..6 run as 4.
    int8_t RunMode() const;
    // A chip-enable list the run can use: 1..8 entries, each a channel number below 8.
    bool ChipEnableListValid() const;

    // ---- Steps of the controller programs, identification, scan, format and check --------
    // Hands a forced flash ID to a revision-A controller.
    bool AssignFlashIdCode();
    // AssignFlashIdCode for a step of the run: a failure ends the run with ErrAssignId.
    bool AssignFlashIdCodeOrFail();
    // SelectChannel for a step of the run: a select that fails (after its retries) ends the
    // step with ErrLink, so no later command runs on the chip enable still selected.
    bool SelectChannelOrFail(uint8_t ce);
    // Both, as every per-chip-enable step begins: select, then assign the flash-ID code.
    bool SelectChipEnable(uint8_t ce);
    // The larger steps each mode is made of. Each records its own code when it fails
    // (identification only through the pass flag). Virtual so that tests of the run's flow
    // can stand in for them.
    virtual void IdentifyAndLocateTables();
    virtual bool EraseAll(TBlockBitmap& bitmap);
    virtual bool BadBlockCheck(TBlockBitmap& bitmap);
    // Runs the scan in the progress segment from the current value to `weight` and leaves
    // Progress there.
    virtual bool ScanDriver(uint8_t weight);
    // The system area and the file system of every chip enable and zone (engine/
    // low_level_format.cpp).
    virtual bool LowLevelFormat();
    // The volume read back through the disk after the restart (engine/fs_check.cpp).
    virtual bool VerifyFileSystem();

    // ---- Controller-resident programs (engine/program_*.cpp) ----------------------------
    // Each runs the selected chip enable from its first page to its end, one batch of blocks
    // per program call, and records failing blocks in the bitmap it is given. On failure the
    // code is recorded (SetResult) and the result is false.
    bool PatternWrite(TBlockBitmap& bitmap, uint8_t pattern);   // patterns 0, 6, 7, 8, 9
    bool FastPatternWrite(uint8_t pattern);
    bool RandomPatternWrite();
    bool VerifyPattern(TBlockBitmap& bitmap);
    // Factory bad blocks of the pages [firstPage, endPage): bit i of the bitmap from byte
    // `partByte` on stands for the block at firstPage + i x 128.
    bool FactoryBadBlockScan(uint32_t firstPage, uint32_t endPage, TBlockBitmap& bitmap, uint32_t partByte);
    // The test data generator: seeded at the start of every pattern-write call, so the same
    // seed gives the same bytes. RandomBelow(n) is 0 for n = 0, else a 31-bit draw modulo n.
    void Randomize(uint32_t seed);
    int32_t RandomBelow(int32_t n);
    // Scan(Fast)'s pattern kind: 1 (random) for TestPattern 1, 0 for every other value.
    uint8_t FastTestPattern() const;

    // ---- Table identification and the CD-ROM area placement ----------------------------
    // Masks every listed bitmap to the one plane that works, when the bitmaps show one.
    void AutoDetectPlane();
    // Places the CD-ROM area at the top of the selected zone's data area (the data-area end
    // moves down to CdIndexStart). False, with ErrNoSpace, when the blocks examined did not
    // hold the area.
    bool AllocateCdromArea();

    // ---- Fields (the step that owns each: the table at the top of this file) -----------
    // Geometry: four (start, end) page pairs of the selected zone: bad-block-table area,
    // system area, map-table area, data area. In zone mode [0]..[5] are zone-relative and
    // [6], [7] are pages within the chip enable.
    uint32_t AreaPages[8] = {};
    uint8_t IdByte2Flag = 0;
    uint8_t ZoneMode = 0;
    uint8_t SizeClass = 0;
    uint32_t PagesPerCe = 0;
    uint8_t CurrentCe = 0;
    uint8_t CurrentZone = 0;
    uint8_t ZonesPerCe = 0;
    // Per chip enable and zone: the zone-relative page of the zone's first good block.
    uint32_t ZoneOffsets[kMaxChipEnables][kMaxZones] = {};
    uint32_t ZoneShift = 0;
    // False while the flash geometry is one the engine has no layout for.
    bool GeometryValid = false;

    // Write window.
    uint8_t WindowReset = 0;
    uint32_t LastWrittenPage = 0;
    uint32_t CurrentPage = 0;

    // Zone-relative pages of the primary and backup bad-block-table pages.
    uint32_t BbtPages[kMaxChipEnables][kMaxZones] = {};
    uint32_t BackupBbtPages[kMaxChipEnables][kMaxZones] = {};

    // Flags of the low-level format read by the table writers.
    uint8_t CdBbtCopy = 0;          // write the CD-ROM window copy of the table page
    uint8_t CdBbtPointer = 0;       // add the CD-ROM table pointer to the table page
    // The block the CD-ROM window copy of the table takes (revision B): reserved before the
    // zone's file system is written, and named by the table's pointer only once the copy is
    // in it. 0xFFFFFFFF when there is none.
    uint32_t CdBbtCopyPage = 0xFFFFFFFF;
    uint8_t DynamicCodeWritten = 0; // dynamic code (module and bank, or the LED page) written
    uint8_t ModuleWritten = 0;      // the module and bank written: the record names the module

    // CD-ROM area (pages within the chip enable of the CD zone).
    uint32_t CdIndexStart = 0;      // first page of the area
    uint32_t CdIndexEnd = 0;
    uint32_t CdMapStart = 0;
    uint32_t CdMapEnd = 0;          // end of the CD-ROM map-table area
    uint32_t IsoStart = 0;
    uint32_t IsoEnd = 0;            // end of the image area
    // The CD-ROM index page as written, and its chip enable: a refused block moves it within
    // the index area, and the parameter sectors name the page that holds it. 0xFFFFFFFF / 0xFF
    // until it is written.
    uint32_t CdIndexPage = 0xFFFFFFFF;
    uint8_t CdIndexCe = 0xFF;
    int64_t IsoSize = 0;            // the ISO image's size in bytes

    // The USB and SCSI identity the descriptor page carries (eight 64-byte slots).
    uint8_t DescPage[512] = {};

    // System area of the format, read by the restart.
    uint8_t SystemZone = 0;           // zone that holds the system area
    uint32_t GroupCapacityMB[4] = {}; // capacity of each zone group
    // The zone that holds the CD-ROM area (chip-enable index in the list, zone), set by
    // identification on revision-B controllers; 0xFF when none.
    uint8_t CdZoneCeIndex = 0xFF;
    uint8_t CdZone = 0xFF;
    // Per chip enable and zone: the table identification took names a CD-ROM table copy.
    bool CdCopyNamed[kMaxChipEnables][kMaxZones] = {};
    // Per chip enable and zone: the table identification took is the backup page.
    bool BackupTableTaken[kMaxChipEnables][kMaxZones] = {};
    // The blocks that hold what identification read a zone's bad blocks from: the table page
    // it took and the CD-ROM table copy that table relied on. Until the zone's new table is
    // written they are all the run knows of the zone's failed blocks, so the run's erases and
    // the scan pass over them (`TKeptBlocksHidden`), and a run that ends before then leaves
    // them readable. Writing the zone's new table releases them (`ReleaseKeptBlocks`).
    struct TKeptBlock {
        uint8_t Ce = 0;
        uint8_t Zone = 0;
        uint32_t Page = 0;      // first page of the block, within the chip enable
        bool Hidden = false;    // its bit is cleared while an erase or the scan runs
    };
    std::vector<TKeptBlock> KeptBlocks;
    // While set, the scan's first table writes pass over the kept blocks, so that the zone's
    // new table stands elsewhere while they are tested.
    bool AvoidKeptBlocks = false;
    // The pages the erase, pattern and verify programs work through: [First, End), End 0 for
    // the chip enable's end. Only the test of a kept block narrows it, to that block.
    struct TProgramRange {
        uint32_t First = 0;
        uint32_t End = 0;
    };
    TProgramRange ProgramRange;
    // Passes the zone-offset fix point of identification may take before it gives up: each
    // pass settles at least one more 64K-page window of every zone, so a handful suffice.
    int ZoneOffsetPassLimit = 8;
    // Per chip enable and zone: bits 16..23 of the zone's data-area start; 0xFF for a zone
    // not formatted. FirstBlocksTable lays them out.
    uint8_t FirstBlocks[kMaxChipEnables][kMaxZones];
    uint32_t SystemPage0 = 0;         // first system page of the first chip enable
    // The ID page the restart is given: the backup until the primary is written.
    uint32_t IdPageAddr = 0xFFFFFFFF;
    uint8_t IdPageIsPrimary = 0;
    uint32_t BackupIdPageAddr = 0xFFFFFFFF;   // zone-relative; none until first written
    uint32_t DescPageAddr = 0;        // zone-relative

    // System area of the format (pages zone-relative unless said otherwise).
    uint32_t ZoneTablePageAddr = 0;                          // the last zone table written
    uint32_t ZoneTablePages[kMaxChipEnables][kMaxZones];     // absolute; 0xFFFFFFFF none
    TSysPointer SysPointerTable[kMaxChipEnables][kMaxZones];  // laid out packed
    uint32_t SysPageAddr[kMaxChipEnables];                   // each chip enable's system page
    uint32_t SysPagePerZone[kMaxChipEnables][kMaxZones];     // 0xFFFF none
    uint8_t SysBlockCe[4];            // per zone group: chip enable of its first system page
    uint32_t SysBlockPage[4];         // and that page (absolute; the one the pointers name)
    uint32_t GroupPointerPage = 0xFFFFFFFF;   // absolute
    uint32_t LatestGroupPointerPage = 0;
    uint32_t NextMapBlock = 0;        // first good block after the next map page's block
    // The format's state the system page reads.
    int32_t UnitCapacityMB[kMaxUnits] = {};
    int32_t UnitFirstZoneMB[kMaxUnits] = {};
    uint32_t ZoneFirstSector = 0;     // logical sectors of the zone: [first, end)
    uint32_t ZoneEndSector = 0;
    uint32_t ZoneFreeStart = 0;       // first page of the zone's file-system data
    uint32_t TableBlocks = 0;         // blocks at the data-area start taken by system pages
    uint8_t ZoneGroup = 0;
    uint8_t CdPlacePending = 0;       // CD-ROM area not yet given a zone
    uint8_t CdWritePending = 0;       // CD-ROM area not yet written
    uint8_t CdReservePending = 0;     // CD-ROM blocks not yet taken out of a zone's capacity
    uint8_t IdZone = 0;               // zone of the first chip enable that holds the ID pages
    // FAT16 sectors per cluster of this port's volume, chosen by the format from the capacity.
    uint8_t Fat16ClusterSectors = 4;
    TFatVolume FatVolume;             // the volume the format writes
    uint32_t FormatCapacityMB = 0;    // the format's disk size; 0 outside a format
    // The last ComputeCapacity with a CD-ROM area: the disk's room before the area (MB) and
    // the area's share of it (MB), for the log line of an image that leaves no disk.
    uint64_t CdRoomMB = 0;
    uint64_t CdAreaShareMB = 0;
    // Set once the format has written into the selected zone's data area: from then on the
    // zone's areas stay where its pages are, whatever blocks turn bad (a bad table block, a
    // two-plane partner the capacity marks), so that every table of the zone names one data
    // area. Cleared when the format moves to the next zone and at its end.
    uint8_t ZoneLayoutKept = 0;
    TPreloadLayout Preload;           // its root directory and preload files

    // The test data generator's state (see Randomize).
    uint32_t RandomState = 0;

    // Frame.
    int32_t SegmentStart = 0;
    int32_t SegmentEnd = 0;
    // The map buffers (null until allocated): data map, its index, CD-ROM map, its index.
    std::unique_ptr<uint8_t[]> DataMap;
    std::unique_ptr<uint8_t[]> DataMapIndex;
    std::unique_ptr<uint8_t[]> CdMap;
    std::unique_ptr<uint8_t[]> CdMapIndex;
    uint32_t PagesPerBlock = 64;
    std::vector<int32_t> FileSlots;
    HANDLE Device;
    uint8_t PortIndex = 0;
    std::unique_ptr<platform::TWrittenFile> LogStream;
    RelaxedAtomic<int32_t> Progress = 0;
    // The report of 100 has been made: the run is over for the console.
    bool FinalReported = false;
    TPortRecord* PortRecord = nullptr;

    // ---- The batch protocol of the controller programs (engine/program_batches.cpp) -----
    enum class TFlashGroup { None, A, B };
    // What distinguishes the block-batch routines (erase, pattern write, verify).
    struct TBatchRoutine {
        const char* Name;            // for the log
        int8_t Procedure;
        uint8_t FieldOffset;         // the bit field: 5 (32 blocks) or 7 (8 blocks)
        uint32_t BlocksPerBatch;
        bool ClearMissingHalves;     // the flash-ID group's missing halves start bad
        bool WindowReads;            // page 0, multiples of 0x20000, after a group skip
        uint32_t PauseMs;            // before each read-back
        bool RecordUnderDownGrade;   // failures recorded also for Down Grade flash
        bool CountAfterBatch;        // BadBlockCount after every batch
        bool TimingBeforeStart;      // 0xFE00 set before the program starts (else after)
        bool LaterFromReadBack;      // later batches send the block read back
        uint8_t Pattern;             // byte 5 of the pattern write's block
    };
    TFlashGroup FlashGroup() const;
    // Blocks per batch by ScanSpeed: 0 -> veryFast, 1 -> fast, other -> 1.
    uint32_t BlocksBySpeed(uint32_t veryFast, uint32_t fast) const;
    // min(perBatch, blocks left before the chip enable's end), at least 1.
    uint32_t BatchBlocks(uint32_t perBatch, uint32_t page, uint32_t end) const;
    // One page read into a scratch buffer; ErrLink on failure.
    bool WindowRead(uint32_t page);
    // 0xFE00 bits 0..1 for the timing class; `kept` receives the byte as it was.
    bool SetTimingBits(uint8_t& kept);
    bool RestoreTiming(uint8_t kept);
    // The port's Stop flag; records ErrStopped when it is set.
    bool StopRequested();
    // JumpToAddress of the program area for a later batch; "Jump failed" and ErrLoadProgram.
    bool JumpNextBatch();
    // Writes `length` bytes of the parameter block; ErrWriteXram on failure.
    bool WriteParamBlock(const uint8_t* block, uint32_t length);
    bool ReadParamBlock(uint8_t* block, uint32_t length);
    // Accepts the next page a program answered for a batch that began at `first` with
    // `blocks` blocks: after `first`, on a block boundary, within the batch plus `slack`
    // pages and not past `end`. Anything else is recorded as ErrProgramAnswer and logged.
    bool AcceptNextPage(const char* routine, uint32_t first, uint32_t next, uint32_t blocks, uint32_t slack,
                        uint32_t end);
    // Sixteen 0xFF bytes with byte 0 = 0, the page, the block count and the bit field of
    // `blocks` blocks from the bitmap at `fieldOffset` (bits beyond the count stay 1).
    void BuildBatchBlock(uint8_t (&block)[16], uint32_t page, uint32_t blocks, const TBlockBitmap& bitmap,
                         uint8_t fieldOffset) const;
    bool RunBlockBatches(TBlockBitmap& bitmap, const TBatchRoutine& routine,
                         const std::function<bool()>& beforeStart, const std::function<bool()>& beforeLaterBatch);
    // Random test data: six seed bytes to 0xFE71; `chunks` chunks of 512 bytes to 0xB200.
    bool UploadRandomSeed();
    bool UploadRandomChunks(uint32_t chunks);

protected:
    // Runs `fn` in the main thread while this thread waits (TThread::Synchronize).
    virtual void RunSynchronized(const std::function<void()>& fn) = 0;
    // Pages of preload files or of the ISO image read in one Synchronize: each one costs the
    // main thread a wake-up, and sixteen ports writing files page by page kept it saturated.
    static constexpr uint32_t kReadAheadPages = 32;
    // Delivers the current Progress to the console (DoProgress through Synchronize).
    virtual void ReportProgress() = 0;

public:
    // Clears the bits of the kept blocks that are good, so that the erase and test programs
    // pass over them, and sets them again when it ends.
    class TKeptBlocksHidden {
    public:
        explicit TKeptBlocksHidden(TFlashEngine& engine);
        ~TKeptBlocksHidden() { Show(); }
        TKeptBlocksHidden(const TKeptBlocksHidden&) = delete;
        TKeptBlocksHidden& operator=(const TKeptBlocksHidden&) = delete;
        void Show();

    private:
        TFlashEngine& e;
    };
    // Remembers a block identification read the zone's bad blocks from.
    void KeepBlock(uint8_t ce, uint8_t zone, uint32_t page);
    // The zone's new table is at `written` (a page within the chip enable): its other kept
    // blocks, which no erase of the run has touched, are erased now; one whose table page
    // survives the erase is marked bad (`markedBad` set). False with ErrLink when a command
    // fails, with ErrBuildBbt when a table page stays readable.
    bool ReleaseKeptBlocks(uint8_t ce, uint8_t zone, uint32_t written, bool& markedBad);
    // Whether the block of `page` is a kept block of chip enable `ce`.
    bool IsKeptBlock(uint8_t ce, uint32_t page) const;
    // Releases the kept blocks of the list's chip enables that no new table released (their
    // zone got none); the others are forgotten. False as ReleaseKeptBlocks.
    bool ReleaseRemainingKeptBlocks();
    // Tests `blocks` (released, so erased) at the run's level through the scan's programs, one
    // block at a time, and erases them at the end as the level's final erase does. Blocks that
    // fail are marked bad as the programs mark any block. False when a program step failed.
    bool TestKeptBlocks(const std::vector<TKeptBlock>& blocks);
    // Whether one of `blocks` holds a table page this run wrote (its test took it).
    bool TestedTableBlock(const std::vector<TKeptBlock>& blocks) const;

private:
    // Table identification's parts (engine/identify_tables.cpp).
    uint32_t CountZoneGoodBlocks(uint8_t ce, uint8_t zone);
    // One block's first page as a table reader sees it: a command failed (ErrLink recorded),
    // no table page, a table page whose read status failed, one programmed over without an
    // erase (much of its data past the CD-ROM table pointer is no longer 0xFF), or a table
    // page. With `tellErased`, a page all 0xFF, header too, is Erased once its read status
    // (read for it then) passed; without, or when that status failed, such a page is NoTable.
    enum class TTableRead { Failed, NoTable, Erased, Unreadable, WrittenOver, Table };
    TTableRead ReadTablePage(uint32_t page, TPageBuffer& buffer, bool tellErased = false);
    // How many bitmap bytes of a zone a table page as read carries (`TableSliceBytes`).
    uint32_t TableSliceBytes(const uint8_t* read) const;
    // A page as read that is the CD-ROM table copy of chip enable `ce` at `page` (names itself).
    bool IsCdTableCopy(uint8_t ce, uint32_t page, const uint8_t* read) const;
    enum class TZoneTable { Found, Missing, Failed };
    TZoneTable SearchZoneTable(uint8_t ce, uint8_t zone, uint32_t zonePages);
    // False with ErrLink when a command failed.
    bool RestoreCdCopyPartner(uint8_t ce, uint8_t zone, uint32_t copyPage);
    bool ForgiveAliasCheckPages(uint8_t ce, uint32_t firstPage, uint32_t endPage);
    // Takes the CD zone's table copy back when the zone's table named none; `inArea` when a
    // block came back among those the CD-ROM area counted. False when the chip enable could
    // not be selected (the failure is recorded).
    bool TakeBackCdTableCopy(bool& inArea);
    void PlaceCdromArea();
    bool FixZoneOffsets();
    void AlignSystemAreasRevB(uint8_t ceIndex, uint8_t ce, uint32_t zonePages);
    // The scan's parts (engine/scan_driver.cpp).
    bool SelectForProgram(uint8_t ce);
    bool ChannelAliasCheck();
    // True when `read` (a page as read, header and data) is the page the channel alias check
    // writes at `page`: the block holds the station's own test page, no bad-block mark.
    bool IsAliasCheckPage(uint32_t page, const uint8_t* read) const;
    bool ScanRegister(bool start);
    bool WriteScanSwitch(uint8_t value);
    // Runs a step (for the chip enable given) over every unit of the run: each chip enable of
    // the list, or each kept block under test. False when a step failed.
    using TEachUnit = std::function<bool(const std::function<bool(uint8_t)>&)>;
    bool RunTestLevel(const TEachUnit& each, bool report, uint32_t q);
    bool WriteScanTables(uint32_t reserve, bool& tableWritten);

    // The system area's parts (engine/system_*.cpp, map_tables.cpp, table_pointers.cpp).
    uint32_t NextBlockStart(uint32_t page) const;
    // ComputeCapacity without laying the selected zone out again: a block marked bad since the
    // zone was selected does not move its areas under the pages already written.
    uint32_t ComputeCapacityKeepingAreas();
    // The same, except during a format: the format's disk size.
    uint32_t CapacityKeepingAreas();
    bool SysPointerTableBytes(uint8_t (&table)[512]) const;
    bool WriteMapPages(uint8_t ce, uint32_t pages, uint32_t page, bool cd);
    uint32_t LastMapPage() const;
    uint8_t SpareMapBlocks(uint8_t ce) const;
    uint32_t NextMapPage(uint8_t ce) const;
    void BuildUnitSectorTable(uint32_t (&ends)[kMaxUnits], uint32_t& units) const;
    void WriteGroupRegisters();

    void ClearBlockBit(uint8_t ce, uint32_t block);
    void SetBlockBit(uint8_t ce, uint32_t block);
    bool CopyBlockToNext(uint8_t ce, uint32_t page, uint32_t value, uint32_t& next, int variant);
    bool EraseTableBlock(uint32_t page, const char* logText);
    // Programs zeros over a table page in a block that is not erased: no reader takes it for a
    // table afterwards. False with ErrLink when a command fails, with ErrBuildBbt (and a log
    // line) when it still reads as a table.
    bool ClearTablePage(uint32_t page);
    // Readers of the table area (identification, the device's firmware) take the first page
    // of the zone that reads as a table. A block the bitmap shows bad was not erased by this
    // run and may hold an earlier run's table ahead of the one just written at `tablePage`:
    // such a page is programmed over with zeros. False with ErrLink when a command fails,
    // with ErrBuildBbt when the page still reads as a table.
    bool RetireStaleTables(uint8_t ce, uint32_t tablePage);
    // The table this run wrote at `earlier` (a page within the chip enable) stands ahead of the
    // one it wrote since: a good block is erased, a bad one's page programmed over with zeros.
    // Returns as RetireStaleTables.
    bool RetireEarlierTable(uint8_t ce, uint32_t earlier);
    // Takes the table page at `page` (within the chip enable) off the flash: a good block is
    // erased, a bad one gets zeros over the page (`ClearTablePage`).
    bool RetireTableBlock(uint8_t ce, uint32_t page);
};
