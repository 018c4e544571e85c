// The call-order sink: members in the order of the calls, commas placed for the caller, misuse reported.

#include <gtest/gtest.h>

#include <zorvcore/Assert.h>
#include <zorvcore/Json.h>

namespace {

using namespace zorvcore;
using namespace zorvcore::serialization;

TEST(JsonSink, WritesMembersInCallOrderIncludingRepeatedNames) {
  oUTF8StringStream stream;
  UTF8Sink sink(stream);
  sink.BeginObject().Key("features").BeginObject();
  for (const char* feature : {"b", "a", "b"}) sink.Key(feature).Value(1);
  sink.EndObject().Key("policies").BeginArray().Value("metering_enforcement").EndArray().EndObject();
  EXPECT_TRUE(sink.IsComplete());
  EXPECT_EQ(stream.str(), R"({"features":{"b":1,"a":1,"b":1},"policies":["metering_enforcement"]})"_u8);
}

TEST(JsonSink, WritesWholeTreesAndEscapedTexts) {
  std::any tree;
  AddToObject(tree, "z", 1);
  AddToObject(tree, "a", 2.5);
  oUTF8StringStream stream;
  UTF8Sink sink(stream);
  sink.BeginArray().Value(tree).Value("q\"\n").Value(nullptr).Value(-3).EndArray();
  EXPECT_EQ(stream.str(), R"([{"a":2.5,"z":1},"q\"\n",null,-3])"_u8);
}

TEST(JsonSink, ReportsAndIgnoresCallsOutOfPlace) {
  debug::ScAssertCapture asserts;
  oUTF8StringStream stream;
  UTF8Sink sink(stream);
  sink.Key("k");                // no object open
  sink.BeginObject().Value(1);  // value where a name is due
  sink.Key("a").EndObject();    // value of "a" missing
  sink.Value(2).EndArray();     // wrong closer
  sink.EndObject();
  sink.Value(3);                // after the top-level value
  EXPECT_EQ(asserts.Count(), 5u);
  EXPECT_EQ(stream.str(), R"({"a":2})"_u8);
  EXPECT_TRUE(sink.IsComplete());
}

}  // namespace
