// The files START opens for the whole run: the operator's preload files and, for a CD-ROM
// area, the ISO image. They are owned here and published to the workers through the shared
// PreloadFiles, PreloadCount and CdromImage. Main thread only, never while ports run.
#pragma once
#include "records/option_settings.h"

// Frees the preload files of the last START, then opens the settings' first
// min(PreloadCount, 10) names into the slots and sets PreloadCount. A file that cannot be
// opened raises EFOpenError, two files whose names the disk would hold as one raise
// EStreamError naming both; the files opened before stay in their slots and PreloadCount
// stays 0, so no worker writes a partial set.
void OpenPreloadFiles(const TOptionSettings& settings);
// "" when the settings name at most ten preload files; otherwise the message that names the
// ones past the tenth, which no disk takes (OpenPreloadFiles opens the first ten alone), and
// what to do: said before a run, so that a short file list is no surprise.
std::string PreloadLeftOutText(const TOptionSettings& settings);
// Frees the ISO image and opens the settings' CdromFile (EFOpenError when it cannot,
// EStreamError when no device's CD-ROM area could hold it, or when it is no whole ISO 9660
// volume: empty, no volume descriptor at byte 32768, or shorter than its volume). A refused
// image is not kept: CdromImage stays empty.
void OpenCdromImage(const TOptionSettings& settings);
// Frees the ISO image (OPTION closes it while the dialog is open).
void CloseCdromImage();
// Frees every preload file and the ISO image (the main window's end).
void CloseSharedFiles();

// START's shared files in its order: the preload files, the LED code, and the ISO image when
// the settings build a CD-ROM area. Raises the file error of the first file that fails.
void OpenStartFiles(const TOptionSettings& settings);
