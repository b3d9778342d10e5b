/*
 * Finds a font file by asking fontconfig for the best match to a family and a language, then
 * checks that the match really covers the language before returning its path. The pattern is
 * filled, run through the configured and default substitutions, then matched. The pattern and the
 * match are freed by their unique_ptr deleters on every return path.
 */
#include "text_drawer/system_fonts.h"

#include <fontconfig/fontconfig.h>

#include <memory>

#include "common/log.h"

namespace {

struct PatternFree {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternFree>;

struct LangSetFree {
  void operator()(FcLangSet* langs) const { FcLangSetDestroy(langs); }
};
using LangSetPtr = std::unique_ptr<FcLangSet, LangSetFree>;

const FcChar8* fcText(const char* text) { return reinterpret_cast<const FcChar8*>(text); }

// fontconfig always answers with some face: one that does not cover the
// language is no stand-in for the face asked for.
bool covers(FcPattern* match, const char* lang) {
  if (!lang) {
    return true;
  }
  FcLangSet* langs = nullptr;
  if (FcPatternGetLangSet(match, FC_LANG, 0, &langs) != FcResultMatch) {
    return false;
  }
  // FcLangDifferentLang means the language itself is missing; a face that has only another
  // territory of it, such as zh-cn for zh-tw, is still accepted.
  return FcLangSetHasLang(langs, fcText(lang)) != FcLangDifferentLang;
}

}  // namespace

std::string OSystemFonts::findFontFile(const char* family, const char* lang) {
  PatternPtr pattern(FcPatternCreate());
  if (!pattern) {
    return {};
  }
  if (family) {
    FcPatternAddString(pattern.get(), FC_FAMILY, fcText(family));
  }
  if (lang) {
    LangSetPtr langs(FcLangSetCreate());
    FcLangSetAdd(langs.get(), fcText(lang));
    FcPatternAddLangSet(pattern.get(), FC_LANG, langs.get());
  }
  // Substitution must come before FcFontMatch: the configuration's rules can put an installed
  // family in place of an alias such as Arial, and the default substitution fills the fields the
  // match compares that were left unset.
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  PatternPtr match(FcFontMatch(nullptr, pattern.get(), &result));
  FcChar8* file = nullptr;
  if (!match || FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch ||
      !covers(match.get(), lang)) {
    OLOG_ERROR("No installed font for %s (%s)", family ? family : "any family",
               lang ? lang : "any language");
    return {};
  }
  // The path string belongs to the match pattern, so it is copied into the returned std::string
  // before the match is destroyed.
  return reinterpret_cast<const char*>(file);
}

std::string OSystemFonts::latinSansFont() { return findFontFile("Arial", "en"); }

std::string OSystemFonts::cjkFont() { return findFontFile("Microsoft JhengHei", "zh-tw"); }
