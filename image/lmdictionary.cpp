// The metadata dictionary: chained hash table, lookups, the two text forms and their reader.
#include "image/lmdictionary.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "image/lmwidetext.h"
#include "platform/exceptions.h"

namespace lumora {

// Stores owned values under text keys in a chained hash table and turns the whole tree into
// JSON-like or XML-like text and back. A lookup normalizes the key, hashes it to pick a chain and
// scans that chain; inserting, removing and parsing build on the same path. The table is created
// by the first insertion and keeps its number of chains from then on. Parsing runs a one-pass
// recursive reader that adds to the target as it goes, and Assign copies a dictionary by dumping
// and parsing it.
struct TLMDictionary::TBucket {
  std::string Key;            // as inserted
  std::string ComparableKey;  // Key, upper-cased (a-z) unless case-sensitive
  std::unique_ptr<TLMDictionaryObject> Value;
};

namespace {

// The classic chained-hash function over UTF-16 code units.
std::uint32_t hash_key(std::string_view key) {
  std::uint32_t h = 0;
  for (const char16_t unit : Utf8ToUtf16(key)) {
    h = (h << 4) + unit;
    // Folds the top four bits back into the low part and clears them, so the hash stays below 2^28
    // and the next shift loses nothing. For "AB" the steps are 65, then 65 × 16 + 66 = 1106.
    if (const std::uint32_t g = h & 0xF0000000u; g != 0) h = (h ^ (g >> 24)) & ~g;
  }
  return h;
}

bool has_small_odd_divisor(int count) {
  // Tests odd divisors only and stops at the square root, so powers of two pass, and 20 passes too
  // because 5 × 5 is already larger.
  for (int d = 3; d * d <= count; d += 2)
    if (count % d == 0) return true;
  return false;
}

// A count with an odd divisor d (3 <= d, d*d <= count) becomes the next odd number without one,
// which spreads keys better than a composite modulus. At least one chain always exists.
int usable_bucket_count(int count) {
  // Zero or a negative count would make the modulus in FindChain invalid.
  if (count < 1) return 1;
  if (!has_small_odd_divisor(count)) return count;
  int candidate = count + 1;
  // Makes the candidate odd so that the steps of two below stay odd: 12 becomes 13, 15 goes over
  // 16 to 17.
  if (candidate % 2 == 0) ++candidate;
  while (has_small_odd_divisor(candidate)) candidate += 2;
  return candidate;
}

std::string upper_ascii(std::string_view text) {
  std::string result(text);
  // Only the ASCII letters change; bytes of multi-byte UTF-8 characters are left alone, so
  // accented letters keep their case difference even in a case-insensitive dictionary.
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return result;
}

// The JSON-like form escapes quotes and backslashes so that every text reads back as it was
// (a text ending in a backslash would otherwise swallow its closing quote).
void append_json_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
}

void append_xml_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    if (c == '"') out += '\\';
    out += c;
  }
}

std::string integer_text(std::int32_t value) { return std::to_string(value); }

bool parse_integer(std::string_view text, std::int32_t& value) {
  // from_chars accepts a minus sign but no plus, so the plus is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test rejects trailing characters: "12a" parses 12 but gives false. The out parameter
  // may then already be written, so callers must go by the result.
  return error == std::errc() && end == text.data() + text.size();
}

bool is_integer_text(std::string_view text) {
  std::int32_t value = 0;
  return parse_integer(text, value);
}

// Decimal integer with an optional sign; anything else (or out of range) gives 0.
std::int32_t text_to_integer(std::string_view text) {
  std::int32_t value = 0;
  // Returns a literal 0 on failure instead of value, which may hold the number read before a stray
  // character.
  return parse_integer(text, value) ? value : 0;
}

bool parse_whole_double(std::string_view text, double& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  // Does not depend on the C locale, so the decimal sign is always a point. A number beyond the
  // range of double fails like malformed text.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string DictionaryFloatToText(double value) {
  char buffer[64];
  // Fifteen significant digits print 0.1 as "0.1" without binary noise; the last digits of some
  // doubles are lost in exchange.
  std::snprintf(buffer, sizeof buffer, "%.15G", value);
  // The general format's exponent is written without "+" and leading zeros ("1E20", "1.5E-7").
  std::string text = buffer;
  if (const auto e = text.find('E'); e != std::string::npos) {
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    std::string sign;
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
      if (exponent[0] == '-') sign = "-";
      exponent.erase(0, 1);
    }
    // Removes leading zeros but keeps at least one digit. "1.5E-07" becomes "1.5E-7" and "1E+20"
    // becomes "1E20".
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    text = mantissa + "E" + sign + exponent;
  }
  // snprintf follows the C locale, which may write a decimal comma; the text form always uses a
  // point.
  for (char& c : text)
    if (c == ',') c = '.';
  return text;
}

double DictionaryTextToFloat(std::string_view text) {
  double value = 0;
  if (parse_whole_double(text, value)) return value;
  std::string alternative(text);
  if (const auto comma = alternative.find(','); comma != std::string::npos) {
    // Only the first comma is taken as a decimal sign: "1,5" gives 1.5, while "1,234,5" still
    // fails and gives 0.
    alternative[comma] = '.';
    if (parse_whole_double(alternative, value)) return value;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Enumerator

const std::string& TLMStrStrEnumerator::Key() const {
  // The indexes are not checked, so this is valid only after GetNext returned true and while the
  // dictionary stays unchanged.
  return FDictionary->FBuckets[FBucketIndex][FChainIndex].Key;
}

TLMDictionaryObject* TLMStrStrEnumerator::Value() const {
  // The pointer is borrowed; the dictionary goes on owning the value.
  return FDictionary->FBuckets[FBucketIndex][FChainIndex].Value.get();
}

// ---------------------------------------------------------------------------------------------
// Table

TLMDictionary::TLMDictionary(int bucketCount, bool caseSensitive)
    : FBucketCount(bucketCount), FCaseSensitive(caseSensitive) {}

// Defined here because destroying the chains needs the complete TBucket, which only this unit has.
TLMDictionary::~TLMDictionary() = default;

void TLMDictionary::EnsureAllocated() {
  if (!FBuckets.empty()) return;
  // Runs on the first insertion and again after Clear. A count that was already adjusted passes
  // through unchanged, and the table never grows, so large dictionaries get longer chains.
  FBucketCount = usable_bucket_count(FBucketCount);
  FBuckets.resize(static_cast<std::size_t>(FBucketCount));
}

std::string TLMDictionary::ComparableKey(std::string_view key) const {
  return FCaseSensitive ? std::string(key) : upper_ascii(key);
}

std::vector<TLMDictionary::TBucket>* TLMDictionary::FindChain(const std::string& comparableKey) const {
  // Null means that nothing has been inserted yet; each caller has to handle it or call
  // EnsureAllocated before.
  if (FBuckets.empty()) return nullptr;
  // Lets const lookups and modifying methods share one search; the const methods only read through
  // the result.
  auto& buckets = const_cast<std::vector<std::vector<TBucket>>&>(FBuckets);
  // The key must come in its comparable form, since hashing the spelling as typed would pick a
  // different chain for "Name" and "NAME".
  return &buckets[hash_key(comparableKey) % static_cast<std::uint32_t>(FBucketCount)];
}

TLMDictionary::TBucket* TLMDictionary::FindBucket(std::string_view key) const {
  const std::string comparable = ComparableKey(key);
  auto* chain = FindChain(comparable);
  if (chain == nullptr) return nullptr;
  for (auto& bucket : *chain)
    if (bucket.ComparableKey == comparable) return &bucket;
  return nullptr;
}

void TLMDictionary::Clear() {
  // Drops the chains along with their entries and destroys every value, so pointers obtained from
  // Get become invalid.
  FBuckets.clear();
  FCount = 0;
}

bool TLMDictionary::Exists(std::string_view key, bool searchChildren) const {
  // An entry whose stored value is null counts as not existing, because Get returns null for it.
  return Get(key, true, searchChildren) != nullptr;
}

TLMDictionaryObject* TLMDictionary::Get(std::string_view key, bool noRaise, bool searchChildren) const {
  // An entry of this dictionary wins over any in its children, even when its value is null; no
  // search and no exception follow then.
  if (const TBucket* bucket = FindBucket(key)) return bucket->Value.get();
  if (searchChildren) {
    // Depth first, in chain order: with the key in several children, the one found depends on the
    // hash and not on insertion order.
    for (const auto& chain : FBuckets) {
      for (const auto& bucket : chain) {
        TLMDictionaryObject* value = bucket.Value.get();
        if (value == nullptr) continue;
        if (value->Kind() == TLMDictionaryValueKind::Dictionary) {
          // Children are asked with noRaise set, or the first child without the key would throw
          // and end the search.
          if (auto* found = static_cast<const TLMDictionary*>(value)->Get(key, true, true)) return found;
        } else if (value->Kind() == TLMDictionaryValueKind::List) {
          // Only dictionaries lying directly in the list are searched; a list inside a list is
          // passed over.
          for (const auto& item : static_cast<const TLMDictionaryList*>(value)->Items) {
            if (item && item->Kind() == TLMDictionaryValueKind::Dictionary)
              if (auto* found = static_cast<const TLMDictionary*>(item.get())->Get(key, true, true))
                return found;
          }
        }
      }
    }
  }
  if (noRaise) return nullptr;
  throw ELMException("Key \"" + std::string(key) + "\" not found");
}

std::string TLMDictionary::GetString(std::string_view key, bool searchChildren) const {
  const TLMDictionaryObject* value = Get(key, false, searchChildren);
  // A stored null is treated as kind Other and so reaches the exception below.
  switch (value ? value->Kind() : TLMDictionaryValueKind::Other) {
    case TLMDictionaryValueKind::String:
      return static_cast<const TLMDictionaryValueWideString*>(value)->Value;
    case TLMDictionaryValueKind::Integer:
      return integer_text(static_cast<const TLMDictionaryValueInteger*>(value)->Value);
    case TLMDictionaryValueKind::Double:
      return DictionaryFloatToText(static_cast<const TLMDictionaryValueDouble*>(value)->Value);
    case TLMDictionaryValueKind::Dictionary:
      // An element read from XML-like text keeps its text one level down, in its "#content"
      // dictionary, so children are searched too. After reading <a>hi</a>, GetString("a") returns
      // "hi".
      return static_cast<const TLMDictionary*>(value)->GetString("#text", true);
    default:
      // Booleans and lists arrive here as well; they have no string reading.
      throw ELMException("Invalid class typecast");
  }
}

void TLMDictionary::Insert(std::string_view key, std::unique_ptr<TLMDictionaryObject> value) {
  // Must come before the FindChain call below, whose result is dereferenced without a test for
  // null.
  EnsureAllocated();
  if (TBucket* bucket = FindBucket(key)) {
    // Replacing destroys the old value but keeps the key's original spelling, its place in the
    // chain and the count.
    bucket->Value = std::move(value);
    return;
  }
  std::string comparable = ComparableKey(key);
  // FindChain reads comparable before the argument moves it away; since C++17 the object
  // expression of a call is evaluated ahead of its arguments.
  FindChain(comparable)->push_back(TBucket{std::string(key), std::move(comparable), std::move(value)});
  ++FCount;
}

void TLMDictionary::InsertString(std::string_view key, std::string value) {
  Insert(key, std::make_unique<TLMDictionaryValueWideString>(std::move(value)));
}

void TLMDictionary::InsertInteger(std::string_view key, std::int32_t value) {
  Insert(key, std::make_unique<TLMDictionaryValueInteger>(value));
}

void TLMDictionary::InsertDictionary(std::string_view key, std::unique_ptr<TLMDictionary> value) {
  Insert(key, std::move(value));
}

void TLMDictionary::InsertList(std::string_view key, std::unique_ptr<TLMDictionaryList> value) {
  Insert(key, std::move(value));
}

bool TLMDictionary::Unlink(std::string_view key, std::unique_ptr<TLMDictionaryObject>& value) {
  const std::string comparable = ComparableKey(key);
  auto* chain = FindChain(comparable);
  if (chain == nullptr) return false;
  for (auto it = chain->begin(); it != chain->end(); ++it) {
    if (it->ComparableKey == comparable) {
      // Ownership leaves the bucket before the erase destroys it; the method returns at once
      // because the erase invalidates the iterator.
      value = std::move(it->Value);
      chain->erase(it);
      --FCount;
      return true;
    }
  }
  return false;
}

bool TLMDictionary::Remove(std::string_view key) {
  std::unique_ptr<TLMDictionaryObject> value;
  // The detached value is destroyed when this method returns.
  return Unlink(key, value);
}

std::unique_ptr<TLMDictionaryObject> TLMDictionary::Detach(std::string_view key) {
  std::unique_ptr<TLMDictionaryObject> value;
  // The result is not passed on: null means either a missing key or a stored null.
  Unlink(key, value);
  return value;
}

bool TLMDictionary::GetNext(TLMStrStrEnumerator& enumerator) const {
  enumerator.FDictionary = this;
  const int bucketCount = static_cast<int>(FBuckets.size());
  int bucket = enumerator.FBucketIndex;
  // Steps past the last entry delivered; a chain index of -1 therefore starts at the first entry
  // of the chain.
  int next = enumerator.FChainIndex + 1;
  while (bucket < bucketCount) {
    if (next < static_cast<int>(FBuckets[bucket].size())) {
      enumerator.FBucketIndex = bucket;
      enumerator.FChainIndex = next;
      return true;
    }
    // Moves on over empty chains, so the order of enumeration follows the hash of the keys.
    ++bucket;
    next = 0;
  }
  // Back to the start position, which lets the same enumerator run through the dictionary again.
  enumerator.FBucketIndex = 0;
  enumerator.FChainIndex = -1;
  return false;
}

void TLMDictionary::AddParsed(std::string_view key, std::unique_ptr<TLMDictionaryObject> value) {
  TBucket* bucket = FindBucket(key);
  if (bucket == nullptr) {
    Insert(key, std::move(value));
    return;
  }
  if (bucket->Value && bucket->Value->Kind() == TLMDictionaryValueKind::List) {
    // From the third occurrence on, or when the first value was a list itself, the new value is
    // appended to the existing list.
    static_cast<TLMDictionaryList*>(bucket->Value.get())->Items.push_back(std::move(value));
    return;
  }
  // The second value for a key turns the entry into a list with the earlier value first.
  // <r><a/><a/></r> gives one "a" holding two dictionaries. Insert is not used, as it would
  // replace the first value.
  auto list = std::make_unique<TLMDictionaryList>();
  list->Items.push_back(std::move(bucket->Value));
  list->Items.push_back(std::move(value));
  bucket->Value = std::move(list);
}

void TLMDictionary::Assign(const TLMDictionary& source) {
  // The text is taken before Clear, so assigning a dictionary to itself works. The copy shares no
  // object with the source, and doubles travel with their fifteen printed digits.
  const std::string text = source.Dump(kDictionaryJsonForm);
  Clear();
  Parse(text);
}

// ---------------------------------------------------------------------------------------------
// Text forms

namespace {

// Text of the scalar kinds, shared by both forms; false for containers and unknown objects.
bool append_scalar(std::string& out, const TLMDictionaryObject& value) {
  switch (value.Kind()) {
    case TLMDictionaryValueKind::Integer:
      out += integer_text(static_cast<const TLMDictionaryValueInteger&>(value).Value);
      return true;
    case TLMDictionaryValueKind::Double:
      out += DictionaryFloatToText(static_cast<const TLMDictionaryValueDouble&>(value).Value);
      return true;
    case TLMDictionaryValueKind::Boolean:
      out += static_cast<const TLMDictionaryValueBoolean&>(value).Value ? "true" : "false";
      return true;
    default:
      return false;
  }
}

void dump_json_value(std::string& out, const TLMDictionaryObject* value) {
  // A null value writes nothing, not even a placeholder.
  if (value == nullptr) return;
  if (append_scalar(out, *value)) return;
  switch (value->Kind()) {
    case TLMDictionaryValueKind::String:
      out += '"';
      append_json_escaped(out, static_cast<const TLMDictionaryValueWideString*>(value)->Value);
      out += '"';
      break;
    case TLMDictionaryValueKind::Dictionary:
      // Nested containers recurse through Dump, so the depth of the tree sets the depth of the
      // calls.
      out += static_cast<const TLMDictionary*>(value)->Dump(kDictionaryJsonForm);
      break;
    case TLMDictionaryValueKind::List: {
      out += '[';
      bool first = true;
      for (const auto& item : static_cast<const TLMDictionaryList*>(value)->Items) {
        if (!first) out += ',';
        first = false;
        dump_json_value(out, item.get());
      }
      out += ']';
      break;
    }
    default:
      out += value->ClassName();
  }
}

void dump_xml_value(std::string& out, const TLMDictionaryObject* value) {
  if (value == nullptr) return;
  if (append_scalar(out, *value)) return;
  switch (value->Kind()) {
    case TLMDictionaryValueKind::String:
      append_xml_escaped(out, static_cast<const TLMDictionaryValueWideString*>(value)->Value);
      break;
    case TLMDictionaryValueKind::Dictionary:
      out += static_cast<const TLMDictionary*>(value)->Dump(kDictionaryXmlForm);
      break;
    case TLMDictionaryValueKind::List:
      for (const auto& item : static_cast<const TLMDictionaryList*>(value)->Items) dump_xml_value(out, item.get());
      break;
    default:
      out += value->ClassName();
  }
}

}  // namespace

void TLMDictionary::DumpJson(std::string& out) const {
  out += '{';
  bool first = true;
  // Entries appear in chain order, not in the order of insertion.
  for (const auto& chain : FBuckets) {
    for (const auto& bucket : chain) {
      if (!first) out += ',';
      first = false;
      out += '"';
      append_json_escaped(out, bucket.Key);
      out += "\":";
      dump_json_value(out, bucket.Value.get());
    }
  }
  out += '}';
}

void TLMDictionary::DumpXml(std::string& out) const {
  for (const auto& chain : FBuckets) {
    for (const auto& bucket : chain) {
      out += '<';
      append_xml_escaped(out, bucket.Key);
      out += '>';
      dump_xml_value(out, bucket.Value.get());
      out += "</";
      append_xml_escaped(out, bucket.Key);
      out += '>';
    }
  }
}

std::string TLMDictionary::Dump(int format) const {
  std::string out;
  // Every other format value selects the JSON-like form.
  if (format == kDictionaryXmlForm)
    DumpXml(out);
  else
    DumpJson(out);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Reader

// One pass over a text; see Parse. Positions are byte offsets: every character with a meaning
// to the reader is ASCII, and UTF-8 continuation bytes never equal one.
class TLMDictionaryParser {
public:
  // Keeps only a view, so the text must outlive the parser, as it does in Parse.
  explicit TLMDictionaryParser(std::string_view text) : FText(text) {}

  bool Run(TLMDictionary& target) {
    const char first = Peek();
    if (first == '{') {
      // Set before any token is read, because IsDelimiter depends on it. For an empty text Peek
      // gives a blank and the last branch reports the error.
      FJsonMode = true;
      ReadJsonObject(target);
    } else if (first == '<') {
      ReadXmlContent(target);
    } else {
      FError = true;
    }
    return !FError;
  }

private:
  static bool is_blank(char c) { return c == 8 || c == 10 || c == 13 || c == 32; }

  bool Remains() const { return FPos < FText.size(); }

  void SkipBlanks() {
    while (FPos < FText.size() && is_blank(FText[FPos])) ++FPos;
  }
  // The next character after blanks, consumed; a blank at the end of the text.
  char Next() {
    SkipBlanks();
    // The blank returned at the end matches no expected character, so comparisons with ':' or '}'
    // fail on truncated text without a separate end test.
    return FPos < FText.size() ? FText[FPos++] : ' ';
  }
  // As Next, without moving.
  char Peek() const {
    std::size_t pos = FPos;
    while (pos < FText.size() && is_blank(FText[pos])) ++pos;
    return pos < FText.size() ? FText[pos] : ' ';
  }

  bool IsDelimiter(char c) const {
    static constexpr std::string_view kJson = "\",:[]{}";
    static constexpr std::string_view kXml = "\"'/<=>?";
    // The sets differ on purpose of the form: a colon ends a JSON-like token but stays part of an
    // XML-like name such as "a:b".
    return (FJsonMode ? kJson : kXml).find(c) != std::string_view::npos;
  }

  // A name (XML-like) or bare token (JSON-like): characters up to a blank or a delimiter.
  std::string ReadToken() {
    SkipBlanks();
    const std::size_t start = FPos;
    while (FPos < FText.size() && !is_blank(FText[FPos]) && !IsDelimiter(FText[FPos])) ++FPos;
    // Empty when a delimiter or the end follows directly.
    return std::string(FText.substr(start, FPos - start));
  }

  // A string between double quotes or apostrophes. A backslash keeps the next character from
  // ending the string; "\"" and "\\" stand for a quote and a backslash, any other backslash stays.
  std::string ReadQuotedString() {
    // Blanks before the opening quote are skipped; those inside the string are kept, since the
    // loop reads the text directly.
    const char quote = Next();
    if (quote != '"' && quote != '\'') {
      FError = true;
      return {};
    }
    std::string result;
    while (FPos < FText.size()) {
      const char c = FText[FPos++];
      if (c == quote) return result;
      if (c == '\\' && FPos < FText.size()) {
        const char escaped = FText[FPos];
        if (escaped == '"' || escaped == '\\') {
          result += escaped;
          ++FPos;
          continue;
        }
        // Reached only in strings between apostrophes: the escaped apostrophe does not end the
        // string, and the backslash stays in the result.
        if (escaped == quote) {
          result += c;
          result += escaped;
          ++FPos;
          continue;
        }
      }
      result += c;
    }
    // The text ended before the closing quote. No flag is set here; in the JSON-like form the
    // caller then misses its next ':', ',' or bracket and sets it.
    return result;
  }

  // Entering a container; false (and the error flag) beyond the nesting limit.
  bool Enter(int levels = 1) {
    FDepth += levels;
    // The readers call each other recursively, so the limit keeps deeply nested text from
    // exhausting the stack.
    if (FDepth > TLMDictionary::kMaxParseDepth) FError = true;
    return !FError;
  }
  void Leave(int levels = 1) { FDepth -= levels; }

  static std::unique_ptr<TLMDictionary> new_dictionary() { return std::make_unique<TLMDictionary>(); }

  // JSON-like form --------------------------------------------------------------------------

  void ReadJsonObject(TLMDictionary& target) {
    if (Next() != '{') {
      FError = true;
      return;
    }
    if (!Enter()) return;
    // Testing for '}' at the top admits an empty object and also a comma right before the closing
    // brace.
    while (Remains() && !FError && Peek() != '}') {
      std::string key = ReadQuotedString();
      if (FError) break;
      if (Next() != ':') {
        FError = true;
        break;
      }
      target.AddParsed(key, ReadJsonValue());
      if (FError) break;
      const char after = Peek();
      if (after == '}') break;
      if (after == ',')
        Next();
      else
        FError = true;
    }
    Leave();
    // Consumes the closing brace, which the loop only peeked at; truncated text fails here.
    if (!FError && Next() != '}') FError = true;
  }

  std::unique_ptr<TLMDictionaryObject> ReadJsonValue() {
    // Only peeks, because each reader checks and consumes its own opening character.
    switch (Peek()) {
      case '"':
        return std::make_unique<TLMDictionaryValueWideString>(ReadQuotedString());
      case '[':
        return ReadJsonList();
      case '{': {
        auto nested = new_dictionary();
        ReadJsonObject(*nested);
        return nested;
      }
      default:
        return BareTokenValue(ReadToken());
    }
  }

  static std::unique_ptr<TLMDictionaryObject> BareTokenValue(const std::string& token) {
    if (token == "false") return std::make_unique<TLMDictionaryValueBoolean>(false);
    if (token == "true") return std::make_unique<TLMDictionaryValueBoolean>(true);
    // A whole number out of integer range and an exponent form ("1E20") are written without a
    // "." by the float text; reading them as the integer 0 would lose them.
    double number = 0;
    if (token.find('.') == std::string::npos) {
      // "12" becomes an integer, while "3000000000" exceeds 32 bits and "1E20" is no integer text,
      // so both become doubles. A token that is no number at all ends as the integer 0.
      if (!is_integer_text(token) && parse_whole_double(token, number))
        return std::make_unique<TLMDictionaryValueDouble>(number);
      return std::make_unique<TLMDictionaryValueInteger>(text_to_integer(token));
    }
    return std::make_unique<TLMDictionaryValueDouble>(DictionaryTextToFloat(token));
  }

  std::unique_ptr<TLMDictionaryList> ReadJsonList() {
    auto list = std::make_unique<TLMDictionaryList>();
    if (Next() != '[') {
      FError = true;
      // Errors travel through FError, not the pointer; callers must test the flag before using a
      // list returned early.
      return list;
    }
    if (!Enter()) return list;
    while (Remains() && !FError && Peek() != ']') {
      auto value = ReadJsonValue();
      if (FError) break;
      list->Items.push_back(std::move(value));
      const char after = Peek();
      if (after == ']') break;
      if (after == ',')
        Next();
      else
        FError = true;
    }
    Leave();
    if (!FError && Next() != ']') FError = true;
    return list;
  }

  // XML-like form ---------------------------------------------------------------------------

  void ReadXmlContent(TLMDictionary& target) {
    // Collects all text between the child elements. In <a>x <b/> y</a> the blank before <b/> is
    // skipped with the tag and the one after it is kept, giving "x y".
    std::string buffer;
    while (Remains() && !FError) {
      if (Peek() == '<') {
        SkipBlanks();
        const std::size_t tagStart = FPos;
        ++FPos;  // the "<"
        const char kind = Peek();
        if (kind == '/') {
          // Steps back so that ReadElement, which called this method, finds the complete "</name>"
          // to compare.
          FPos = tagStart;  // the end tag of the enclosing element
          break;
        }
        if (kind == '?')
          ReadProcessingInstruction(target);
        else
          ReadElement(target);
      } else {
        buffer += FText[FPos++];
      }
    }
    // Control characters and blanks are trimmed from both ends of the text.
    const auto kept = [](char c) { return static_cast<unsigned char>(c) > 32; };
    // The test casts to unsigned char, since UTF-8 bytes are negative as signed chars and would
    // otherwise be trimmed like blanks.
    const auto first = std::find_if(buffer.begin(), buffer.end(), kept);
    if (first != buffer.end()) {
      // base() of the reverse iterator points just behind the last kept character, which is the
      // end the string needs.
      const auto last = std::find_if(buffer.rbegin(), buffer.rend(), kept).base();
      target.InsertString("#text", std::string(first, last));
    }
  }

  void ReadProcessingInstruction(TLMDictionary& target) {
    Next();  // the "?"
    const std::string name = ReadToken();
    target.AddParsed(name, ReadAttributes());
    if (FError) return;
    // The second Next runs only if the first found '?', so "?>" must follow in this order.
    if (Next() != '?' || Next() != '>') FError = true;
  }

  void ReadElement(TLMDictionary& target) {
    const std::string name = ReadToken();
    auto attributes = ReadAttributes();
    // Taken before ownership moves to target. The object itself stays where it is, even when
    // AddParsed wraps it in a list, so the content can be attached later.
    TLMDictionary* element = attributes.get();
    target.AddParsed(name, std::move(attributes));
    if (FError) return;
    const char c = Next();
    // A self-closing element keeps just its attributes and gets no "#content" entry.
    if (c == '/') {
      if (Peek() == '>') Next();
      return;
    }
    if (c != '>') return;
    // An element holds two levels: its attribute dictionary and its content dictionary.
    if (!Enter(2)) return;
    auto content = new_dictionary();
    ReadXmlContent(*content);
    Leave(2);
    element->InsertDictionary("#content", std::move(content));
    if (FError) return;
    // Each part is read only if the previous one matched; the final Next takes the closing '>'.
    if (Next() == '<' && Next() == '/' && ReadToken() == name) Next();
  }

  std::unique_ptr<TLMDictionary> ReadAttributes() {
    auto attributes = new_dictionary();
    while (Remains() && !FError) {
      const char c = Peek();
      // Left unconsumed, because the caller decides by this character how the tag goes on.
      if (c == '/' || c == '>' || c == '?') break;
      const std::string name = ReadToken();
      if (Next() != '=') {
        FError = true;
        break;
      }
      std::string value = ReadQuotedString();
      if (FError) break;
      // A repeated attribute overwrites the earlier one, unlike repeated elements, which AddParsed
      // gathers in a list.
      attributes->InsertString(name, std::move(value));
    }
    return attributes;
  }

  std::string_view FText;
  std::size_t FPos = 0;
  // Once set it is never cleared; the reading loops test it, which unwinds the recursion without
  // exceptions.
  bool FError = false;
  bool FJsonMode = false;
  int FDepth = 0;
};

bool TLMDictionary::Parse(std::string_view text) {
  // Existing entries are not cleared first: parsed keys join them and may turn them into lists.
  // When the result is false, whatever was read before the error remains.
  TLMDictionaryParser parser(text);
  return parser.Run(*this);
}

}  // namespace lumora
