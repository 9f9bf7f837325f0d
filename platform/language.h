// The user's language, in place of the platform's language identifiers. On Linux the
// language is that of the locale the messages follow: LC_ALL, else LC_MESSAGES, else LANG
// (the first that is set and not empty), a name such as "zh_TW.UTF-8".
#pragma once
#include <cstdint>
#include <string>

namespace platform {

// Language identifiers of the platform the station was written against (the primary
// language in bits 0..9, the territory above).
constexpr uint16_t LANG_NEUTRAL_ID = 0x0000;
constexpr uint16_t LANGID_CHINESE_TAIWAN = 0x0404;
constexpr uint16_t LANGID_CHINESE_PRC = 0x0804;
constexpr uint16_t LANGID_CHINESE_HONGKONG = 0x0C04;
constexpr uint16_t LANGID_ENGLISH_US = 0x0409;

// The locale name that decides the language ("" when none of the three is set).
std::string UserLocaleName();

// The language identifier of a locale name "language[_territory][.codeset][@modifier]".
// No name, "C" and "POSIX" are English (United States). A known language with a territory
// that is not in the table takes the language's first territory (Chinese: the PRC); an
// unknown language is LANG_NEUTRAL_ID.
uint16_t LanguageIdOfLocale(const std::string& locale);

} // namespace platform

// The language identifier of the user's locale.
uint16_t GetUserDefaultLangID();
// The English name of a language identifier ("Chinese (Taiwan)"); "Language Neutral" for an
// identifier the table does not hold.
std::string VerLanguageName(uint16_t langId);
