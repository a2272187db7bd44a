// The metadata dictionary: a chained hash table from keys to typed values (text, 32-bit integer,
// double, Boolean, a nested dictionary or a list of values), with a JSON-like and an XML-like text
// form and one strict reader for both.
//
// Invariants: entries are ordered by chain index and, within a chain, by insertion; every search,
// enumeration and dump follows that order, so equal contents with equal bucket counts dump to the
// same bytes. The dictionary owns its values. Keys are UTF-8 in memory and hashed over their UTF-16
// code units; unless CaseSensitive, keys compare with the letters a-z folded to upper case.
// Parse never raises: malformed text sets its error flag, keeps what was read and answers false;
// nesting deeper than kMaxParseDepth counts as malformed, so hostile text cannot exhaust the stack.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

enum class TLMDictionaryValueKind : std::uint8_t { String, Integer, Double, Boolean, Dictionary, List, Other };

// A value held by a dictionary or a list. Objects of other classes may be stored too; the text
// forms write them as their class name.
class TLMDictionaryObject {
public:
  TLMDictionaryObject() = default;
  TLMDictionaryObject(const TLMDictionaryObject&) = delete;
  TLMDictionaryObject& operator=(const TLMDictionaryObject&) = delete;
  virtual ~TLMDictionaryObject() = default;

  virtual TLMDictionaryValueKind Kind() const { return TLMDictionaryValueKind::Other; }
  virtual std::string ClassName() const = 0;
};

class TLMDictionaryValueWideString : public TLMDictionaryObject {
public:
  explicit TLMDictionaryValueWideString(std::string value) : Value(std::move(value)) {}
  TLMDictionaryValueKind Kind() const override { return TLMDictionaryValueKind::String; }
  std::string ClassName() const override { return "TLMDictionaryValueWideString"; }
  std::string Value;
};

class TLMDictionaryValueInteger : public TLMDictionaryObject {
public:
  explicit TLMDictionaryValueInteger(std::int32_t value) : Value(value) {}
  TLMDictionaryValueKind Kind() const override { return TLMDictionaryValueKind::Integer; }
  std::string ClassName() const override { return "TLMDictionaryValueInteger"; }
  std::int32_t Value;
};

class TLMDictionaryValueDouble : public TLMDictionaryObject {
public:
  explicit TLMDictionaryValueDouble(double value) : Value(value) {}
  TLMDictionaryValueKind Kind() const override { return TLMDictionaryValueKind::Double; }
  std::string ClassName() const override { return "TLMDictionaryValueDouble"; }
  double Value;
};

class TLMDictionaryValueBoolean : public TLMDictionaryObject {
public:
  explicit TLMDictionaryValueBoolean(bool value) : Value(value) {}
  TLMDictionaryValueKind Kind() const override { return TLMDictionaryValueKind::Boolean; }
  std::string ClassName() const override { return "TLMDictionaryValueBoolean"; }
  bool Value;
};

// A list value; it owns its items.
class TLMDictionaryList : public TLMDictionaryObject {
public:
  TLMDictionaryValueKind Kind() const override { return TLMDictionaryValueKind::List; }
  std::string ClassName() const override { return "TObjectList"; }
  std::vector<std::unique_ptr<TLMDictionaryObject>> Items;
};

class TLMDictionary;

// Cursor over a dictionary's entries (see TLMDictionary::GetNext).
class TLMStrStrEnumerator {
public:
  // Valid after GetNext answered true.
  const std::string& Key() const;
  TLMDictionaryObject* Value() const;

private:
  friend class TLMDictionary;
  const TLMDictionary* FDictionary = nullptr;
  int FBucketIndex = 0;
  int FChainIndex = -1;  // -1: at the start
};

// Text forms of Dump.
inline constexpr int kDictionaryJsonForm = 0;
inline constexpr int kDictionaryXmlForm = 1;

class TLMDictionary : public TLMDictionaryObject {
public:
  static constexpr int kDefaultBucketCount = 103;
  // Containers nested deeper than this make Parse fail.
  static constexpr int kMaxParseDepth = 1000;

  explicit TLMDictionary(int bucketCount = kDefaultBucketCount, bool caseSensitive = false);
  ~TLMDictionary() override;

  TLMDictionaryValueKind Kind() const override { return TLMDictionaryValueKind::Dictionary; }
  std::string ClassName() const override { return "TLMDictionary"; }

  int BucketCount() const { return FBucketCount; }
  bool CaseSensitive() const { return FCaseSensitive; }
  int Count() const { return FCount; }
  bool IsEmpty() const { return FCount == 0; }

  void Clear();
  bool Exists(std::string_view key, bool searchChildren = false) const;
  // The value of key, searching nested dictionaries (and dictionaries inside lists) in entry order
  // when searchChildren; nullptr when absent and noRaise, else ELMException "Key "<key>" not found".
  TLMDictionaryObject* Get(std::string_view key, bool noRaise = true, bool searchChildren = false) const;
  // The value as text: integers in decimal, doubles as float text, a nested dictionary its "#text"
  // (searched in its children). A missing key, a Boolean or a list raises ELMException.
  std::string GetString(std::string_view key, bool searchChildren = false) const;

  // Takes ownership of value; an existing key's old value is freed.
  void Insert(std::string_view key, std::unique_ptr<TLMDictionaryObject> value);
  void InsertString(std::string_view key, std::string value);
  void InsertInteger(std::string_view key, std::int32_t value);
  void InsertDictionary(std::string_view key, std::unique_ptr<TLMDictionary> value);
  void InsertList(std::string_view key, std::unique_ptr<TLMDictionaryList> value);

  // Unlinks key and frees its value; false when key is absent.
  bool Remove(std::string_view key);
  // Unlinks key and hands its value to the caller; nullptr when key is absent.
  std::unique_ptr<TLMDictionaryObject> Detach(std::string_view key);

  // Moves the cursor to the next entry; at the end answers false and resets the cursor.
  bool GetNext(TLMStrStrEnumerator& enumerator) const;

  std::string Dump(int format = kDictionaryJsonForm) const;
  // Adds what text holds; true when it was read without error.
  bool Parse(std::string_view text);
  // Clear, then Parse(source.Dump(kDictionaryJsonForm)).
  void Assign(const TLMDictionary& source);

private:
  friend class TLMStrStrEnumerator;
  friend class TLMDictionaryParser;
  struct TBucket;  // one entry of a chain

  void EnsureAllocated();
  std::string ComparableKey(std::string_view key) const;
  std::vector<TBucket>* FindChain(const std::string& comparableKey) const;
  TBucket* FindBucket(std::string_view key) const;
  // Takes key out of its chain, handing its value over; false when key is absent.
  bool Unlink(std::string_view key, std::unique_ptr<TLMDictionaryObject>& value);
  // Adds a parsed pair: a repeated key accumulates its values in a list.
  void AddParsed(std::string_view key, std::unique_ptr<TLMDictionaryObject> value);
  void DumpJson(std::string& out) const;
  void DumpXml(std::string& out) const;

  int FBucketCount;
  bool FCaseSensitive;
  int FCount = 0;
  std::vector<std::vector<TBucket>> FBuckets;  // empty until first needed
};

// The float text of the dictionary's text forms (up to 15 significant digits, "." as separator)
// and its tolerant reverse (a "," is accepted as separator; unreadable text gives 0).
std::string DictionaryFloatToText(double value);
double DictionaryTextToFloat(std::string_view text);

}  // namespace lumora
