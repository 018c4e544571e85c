// Dictionary values of every kind, their text, deep copies, iteration order and redaction.
#include <gtest/gtest.h>

#include <zorvcore/Dictionary.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

namespace {

using namespace zorvcore;
using namespace zorvcore::utility;

TEST(DictionaryValue, KeepsKindsApart) {
  struct Case {
    DictionaryValue value;
    DictionaryValueKind kind;
  };
  // The C++ type of the argument picks the kind: a plain -5 is signed, 5u is unsigned and 5.0 is a
  // double. A null pointer passed through FromPointer is still a pointer, not a null value.
  const Case cases[] = {
      {DictionaryValue(), DictionaryValueKind::kNull},
      {DictionaryValue(true), DictionaryValueKind::kBool},
      {DictionaryValue(-5), DictionaryValueKind::kInt64},
      {DictionaryValue(std::int64_t{5}), DictionaryValueKind::kInt64},
      {DictionaryValue(5u), DictionaryValueKind::kUInt64},
      {DictionaryValue(std::uint64_t{5}), DictionaryValueKind::kUInt64},
      {DictionaryValue(5.0), DictionaryValueKind::kDouble},
      {DictionaryValue("text"), DictionaryValueKind::kString},
      {DictionaryValue(Guid()), DictionaryValueKind::kGuid},
      {DictionaryValue::FromPointer(nullptr), DictionaryValueKind::kPointer},
      {DictionaryValue(Dictionary()), DictionaryValueKind::kDictionary},
      {DictionaryValue(DictionaryArray{}), DictionaryValueKind::kArray},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.GetKind(), c.kind) << static_cast<int>(c.kind);
  // Equality includes the kind, so the same number 5 held as unsigned, signed or double makes
  // unequal values.
  EXPECT_NE(DictionaryValue(5u), DictionaryValue(5));
  EXPECT_NE(DictionaryValue(5.0), DictionaryValue(5u));
  EXPECT_EQ(DictionaryValue(-5).GetInt64(), -5);
  // A getter that cannot represent the value returns an empty optional: -5 has no unsigned form,
  // and a bool is not offered as a double.
  EXPECT_FALSE(DictionaryValue(-5).GetUInt64().has_value());
  EXPECT_EQ(DictionaryValue("x").GetString()->GetImmutableString(), ImmutableString("x"));
  EXPECT_EQ(DictionaryValue(true).GetDouble(), std::nullopt);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Doubles compare as floating-point numbers and not by their bits: NaN differs even from itself,
  // while 0.0 and -0.0 are equal despite their different sign bits.
  EXPECT_NE(DictionaryValue(nan), DictionaryValue(nan));
  EXPECT_EQ(DictionaryValue(0.0), DictionaryValue(-0.0));
}

TEST(DictionaryValue, ConvertsToText) {
  int anchor = 0;
  // The address changes from run to run, so the expected pointer text is taken from a stream that
  // prints the same address.
  std::ostringstream address;
  address << static_cast<const void*>(&anchor);
  Dictionary nested;
  // The keys go in as b, then a, so that the expected "{a=x, b=2}" shows the output is sorted and
  // not in insertion order.
  nested.Set("b", 2u);
  nested.Set("a", "x");
  struct Case {
    DictionaryValue value;
    std::string text;
  };
  // Doubles print with up to 17 significant digits, enough to read the same value back, so 3.1415
  // shows its tail while 42.0 becomes "42". The two integer limits would lose digits if they
  // passed through a double. A null prints as nothing, which is why the array text ends in ", ]".
  const Case cases[] = {
      {DictionaryValue(), ""},
      {DictionaryValue(true), "true"},
      {DictionaryValue(false), "false"},
      {DictionaryValue(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {DictionaryValue(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {DictionaryValue(42.0), "42"},
      {DictionaryValue(3.1415), "3.1415000000000002"},
      {DictionaryValue(2.2250738585072014e-308), "2.2250738585072014e-308"},
      {DictionaryValue("as is"), "as is"},
      {DictionaryValue(*Guid::FromString("01234567-89ab-cdef-fedc-ba9876543210")), "01234567-89ab-cdef-fedc-ba9876543210"},
      {DictionaryValue::FromPointer(&anchor), address.str()},
      {DictionaryValue(nested), "{a=x, b=2}"},
      {DictionaryValue(DictionaryArray{1, "two", DictionaryValue()}), "[1, two, ]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.AsUTF8String(), Std8ToUTF8String(c.text));
    EXPECT_EQ(c.value.ToStringValue().GetImmutableString(), ImmutableString(c.text));
  }
}

TEST(Dictionary, SetsGetsAndReplaces) {
  Dictionary dictionary;
  // MakeKey and plain text lead to the same entry: the value is set under this key, then replaced
  // through the bare string.
  const ImmutableString key = Dictionary::MakeKey("someData");
  EXPECT_FALSE(dictionary.Has(key));
  EXPECT_EQ(dictionary.Get(key), std::nullopt);
  dictionary.Set(key, 1.5);
  dictionary.Set("someData", "now text");  // replaces the double
  EXPECT_EQ(dictionary.Size(), 1u);
  ASSERT_TRUE(dictionary.Has(key));
  EXPECT_EQ(dictionary.Get(key)->AsUTF8String(), "now text"_u8);
  // The replacement may change the kind: the entry was a double and is now a string, with the size
  // still 1.
  EXPECT_EQ(dictionary.Find(key)->GetKind(), DictionaryValueKind::kString);
  // Erase answers whether there was something to remove, so repeating it is harmless and returns
  // false.
  EXPECT_TRUE(dictionary.Erase(key));
  EXPECT_FALSE(dictionary.Erase(key));
  EXPECT_TRUE(dictionary.IsEmpty());
}

TEST(Dictionary, IteratesInTextOrderOfKeys) {
  // Keys interned in an order different from the alphabet's.
  const std::vector<std::string> keys = {"zeta", "Alpha", "mid", "alpha", "", "m"};
  Dictionary dictionary;
  // The empty string is a valid key too. Each value is just the key's length, since only the order
  // of the keys matters here.
  for (const std::string& key : keys) dictionary.Set(key, key.size());
  std::vector<std::string> seen;
  for (const auto& [key, value] : dictionary) seen.push_back(key.ToStdString());
  // Order is by character code, so "Alpha" comes before "alpha", and a prefix such as "m" before
  // "mid". The operator< of ImmutableString goes by address and could not give this order.
  EXPECT_EQ(seen, (std::vector<std::string>{"", "Alpha", "alpha", "m", "mid", "zeta"}));
}

TEST(Dictionary, DeepCopiesAreIndependent) {
  Dictionary inner;
  inner.Set("leaf", 1);
  Dictionary original;
  original.Set("inner", inner);
  // The same inner dictionary now sits in the original twice, once directly and once inside an
  // array, so both kinds of nesting are covered.
  original.Set("list", DictionaryArray{DictionaryValue(inner), 2});

  Dictionary copy = original;
  // The three changes hit a nested dictionary, a dictionary inside an array and the array itself.
  // If any level were shared, the original would show leaf 99, the key "extra" or a list of three.
  copy.Find(Dictionary::MakeKey("inner"))->GetMutableDictionary()->Set("leaf", 99);
  copy.Find(Dictionary::MakeKey("list"))->GetMutableArray()->at(0).GetMutableDictionary()->Set("extra", true);
  copy.Find(Dictionary::MakeKey("list"))->GetMutableArray()->push_back("more");

  const Dictionary* originalInner = original.Find(Dictionary::MakeKey("inner"))->GetDictionary();
  EXPECT_EQ(originalInner->Get("leaf")->GetInt64(), 1);
  const DictionaryArray* originalList = original.Find(Dictionary::MakeKey("list"))->GetArray();
  EXPECT_EQ(originalList->size(), 2u);
  EXPECT_FALSE(originalList->at(0).GetDictionary()->Has("extra"));
  EXPECT_NE(copy, original);

  // Assignment is checked apart from copy construction, and in the other direction: here the
  // source is changed afterwards and the assigned copy must keep its leaf.
  Dictionary assigned;
  assigned = original;
  EXPECT_EQ(assigned, original);
  original.Find(Dictionary::MakeKey("inner"))->GetMutableDictionary()->Clear();
  EXPECT_EQ(assigned.Find(Dictionary::MakeKey("inner"))->GetDictionary()->Size(), 1u);
}

TEST(Dictionary, RedactReplacesMarkedValuesAtAnyDepthAndKeepsTheirMetadata) {
  Dictionary inner;
  inner.Set("email", DictionaryValue::MakeRedactable("someone@example.com", "user e-mail"_u8));
  inner.Set("plain", "stays");
  Dictionary entry;
  // An empty note is still a mark. HasRedactionMetadata tells it apart from a value that was never
  // marked.
  entry.Set("token", DictionaryValue::MakeRedactable("secret-token", ""_u8));
  entry.Set("inner", inner);
  entry.Set("list", DictionaryArray{DictionaryValue::MakeRedactable(42, "count"_u8), "kept"});
  entry.Set("message", "visible");

  // This pointer is taken before Redact and read after it, so the test also relies on values being
  // replaced in place, without moving the entry.
  const DictionaryValue* token = entry.Find(Dictionary::MakeKey("token"));
  EXPECT_TRUE(token->HasRedactionMetadata());
  EXPECT_EQ(token->AsUTF8String(), "secret-token"_u8);  // marked, not yet redacted

  // Redact descends into nested dictionaries and arrays. Marked values become null and keep their
  // note; unmarked neighbours keep their value, and array positions do not shift.
  entry.Redact();

  EXPECT_TRUE(token->IsNull());
  EXPECT_TRUE(token->HasRedactionMetadata());
  EXPECT_EQ(token->InspectRedactionMetadata(), UTF8String());
  const DictionaryValue* email = entry.Find(Dictionary::MakeKey("inner"))->GetDictionary()->Find(Dictionary::MakeKey("email"));
  EXPECT_TRUE(email->IsNull());
  EXPECT_EQ(email->InspectRedactionMetadata(), "user e-mail"_u8);
  EXPECT_EQ(entry.Find(Dictionary::MakeKey("inner"))->GetDictionary()->Get("plain")->AsUTF8String(), "stays"_u8);
  const DictionaryArray* list = entry.Find(Dictionary::MakeKey("list"))->GetArray();
  EXPECT_TRUE(list->at(0).IsNull());
  EXPECT_EQ(list->at(0).InspectRedactionMetadata(), "count"_u8);
  EXPECT_EQ(list->at(1).AsUTF8String(), "kept"_u8);
  EXPECT_FALSE(entry.Find(Dictionary::MakeKey("message"))->HasRedactionMetadata());
  EXPECT_EQ(entry.Get("message")->AsUTF8String(), "visible"_u8);
  // No redacted text survives anywhere in the entry.
  EXPECT_EQ(DictionaryValue(entry).AsUTF8String().find("secret"_u8), UTF8String::npos);
  // The text form includes nested values, so one search covers every depth. It looks for parts of
  // the values because the keys, such as "token", remain.
  EXPECT_EQ(DictionaryValue(entry).AsUTF8String().find("example.com"_u8), UTF8String::npos);
}

TEST(Dictionary, CopiesKeepRedactionMarks) {
  Dictionary entry;
  entry.Set("password", DictionaryValue::MakeRedactable("hunter2", "password"_u8));
  // The copy must carry the mark along with the value; otherwise Redact would find nothing to
  // replace in it and the password would stay readable.
  Dictionary copy = entry;
  copy.Redact();
  EXPECT_TRUE(copy.Find(Dictionary::MakeKey("password"))->IsNull());
  EXPECT_EQ(entry.Get("password")->AsUTF8String(), "hunter2"_u8);  // the original is untouched
  EXPECT_TRUE(entry.Find(Dictionary::MakeKey("password"))->HasRedactionMetadata());
}

}  // namespace
