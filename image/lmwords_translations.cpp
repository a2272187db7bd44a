// The built-in translations of the library's words, as UTF-8.
//
// A translation lists only the ids it has a text for. Loading a language stores the English word
// of every id first and the translated words on top, so each id missing here shows its English
// word. The translations we hold are partial: the words of the open-image dialog's preview, cancel
// and file-type captions for Italian, German, Spanish, French and Dutch; the other languages have
// no words yet and show English throughout.
#include "image/lmwords_tables.h"

namespace lumora {
namespace {

using enum TLMMessageLanguage;

constexpr TLMTranslatedWord kItalian[] = {
    {0, "Anteprima"},
    {4, "Annulla"},
    {129, "File grafici comuni"},
    {130, "Tutti"},
};

constexpr TLMTranslatedWord kGerman[] = {
    {0, "Vorschau"},
    {4, "Abbruch"},
    {129, "Allgemeine Bilddateien"},
    {130, "Alle Dateien"},
};

constexpr TLMTranslatedWord kSpanish[] = {
    {0, "Vista Previa"},
    {4, "Cancelar"},
    {129, "Archivos gráficos comunes"},
    {130, "Todos los archivos"},
};

constexpr TLMTranslatedWord kFrench[] = {
    {0, "Prévisualisation"},
    {4, "Annuler"},
    {129, "Fichiers image"},
    {130, "Tous les fichiers"},
};

constexpr TLMTranslatedWord kDutch[] = {
    {0, "Voorbeeld"},
    {4, "Annuleren"},
    {129, "Grafische bestanden"},
    {130, "Alle Bestanden"},
};

// Ids within the table and ascending (so none twice), texts non-empty.
constexpr bool is_well_formed(std::span<const TLMTranslatedWord> words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i].Id >= kWordCount || words[i].Text.empty()) return false;
    if (i > 0 && words[i].Id <= words[i - 1].Id) return false;
  }
  return true;
}
static_assert(is_well_formed(kItalian) && is_well_formed(kGerman) && is_well_formed(kSpanish) &&
              is_well_formed(kFrench) && is_well_formed(kDutch));

}  // namespace

std::span<const TLMTranslatedWord> BuiltInTranslation(TLMMessageLanguage language) {
  switch (language) {
    case mlItalian: return kItalian;
    case mlGerman: return kGerman;
    case mlSpanish: return kSpanish;
    case mlFrench: return kFrench;
    case mlDutch: return kDutch;
    default: return {};
  }
}

}  // namespace lumora
