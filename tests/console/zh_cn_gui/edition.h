// The two editions of the program within one test executable: the edition's tables and hooks
// are installed before the forms are made, as the program's main file does, and the English
// edition (the default) comes back at the end of the scope.
#pragma once
#include <string>

#include "console/dialogs/option_form.h"
#include "console/main/main_form.h"
#include "console/texts/station_texts.h"
#include "console/zh_cn/forms/zh_cn_edition.h"

namespace zhtest {

enum class Edition { English, Chinese };

inline std::string Name(Edition e) { return e == Edition::English ? "English" : "Chinese"; }

inline void UseEnglishEdition()
{
    UseStationTexts(EnglishTexts);
    OptionFormEdition = TOptionFormEdition{};
    MainFormEdition = TMainFormEdition{};
}

class ScopedEdition {
public:
    explicit ScopedEdition(Edition e)
    {
        if (e == Edition::Chinese)
            UseSimplifiedChineseEdition();
        else
            UseEnglishEdition();
    }
    ~ScopedEdition() { UseEnglishEdition(); }
    ScopedEdition(const ScopedEdition&) = delete;
    ScopedEdition& operator=(const ScopedEdition&) = delete;
};

} // namespace zhtest
