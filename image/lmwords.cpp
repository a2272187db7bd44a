// The process-wide word table and its customized words.
//
// Invariant: outside a call, the table holds exactly what loading LoadedLanguage() would store
// now: every English word, the built-in translation of that language on top, then the customized
// words of that language in the order they were added; an empty text never replaces a word. A
// lookup reloads only when the effective language differs from the loaded one; adding or clearing
// customized words keeps the invariant themselves, so an override is seen at once and a lookup
// on an unchanged language stays one comparison and one string copy.
// One mutex guards the table, the loaded language and the customized words; the settings are read
// before it is taken, so it is never held while other code runs.
#include "image/lmwords.h"

#include <array>
#include <mutex>
#include <utility>

#include "image/lmsettings.h"
#include "image/lmwords_tables.h"

namespace lumora {
namespace {

class TLMWordTable {
 public:
  std::string Word(TLMMessageLanguage language, std::uint16_t id) {
    std::lock_guard lock(FLock);
    if (language != FLoadedLanguage) Load(language);
    return id < kWordCount ? FWords[id] : std::string();
  }

  TLMMessageLanguage LoadedLanguage() {
    std::lock_guard lock(FLock);
    return FLoadedLanguage;
  }

  std::vector<TCustomizedWord> CustomizedWords() {
    std::lock_guard lock(FLock);
    return FCustomizedWords;
  }

  void AddCustomizedWord(TCustomizedWord word) {
    std::lock_guard lock(FLock);
    if (word.Language == FLoadedLanguage) Store(word.Id, word.Text);
    FCustomizedWords.push_back(std::move(word));
  }

  void ClearCustomizedWords() {
    std::lock_guard lock(FLock);
    FCustomizedWords.clear();
    if (FLoadedLanguage != kNoLanguageLoaded) Load(FLoadedLanguage);
  }

 private:
  void Load(TLMMessageLanguage language) {
    FLoadedLanguage = language;
    const auto english = EnglishWords();
    for (std::uint16_t id = 0; id < kWordCount; ++id) Store(id, english[id]);
    for (const TLMTranslatedWord& word : BuiltInTranslation(language)) Store(word.Id, word.Text);
    for (const TCustomizedWord& word : FCustomizedWords) {
      if (word.Language == language) Store(word.Id, word.Text);
    }
  }

  // Ids past the table are ignored: an override for a word that does not exist shows nowhere.
  void Store(std::uint16_t id, std::string_view text) {
    if (id < kWordCount && !text.empty()) FWords[id] = text;
  }

  std::mutex FLock;
  std::array<std::string, kWordCount> FWords;
  TLMMessageLanguage FLoadedLanguage = kNoLanguageLoaded;
  std::vector<TCustomizedWord> FCustomizedWords;
};

// Created by its first use, so nothing is loaded or allocated before a word is asked for.
TLMWordTable& word_table() {
  static TLMWordTable table;
  return table;
}

}  // namespace

std::string LocalizedWord(std::uint16_t id) {
  const TLMMessageLanguage language = ResolvedMessageLanguage(GlobalSettings().MessageLanguage);
  return word_table().Word(language, id);
}

TLMMessageLanguage LoadedLanguage() { return word_table().LoadedLanguage(); }

std::vector<TCustomizedWord> CustomizedWords() { return word_table().CustomizedWords(); }

void AddCustomizedWord(TLMMessageLanguage language, std::uint16_t id, std::string text) {
  word_table().AddCustomizedWord({language, id, std::move(text)});
}

void ClearCustomizedWords() { word_table().ClearCustomizedWords(); }

}  // namespace lumora
