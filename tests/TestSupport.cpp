/*
 * Helpers shared by the tests: folder paths read from environment variables that the test main
 * sets before any test runs, whole-file reads and writes, and a capture of everything the process
 * writes to its output and error streams while a given piece of work runs.
 */
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

namespace kestrom::test {

QString FixturesDir() { return QString::fromUtf8(qgetenv("KESTROM_TEST_FIXTURES")); }

QString BinDir() { return QString::fromUtf8(qgetenv("KESTROM_BIN_DIR")); }

QString BinPath(const QString& name) { return QDir(BinDir()).filePath(name); }

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    ADD_FAILURE() << "cannot write " << path.toStdString();
    return;
  }
  file.write(bytes);
}

QByteArray TerminalOutput(const std::function<void()>& work) {
  QTemporaryFile terminal;
  if (!terminal.open()) {
    ADD_FAILURE() << "no file to take the terminal's output";
    work();
    return QByteArray();
  }
  // Flushed before the switch so text the C streams still buffer reaches the real terminal and not
  // the capture. The flush after the work does the reverse, so nothing captured is left behind in
  // a buffer.
  std::fflush(stdout);
  std::fflush(stderr);
  // The duplicated descriptors keep the real terminal open so that it can be put back once the
  // work is done.
  const int savedOut = ::dup(1), savedErr = ::dup(2);
  ::dup2(terminal.handle(), 1);
  ::dup2(terminal.handle(), 2);
  work();
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(savedOut, 1);
  ::dup2(savedErr, 2);
  ::close(savedOut);
  ::close(savedErr);
  terminal.seek(0);  // the streams moved the offset they share with the file to its end
  return terminal.readAll();
}

}  // namespace kestrom::test
