/*
 * Tests for the shell module: how it splits a command-line string into arguments, how it maps
 * program names, how it starts programs, how it reports failed starts, how it waits for exit
 * codes, and how it opens documents and help pages. The fixture copies a recorder program into a
 * fresh temporary folder whose path contains a blank. The recorder is steered by environment
 * variables: RECORDER_OUT names the file it writes its start to, RECORDER_WAIT_FOR holds it until
 * that file appears, and RECORDER_EXIT sets its exit code. Environment variables are process-wide,
 * so each test's settings carry into later tests unless SetUp clears them. The quit test must stay
 * last, because quitting the application stops every later event loop.
 */
#include "platform/shell/Shell.h"
#include "tests/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

using namespace kestrom::shell;

namespace {

class ShellTest : public ::testing::Test {
 protected:
  // RECORDER_WAIT_FOR and RECORDER_EXIT are cleared here because earlier tests set them and never
  // unset them; left in place, they would make the recorder wait for a file or end with another
  // code.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    record_ = dir_.filePath("record");
    qputenv("RECORDER_OUT", record_.toLocal8Bit());
    qunsetenv("RECORDER_WAIT_FOR");
    qunsetenv("RECORDER_EXIT");
    // A copy of the recorder under a Windows-style name in a folder with blanks.
    ASSERT_TRUE(QDir(dir_.path()).mkpath("My Programs"));
    // The copy has no .exe suffix, so a test that passes program_ + ".exe" shows that the suffix
    // is dropped before the start.
    program_ = dir_.filePath("My Programs/KestromExportAVI");
    ASSERT_TRUE(QFile::copy(kestrom::test::BinPath("shell-recorder"), program_));
  }

  // The recorded start, waited for with a bound: working folder first, then the arguments.
  QStringList Record(int boundMs = 10000) {
    // Polls every 5 ms until the recorder has written its file or the bound runs out. If the file
    // never appears, the result is an empty list.
    QDeadlineTimer deadline(boundMs);
    while (!QFile::exists(record_) && !deadline.hasExpired()) QThread::msleep(5);
    QFile f(record_);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList fields;
    // Fields are separated by NUL bytes, so arguments that contain blanks, quotes or nothing at
    // all still come back as separate fields.
    for (const QByteArray& part : f.readAll().split('\0')) fields << QString::fromLocal8Bit(part);
    return fields;
  }

  // Lets a program that was left waiting end, and waits (bounded) until it is gone.
  static void Release(const QString& go, int64_t pid) {
    // Opening the go file for writing creates it, which is what the waiting recorder watches for.
    QFile(go).open(QIODevice::WriteOnly);
    QDeadlineTimer deadline(10000);
    while (QFile::exists(QStringLiteral("/proc/%1").arg(pid)) && !deadline.hasExpired()) QThread::msleep(5);
    EXPECT_FALSE(QFile::exists(QStringLiteral("/proc/%1").arg(pid))) << "left behind: " << pid;
  }

  // Each test gets its own folder, removed with the fixture, so the record file of one test never
  // exists at the start of another.
  QTemporaryDir dir_;
  QString record_;
  QString program_;
};

TEST(ShellParameters, SplitsAsTheCommandLineIsMeant) {
  const struct {
    QString text;
    QStringList arguments;
  } cases[] = {
      {"00025.00 \"/home/coach/my videos/jump 1.avi\" 97 720 576",
       {"00025.00", "/home/coach/my videos/jump 1.avi", "97", "720", "576"}},
      {"/home/coach/videos/jump", {"/home/coach/videos/jump"}},
      {"  a   b\tc  ", {"a", "b", "c"}},
      {"", {}},
      {"   ", {}},
      {"\"\" x", {"", "x"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"unclosed quote stays one", {"unclosed quote stays one"}},
  };
  // Blanks and tabs separate arguments. A quoted stretch joins with any text around it ("a\"b
  // c\"d" gives "ab cd"). Empty quotes give an empty argument, and an unclosed quote runs to the
  // end.
  for (const auto& c : cases) EXPECT_EQ(SplitParameters(c.text), c.arguments) << qPrintable(c.text);
}

TEST(ShellParameters, ProgramNamesLoseExe) {
  // A trailing .exe is dropped whatever its case, and backslashes become slashes. An .exe in the
  // middle of a name and bare names without a folder are kept.
  EXPECT_EQ(ProgramPath("/opt/kestrom/KestromExportAVI.exe"), "/opt/kestrom/KestromExportAVI");
  EXPECT_EQ(ProgramPath("/opt/kestrom\\SendMail.EXE"), "/opt/kestrom/SendMail");
  EXPECT_EQ(ProgramPath("/opt/kestrom/tool.exe.sh"), "/opt/kestrom/tool.exe.sh");
  EXPECT_EQ(ProgramPath("xdg-open"), "xdg-open");
}

TEST_F(ShellTest, StartsAProgramWithItsArgumentsIntact) {
  const QString video = dir_.filePath("my videos/jump 1.avi");
  // The quotes make the video path, blanks and all, one argument. The working folder is compared
  // in canonical form.
  const ShellResult r = ShellExecuteParams(program_ + ".exe",
                                           "00025.00 \"" + video + "\" 97 720 576", dir_.path());
  ASSERT_TRUE(r) << qPrintable(r.reason);
  EXPECT_GT(r.pid, 0);
  EXPECT_EQ(Record(), (QStringList{QDir(dir_.path()).canonicalPath(), "00025.00", video, "97", "720", "576"}));
}

TEST_F(ShellTest, ArgumentsNeverReachACommandInterpreter) {
  // Text that a command interpreter would expand or split: command substitution, a command
  // separator, a wildcard, and an empty argument. Each must reach the recorder verbatim and create
  // no file.
  const QStringList hostile{"$(touch " + dir_.filePath("pwned") + ")", "; touch " + dir_.filePath("pwned2"), "*", ""};
  ASSERT_TRUE(ShellExecute(program_, hostile));
  EXPECT_EQ(Record().mid(1), hostile);
  EXPECT_FALSE(QFile::exists(dir_.filePath("pwned")));
  EXPECT_FALSE(QFile::exists(dir_.filePath("pwned2")));
}

TEST_F(ShellTest, ProgramsThatCannotStartSayWhy) {
  QFile text(dir_.filePath("notes.txt"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.close();
  const struct {
    QString program;
    QString folder;
  } cases[] = {
      {dir_.filePath("missing/KestromExportAVI.exe"), {}},
      {dir_.filePath("notes.txt"), {}},
      {dir_.path(), {}},
      {"no-such-program-anywhere", {}},
      {"", {}},
      {program_, dir_.filePath("no such folder")},
  };
  // The cases are a missing folder, a text file without execute permission, a directory, a name
  // not found on the search path, an empty name, and a missing working folder. Both ShellExecute
  // and ExecuteAndWait must fail with a reason.
  for (const auto& c : cases) {
    const ShellResult r = ShellExecute(c.program, {}, c.folder);
    EXPECT_FALSE(r) << qPrintable(c.program);
    EXPECT_FALSE(r.reason.isEmpty());
    const WaitResult w = ExecuteAndWait(c.program, {}, c.folder);
    EXPECT_FALSE(w.started) << qPrintable(c.program);
    EXPECT_FALSE(w.reason.isEmpty());
  }
  EXPECT_TRUE(ShellExecute(program_, {}, {}).reason.isEmpty());
  EXPECT_FALSE(QFile::exists(record_ + "x"));
}

TEST_F(ShellTest, WaitingForAnExitCodeKeepsTheEventLoopRunning) {
  // The program ends only once our timer has fired a few times during the wait.
  const QString go = dir_.filePath("go");
  qputenv("RECORDER_WAIT_FOR", go.toLocal8Bit());
  qputenv("RECORDER_EXIT", "7");
  int ticks = 0;
  QTimer timer;
  // The timer creates the go file on its fifth tick, 10 ms apart. The recorder can therefore end
  // only if the event loop kept running inside ExecuteAndWait.
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (++ticks == 5) QFile(go).open(QIODevice::WriteOnly);
  });
  timer.start(10);
  const WaitResult r = ExecuteAndWait(program_ + ".exe", {"installer"}, dir_.path());
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.finished);
  EXPECT_FALSE(r.crashed);
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_GE(ticks, 5);
  EXPECT_EQ(Record().value(1), "installer");
}

TEST_F(ShellTest, AWaitGivenUpLeavesTheProgramRunning) {
  const QString go = dir_.filePath("go");
  qputenv("RECORDER_WAIT_FOR", go.toLocal8Bit());
  int asked = 0;
  // The callback is asked repeatedly and returns true on its third call, which gives up the wait
  // while the recorder is still blocked on its file.
  const WaitResult r = ExecuteAndWait(program_, {}, {}, [&] { return ++asked >= 3; });
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.finished);
  EXPECT_EQ(r.exitCode, kStillActive);
  EXPECT_FALSE(Record().isEmpty());  // it ran, and is still waiting for its file
  EXPECT_TRUE(QFile::exists(QStringLiteral("/proc/%1").arg(r.pid)));
  Release(go, r.pid);  // and once it ends it is reaped, not left a zombie
}

TEST_F(ShellTest, OpensDocumentsAddressesAndHelpPages) {
  // The opener is the recorder, so the target it was given appears as its first argument.
  qputenv("KESTROM_OPENER", program_.toLocal8Bit());
  const QString help = dir_.filePath("resources/help");
  ASSERT_TRUE(QDir().mkpath(help));
  QFile page(help + "/ZuzAzu9.html");
  ASSERT_TRUE(page.open(QIODevice::WriteOnly));
  page.close();

  // A help path in either slash style maps, by base name, to the .html page under resources/help
  // in the given folder.
  ShellResult r = OpenHelpFile("C:\\Kestrom\\Help\\ZuzAzu9.hlp", dir_.path());
  ASSERT_TRUE(r) << qPrintable(r.reason);
  EXPECT_EQ(Record().value(1), help + "/ZuzAzu9.html");
  QFile::remove(record_);
  r = OpenHelpFile("/opt/kestrom/Help/zuzazu9.HLP", dir_.path());  // letter case may differ
  ASSERT_TRUE(r) << qPrintable(r.reason);
  EXPECT_EQ(Record().value(1), help + "/ZuzAzu9.html");
  QFile::remove(record_);

  // No page exists for this name, so the call fails with the not-installed message.
  r = OpenHelpFile("C:\\Kestrom\\Help\\Kestrom.hlp", dir_.path());
  EXPECT_FALSE(r);
  EXPECT_TRUE(r.reason.startsWith("Help is not installed")) << qPrintable(r.reason);

  ASSERT_TRUE(OpenDocument("https://example.org/coaching"));
  EXPECT_EQ(Record().value(1), "https://example.org/coaching");
  QFile::remove(record_);

  r = OpenDocument(dir_.filePath("no such video.avi"));
  EXPECT_FALSE(r);
  EXPECT_TRUE(r.reason.contains("does not exist")) << qPrintable(r.reason);

  // No browser set up: the opener gives up with an error, and that is a failure to report.
  qputenv("KESTROM_OPENER", "false");
  // The false program exits with a non-zero code, and the reason given must name the page that was
  // to be opened.
  r = OpenHelpFile("C:\\Kestrom\\Help\\ZuzAzu9.hlp", dir_.path());
  EXPECT_FALSE(r);
  EXPECT_TRUE(r.reason.contains("ZuzAzu9.html")) << qPrintable(r.reason);
  qunsetenv("KESTROM_OPENER");
}

QStringList g_logged;
void KeepLogged(QtMsgType, const QMessageLogContext& context, const QString& text) {
  // Only messages of the kestrom.shell category are kept. Everything else is dropped while this
  // handler is installed.
  if (QByteArray(context.category) == "kestrom.shell") g_logged << text;
}

// An opener that finds no browser says so at length; its words are kept for a developer, and
// neither its words nor ours reach the terminal.
TEST_F(ShellTest, WhatAStartedProgramSaysGoesToTheLogNotTheTerminal) {
  const QString opener = dir_.filePath("chatty-opener");
  {
    QFile script(opener);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho \"browser1: not found\" >&2\necho \"browser2: not found\" >&2\n"
                 "echo \"no method available for opening '$1'\"\nexit 3\n");
  }
  ASSERT_TRUE(QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  qputenv("KESTROM_OPENER", opener.toLocal8Bit());
  // This enables info messages for kestrom.shell, so that they reach the installed handler.
  QLoggingCategory::setFilterRules("kestrom.shell.info=true");
  g_logged.clear();
  const QtMessageHandler before = qInstallMessageHandler(KeepLogged);

  ShellResult r;
  const QByteArray terminal = kestrom::test::TerminalOutput([&] { r = OpenDocument("https://example.org/coaching"); });
  // The handler, filter rules and opener are all process-wide, so they are restored before any
  // check runs.
  qInstallMessageHandler(before);
  QLoggingCategory::setFilterRules(QString());
  qunsetenv("KESTROM_OPENER");

  EXPECT_FALSE(r);
  EXPECT_EQ(terminal.toStdString(), "");
  const QString said = g_logged.join('\n');
  // Each line the opener printed, on either stream, must appear in the log, prefixed with the
  // opener's file name.
  for (const char* line : {"chatty-opener: browser1: not found", "chatty-opener: browser2: not found",
                           "chatty-opener: no method available for opening 'https://example.org/coaching'"})
    EXPECT_TRUE(said.contains(line)) << line << " not in:\n" << said.toStdString();
  EXPECT_TRUE(said.contains(r.reason)) << "the reason is logged too";
}

// Last in the file: once the application was told to quit, no further event loop runs in this process.
TEST_F(ShellTest, WaitEndsWhenTheApplicationQuits) {
  const QString go = dir_.filePath("go");
  qputenv("RECORDER_WAIT_FOR", go.toLocal8Bit());
  // The exit request fires during the wait, which then returns without the program having
  // finished. Release still lets the recorder end.
  QTimer::singleShot(30, [] { QCoreApplication::exit(0); });
  const WaitResult r = ExecuteAndWait(program_, {});
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.finished);
  Release(go, r.pid);
}

}  // namespace
