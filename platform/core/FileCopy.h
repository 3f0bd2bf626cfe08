#pragma once
// Writing a file through a temporary file beside it: the target is replaced only when the whole
// write succeeded, so a failed write never costs the user an existing file. A temporary file is
// named as ours and held locked while it is written, so that what a program killed half way left
// behind is told from every file of the coach's and removed by the next write into that folder.

#include "platform/core/TextFile.h"

#include <QString>

namespace kestrom::core {

/**
 * @brief Copies source to target through a PartialFile, renamed over the target at the end.
 * Refused when the target is the source by file identity (SameFile: a link or another spelling of
 * the same file counts). On any failure the target is left as it was.
 */
WriteResult CopyFileAtomic(const QString& source, const QString& target);

/** @brief The word in a temporary file's name that tells which writer made it. */
enum class PartialMarker { Partial, Reencoding };

/**
 * @brief Whether a file name (without its folder) is that of a PartialFile: "." + base name + "." +
 * marker + "." + a random part of up to 7 digits and lower-case letters + "." + extension.
 */
bool IsPartialFileName(const QString& name);

/**
 * @brief A write's temporary file beside its target, made new and empty, held locked for as long as
 * this object lives, and renamed over the target by Commit. A file not committed is removed when
 * the object goes; one whose program was killed is unlocked from then on and removed by the next
 * PartialFile made in that folder.
 *
 * The file gets the permissions any new file of the user gets (0666 less the umask); one that
 * replaces a target keeps the target's permissions. A target that is a link is written through:
 * the file it leads to is replaced, beside that file.
 */
class PartialFile {
 public:
  /**
   * @brief Removes what killed writes left in the target's folder, then makes the file (".part"
   * stands in for a missing extension). IsOpen() is false, with the reason in Error(), when none
   * can be made.
   */
  explicit PartialFile(const QString& target, PartialMarker marker = PartialMarker::Partial);
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  /** @brief The temporary file, for a writer that opens it by name; empty when none was made. */
  const QString& Path() const { return path_; }
  /** @brief The locked descriptor, open for writing; -1 when none was made. */
  int Handle() const { return fd_; }
  /** @brief Why the file could not be made or committed (the system's text). */
  const QString& Error() const { return error_; }

  /** @brief Puts the whole file on disk and renames it over the target; false: Error() says why. */
  bool Commit();
  /** @brief Removes the file (a failed or cancelled write). */
  void Discard();

 private:
  QString target_;
  QString path_;
  QString error_;
  int fd_ = -1;
};

}  // namespace kestrom::core
