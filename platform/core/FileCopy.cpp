#include "platform/core/FileCopy.h"

#include "platform/core/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrom::core {

namespace {

QLatin1StringView MarkerWord(PartialMarker marker) {
  return marker == PartialMarker::Reencoding ? QLatin1StringView("reencoding") : QLatin1StringView("partial");
}

QString SystemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

/**
 * @brief Removes the files of our name in the folder that nobody holds: those of writes whose
 * program was killed. A link, or anything but a plain file, is no file of ours.
 */
void RemoveLeftoverPartialFiles(const QString& folder) {
  const QDir dir(folder);
  for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    if (!IsPartialFileName(name)) continue;
    const QByteArray file = QFile::encodeName(dir.filePath(name));
    const int fd = ::open(file.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(file.constData());
    ::close(fd);
  }
}

}  // namespace

bool IsPartialFileName(const QString& name) {
  static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
      QStringLiteral("\\.[^/]*\\.(partial|reencoding)\\.[0-9a-z]{1,7}\\.[^./]+")));
  return pattern.match(name).hasMatch();
}

PartialFile::PartialFile(const QString& target, PartialMarker marker) : target_(target) {
  // A link stays a link: the file it leads to is the one replaced.
  if (const QFileInfo link(target); link.isSymLink() && !link.canonicalFilePath().isEmpty())
    target_ = link.canonicalFilePath();
  const QFileInfo info(target_);
  RemoveLeftoverPartialFiles(info.absolutePath());
  const QString prefix = info.absolutePath() + QStringLiteral("/.") + info.completeBaseName() + QLatin1Char('.') +
                         MarkerWord(marker) + QLatin1Char('.');
  const QString suffix = QLatin1Char('.') + (info.suffix().isEmpty() ? QStringLiteral("part") : info.suffix());
  int lastError = EEXIST;
  for (int attempt = 0; attempt < 32 && lastError == EEXIST; ++attempt) {
    const QString name = prefix + QString::number(QRandomGenerator::global()->generate(), 36) + suffix;
    const QByteArray encoded = QFile::encodeName(name);
    // Mode 0666: the system takes the umask off, as for every other file the user makes.
    const int fd = ::open(encoded.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    // Another write's clean-up may have taken the file before it was locked: then it is gone
    // from its name, and a new one is made.
    struct stat held {}, named {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && ::stat(encoded.constData(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      fd_ = fd;
      path_ = name;
      return;
    }
    ::close(fd);
  }
  error_ = SystemError(lastError);
}

PartialFile::~PartialFile() { Discard(); }

bool PartialFile::Commit() {
  if (fd_ < 0) return false;
  const QByteArray from = QFile::encodeName(path_);
  const QByteArray to = QFile::encodeName(target_);
  struct stat existing {};
  const bool replaces = ::stat(to.constData(), &existing) == 0;
  if (::fsync(fd_) != 0 || (replaces && ::fchmod(fd_, existing.st_mode & 07777) != 0) ||
      std::rename(from.constData(), to.constData()) != 0) {
    error_ = SystemError(errno);
    return false;
  }
  ::close(fd_);
  fd_ = -1;
  path_.clear();
  return true;
}

void PartialFile::Discard() {
  if (fd_ < 0) return;
  ::unlink(QFile::encodeName(path_).constData());
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

WriteResult CopyFileAtomic(const QString& source, const QString& target) {
  WriteResult result;
  auto fail = [&result](const QString& text) {
    result.error = text;
    return result;
  };
  if (source.isEmpty() || target.isEmpty()) return fail(QStringLiteral("No file name given"));
  if (SameFile(source, target))
    return fail(QStringLiteral("Cannot copy %1 onto itself (%2)").arg(source, target));
  if (QFileInfo(target).isDir()) return fail(QStringLiteral("Cannot write %1: it is a folder").arg(target));
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) return fail(QStringLiteral("Cannot read %1: %2").arg(source, in.errorString()));
  PartialFile partial(target);
  if (!partial.IsOpen()) return fail(QStringLiteral("Cannot write %1: %2").arg(target, partial.Error()));
  QFile out;
  if (!out.open(partial.Handle(), QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
    return fail(QStringLiteral("Cannot write %1: %2").arg(target, out.errorString()));
  // Captures run to gigabytes: copy in blocks rather than reading the file whole.
  constexpr qint64 kBlock = 1 << 20;
  QByteArray block(kBlock, Qt::Uninitialized);
  for (;;) {
    const qint64 got = in.read(block.data(), kBlock);
    if (got < 0) return fail(QStringLiteral("Cannot read %1: %2").arg(source, in.errorString()));
    if (got == 0) break;
    if (out.write(block.constData(), got) != got)
      return fail(QStringLiteral("Cannot write %1: %2").arg(target, out.errorString()));
  }
  out.close();
  if (!partial.Commit()) return fail(QStringLiteral("Cannot write %1: %2").arg(target, partial.Error()));
  result.ok = true;
  return result;
}

}  // namespace kestrom::core
