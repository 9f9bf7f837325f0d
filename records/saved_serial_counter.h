// The serial counter as option.cfg keeps it, for the programs that hand out serial numbers from
// it (the station's START, mastrel-sim produce): a number from the counter goes out only once
// the counter past it is on the disk, so neither a crash, nor a power cut, nor a second program
// in the same working directory ever hands it out again. Gaps are allowed (numbers taken for a
// port that did not start), repeats never.
//
// The counter on the disk is read and advanced under the lock of the working directory, the lock
// file option.cfg.lock that only the operator can open (platform/locked_folder.h), the file read
// and written through the folder's descriptor: two
// programs that take numbers at once each get their own. What a program holds in memory may be
// further on (numbers it made for ports it only prepared, which never reached a device); the
// first number taken is then its own counter, so nothing it made is made again either.
#pragma once
#include <cstdint>

#include "records/option_settings.h"

// The lock file of the serial counter, in the working directory beside option.cfg.
inline constexpr char kCounterLockFile[] = "option.cfg.lock";

// How long the programs wait for the counter's lock that another program holds (the default,
// platform::TLockedFolder::DefaultWaitMs, for the programs; tests that show a held lock shorten it).
void SetCounterLockWait(uint32_t waitMs);

// Raises EFCreateError "Cannot create file option.cfg (<the system's reason>)" when option.cfg
// could not be written by this process: its folder takes no new file, or the file that is there
// may not be written (by this process's own rights and the file system's), and EFileRefused
// "Cannot create file option.cfg (a symbolic link)" (or "a file with another hard link") for an
// option.cfg linked to another file, "(a FIFO)" ("a device", "a socket") for one that is no
// file. A check alone, for a refusal before any command goes to a device, made under the
// counter's lock, so a lock file refused by name raises EFOpenError (and a lock held all the
// wait ELockHeld) as TakeSavedSerialNumbers does, which checks again.
void CheckOptionsFileWritable();

// Takes `count` numbers from the counter: under the working directory's lock, the first is the
// counter option.cfg holds (when it is there and accepted) or `counter`, whichever is further on
// (counted round the 32-bit circle); option.cfg is written with the counter past the last
// number (an accepted file keeps the rest of its record as it is; without one, `settings` as the
// exit stores them, SavedOptions), and only once the new file is on the disk is `counter` set
// past the last number and the first answered. Raises, with nothing handed out and `counter`
// and option.cfg as they were: EFOpenError when the folder cannot be opened, its lock file is
// refused by name or option.cfg cannot be read, platform::ELockHeld when another program held
// the lock all the wait (it is named), ERejectedOptions for an option.cfg there that is not
// accepted (it is never written over), EReadError, EFCreateError with the system's reason as
// CheckOptionsFileWritable, EFileRefused for a linked option.cfg, EWriteError.
uint32_t TakeSavedSerialNumbers(uint32_t count, uint32_t& counter, const TOptionSettings& settings, bool bus16Flash);

// Writes option.cfg as the exit and the options dialog's OK do (the record SavedOptions makes
// of `settings` and `counter`), under the working directory's lock, and never moves the counter
// on the disk back: where option.cfg holds an accepted record whose counter is further on than
// `counter` (numbers another program in this working directory handed out since), that counter
// is written and `counter` set to it, so no later start hands those numbers out again. With
// `operatorSet` (the operator has just set the counter in the options dialog) `counter` is
// written as it is. A file that cannot be read is written over, as before; a rejected one
// (ERejectedOptions) and a linked one or a FIFO, a device or a socket in its place
// (EFileRefused) never are. Raises as SaveOptions, and as
// TakeSavedSerialNumbers when the folder cannot be locked.
void WriteOptionsKeepingCounter(const TOptionSettings& settings, uint32_t& counter, bool bus16Flash, bool operatorSet);
