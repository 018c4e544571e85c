/*
 * Keeps tests that share one process-wide ProgressCategoryContainer from seeing each other's
 * categories and events. SetUp registers the main thread first and then drains the work already
 * queued for it. A test acts through the container or the context and calls Drain whenever posted
 * events have to arrive. TearDown removes the categories before its own drain, so that events
 * posted by the removal are not left for the next test.
 */
#pragma once
// What the progress script-object tests share: the test thread as the main thread, a script context, the
// container's categories made by a test removed again, and helpers to read script values.

#include <gtest/gtest.h>
#include <zorvcore/MainThread.h>
#include <zorvscripting/ScriptContext.h>

#include <chrono>
#include <string>
#include <vector>

#include "zorvappsupport/utility/progress/model/ProgressCategoryContainer.h"

namespace zorvtest::progress_scripting {

using zorvappsupport::utility::ProgressCategory;
using zorvappsupport::utility::ProgressCategoryContainer;
using zorvappsupport::utility::ProgressItem;
using zorvscripting::ScriptObjectPtr;
using zorvscripting::ScriptValue;

class ProgressScriptingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zorvcore::threads::RegisterMainThread();
    Drain();
  }
  void TearDown() override {
    for (const auto& category : ProgressCategoryContainer::GetInstance().GetProgressCategories()) {
      ProgressCategoryContainer::GetInstance().RemoveProgressCategory(category);
    }
    Drain();
  }
  static void Drain() { zorvcore::threads::PumpMainThreadUntilIdle(std::chrono::seconds(10)); }

  static std::shared_ptr<ProgressCategory> Category(const char* id, const char* title = "") {
    return ProgressCategoryContainer::GetInstance().GetOrCreateProgressCategory(zorvcore::Std8ToUTF8String(id),
                                                                                zorvcore::Std8ToUTF8String(title));
  }
  static ScriptValue Text(const char* text) { return zorvcore::UTF8to16(zorvcore::Std8ToUTF8String(text)); }
  static std::string AsText(const ScriptValue& value) {
    // A value of another type gives the marker text, so a failed comparison shows the wrong type
    // instead of an empty string.
    const auto* text = std::get_if<zorvcore::UTF16String>(&value);
    return text ? zorvcore::UTF8ToStd8String(zorvcore::UTF16to8(*text)) : "<not text>";
  }
  static ScriptObjectPtr AsObject(const ScriptValue& value) {
    const auto* object = std::get_if<ScriptObjectPtr>(&value);
    return object ? *object : nullptr;
  }
  // Keeps one entry per array element, with null for an element that is not an object, so sizes
  // and positions still match. A value that is not an array, or a null array, gives an empty list.
  static std::vector<ScriptObjectPtr> AsObjects(const ScriptValue& value) {
    std::vector<ScriptObjectPtr> objects;
    if (const auto* array = std::get_if<zorvscripting::ScriptArrayPtr>(&value); array && *array) {
      for (const auto& element : (*array)->values) objects.push_back(AsObject(element));
    }
    return objects;
  }
  // The text of a GUID object.
  std::string GuidText(const ScriptValue& value) { return AsText(context.Call(AsObject(value), "toString")); }

  zorvscripting::ScriptContext context;
};

}  // namespace zorvtest::progress_scripting
