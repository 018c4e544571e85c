#pragma once
// SafeSave replaces a file so that a reader (or a crash) sees either the whole old content or the whole new one,
// never a mixture: the new content goes into a temporary file in the target's folder; Commit pushes it to the
// disk, renames it over the target and pushes the folder entry to the disk. A SafeSave destroyed without a
// Commit removes its temporary file and leaves the target as it was. One thread at a time.
//
// The temporary file (".<target name>.XXXXXX.safesave") is locked while its SafeSave lives. A process that
// dies during a save leaves it behind, unlocked: RemoveAbandoned removes such files, never one whose save
// still runs (locked) nor one made in the last minute (a save of an older, unlocking version may still write).

#include <zorvcore/Dir.h>
#include <zorvcore/File.h>

namespace zorvcore::filesupport {

class SafeSave {
 public:
  // Removes the temporary files that safe saves of `target` abandoned; errors are ignored.
  static void RemoveAbandoned(const File& target);
  // The same for the safe saves of every file in `folder`.
  static void RemoveAbandonedIn(const Dir& folder);

  // Makes the temporary file (empty) next to `target`, and the target's folder when missing.
  // Throws file_exception.
  explicit SafeSave(const File& target);
  ~SafeSave();
  SafeSave(const SafeSave&) = delete;
  SafeSave& operator=(const SafeSave&) = delete;

  const File& GetTarget() const noexcept { return mTarget; }
  // Where to write the new content.
  const File& GetTempFile() const noexcept { return mTempFile; }
  // Puts the temporary file in the target's place (keeping the target's permissions). Throws file_exception;
  // after a failure the target is unchanged.
  void Commit();
  // Drops the temporary file; the target stays as it is.
  void Discard() noexcept;
  bool IsCommitted() const noexcept { return mCommitted; }

 private:
  File mTarget;
  File mTempFile;
  int mLock = -1;  // the temporary file, open and locked
  bool mCommitted = false;
};

}  // namespace zorvcore::filesupport
