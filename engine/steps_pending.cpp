// Steps of the run that this engine does not carry yet: the low-level format and the
// file-system check. Each ends its step with ErrNotBuilt, so a run that needs one of them
// fails and says so instead of reporting work that was not done.
#include "engine/error_codes.h"
#include "engine/flash_engine.h"

bool TFlashEngine::LowLevelFormat()
{
    SetResult(false, ErrNotBuilt);
    return false;
}

bool TFlashEngine::VerifyFileSystem()
{
    SetResult(false, ErrNotBuilt);
    return false;
}
