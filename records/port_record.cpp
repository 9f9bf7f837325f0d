/*
 * Fills each of the sixteen port records through its constructor, so each record's port number
 * equals its index.
 */
#include "records/port_record.h"

static_assert(sizeof(TOptionSettings) >= kOptionSettingsSize, "settings record holds every byte of its image");

void InitPortRecords(TPortRecord (&ports)[kPortCount])
{
    for (int i = 0; i < kPortCount; i++)
        ports[i] = TPortRecord(static_cast<uint8_t>(i));
}
