// The progress display of HTTPDownloadStream: its item in the shared "Download File" category, the item's
// updates after each saved chunk, and the item's cancel and pause/resume functions.
#include <algorithm>
#include <exception>
#include <functional>

#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>
#include <zorvcore/Assert.h>
#include <zorvcore/Localizer.h>
#include <zorvcore/Strings.h>

#include "zorvappsupport/http/HTTPDownloadManager.h"
#include "zorvappsupport/http/HTTPDownloadStream.h"
#include "zorvappsupport/utility/progress/model/ProgressCategoryContainer.h"

namespace zorvappsupport::http {

namespace {

constexpr const char* kCategoryTitle = "$$$/HTTPDownloadStream/ProgressCategoryTitle=Download File";
constexpr const char* kToolTipDownload = "$$$/HTTPDownloadStream/ProgressItemToolTipDownload=Downloaded @0 of @1";
constexpr float kMaxChunkProgress = 0.99f;  // only the completion shows 1.0

// Covers the two unsuccessful ends only; a download that completed normally is not recognised by
// this.
bool IsEnded(ProgressState s) { return s == ProgressState::kFailed || s == ProgressState::kCancelled; }

}  // namespace

// The localized title itself is the category's id, so all streams ask for the same one and their
// items appear together. May return null, which SetupProgressUI handles by showing no item.
std::shared_ptr<utility::ProgressCategory> HTTPDownloadStream::GetOrCreateProgressCategory() {
  const zorvcore::UTF8String id =
      zorvcore::UTF16to8(zorvcore::config::Localizer::Get().Localize(std::string_view(kCategoryTitle)));
  std::shared_ptr<utility::ProgressCategory> category =
      utility::ProgressCategoryContainer::GetInstance().GetOrCreateProgressCategory(id, {});
  if (category) category->SetShowNumberOfProcessingProgressItems(true);
  return category;
}

// Makes sure there is an item and ties its buttons to this stream. An item carried over from a
// paused stream is kept and only gets new functions.
void HTTPDownloadStream::SetupProgressUI() {
  std::shared_ptr<ProgressItem> item = GetProgressItem();
  if (!item) {
    const auto category = GetOrCreateProgressCategory();
    if (!category) {
      ZORV_ASSERT_MSG(category, "progressCategory");
      return;
    }
    File output;
    {
      boost::lock_guard<boost::recursive_mutex> guard(lock);
      output = state.mOutput;
    }
    // Created without the lock, so another thread may set an item meanwhile; hence the second look
    // at mProgressItem before storing this one.
    item = category->CreateProgressItem(output.IsEmpty() ? zorvcore::UTF8String() : output.GetNameUTF8());
    boost::lock_guard<boost::recursive_mutex> guard(lock);
    if (mProgressItem) {
      item = mProgressItem;  // another thread was first
    } else {
      mProgressItem = item;
    }
  }
  // The stream owns the item and the item owns these functions, so a strong pointer in them would
  // keep all three alive forever.
  const boost::weak_ptr<HTTPDownloadStream> weak = weak_from_this();
  // The stream must already be owned by a shared pointer, so this cannot be called from its
  // constructor.
  if (weak.expired()) throw boost::bad_weak_ptr();
  item->SetProgressItemPauseResumeNotificationFxn(
      [weak](const std::shared_ptr<ProgressItem>& i, ProgressState& requested) {
        WeakRefToStrongRefCall_OnProgressItemPausedResume(i, requested, weak);
      });
  item->SetProgressItemCancelationNotificationFxn(
      [weak](const std::shared_ptr<ProgressItem>& i) { return WeakRefToStrongRefCall_OnProgressItemCanceled(i, weak); });
}

// Last step of each chunk: adds its bytes, then updates the item, then signals the listeners of
// the stream and those of the manager. `count` is added only if OnSetCompleteChunk passed on true.
twisted::result_ptr HTTPDownloadStream::OnUpdateProgress(const ResultRef& in, std::uint64_t count, const Self& self) {
  const auto* value = dynamic_cast<const twisted::any_value*>(in.get());
  const bool* newlyComplete = value ? boost::any_cast<bool>(&value->data) : nullptr;
  // A chunk counts once: a chunk saved again, or saved after its run ended, adds nothing.
  if (newlyComplete && *newlyComplete) state.mDownloadedSize.fetch_add(count);

  // The item first, so that the listeners of the signals find it up to date.
  const std::shared_ptr<ProgressItem> item = GetProgressItem();
  if (item && !IsEnded(item->GetProgressState())) {
    // Chunks finish on several threads. Reading the count and showing it under one mutex keeps a
    // thread with an older count from setting the bar back.
    const std::lock_guard<std::mutex> chunkProgress(mChunkProgressMutex);
    const std::uint64_t size = state.mSize.load();
    const std::uint64_t saved = state.mDownloadedSize.load();
    const zorvcore::UTF8String total = zorvcore::string::NumberToMemoryUTF8String(size, 2, false);
    const zorvcore::UTF8String done = zorvcore::string::NumberToMemoryUTF8String(saved, 2, false);
    const zorvcore::UTF8String tip = zorvcore::config::Localizer::Get().LocalizeUTF8(kToolTipDownload, {done, total});
    // An unknown size shows as 0 and avoids a division by zero. 250 of 1000 bytes give 0.25; all
    // 1000 give 1.0, which is shown as 0.99 until OnCompleted runs.
    const float fraction = size == 0 ? 0.0f : static_cast<float>(static_cast<double>(saved) / static_cast<double>(size));
    // An exception leaving this step would turn a chunk that is already saved into a failed one.
    try {
      item->SetProgress(std::min(fraction, kMaxChunkProgress), 1.0f, {}, tip);
    } catch (const std::exception& error) {
      ZORV_ASSERT_MSG(false, "progress item failed: " << error.what());
    }
  }

  // Null after a pause; the stream's own listeners are then still signalled, and the manager's
  // part is skipped.
  const boost::shared_ptr<HTTPDownloadManager> manager = Manager();
  FireSignal(&Signals::stateChanged, manager, self);
  if (manager) {
    try {
      manager->GetStateChangedSignal()(manager, self);
    } catch (const std::exception& error) {
      ZORV_ASSERT_MSG(false, "state-changed listener failed: " << error.what());
    }
  }

  return twisted::any_value::create();
}

// Reads the two atomics without the lock. Unlike the item it is not held at 0.99, so it can return
// 1.0 while the file still waits to be renamed.
float HTTPDownloadStream::Progress() const {
  const std::uint64_t size = state.mSize.load();
  if (size == 0) return 0.0f;
  return static_cast<float>(state.mDownloadedSize.load()) / static_cast<float>(size);
}

// Returns false when the stream is already gone and there was nothing to cancel.
bool HTTPDownloadStream::WeakRefToStrongRefCall_OnProgressItemCanceled(
    const std::shared_ptr<ProgressItem>&, const boost::weak_ptr<HTTPDownloadStream>& stream) {
  const boost::shared_ptr<HTTPDownloadStream> strong = stream.lock();
  if (!strong) return false;
  strong->CancelDownload();
  return true;
}

// One function serves both directions: an item that is not paused asks for a pause, a paused one
// for a resume. `requested` is also an output, through which a change that did not happen is taken
// back.
void HTTPDownloadStream::WeakRefToStrongRefCall_OnProgressItemPausedResume(
    const std::shared_ptr<ProgressItem>& item, ProgressState& requested,
    const boost::weak_ptr<HTTPDownloadStream>& stream) {
  const boost::shared_ptr<HTTPDownloadStream> strong = stream.lock();
  bool acted = false;
  if (strong && item->GetProgressState() != ProgressState::kPaused) {
    // PauseDownload returns null when the download has ended or is being cancelled, which counts
    // as not acted.
    acted = static_cast<bool>(strong->PauseDownload());
  } else if (const auto manager = strong ? strong->Manager() : nullptr; manager && manager->IsPaused(strong)) {
    // After a pause the item is bound to the replacement stream, so `strong` is the one the
    // manager holds as paused.
    manager->ResumeDownload(strong, true);
    acted = true;
  }
  // Nothing was paused or resumed (the download has ended): the item keeps the state it is in.
  if (!acted) requested = item->GetProgressState();
}

}  // namespace zorvappsupport::http
