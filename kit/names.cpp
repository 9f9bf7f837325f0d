/*
 * Builds the file names of the working directory the station reads: folder names from a revision
 * letter, each revision's test-program list, a name-to-procedure lookup, the LED code names and
 * the module and code-bank names from cell, page and plane combinations. Every function builds its
 * answer fresh from literals; none keeps state, so they may be called in any order.
 */
#include "kit/names.h"

#include "sim/image.h"

namespace kit {

// The revision letter is put in unchecked, so 'B' gives "740B_load_module" and any other character
// is accepted as it stands.
std::string LoadModuleFolder(char revision) { return std::string("740") + revision + "_load_module"; }
std::string DynamicModuleFolder(char revision) { return std::string("740") + revision + "_dynamic_load_module"; }

std::vector<std::string> TestProgramFiles(char revision)
{
    // Revisions A and B give 14 names and C gives 16; only A has pr_FixIdCode.bin, A lists
    // pr_chkecc.bin before the 4page ones, and any other letter gives an empty list.
    switch (revision) {
    case 'A':
        return {"pr_chk_badblk_agand.bin", "pr_chk_badblk_mlc.bin", "pr_chk_badblk_slc.bin", "pr_chkecc.bin",
                "pr_chkecc4page.bin", "pr_chkecc4pagerandom.bin", "pr_erase.bin", "pr_write00.bin",
                "pr_write01.bin", "pr_write02.bin", "pr_write03.bin", "pr_write4Page.bin",
                "pr_write4PageRandom.bin", "pr_FixIdCode.bin"};
    case 'B':
        return {"pr_chk_badblk_agand.bin", "pr_chk_badblk_mlc.bin", "pr_chk_badblk_slc.bin", "pr_chkecc4page.bin",
                "pr_chkecc4pagerandom.bin", "pr_chkecc.bin", "pr_erase.bin", "pr_write00.bin", "pr_write01.bin",
                "pr_write02.bin", "pr_write03.bin", "pr_write4Page.bin", "pr_write4PageRandom.bin",
                "pr_writeLedSpeed.bin"};
    case 'C':
        return {"pr_chk_badblk_agand.bin", "pr_chk_badblk_mlc.bin", "pr_chk_badblk_slc.bin", "pr_chkecc4page.bin",
                "pr_chkecc4pagerandom.bin", "pr_chkecc.bin", "pr_erase.bin", "pr_write00.bin", "pr_write01.bin",
                "pr_write02.bin", "pr_write03.bin", "pr_write4Page.bin", "pr_write4PageRandom.bin",
                "pr_chk_flashchannel.bin", "pr_writeLedSpeed.bin", "pr_LedTmr0IdleBusy.bin"};
    default: return {};
    }
}

// Linear, case-sensitive exact match against the table; procedure numbers are not contiguous, and
// the two LED programs take their codes from sim/image.h, so an unmatched name gives 0xFF.
uint8_t TestProgramProcedure(const std::string& f)
{
    struct Entry {
        const char* Name;
        uint8_t Procedure;
    } static const table[] = {
        {"pr_chk_badblk_agand.bin", 0}, {"pr_chk_badblk_mlc.bin", 1}, {"pr_chk_badblk_slc.bin", 2},
        {"pr_chkecc.bin", 3}, {"pr_chkecc4page.bin", 4}, {"pr_chkecc4pagerandom.bin", 5},
        {"pr_erase.bin", 10}, {"pr_write00.bin", 12}, {"pr_write01.bin", 13}, {"pr_write02.bin", 14},
        {"pr_write4Page.bin", 15}, {"pr_write4PageRandom.bin", 16}, {"pr_FixIdCode.bin", 21},
        {"pr_chk_flashchannel.bin", 22}, {"pr_write03.bin", 23}, {"pr_writeLedSpeed.bin", sim::ProcLedSpeed},
        {"pr_LedTmr0IdleBusy.bin", sim::ProcLedTimer},
    };
    for (const Entry& e : table)
        if (f == e.Name)
            return e.Procedure;
    return 0xFF;
}

std::vector<std::string> LedCodeFiles()
{
    std::vector<std::string> names;
    // 2 idle states times 6 busy rates give 12 names, "kv740c_dynamic_code_Led_ON_1Hz.bin" first,
    // and the plain image is appended last for 13.
    for (const char* idle : {"ON", "OFF"})
        for (const char* busy : {"1Hz", "2Hz", "4Hz", "8Hz", "16Hz", "OFF"})
            names.push_back(std::string("kv740c_dynamic_code_Led_") + idle + "_" + busy + ".bin");
    names.push_back("kv740c_dynamic_code_Led.bin");
    return names;
}

namespace {
// Cell is the outer loop, then page, then plane: 2x2x2 = 8 names for every letter but 'C', which
// adds 8k for 12, starting prefix + "slc_2k_1p.bin".
std::vector<std::string> Combinations(const std::string& prefix, char revision)
{
    std::vector<std::string> names;
    std::vector<std::string> pages = {"2k", "4k"};
    if (revision == 'C')
        pages.push_back("8k");
    for (const char* cell : {"slc", "mlc"})
        for (const std::string& page : pages)
            for (const char* plane : {"1p", "2p"})
                names.push_back(prefix + cell + "_" + page + "_" + plane + ".bin");
    return names;
}
} // namespace

// Both lists use the same combination order, so the i-th module and the i-th code bank name the
// same class.
std::vector<std::string> ModuleFiles(char revision) { return Combinations("kv740_module_", revision); }
std::vector<std::string> CodeBankFiles(char revision) { return Combinations("kv740_codebank_", revision); }

} // namespace kit
