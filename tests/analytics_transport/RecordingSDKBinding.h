#pragma once
// A stand-in for the analytics SDK binding: a component initializer "zorvmaruvo-sdk-binding" of the test's
// own, a factory registered with the SDK registry, and instances that record each event, status and priority
// they receive. Made inside a test case and destroyed when it ends, so no other test sees the name.

#include <zorvcore/Assert.h>
#include <zorvcore/InitializerRegistrar.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "zorvappsupport/analytics/SDMAdvancedAnalyticsLibraryAPI.h"

namespace zorvtest {

namespace analytics = zorvappsupport::analytics;

// What the instances of one binding received, in order.
class SDKRecord {
 public:
  struct Received {
    analytics::SDMEvent event;
    analytics::SDMEventStatus status;
    analytics::SDMEventPriority priority;
  };

  void Add(const analytics::SDMEvent& event, const analytics::SDMEventStatus& status) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mThrowsNext) {
      mThrowsNext = false;
      throw std::runtime_error("the SDK refused the event");
    }
    mReceived.push_back({event, status, event.GetEventPriority()});
  }
  std::vector<Received> All() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReceived;
  }
  std::size_t Count() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReceived.size();
  }
  // The next SendEvent throws a std::runtime_error instead of recording.
  void ThrowOnNextEvent() {
    std::lock_guard<std::mutex> lock(mMutex);
    mThrowsNext = true;
  }
  int Factories() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mFactoryCalls;
  }
  void CountFactoryCall(const analytics::SDMAdvancedAnalyticsLibraryAPI::MetadataMap& metadata, bool flag) {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mFactoryCalls;
    mMetadata = metadata;
    mFactoryFlag = flag;
  }
  analytics::SDMAdvancedAnalyticsLibraryAPI::MetadataMap Metadata() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mMetadata;
  }
  bool FactoryFlag() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mFactoryFlag;
  }

 private:
  mutable std::mutex mMutex;
  std::vector<Received> mReceived;
  bool mThrowsNext = false;
  int mFactoryCalls = 0;
  analytics::SDMAdvancedAnalyticsLibraryAPI::MetadataMap mMetadata;
  bool mFactoryFlag = true;
};

class RecordingSDK final : public analytics::SDMAdvancedAnalyticsLibraryAPI {
 public:
  explicit RecordingSDK(std::shared_ptr<SDKRecord> record) : mRecord(std::move(record)) {}
  void SendEvent(const analytics::SDMEvent& event, const analytics::SDMEventStatus& status) override {
    mRecord->Add(event, status);
  }
  void FlushPendingEvents() override {}
  void SuspendSending() override {}
  void ResumeSending() override {}
  std::string GetDescription() override { return "recording SDK"; }

 private:
  std::shared_ptr<SDKRecord> mRecord;
};

// How the binding's initializer and factory behave.
enum class BindingBehaviour {
  kMakesInstance,     // the initializer succeeds and the factory makes a RecordingSDK
  kFactoryMakesNone,  // the initializer succeeds and the factory answers null
  kFactoryThrows,     // the initializer succeeds and the factory raises a std::runtime_error
  kNoFactory,         // the initializer succeeds without registering a factory
  kFails,             // the initializer raises
};

class ScRecordingSDKBinding {
 public:
  explicit ScRecordingSDKBinding(BindingBehaviour behaviour = BindingBehaviour::kMakesInstance)
      : mRecord(std::make_shared<SDKRecord>()),
        mRegistrar("zorvmaruvo-sdk-binding", 4, [this, behaviour] { return Initialize(behaviour); }, nullptr,
                   nullptr) {}
  ~ScRecordingSDKBinding() {
    zorvcore::debug::ScAssertCapture clearing;  // clearing a registered factory is reported
    analytics::SDMAdvancedAnalyticsLibraryAPI::SetFactory(nullptr);
  }
  ScRecordingSDKBinding(const ScRecordingSDKBinding&) = delete;
  ScRecordingSDKBinding& operator=(const ScRecordingSDKBinding&) = delete;

  // Runs the binding's initializer (and any other registrar not run yet) on this thread.
  void Complete() { zorvcore::config::RunInitializers(); }
  SDKRecord& Record() { return *mRecord; }

 private:
  bool Initialize(BindingBehaviour behaviour) {
    if (behaviour == BindingBehaviour::kFails) throw std::runtime_error("the SDK binding could not start");
    if (behaviour == BindingBehaviour::kNoFactory) return true;
    analytics::SDMAdvancedAnalyticsLibraryAPI::SetFactory(
        [record = mRecord, behaviour](const analytics::AdvancedAPIConfigurationKeys&,
                                      const analytics::SDMAdvancedAnalyticsLibraryAPI::MetadataMap& metadata,
                                      bool flag) -> analytics::SDMAdvancedAnalyticsLibraryAPI* {
          record->CountFactoryCall(metadata, flag);
          if (behaviour == BindingBehaviour::kFactoryThrows) throw std::runtime_error("the SDK factory failed");
          return behaviour == BindingBehaviour::kFactoryMakesNone ? nullptr : new RecordingSDK(record);
        });
    return true;
  }

  std::shared_ptr<SDKRecord> mRecord;
  zorvcore::config::InitializerRegistrar mRegistrar;
};

}  // namespace zorvtest
