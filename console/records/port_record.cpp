/*
 * Compilation fails if TOptionSettings is smaller than kOptionSettingsSize bytes.
 */
#include "console/records/port_record.h"

static_assert(sizeof(TOptionSettings) >= kOptionSettingsSize, "settings record holds every byte of its image");
