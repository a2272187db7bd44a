// Tests of the localized words: the English table against the resource it is built from, the
// built-in translations and their word-by-word fallback to English, the mapping of locale names,
// customized words, and ids or languages out of range. The word table and the settings are
// process-wide, so every test restores the language setting and removes its customized words.
#include "image/lmwords.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

#include "image/lmsettings.h"

namespace lumora {
namespace {

using enum TLMMessageLanguage;

// The resource read independently of the build's generator: id -> text between the first and the
// last double quote of its line.
std::map<int, std::string> resource_words() {
  std::ifstream file(LUMORA_WORDS_FILE);
  std::map<int, std::string> words;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line.front() == '#') continue;
    const auto first = line.find('"');
    const auto last = line.rfind('"');
    if (first == std::string::npos || last == first) continue;
    words[std::stoi(line.substr(0, first))] = line.substr(first + 1, last - first - 1);
  }
  return words;
}

std::vector<std::string> all_words() {
  std::vector<std::string> words;
  for (std::uint16_t id = 0; id < kWordCount; ++id) words.push_back(LocalizedWord(id));
  return words;
}

class LocalizedWords : public ::testing::Test {
 protected:
  void SetUp() override { ClearCustomizedWords(); }
  void TearDown() override {
    ClearCustomizedWords();
    GlobalSettings().MessageLanguage = FSavedLanguage;
  }

  static std::string WordIn(TLMMessageLanguage language, std::uint16_t id) {
    GlobalSettings().MessageLanguage = language;
    return LocalizedWord(id);
  }

 private:
  TLMMessageLanguage FSavedLanguage = GlobalSettings().MessageLanguage;
};

// Meaningful only as the first lookup of its process, which is how CTest runs it.
TEST(LocalizedWordsStart, FirstLookupLoadsEvenEnglish) {
  if (LoadedLanguage() != kNoLanguageLoaded) GTEST_SKIP() << "words were loaded earlier in this process";
  GlobalSettings().MessageLanguage = mlEnglish;
  EXPECT_EQ(LocalizedWord(3), "OK");
  EXPECT_EQ(LoadedLanguage(), mlEnglish);
  GlobalSettings().MessageLanguage = mlSystem;
}

TEST_F(LocalizedWords, EnglishWordsAreTheResourceTexts) {
  const std::map<int, std::string> expected = resource_words();
  ASSERT_EQ(expected.size(), kWordCount);
  ASSERT_EQ(expected.rbegin()->first, kWordCount - 1);
  GlobalSettings().MessageLanguage = mlEnglish;
  for (const auto& [id, text] : expected) EXPECT_EQ(LocalizedWord(id), text) << "id " << id;
}

TEST_F(LocalizedWords, KnownTexts) {
  struct Case {
    TLMMessageLanguage Language;
    std::uint16_t Id;
    std::string_view Text;
  };
  // The English rows guard the resource against quoting slips and editors trimming blanks.
  const Case cases[] = {
      {mlEnglish, 0, "Preview"},
      {mlEnglish, 285, "\"%s\" is not a valid folder"},
      {mlEnglish, 498, "Specify a new name for \"%s\""},
      {mlEnglish, 557, " Align selected layers to the edge of the left-most layer"},
      {mlEnglish, 615, "Align text to center "},
      {mlEnglish, 359, "Rotate 180°"},
      {mlEnglish, 742, "Dot"},
      {mlItalian, 0, "Anteprima"},
      {mlItalian, 4, "Annulla"},
      {mlItalian, 129, "File grafici comuni"},
      {mlItalian, 130, "Tutti"},
      {mlGerman, 0, "Vorschau"},
      {mlGerman, 4, "Abbruch"},
      {mlGerman, 129, "Allgemeine Bilddateien"},
      {mlGerman, 130, "Alle Dateien"},
      {mlSpanish, 0, "Vista Previa"},
      {mlSpanish, 4, "Cancelar"},
      {mlSpanish, 129, "Archivos gráficos comunes"},
      {mlSpanish, 130, "Todos los archivos"},
      {mlFrench, 0, "Prévisualisation"},
      {mlFrench, 4, "Annuler"},
      {mlFrench, 129, "Fichiers image"},
      {mlFrench, 130, "Tous les fichiers"},
      {mlDutch, 0, "Voorbeeld"},
      {mlDutch, 4, "Annuleren"},
      {mlDutch, 129, "Grafische bestanden"},
      {mlDutch, 130, "Alle Bestanden"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WordIn(c.Language, c.Id), c.Text) << "language " << int(c.Language) << ", id " << c.Id;
    EXPECT_EQ(LoadedLanguage(), c.Language);
  }
}

TEST_F(LocalizedWords, PartialTranslationsFallBackToEnglishWordByWord) {
  GlobalSettings().MessageLanguage = mlEnglish;
  const std::vector<std::string> english = all_words();
  for (TLMMessageLanguage language : {mlItalian, mlGerman, mlSpanish, mlFrench, mlDutch, mlGreek}) {
    GlobalSettings().MessageLanguage = language;
    const std::vector<std::string> words = all_words();
    for (std::uint16_t id = 0; id < kWordCount; ++id) {
      const bool translated = language != mlGreek && (id == 0 || id == 4 || id == 129 || id == 130);
      EXPECT_EQ(words[id] == english[id], !translated) << "language " << int(language) << ", id " << id;
    }
  }
}

TEST_F(LocalizedWords, CustomizedWordsApplyToTheirLanguageOnlyAndTheLaterWins) {
  AddCustomizedWord(mlItalian, 0, "Prima");
  EXPECT_EQ(WordIn(mlGerman, 0), "Vorschau");
  EXPECT_EQ(WordIn(mlItalian, 0), "Prima");

  // Added while Italian is loaded: seen at once, and again after a reload.
  AddCustomizedWord(mlItalian, 0, "Seconda");
  EXPECT_EQ(LocalizedWord(0), "Seconda");
  EXPECT_EQ(WordIn(mlGerman, 0), "Vorschau");
  EXPECT_EQ(WordIn(mlItalian, 0), "Seconda");

  // An empty text never blanks out a word, neither on a reload nor while loaded.
  AddCustomizedWord(mlItalian, 4, "");
  AddCustomizedWord(mlEnglish, 3, "");
  EXPECT_EQ(WordIn(mlItalian, 4), "Annulla");
  EXPECT_EQ(WordIn(mlEnglish, 3), "OK");

  const std::vector<TCustomizedWord> list = CustomizedWords();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[1].Language, mlItalian);
  EXPECT_EQ(list[1].Id, 0);
  EXPECT_EQ(list[1].Text, "Seconda");

  ClearCustomizedWords();
  EXPECT_EQ(WordIn(mlItalian, 0), "Anteprima");
  EXPECT_TRUE(CustomizedWords().empty());
}

TEST_F(LocalizedWords, IdsAndLanguagesOutOfRangeGiveNoWordAndNoCrash) {
  AddCustomizedWord(mlEnglish, kWordCount, "beyond the table");
  for (std::uint16_t id : {kWordCount, std::uint16_t{1000}, std::uint16_t{65535}}) {
    EXPECT_EQ(WordIn(mlEnglish, id), "");
  }
  EXPECT_EQ(WordIn(static_cast<TLMMessageLanguage>(200), 0), "Preview");
}

TEST(LocaleNames, MapToMessageLanguages) {
  const std::pair<std::string_view, TLMMessageLanguage> cases[] = {
      {"ar_EG.UTF-8", mlArabic},     {"cs_CZ", mlCzech},
      {"da_DK", mlDanish},           {"de_DE.UTF-8", mlGerman},
      {"de-AT", mlGerman},           {"el_GR", mlGreek},
      {"es_419.UTF-8", mlSpanish},   {"fi_FI", mlFinnish},
      {"fr_FR@euro", mlFrench},      {"hu_HU", mlHungarian},
      {"it_IT", mlItalian},          {"ja_JP.eucJP", mlJapanese},
      {"ko_KR", mlKorean},           {"nl_BE", mlDutch},
      {"nb_NO.UTF-8", mlNorwegian},  {"nn_NO", mlNorwegian},
      {"no", mlNorwegian},           {"pl_PL", mlPolish},
      {"pt_BR", mlPortuguese},       {"ru_RU.KOI8-R", mlRussian},
      {"sr_RS@latin", mlSerbian},    {"hr_HR", mlSerbian},
      {"bs_BA", mlSerbian},          {"sv_SE", mlSwedish},
      {"tr_TR", mlTurkish},          {"fa_IR", mlFarsi},
      {"zh_TW.UTF-8", mlChineseTraditional}, {"zh_HK", mlChineseTraditional},
      {"zh_MO", mlChineseTraditional},       {"zh_CN.GB18030", mlChineseSimplified},
      {"zh_SG", mlChineseSimplified},        {"zh", mlSystem},
      {"zh_XX", mlSystem},           {"en_GB.UTF-8", mlEnglish},
      {"he_IL", mlEnglish},          {"C", mlEnglish},
      {"C.UTF-8", mlEnglish},        {"POSIX", mlEnglish},
      {"", mlEnglish},               {"d", mlEnglish},
  };
  for (const auto& [name, language] : cases) {
    EXPECT_EQ(LanguageFromLocaleName(name), language) << '"' << name << '"';
  }
}

// CTest also runs this in a process whose environment makes the order of the variables matter.
TEST_F(LocalizedWords, SystemLanguageComesFromFirstNonEmptyLocaleVariable) {
  std::string_view localeName;
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') {
      localeName = value;
      break;
    }
  }
  const TLMMessageLanguage system = LanguageFromLocaleName(localeName);
  EXPECT_EQ(SystemMessageLanguage(), system);
  EXPECT_EQ(ResolvedMessageLanguage(mlSystem), system);
  EXPECT_EQ(ResolvedMessageLanguage(mlGerman), mlGerman);

  // Following the system, also when that is Chinese without a table: the loaded language is then
  // value 0, its words are the English ones, and customized words for value 0 apply.
  AddCustomizedWord(system, 1, "Custom");
  const std::string preview = WordIn(mlSystem, 0);
  EXPECT_EQ(WordIn(mlSystem, 1), "Custom");
  EXPECT_EQ(LoadedLanguage(), system);
  EXPECT_EQ(preview, WordIn(system == mlSystem ? mlEnglish : system, 0));
}

}  // namespace
}  // namespace lumora
