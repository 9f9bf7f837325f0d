// Texts from the device: bounded by their field, controls as "?", legacy code pages decoded.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "viewer/core/device_text.h"

namespace {

std::string Raw(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

TEST(DeviceText, FieldsEndAtTheirNulOrTheirWidth)
{
    const uint8_t field[8] = {'A', 'B', 'C', 0, 'D', 'E', 'F', 'G'};
    EXPECT_EQ(viewer::FieldBytes(field, 8), "ABC");
    const uint8_t full[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
    EXPECT_EQ(viewer::FieldBytes(full, 4), "1234");
    EXPECT_EQ(viewer::FieldBytes(full, 0), "");
}

TEST(DeviceText, ShownTexts)
{
    struct Case {
        std::string Bytes;
        bool Traditional;
        std::string Shown;
    } cases[] = {
        {"TAVO PENDRIVE V1.2C", false, "TAVO PENDRIVE V1.2C"},
        {"3.35a 2009/07/22 1428", true, "3.35a 2009/07/22 1428"},
        {"量產 v1", true, "量產 v1"},                                           // UTF-8 as it is
        {"量产 v1", true, "量产 v1"},                                           // whatever the language
        {Raw({0xB6, 0x71, 0xB2, 0xA3}), true, "量產"},                          // Big5
        {Raw({0xC1, 0xBF, 0xB2, 0xFA}), false, "量产"},                         // GBK
        {Raw({'A', 0x09, 'B', 0x0D, 0x0A, 0x1B, 0x7F}), false, "A?B????"},      // controls
        {Raw({'A', 0xC2, 0x85, 'B'}), false, "A?B"},                            // U+0085 (C1)
        {Raw({0x80, 'X'}), true, "?X"},                                         // Big5 0x80 is U+0080
        {Raw({0xFF, 0xFE}), true, "??"},                                        // no character at all
        {Raw({'T', 0xB6}), true, "T?"},                                         // cut-off character
        {"", false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(viewer::DeviceText(c.Bytes, c.Traditional), c.Shown) << testing::PrintToString(c.Bytes);
}

} // namespace
