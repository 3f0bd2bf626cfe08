/*
 * Tests the text-file helpers. Lines are written with CR LF endings, and a line end of any kind is
 * accepted when reading. Text is decoded as UTF-8, and Windows-1252 is used when the bytes are not
 * valid UTF-8. Writes are atomic, so a write that fails keeps the old file and leaves no temporary
 * file. NumberReader reads integers and reals across blanks and line ends, and stops for good at a
 * malformed token. FileSizeLimit makes the disk look full for the length of one scope.
 */
#include "platform/core/TextFile.h"
#include "tests/platform/core/FileSizeLimit.h"
#include "tests/platform/core/QtPrint.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace kestrom::core;
using kestrom::test::FileSizeLimit;

namespace {

// Gives an empty array when the file cannot be opened, so a missing file reads the same as an
// empty one.
QByteArray ReadBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  // ASSERT in a void helper only returns from the helper; the calling test goes on.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

}  // namespace

TEST(TextFile, WritesCrLfLinesAndReadsEveryLineEnd) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("a.txt"));
  // The empty line is written as its own CR LF pair, as the byte check below shows.
  ASSERT_TRUE(WriteTextLines(path, {QStringLiteral("  100"), QString(), QStringLiteral("Arial")}));
  EXPECT_EQ(ReadBytes(path), QByteArray("  100\r\n\r\nArial\r\n"));
  EXPECT_EQ(ReadTextLines(path), QStringList({QStringLiteral("  100"), QString(), QStringLiteral("Arial")}));

  const struct {
    const char* bytes;
    QStringList want;
  } cases[] = {
      {"a\nb\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},
      {"a\r\n\r\nb\n", {"a", "", "b"}},
      {"\n", {""}},
      {"", {}},
  };
  // A lone CR, a lone LF and CR LF each end a line. A last line with no end still counts. A single
  // "\n" gives one empty line, and an empty file gives an empty list rather than no value.
  for (const auto& c : cases) {
    WriteBytes(path, c.bytes);
    EXPECT_EQ(ReadTextLines(path), c.want) << c.bytes;
  }
  // No value means the file could not be read, which is not the same as an empty list.
  EXPECT_FALSE(ReadTextLines(dir.filePath(QStringLiteral("missing.txt"))).has_value());
  EXPECT_FALSE(ReadTextFile(dir.path()).has_value());
}

TEST(TextFile, DecodesUtf8AndFallsBackToWindows1252) {
  // "Café €5" as Windows wrote it: é is 0xE9, € is 0x80; not valid UTF-8.
  EXPECT_EQ(DecodeText(QByteArray("Caf\xE9 \x80" "5\x93q\x94")), QStringLiteral(u"Café €5“q”"));
  EXPECT_EQ(DecodeText(QByteArray("Caf\xC3\xA9 \xE2\x82\xAC" "5")), QStringLiteral(u"Café €5"));
  EXPECT_EQ(DecodeText(QByteArray("\xEF\xBB\xBF" "abc")), QStringLiteral("abc"));
  // A BOM in front of Windows-1252 text (an editor that added one, then saved in the code page).
  EXPECT_EQ(DecodeText(QByteArray("\xEF\xBB\xBF" "Caf\xE9")), QStringLiteral(u"Café"));
  // Bytes that Windows-1252 leaves undefined are expected to come back as the code points of the
  // same value.
  EXPECT_EQ(DecodeText(QByteArray("\x81\x8D")), QString(QChar(0x81)) + QChar(0x8D));

  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("memo.txt"));
  WriteBytes(path, QByteArray("Caf\xE9\r\n\x80 10\r\n"));
  EXPECT_EQ(ReadTextLines(path), QStringList({QStringLiteral(u"Café"), QStringLiteral(u"€ 10")}));
  // The file was read back as Windows-1252, yet it is written out again as UTF-8.
  ASSERT_TRUE(WriteTextLines(path, {QStringLiteral(u"Café €")}));
  EXPECT_EQ(ReadBytes(path), QByteArray("Caf\xC3\xA9 \xE2\x82\xAC\r\n"));
}

TEST(TextFile, FailedWriteLeavesTheOldFileWhole) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("clip.shp"));
  WriteBytes(path, "old contents\r\n");

  // A disk that fills up half-way through a large write, and one with no room left for a file as
  // small as a drawing's, whose bytes reach the disk only as the file is finished.
  const struct {
    rlim_t room;
    qsizetype bytes;
  } fullDisks[] = {{4096, 100000}, {0, 80}};
  for (const auto& disk : fullDisks) {
    SCOPED_TRACE(disk.bytes);
    {
      // The limit ends with this scope, so the file is read back without it.
      FileSizeLimit limit(disk.room);
      const WriteResult r = WriteFileAtomic(path, QByteArray(disk.bytes, 'x'));
      EXPECT_FALSE(r.ok);
      EXPECT_TRUE(r.error.contains(path)) << r.error.toStdString();
    }
    EXPECT_EQ(ReadBytes(path), QByteArray("old contents\r\n"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({QStringLiteral("clip.shp")}))
        << "no temporary file is left behind";
  }

  // A target that is a folder stays a folder.
  const QString folder = dir.filePath(QStringLiteral("clip.ang"));
  ASSERT_TRUE(QDir().mkdir(folder));
  WriteBytes(folder + QStringLiteral("/inner"), "keep");
  const WriteResult overFolder = WriteTextLines(folder, {QStringLiteral("1")});
  // A WriteResult converts to false when the write failed.
  EXPECT_FALSE(overFolder);
  EXPECT_TRUE(overFolder.error.contains(folder)) << overFolder.error.toStdString();
  EXPECT_EQ(ReadBytes(folder + QStringLiteral("/inner")), QByteArray("keep"));

  // A folder that does not exist.
  const WriteResult noFolder = WriteTextLines(dir.filePath(QStringLiteral("nowhere/x.txt")), {QStringLiteral("1")});
  EXPECT_FALSE(noFolder);
  EXPECT_FALSE(noFolder.error.isEmpty());

  // A folder the user may not write into (root may write anywhere, so only as a user).
  if (geteuid() != 0) {
    const QString locked = dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkdir(locked));
    WriteBytes(locked + QStringLiteral("/a.txt"), "old");
    // Takes away write permission on the folder. It is given back before the check so that the
    // temporary folder can still be removed.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_FALSE(WriteTextLines(locked + QStringLiteral("/a.txt"), {QStringLiteral("new")}));
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(ReadBytes(locked + QStringLiteral("/a.txt")), QByteArray("old"));
  }

  ASSERT_TRUE(WriteFileAtomic(path, "new\r\n"));
  EXPECT_EQ(ReadBytes(path), QByteArray("new\r\n"));
}

TEST(NumberReader, ReadsNumbersAcrossBlanksAndLineEnds) {
  // NumberReader skips blanks, tabs and line ends between numbers. After 7, SkipLine drops the
  // rest of that line (" trailing text"), and ReadLine then returns the whole next line.
  NumberReader r(QStringLiteral("   -1   25 12345\r\n  3.50\t-0.25\n7 trailing text\r\nFont Name\r\n  9"));
  EXPECT_EQ(r.NextInt(), -1);
  EXPECT_EQ(r.NextInt(), 25);
  EXPECT_EQ(r.NextInt(), 12345);
  EXPECT_EQ(r.NextReal(), 3.5);
  EXPECT_EQ(r.NextReal(), -0.25);
  EXPECT_EQ(r.NextInt(), 7);
  r.SkipLine();
  EXPECT_EQ(r.ReadLine(), QStringLiteral("Font Name"));
  EXPECT_FALSE(r.AtEnd());
  EXPECT_EQ(r.NextInt(), 9);
  // AtEnd turns true only once the last number has been read.
  EXPECT_TRUE(r.AtEnd());
  EXPECT_FALSE(r.NextInt().has_value());
  EXPECT_FALSE(r.Failed()) << "the end of the text is not an error";
}

TEST(NumberReader, StopsAtAMalformedNumber) {
  const struct {
    const char* text;
    int goodInts;
  } cases[] = {
      {"1 2 x3 4", 2}, {"1 2.5 3", 1}, {"1 12abc 3", 1}, {"--1", 0}, {"1\r\n2\r\n\r\n", 2}, {"", 0},
  };
  // Counting stops at the first bad token. "x3" ends at 2; "2.5" is not an integer, so it ends at
  // 1; "--1" gives 0; empty lines at the end are the end of the text, not an error, so the result
  // is 2.
  for (const auto& c : cases) {
    NumberReader r{QString::fromLatin1(c.text)};
    int n = 0;
    while (r.NextInt()) ++n;
    EXPECT_EQ(n, c.goodInts) << c.text;
    EXPECT_FALSE(r.NextInt().has_value()) << "reading stays stopped: " << c.text;
  }
  // "nan" is refused as a real, and Failed tells that apart from simply reaching the end.
  NumberReader reals(QStringLiteral("100.00 nan 3"));
  EXPECT_EQ(reals.NextReal(), 100.0);
  EXPECT_FALSE(reals.NextReal().has_value());
  EXPECT_TRUE(reals.Failed());
  EXPECT_FALSE(reals.NextReal().has_value());
}
