/*
 * The editor page's languages in a fixed order: each has its two-letter setting code, its own name
 * in UTF-8 and its English name.
 */
#include "qn_appdata/language_info.h"

namespace OQNAppData {

constinit const std::array<LanguageInfo, 7> kLanguageTable = {{
    {"en", "English", "English"},
    {"fr", "Français", "French"},
    {"es", "Español", "Spanish"},
    {"zh", "中文", "Chinese"},
    {"ru", "Русский", "Russian"},
    {"de", "Deutsch", "German"},
    {"ar", "العربية", "Arabic"},
}};

}  // namespace OQNAppData
