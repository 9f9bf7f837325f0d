/*
 * Builds the messages for a rejected option.cfg and moves the file aside. Each message names the
 * file by OptionsFileShown: the working directory joined with the name WorkPath gives option.cfg.
 * KeepRejectedOptions opens the working directory as a locked folder and renames the file through
 * that folder's descriptor.
 */
#include "records/rejected_options.h"

#include "platform/locked_folder.h"
#include "records/option_settings.h"

namespace {

std::string WorkingDirectory()
{
    const std::string dir = GetCurrentDir();
    // An empty answer becomes ".", so InWorkingDirectory's dir.back() always has a character to
    // read.
    return dir.empty() ? "." : dir;
}

std::string InWorkingDirectory(const std::string& name)
{
    const std::string dir = WorkingDirectory();
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

} // namespace

std::string OptionsFileShown() { return InWorkingDirectory(WorkPath(kOptionFile)); }

std::string RejectedOptionsText(const std::string& why)
{
    return "The settings file " + OptionsFileShown() + " is rejected: " + why;
}

ERejectedOptions::ERejectedOptions(const std::string& why)
    : EStreamError(RejectedOptionsText(why) + "; it is kept as it is and not written over")
{
}

std::string KeepRejectedOptions(const std::string& why)
{
    const std::string text = RejectedOptionsText(why);
    std::string kept;
    try {
        platform::TLockedFolder folder;
        folder.Open(WorkingDirectory());
        kept = KeepFileAsideAt(folder.Fd(), WorkPath(kOptionFile), ".rejected", OptionsFileShown());
    } catch (const EStreamError& e) {
        throw EStreamError(text + ".\nIt cannot be kept under another name: " + e.what() +
                           ".\nThe station does not start, so that nothing writes over it.");
    }
    return text + ".\nIt is kept as " + InWorkingDirectory(kept) +
           ". The default settings apply, and the serial counter restarts at Start Value.";
}
