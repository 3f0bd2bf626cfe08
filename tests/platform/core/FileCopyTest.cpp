// Copying a saved capture: the copy is byte for byte, a copy onto the source itself is refused
// whatever name it goes by, and a failed copy keeps the file that was there.
#include "platform/core/FileCopy.h"
#include "tests/platform/core/FileSizeLimit.h"
#include "tests/platform/core/QtPrint.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrom::core;

namespace {

class FileCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // More than one copy block, with a tail, so block joins are checked too.
    source_.resize((3 << 20) + 12345);
    for (int i = 0; i < source_.size(); ++i) source_[i] = char((i * 131 + i / 7) & 0xFF);
    Write("clip.avi", source_);
  }
  QString In(const QString& name) const { return dir_.filePath(name); }
  void Write(const QString& name, const QByteArray& bytes) {
    QFile f(In(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
  }
  QByteArray Read(const QString& name) const {
    QFile f(In(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  /** @brief Every file in the folder, hidden ones too, sorted. */
  QStringList Folder() const {
    return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
  }

  QTemporaryDir dir_;
  QByteArray source_;
};

}  // namespace

TEST_F(FileCopyTest, CopiesNewAndExistingTargetsExactly) {
  ASSERT_TRUE(CopyFileAtomic(In("clip.avi"), In("new.avi")).ok);
  EXPECT_EQ(Read("new.avi"), source_);
  Write("old.avi", QByteArray("an older and different file"));
  ASSERT_TRUE(CopyFileAtomic(In("clip.avi"), In("old.avi")).ok);
  EXPECT_EQ(Read("old.avi"), source_);
  EXPECT_EQ(Read("clip.avi"), source_);
  EXPECT_EQ(Folder(), QStringList({"clip.avi", "new.avi", "old.avi"}));
}

TEST_F(FileCopyTest, TheSourceUnderAnyNameIsRefusedAndStaysWhole) {
  ASSERT_TRUE(QFile::link(In("clip.avi"), In("link.avi")));
  ASSERT_EQ(::link(QFile::encodeName(In("clip.avi")).constData(), QFile::encodeName(In("hard.avi")).constData()), 0);
  ASSERT_TRUE(QDir().mkpath(In("sub")));
  for (const QString& target : {In("clip.avi"), In("link.avi"), In("hard.avi"), In("sub/../clip.avi"),
                                dir_.path() + QStringLiteral("//./clip.avi")}) {
    const WriteResult result = CopyFileAtomic(In("clip.avi"), target);
    EXPECT_FALSE(result.ok) << target.toStdString();
    EXPECT_FALSE(result.error.isEmpty());
    EXPECT_EQ(Read("clip.avi"), source_) << target.toStdString();
  }
  // Copying through the link onto the file itself is refused too.
  EXPECT_FALSE(CopyFileAtomic(In("link.avi"), In("clip.avi")).ok);
  EXPECT_EQ(Read("clip.avi"), source_);
}

TEST_F(FileCopyTest, AFailedCopyKeepsTheExistingTarget) {
  Write("kept.avi", QByteArray("the coach's earlier video"));
  // A source that cannot be read.
  EXPECT_FALSE(CopyFileAtomic(In("missing.avi"), In("kept.avi")).ok);
  EXPECT_EQ(Read("kept.avi"), QByteArray("the coach's earlier video"));
  // A folder that cannot be written (the temporary file cannot be made beside the target).
  if (::geteuid() != 0) {
    ASSERT_TRUE(QDir().mkpath(In("locked")));
    Write("locked/kept.avi", QByteArray("locked away"));
    ASSERT_TRUE(QFile::setPermissions(In("locked"), QFile::ReadOwner | QFile::ExeOwner));
    EXPECT_FALSE(CopyFileAtomic(In("clip.avi"), In("locked/kept.avi")).ok);
    ASSERT_TRUE(QFile::setPermissions(In("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    EXPECT_EQ(Read("locked/kept.avi"), QByteArray("locked away"));
  }
  // A full disk, in the middle of the copy and within its last small write.
  Write("small.avi", QByteArray(10000, 's'));
  for (const auto& [source, room] : {std::pair{QStringLiteral("clip.avi"), rlim_t(1 << 20)}, {QStringLiteral("small.avi"), rlim_t(4096)}}) {
    SCOPED_TRACE(source.toStdString());
    {
      const kestrom::test::FileSizeLimit full(room);
      EXPECT_FALSE(CopyFileAtomic(In(source), In("kept.avi")).ok);
    }
    EXPECT_EQ(Read("kept.avi"), QByteArray("the coach's earlier video"));
    EXPECT_EQ(Folder().filter(".partial.").size(), 0) << Folder().join(' ').toStdString();
  }
  // A folder in the target's place, and empty names.
  ASSERT_TRUE(QDir().mkpath(In("folder.avi")));
  EXPECT_FALSE(CopyFileAtomic(In("clip.avi"), In("folder.avi")).ok);
  EXPECT_FALSE(CopyFileAtomic(QString(), In("x.avi")).ok);
  EXPECT_FALSE(CopyFileAtomic(In("clip.avi"), QString()).ok);
}

// What a write leaves when its program is killed is told from the coach's files by its name alone.
TEST(PartialFileNames, OnlyTheNamesOfOurTemporaryFilesMatch) {
  const struct {
    const char* name;
    bool ours;
  } cases[] = {
      {".jump.partial.1x3k9z.avi", true},
      {".jump.partial.0.avi", true},
      {".my jump.2.partial.1z141z3.avi", true},
      {".notes.partial.ab.part", true},  // a target without an extension
      {"..partial.ab.avi", true},  // a target named ".avi"
      {".jump.reencoding.k2.avi", true},  // left by the re-encoding of older versions
      {".jump.partial.1x3k9z.AVI", true},
      {"jump.partial.1x3k9z.avi", false},  // not hidden
      {".jump.1x3k9z.avi", false},  // no marker
      {".jump.partial.avi", false},  // no random part
      {".jump.partial..avi", false},
      {".jump.partial.12345678.avi", false},  // longer than a random part
      {".jump.partial.A1.avi", false},
      {".jump.partial.a1.avi.bak", false},
      {".jump.partial.a1", false},  // no extension
      {".jump.partial.a1.", false},
      {".jump.copy.a1.avi", false},
      {".partial.a1.avi", false},  // no base name
      {"jump.avi", false},
      {".jump.avi", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPartialFileName(QString::fromUtf8(c.name)), c.ours) << c.name;
}

// A copy cut off for good (the program killed half way) leaves its temporary file behind; the
// next write into that folder removes it, and no file of the coach's that only looks similar,
// nor the temporary file of a write still running.
TEST_F(FileCopyTest, ATemporaryFileLeftByAKilledCopyIsRemovedByTheNextWriteAndNoOtherFile) {
  Write("kept.avi", QByteArray("the coach's earlier video"));
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    // The kernel ends the copy once it has written a block and a half: killed by what it wrote.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    const rlimit size{(3 << 19), (3 << 19)};
    ::setrlimit(RLIMIT_FSIZE, &size);
    CopyFileAtomic(In("clip.avi"), In("kept.avi"));
    ::_exit(1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the copy ended before it was killed";
  const QStringList left = QDir(dir_.path()).entryList({".kept.*.avi"}, QDir::Files | QDir::Hidden);
  ASSERT_EQ(left.size(), 1) << Folder().join(' ').toStdString();
  EXPECT_EQ(QFileInfo(In(left[0])).size(), 3 << 19);
  EXPECT_EQ(Read("kept.avi"), QByteArray("the coach's earlier video"));

  const QStringList coaches = {".kept.old.avi", ".kept.1x3k9z.avi", "kept.partial.1.avi", ".kept.partial.avi",
                               ".kept.partial.a1.avi.bak", ".other.partial.avi", "kept.avi.aB3dE9"};
  for (const QString& name : coaches) Write(name, "the coach's");
  Write(".other.partial.k2.avi", "being written");
  const int held = ::open(QFile::encodeName(In(".other.partial.k2.avi")).constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // A link named as ours is no file of a run's.
  ASSERT_TRUE(QFile::link(In("kept.avi"), In(".linked.partial.q1.avi")));

  ASSERT_TRUE(CopyFileAtomic(In("clip.avi"), In("other.avi")).ok);
  ::close(held);
  EXPECT_TRUE(Read("other.avi") == source_);
  QStringList expected = coaches;
  expected << "clip.avi" << "kept.avi" << "other.avi" << ".other.partial.k2.avi" << ".linked.partial.q1.avi";
  expected.sort();
  EXPECT_EQ(Folder(), expected);
}

// Replacing a file keeps the permissions it had, and a link to it stays a link to the new file.
TEST_F(FileCopyTest, AReplacedTargetKeepsItsPermissionsAndItsLinks) {
  ASSERT_TRUE(QDir().mkpath(In("library")));
  Write("library/private.avi", QByteArray("kept to the coach"));
  ASSERT_TRUE(QFile::setPermissions(In("library/private.avi"), QFile::ReadOwner | QFile::WriteOwner));
  ASSERT_TRUE(QFile::link(In("library/private.avi"), In("shortcut.avi")));
  ASSERT_TRUE(CopyFileAtomic(In("clip.avi"), In("shortcut.avi")).ok);
  EXPECT_TRUE(Read("library/private.avi") == source_);
  EXPECT_EQ(QFile::permissions(In("library/private.avi")),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
  EXPECT_TRUE(QFileInfo(In("shortcut.avi")).isSymLink());
  EXPECT_EQ(QDir(In("library")).entryList(QDir::Files | QDir::Hidden), QStringList{"private.avi"});
}
