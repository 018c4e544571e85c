// The preset record's JSON form, list conversion (serial and parallel), the file reader and writer, the
// listing order and the copy under a new identity.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <zorvcore/Json.h>

#include "PresetTestSupport.h"

// A payload that records the threads converting it and can be told to fail at one element.
namespace zorvtest {
struct ProbeData {
  std::uint32_t index = 0;
  friend bool operator==(const ProbeData&, const ProbeData&) = default;
};

// Shared by all conversions of ProbeData. Visit runs on several threads at once, so it works under
// the mutex; the tests set the two switches directly, between conversions.
struct Probe {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::thread::id> threads;
  bool holdFirstUntilTwoThreads = false;
  // -1 means no failure. The type is signed and wider than the index, so no 32-bit index can equal
  // -1.
  std::int64_t failAt = -1;

  // Needed before each conversion that is measured or made to fail, since the thread set and the
  // switches otherwise carry over, even from one test to the next.
  void Reset() {
    std::lock_guard lock(mutex);
    threads.clear();
    holdFirstUntilTwoThreads = false;
    failAt = -1;
  }
  void Visit(std::uint32_t index) {
    std::unique_lock lock(mutex);
    threads.insert(std::this_thread::get_id());
    // Wakes a waiting first element, which then checks again whether two threads have been seen.
    changed.notify_all();
    // The first element waits until a second thread has converted something: only the parallel path,
    // where other threads take the other blocks, lets it go on before the time-out.
    if (index == 0 && holdFirstUntilTwoThreads) {
      // wait_for releases the mutex while it waits, so other threads can enter Visit and add
      // themselves. If none does, the wait ends after ten seconds and the thread count check
      // fails, so the test does not hang.
      changed.wait_for(lock, std::chrono::seconds(10), [this] { return threads.size() >= 2; });
    }
    // Comes after the wait and the recording, so a failing element still counts as visited. The
    // lock is released as the exception leaves.
    if (static_cast<std::int64_t>(index) == failAt) throw std::runtime_error("probe failure");
  }
  std::size_t ThreadCount() {
    std::lock_guard lock(mutex);
    return threads.size();
  }
};

// The conversion functions below are static and take only the value, so the probe has to be a
// global they can reach.
inline Probe sProbe;
}  // namespace zorvtest

// An explicit specialization must be declared before anything would instantiate the general
// template for this type, so it stands ahead of the tests that convert ProbePreset.
template <>
struct zorvcore::serialization::JSONConvert<zorvtest::ProbeData> {
  static std::any ToJSON(const zorvtest::ProbeData& data) {
    zorvtest::sProbe.Visit(data.index);
    return static_cast<std::uint64_t>(data.index);
  }
  static zorvtest::ProbeData FromJSON(const std::any& json) {
    // The index is read first because Visit needs it to recognise the first element and the one
    // that has to fail.
    const auto index = JSONConvert<std::uint32_t>::FromJSON(json);
    zorvtest::sProbe.Visit(index);
    return {index};
  }
};

namespace zorvtest {
namespace {

namespace fs = std::filesystem;
namespace ser = zorvcore::serialization;
using zorvappsupport::presets::ComparePresets;
using zorvappsupport::presets::CopyPreset;
using zorvappsupport::presets::DeserializeFromFileJSON;
using zorvappsupport::presets::kMyPresetDefaultGuid;
using zorvappsupport::presets::kMyPresetTypeGuid;
using zorvappsupport::presets::kPresetFlagDefault;
using zorvappsupport::presets::kPresetFlagPinned;
using zorvappsupport::presets::Preset;
using zorvappsupport::presets::SerializeToFileJSON;
using ProbePreset = Preset<ProbeData>;
using zorvcore::filesupport::File;

// Throws std::runtime_error for text that is not JSON. Valid JSON of the wrong kind gives a
// default preset and a report instead.
TestPreset ReadPreset(const std::string& text) {
  return ser::Serializer<TestPreset>::FromUTF8String(zorvcore::AsUTF8View(text));
}

const std::string kGuidText = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
const std::string kTypeText = "e000cebb-1a8f-4522-b388-c82f37119bf1";
const std::string kPayload = R"({"Bool":true,"UInt32":9,"String":"s"})";

// extra is pasted in after PresetData and must bring its own leading comma, as in ,"Flags":2 for a
// preset with flags 2. version is inserted as raw JSON too.
std::string PresetText(const std::string& extra, const std::string& version = "1") {
  return R"({"Version":)" + version + R"(,"Type":")" + kTypeText + R"(","Guid":")" + kGuidText +
         R"(","Name":"N","PresetData":)" + kPayload + extra + "}";
}

TEST(PresetRecord, ConstantsHaveTheirTextForms) {
  EXPECT_EQ(kMyPresetDefaultGuid.AsStdString(), "f3db5240-cd30-46d5-b8ab-394609eb5311");
  EXPECT_EQ(kMyPresetTypeGuid.AsStdString(), "e000cebb-1a8f-4522-b388-c82f37119bf1");
  std::vector<TestPreset> defaults;
  // An entry already in the list shows that AppendDefaultPresets adds at the end and does not
  // replace what is there.
  defaults.push_back(MakePreset("kept"));
  MyPresetData::AppendDefaultPresets(defaults);
  ASSERT_EQ(defaults.size(), 2u);
  const TestPreset& preset = defaults[1];
  EXPECT_EQ(preset.mGuid, kMyPresetDefaultGuid);
  EXPECT_EQ(preset.mTypeGuid, kMyPresetTypeGuid);
  EXPECT_EQ(preset.mName, U8("Default"));
  EXPECT_EQ(preset.mFlags, kPresetFlagDefault);
  EXPECT_EQ(preset.mSortOrder, 0u);
  EXPECT_EQ(preset.mData, (MyPresetData{true, 17, U8("Default")}));
}

TEST(PresetJSON, WritesFlagsAndSortOrderOnlyWhenSet) {
  struct Case {
    std::uint32_t flags, sortOrder;
    bool hasFlags, hasSortOrder;
  };
  // 0x80000006 has the top bit set, so it would turn negative if it passed through a signed 32-bit
  // integer on the way.
  const Case cases[] = {{0, 0, false, false}, {1, 0, true, false}, {0, 3, false, true}, {0x80000006u, 9, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.flags) + "/" + std::to_string(c.sortOrder));
    const TestPreset preset = MakePreset("P", c.flags, c.sortOrder);
    const std::any json = ser::JSONConvert<TestPreset>::ToJSON(preset);
    EXPECT_EQ(ser::ObjectHasProperty(json, "Flags"), c.hasFlags);
    EXPECT_EQ(ser::ObjectHasProperty(json, "SortOrder"), c.hasSortOrder);
    // any_cast needs the exact type, so this also fixes that the version is held as a 64-bit
    // unsigned number, not merely that it equals 1.
    EXPECT_EQ(std::any_cast<std::uint64_t>(*ser::GetVariantInObject(json, "Version")), 1u);
    EXPECT_EQ(std::any_cast<zorvcore::UTF8String>(*ser::GetVariantInObject(json, "Guid")), preset.mGuid.AsUTF8String());
    EXPECT_EQ(std::any_cast<zorvcore::UTF8String>(*ser::GetVariantInObject(json, "Type")),
              preset.mTypeGuid.AsUTF8String());
    const auto data = ser::GetVariantInObject(json, "PresetData");
    ASSERT_TRUE(data);
    EXPECT_EQ(std::any_cast<std::uint64_t>(*ser::GetVariantInObject(*data, "UInt32")), preset.mData.mUInt32);
    EXPECT_EQ(std::any_cast<bool>(*ser::GetVariantInObject(*data, "Bool")), preset.mData.mBool);
    // The text reads back as the same preset, unknown flag bits included.
    EXPECT_EQ(ReadPreset(zorvcore::UTF8ToStd8String(ser::Serializer<TestPreset>::ToUTF8String(preset))), preset);
  }
}

TEST(PresetJSON, ReadsTheObjectForm) {
  TestPreset expected;
  expected.mGuid = *zorvcore::Guid::FromString(kGuidText);
  expected.mTypeGuid = kMyPresetTypeGuid;
  expected.mName = U8("N");
  expected.mData = {true, 9, U8("s")};
  TestPreset sorted = expected;
  sorted.mSortOrder = 3;
  TestPreset flagged = expected;
  flagged.mFlags = 2;
  struct Case {
    const char* what;
    std::string text;
    TestPreset expected;
  };
  // A null Flags value reads like an absent key, and an object whose SerializerWrappedObject
  // member holds the preset is unwrapped first. None of these forms may raise a report.
  const Case cases[] = {
      {"plain", PresetText(""), expected},
      {"version ignored", PresetText("", "7"), expected},
      {"no version", R"({"Type":")" + kTypeText + R"(","Guid":")" + kGuidText + R"(","Name":"N","PresetData":)" +
                         kPayload + "}",
       expected},
      {"sort order without flags", PresetText(R"(,"SortOrder":3)"), sorted},
      {"flags", PresetText(R"(,"Flags":2)"), flagged},
      {"null flags", PresetText(R"(,"Flags":null)"), expected},
      {"wrapped", R"({"SerializerWrappedObject":)" + PresetText("") + "}", expected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new capture for each case keeps the counts apart.
    zorvcore::debug::ScAssertCapture asserts;
    EXPECT_EQ(ReadPreset(c.text), c.expected);
    EXPECT_EQ(asserts.Count(), 0u);
  }
}

TEST(PresetJSON, ReportsEachMissingKeyAndKeepsTheDefault) {
  const std::pair<const char*, std::string> cases[] = {
      {"Guid", R"({"Type":")" + kTypeText + R"(","Name":"N","PresetData":)" + kPayload + "}"},
      {"Type", R"({"Guid":")" + kGuidText + R"(","Name":"N","PresetData":)" + kPayload + "}"},
      {"Name", R"({"Type":")" + kTypeText + R"(","Guid":")" + kGuidText + R"(","PresetData":)" + kPayload + "}"},
      {"PresetData", R"({"Type":")" + kTypeText + R"(","Guid":")" + kGuidText + R"(","Name":"N"})"},
      {"UInt32", R"({"Type":")" + kTypeText + R"(","Guid":")" + kGuidText +
                     R"(","Name":"N","PresetData":{"Bool":true,"String":"s"}})"},
  };
  for (const auto& [key, text] : cases) {
    SCOPED_TRACE(key);
    zorvcore::debug::ScAssertCapture asserts;
    const TestPreset preset = ReadPreset(text);
    // Exactly one report, even when the whole PresetData object is absent: its inner keys are not
    // reported one by one.
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_TRUE(asserts.Contains(std::string("Unable to find key: ") + key));
    const std::string missing = key;
    EXPECT_EQ(preset.mGuid.IsNil(), missing == "Guid");
    EXPECT_EQ(preset.mTypeGuid.IsNil(), missing == "Type");
    EXPECT_EQ(preset.mName.empty(), missing == "Name");
    // The sample payload holds 9, so 0 means the default was kept. For the UInt32 case only that
    // inner field is missing, and the rest of the payload is still there.
    EXPECT_EQ(preset.mData.mUInt32 == 0, missing == "PresetData" || missing == "UInt32");
  }
}

// All four texts are valid JSON, so nothing is thrown. The caller gets a default preset and can
// tell the failure by its nil Guid.
TEST(PresetJSON, NonObjectGivesNilGuidAndReports) {
  for (const char* text : {"[1,2]", "42", "\"text\"", "null"}) {
    SCOPED_TRACE(text);
    zorvcore::debug::ScAssertCapture asserts;
    const TestPreset preset = ReadPreset(text);
    EXPECT_TRUE(preset.mGuid.IsNil());
    EXPECT_EQ(preset, TestPreset());
    ASSERT_EQ(asserts.Count(), 1u);
    EXPECT_EQ(asserts.Last()->condition, "object");
    EXPECT_EQ(asserts.Last()->file, "presets/PresetSerialization");
  }
}

TEST(PresetJSON, TextThatIsNotJSONRaisesNotWellFormed) {
  for (const char* text : {"", "{", "{\"Guid\":}", "not json"}) {
    SCOPED_TRACE(text);
    zorvcore::debug::ScAssertCapture asserts;
    try {
      ReadPreset(text);
      // Reached only if ReadPreset returns. The catch is written out, instead of using
      // EXPECT_THROW, so that the message can be compared.
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "JSON not well-formed");
    }
    // Only the first report is fixed, and further ones may follow it.
    ASSERT_GE(asserts.Count(), 1u);
    EXPECT_EQ(asserts.Reports().front().condition, "v");
  }
}

TEST(PresetJSON, ListReadRequiresAnArray) {
  zorvcore::debug::ScAssertCapture asserts;
  // A lone preset object is not taken as a list of one; it throws, whereas a single preset read
  // from the wrong kind of JSON only reports.
  EXPECT_THROW(ser::Serializer<std::vector<TestPreset>>::FromUTF8String(zorvcore::AsUTF8View(PresetText(""))),
               std::bad_any_cast);
  const auto wrapped = ser::Serializer<std::vector<TestPreset>>::FromUTF8String(
      zorvcore::AsUTF8View(R"({"SerializerWrappedObject":[)" + PresetText("") + "]}"));
  ASSERT_EQ(wrapped.size(), 1u);
  EXPECT_EQ(wrapped[0].mName, U8("N"));
}

// The index equals the position in the list, so failAt picks an element by position, and comparing
// lists also shows whether their order was kept.
std::vector<ProbePreset> ProbeList(std::size_t count) {
  std::vector<ProbePreset> presets(count);
  for (std::size_t i = 0; i < count; ++i) {
    presets[i].mGuid = zorvcore::Guid::CreateUnique();
    presets[i].mName = U8("p" + std::to_string(i));
    presets[i].mData.index = static_cast<std::uint32_t>(i);
  }
  return presets;
}

TEST(PresetListConversion, KeepsOrderAndGoesParallelAbove512) {
  // 512 is the largest list converted serially and 513 the smallest converted in parallel; 0 and 1
  // cover the shortest lists.
  for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{512}, std::size_t{513},
                                  std::size_t{1000}}) {
    SCOPED_TRACE(count);
    const bool parallel = count > 512;
    const std::vector<ProbePreset> presets = ProbeList(count);

    sProbe.Reset();
    // Only set for parallel sizes. On the serial path no second thread ever comes, and the first
    // element would sit out the full ten seconds.
    sProbe.holdFirstUntilTwoThreads = parallel;
    const std::any json = ser::JSONConvert<std::vector<ProbePreset>>::ToJSON(presets);
    if (parallel) {
      EXPECT_GE(sProbe.ThreadCount(), 2u) << "to JSON";
    } else {
      // At most one, not exactly one, because the empty list visits no element and records no
      // thread.
      EXPECT_LE(sProbe.ThreadCount(), 1u) << "to JSON";
    }
    const auto& array = std::any_cast<const ser::grammar::array&>(json);
    ASSERT_EQ(array.size(), count);

    // Without this the threads seen while writing would still be in the set and be counted for
    // reading.
    sProbe.Reset();
    sProbe.holdFirstUntilTwoThreads = parallel;
    const auto back = ser::JSONConvert<std::vector<ProbePreset>>::FromJSON(json);
    if (parallel) {
      EXPECT_GE(sProbe.ThreadCount(), 2u) << "from JSON";
    } else {
      EXPECT_LE(sProbe.ThreadCount(), 1u) << "from JSON";
    }
    EXPECT_EQ(back, presets);
  }
}

TEST(PresetListConversion, FailureInAParallelTaskReachesTheCallerAndTheFileStays) {
  const fs::path folder = TestEnvironment::Root() / "list-failure";
  const File file(folder / "list.json");
  // 600 elements are above the limit of 512, so both writing and reading take the parallel path.
  std::vector<ProbePreset> presets = ProbeList(600);
  sProbe.Reset();
  ASSERT_TRUE(SerializeToFileJSON(presets, file));
  const std::string before = ReadText(file.GetPath());

  // An element inside the list, the last one and the first one. The exception has to reach the
  // caller from whichever block holds it.
  for (const std::int64_t failAt : {100, 599, 0}) {
    SCOPED_TRACE(failAt);
    sProbe.Reset();
    sProbe.failAt = failAt;
    zorvcore::debug::ScAssertCapture asserts;
    // Makes the list differ from the file, so a write that went through in spite of the failure
    // would show in the comparison.
    presets[1].mName = U8("changed");
    EXPECT_FALSE(SerializeToFileJSON(presets, file));
    EXPECT_TRUE(asserts.Contains("SerializeToFileJSON failed: probe failure"));
    EXPECT_EQ(ReadText(file.GetPath()), before);

    // The file itself is good; the failure comes from the probe during conversion. Starting with
    // two elements shows that the target is neither cleared nor partly filled.
    std::vector<ProbePreset> read = ProbeList(2);
    const auto untouched = read;
    EXPECT_FALSE(DeserializeFromFileJSON(read, file));
    EXPECT_TRUE(asserts.Contains("DeserializeFromFileJSON failed: probe failure"));
    EXPECT_EQ(read, untouched);
  }
  // With the failure switched off the same file reads completely, so the failed attempts did it no
  // harm.
  sProbe.Reset();
  std::vector<ProbePreset> read;
  EXPECT_TRUE(DeserializeFromFileJSON(read, file));
  EXPECT_EQ(read.size(), 600u);
  EXPECT_EQ(read[599].mData.index, 599u);
}

TEST(PresetFiles, WriteAndReadBack) {
  // The folder is not created here, so the writer has to make it. No other test may write into it,
  // because the entries are counted below.
  const File file(TestEnvironment::Root() / "files" / "one.json");
  const TestPreset preset = MakePreset("One", 0x10, 4);
  zorvcore::debug::ScAssertCapture asserts;
  ASSERT_TRUE(SerializeToFileJSON(preset, file));
  TestPreset read;
  ASSERT_TRUE(DeserializeFromFileJSON(read, file));
  EXPECT_EQ(read, preset);
  // No temporary file of the safe save stays beside it.
  std::size_t entries = 0;
  // Counts every entry in the folder; one means that only one.json is there.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file.GetPath().parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
  EXPECT_EQ(asserts.Count(), 0u);
}

TEST(PresetFiles, ReaderFailuresLeaveTheValue) {
  const fs::path folder = TestEnvironment::Root() / "reader";
  fs::create_directories(folder);
  WriteText(folder / "empty.json", "");
  WriteText(folder / "garbage.json", "{\"Guid\": ");
  WriteText(folder / "wrongkind.json", PresetText(R"(,"Flags":"two")"));
  {
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before it is resized.
    std::ofstream(folder / "huge.json") << "{}";
    // Grows the file to one byte over the limit without the test having to write that much data.
    fs::resize_file(folder / "huge.json", zorvappsupport::presets::detail::kMaxPresetFileSize + 1);
  }
  struct Case {
    const char* name;
    const char* report;  // empty: no report at all
  };
  // A missing file is the only silent failure. The text for wrongkind.json stops at "bad any"
  // because the rest of the std::bad_any_cast message differs between standard libraries.
  const Case cases[] = {
      {"missing.json", ""},
      {"empty.json", "DeserializeFromFileJSON failed: JSON not well-formed"},
      {"garbage.json", "DeserializeFromFileJSON failed: JSON not well-formed"},
      {"wrongkind.json", "DeserializeFromFileJSON failed: bad any"},
      {"huge.json", "DeserializeFromFileJSON failed: preset file larger than 64 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zorvcore::debug::ScAssertCapture asserts;
    TestPreset value = MakePreset("keep me");
    // Kept for comparison, since a failed read must leave the caller's value as it was, with no
    // fields half filled.
    const TestPreset before = value;
    EXPECT_FALSE(DeserializeFromFileJSON(value, File(folder / c.name)));
    EXPECT_EQ(value, before);
    if (std::string(c.report).empty()) {
      EXPECT_EQ(asserts.Count(), 0u);
    } else {
      EXPECT_TRUE(asserts.Contains(c.report));
      EXPECT_EQ(asserts.Last()->function, "zorvappsupport::presets::DeserializeFromFileJSON");
      EXPECT_EQ(asserts.Last()->condition, "false");
    }
  }
}

TEST(PresetFiles, FailedWriteReportsAndLeavesNoFile) {
  const fs::path folder = TestEnvironment::Root() / "writer";
  // A plain file has the name that the target path uses as a folder, so that folder cannot be
  // created and the write has to fail.
  WriteText(folder / "blocker", "a file where a folder would be needed");
  zorvcore::debug::ScAssertCapture asserts;
  EXPECT_FALSE(SerializeToFileJSON(MakePreset("x"), File(folder / "blocker" / "x.json")));
  // Only the beginning is compared, since the rest depends on the error that was raised.
  EXPECT_TRUE(asserts.Contains("SerializeToFileJSON failed: "));
  EXPECT_EQ(asserts.Last()->function, "zorvappsupport::presets::SerializeToFileJSON");

  // A value that cannot be converted writes nothing, not even an empty file.
  std::vector<ProbePreset> presets = ProbeList(3);
  sProbe.Reset();
  // The last of three elements fails, so two have already been converted when the exception comes.
  // Even then no file may appear.
  sProbe.failAt = 2;
  EXPECT_FALSE(SerializeToFileJSON(presets, File(folder / "new.json")));
  sProbe.Reset();
  EXPECT_FALSE(fs::exists(folder / "new.json"));
}

TEST(PresetOrder, ComparesPinSortOrderThenCodeUnits) {
  struct Case {
    const char* what;
    TestPreset a, b;
    bool aFirst, bFirst;
  };
  // In the localized case the text after "=" counts: "Zed" comes after "Alpha", although "$" sorts
  // before "A". In the last case a character above U+FFFF becomes a surrogate pair in UTF-16, and
  // its first unit is lower than units from 0xE000 up, so it comes first despite its larger code
  // point. Read as signed, 0x80000000 would be negative and come before 1.
  const Case cases[] = {
      {"pinned before lower sort order", MakePreset("z", kPresetFlagPinned, 5), MakePreset("a", 0, 0), true, false},
      {"pin beats default flag", MakePreset("z", kPresetFlagPinned, 0), MakePreset("a", kPresetFlagDefault, 0), true,
       false},
      {"smaller sort order", MakePreset("z", 0, 1), MakePreset("a", 0, 2), true, false},
      {"sort order is unsigned", MakePreset("a", 0, 0x80000000u), MakePreset("z", 0, 1), false, true},
      {"upper case first", MakePreset("Apple"), MakePreset("apple"), true, false},
      {"prefix first", MakePreset("Pre"), MakePreset("Preset"), true, false},
      {"equal", MakePreset("Same", kPresetFlagPinned, 3), MakePreset("Same", kPresetFlagPinned, 3), false, false},
      {"localized key", MakePreset("$$$/test/Key=Zed"), MakePreset("Alpha"), false, true},
      {"code units, not code points", MakePreset("\xF0\x9F\x98\x80"), MakePreset("\xEF\xBC\xA1"), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Asked both ways round, because a sort needs a strict order: equal presets must give false in
    // both directions, and never may both be true.
    EXPECT_EQ(ComparePresets(c.a, c.b), c.aFirst);
    EXPECT_EQ(ComparePresets(c.b, c.a), c.bFirst);
  }
}

TEST(PresetCopy, NewGuidAndCopiedName) {
  // A localized name is resolved before the suffix is added, so the copy holds plain text and no
  // key. An "@1" in the name comes through unchanged and is not treated as a placeholder.
  const std::pair<const char*, const char*> cases[] = {
      {"Default", "Default copy"},
      {"$$$/app/Presets/DefaultPresetName=(Default)", "(Default) copy"},
      {"Has @1 inside", "Has @1 inside copy"},
  };
  for (const auto& [name, copied] : cases) {
    SCOPED_TRACE(name);
    // The extra bit 0x40 shows that the flags are carried over whole, not only the known ones.
    const TestPreset original = MakePreset(name, kPresetFlagDefault | 0x40, 6, 11);
    const TestPreset copy = CopyPreset(original);
    EXPECT_EQ(copy.mName, U8(copied));
    EXPECT_NE(copy.mGuid, original.mGuid);
    EXPECT_FALSE(copy.mGuid.IsNil());
    EXPECT_EQ(copy.mTypeGuid, original.mTypeGuid);
    // The default flag is copied too, so a copy of a default preset is itself marked as default.
    EXPECT_EQ(copy.mFlags, original.mFlags);
    EXPECT_EQ(copy.mSortOrder, original.mSortOrder);
    EXPECT_EQ(copy.mData, original.mData);
  }
}

}  // namespace
}  // namespace zorvtest
