/*
 * Turns the user's locale into a language id and turns ids back into names, using one table.
 * UserLocaleName picks the locale from the environment. LanguageIdOfLocale matches it against the
 * table by language and territory. GetUserDefaultLangID chains the two. VerLanguageName searches
 * the same table by id.
 */
#include "platform/language.h"

#include <cstdlib>

namespace {

struct LanguageEntry {
    const char* Language;    // ISO 639 code of the locale name
    const char* Territory;   // ISO 3166 code of the locale name
    // The value LanguageIdOfLocale returns for this language and territory; VerLanguageName takes
    // the first entry with a given id.
    uint16_t Id;
    const char* Name;
};

// The first entry of each language is the one a locale without a known territory takes.
constexpr LanguageEntry Languages[] = {
    {"zh", "CN", platform::LANGID_CHINESE_PRC, "Chinese (PRC)"},
    {"zh", "TW", platform::LANGID_CHINESE_TAIWAN, "Chinese (Taiwan)"},
    {"zh", "HK", platform::LANGID_CHINESE_HONGKONG, "Chinese (Hong Kong S.A.R.)"},
    {"zh", "SG", 0x1004, "Chinese (Singapore)"},
    {"zh", "MO", 0x1404, "Chinese (Macao S.A.R.)"},
    {"en", "US", platform::LANGID_ENGLISH_US, "English (United States)"},
    {"en", "GB", 0x0809, "English (United Kingdom)"},
    {"en", "AU", 0x0C09, "English (Australia)"},
    {"en", "CA", 0x1009, "English (Canada)"},
    {"en", "NZ", 0x1409, "English (New Zealand)"},
    {"en", "IE", 0x1809, "English (Ireland)"},
    {"en", "IN", 0x4009, "English (India)"},
    {"en", "SG", 0x4809, "English (Singapore)"},
    {"de", "DE", 0x0407, "German (Germany)"},
    {"de", "CH", 0x0807, "German (Switzerland)"},
    {"de", "AT", 0x0C07, "German (Austria)"},
    {"fr", "FR", 0x040C, "French (France)"},
    {"fr", "BE", 0x080C, "French (Belgium)"},
    {"fr", "CA", 0x0C0C, "French (Canada)"},
    {"fr", "CH", 0x100C, "French (Switzerland)"},
    {"es", "ES", 0x0C0A, "Spanish (Spain)"},
    {"es", "MX", 0x080A, "Spanish (Mexico)"},
    {"it", "IT", 0x0410, "Italian (Italy)"},
    {"pt", "BR", 0x0416, "Portuguese (Brazil)"},
    {"pt", "PT", 0x0816, "Portuguese (Portugal)"},
    {"nl", "NL", 0x0413, "Dutch (Netherlands)"},
    {"ru", "RU", 0x0419, "Russian (Russia)"},
    {"uk", "UA", 0x0422, "Ukrainian (Ukraine)"},
    {"pl", "PL", 0x0415, "Polish (Poland)"},
    {"cs", "CZ", 0x0405, "Czech (Czech Republic)"},
    {"sv", "SE", 0x041D, "Swedish (Sweden)"},
    {"tr", "TR", 0x041F, "Turkish (Turkey)"},
    {"ar", "SA", 0x0401, "Arabic (Saudi Arabia)"},
    {"he", "IL", 0x040D, "Hebrew (Israel)"},
    {"ja", "JP", 0x0411, "Japanese (Japan)"},
    {"ko", "KR", 0x0412, "Korean (Korea)"},
    {"th", "TH", 0x041E, "Thai (Thailand)"},
    {"vi", "VN", 0x042A, "Vietnamese (Vietnam)"},
    {"id", "ID", 0x0421, "Indonesian (Indonesia)"},
    {"ms", "MY", 0x043E, "Malay (Malaysia)"},
};

} // namespace

namespace platform {

std::string UserLocaleName()
{
    // The first non-empty variable wins. Example: with LC_ALL unset and LC_MESSAGES empty,
    // LANG="de_DE.UTF-8" is returned.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0')
            return value;
    }
    // Nothing set gives "", which LanguageIdOfLocale maps to English (United States).
    return {};
}

uint16_t LanguageIdOfLocale(const std::string& locale)
{
    // language[_territory][.codeset][@modifier]
    std::string name = locale.substr(0, locale.find_first_of(".@"));
    // "C", "POSIX" and an empty locale all count as English (United States).
    if (name.empty() || name == "C" || name == "POSIX")
        return LANGID_ENGLISH_US;
    size_t sep = name.find('_');
    std::string language = name.substr(0, sep);
    // Without '_' the territory is empty and matches no entry, so the language's first entry is
    // used. Example: "de" gives German (Germany).
    std::string territory = sep == std::string::npos ? std::string() : name.substr(sep + 1);
    const LanguageEntry* first = nullptr;
    for (const LanguageEntry& e : Languages) {
        // The comparison is case-sensitive, so "EN_us" matches nothing. Example: "fr_LU.UTF-8"
        // splits into "fr" and "LU", finds no LU entry, and returns the first fr entry, French
        // (France).
        if (language != e.Language)
            continue;
        if (territory == e.Territory)
            return e.Id;
        if (first == nullptr)
            first = &e;
    }
    // A language missing from the table, such as "xx_YY", gives LANG_NEUTRAL_ID.
    return first != nullptr ? first->Id : LANG_NEUTRAL_ID;
}

} // namespace platform

uint16_t GetUserDefaultLangID() { return platform::LanguageIdOfLocale(platform::UserLocaleName()); }

std::string VerLanguageName(uint16_t langId)
{
    // An id missing from the table gives "Language Neutral".
    for (const LanguageEntry& e : Languages)
        if (e.Id == langId)
            return e.Name;
    return "Language Neutral";
}
