#pragma once
// A folder made read-only, or replaced by a small file system, for one scope.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <memory>
#include <sys/mount.h>
#include <unistd.h>

namespace kestrom::test {

/**
 * @brief A folder made read-only, or replaced by a small file system, for one test: a mount over
 * it when the test runs as root (whom modes do not stop), its mode otherwise.
 */
class FolderMount {
 public:
  /** @brief Read-only: a read-only bind mount, or mode 0555 for other users. */
  static std::unique_ptr<FolderMount> ReadOnly(const QString& folder) {
    auto mount = std::unique_ptr<FolderMount>(new FolderMount(folder));
    const QByteArray path = QFile::encodeName(folder);
    if (geteuid() != 0) {
      mount->chmodded_ = QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
      return mount->chmodded_ ? std::move(mount) : nullptr;
    }
    if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0) return nullptr;
    mount->mounted_ = true;
    if (::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) return nullptr;
    return mount;
  }
  /** @brief A file system of the size over the folder (root only). */
  static std::unique_ptr<FolderMount> Small(const QString& folder, const char* size) {
    if (geteuid() != 0) return nullptr;
    auto mount = std::unique_ptr<FolderMount>(new FolderMount(folder));
    const QByteArray options = QByteArray("size=") + size;
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) != 0) return nullptr;
    mount->mounted_ = true;
    return mount;
  }
  ~FolderMount() {
    if (mounted_) ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
    if (chmodded_) QFile::setPermissions(folder_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

 private:
  explicit FolderMount(QString folder) : folder_(std::move(folder)) {}
  QString folder_;
  bool mounted_ = false, chmodded_ = false;
};

}  // namespace kestrom::test
