/*
 * Tests the diagnostic form's window scan, which counts top-level windows by whole, case-sensitive
 * title, shows each count on a numbered button and lists the titles it saw. Before each count the
 * tests swap in a fixed title list with SetWindowTitleSource, so no real windows are involved. The
 * numbered buttons also carry read-outs that the tests set directly with ReadOut or fill by
 * clicking and scrolling.
 */
#include "common/startup/DiagForm806.h"
#include "common/startup/GlobalPaths.h"

#include <QListWidget>
#include <QPushButton>
#include <gtest/gtest.h>
#include <tuple>

namespace kestrom::shell {
namespace {

TEST(DiagForm806, CountsExactCaseSensitiveWholeTitles) {
  TDiagForm806 form;
  EXPECT_EQ(form.windowTitle(), "DiagForm806");
  // Starts with the analysis title and is then padded with 'x' to 133 characters, so it holds the
  // title only as a prefix and must not count.
  const QString longTitle = AnalysisWindowTitle + QString(133 - AnalysisWindowTitle.size(), 'x');
  const struct {
    QStringList titles;
    int captures, analysis;
  } cases[] = {
      {{}, 0, 0},
      {{"Kestrom Capture"}, 1, 0},
      {{"Kestrom Capture", "Kestrom Ruvodo Capture", "Kestrom Capture"}, 3, 0},
      {{"kestrom capture", "Kestrom Capture ", "Kestrom Ruvodo Capture2"}, 0, 0},
      {{AnalysisWindowTitle, AnalysisWindowTitle.toUpper(), AnalysisWindowTitle + " "}, 0, 1},
      {{longTitle, AnalysisWindowTitle.left(AnalysisWindowTitle.size() - 1)}, 0, 0},
  };
  for (const auto& c : cases) {
    // The lambda captures c by reference, and the source is replaced before each count, so each
    // count sees only this case's list.
    form.SetWindowTitleSource([&] { return c.titles; });
    // The count functions return a bool, so only whether any title matched is checked here; the
    // number itself is checked on button 60.
    EXPECT_EQ(form.CountCaptureWindows(), c.captures > 0) << c.titles.join('|').toStdString();
    // An empty scan leaves the button's caption as it was (see EmptyScanKeepsTheReadOutCaption),
    // so there is no caption to check then.
    if (!c.titles.isEmpty()) {
      EXPECT_EQ(form.ButtonNo(60)->text(), QString::number(c.captures));
    }
    EXPECT_EQ(form.CountAnalysisWindows(), c.analysis > 0) << c.titles.join('|').toStdString();
  }
}

TEST(DiagForm806, CutsLongTitlesAndSkipsEmptyOnes) {
  TDiagForm806 form;
  const QString title132 = QString(132, 'a');
  form.SetWindowTitleSource([&] { return QStringList{title132 + "b", QString(), "Kestrom Playlist and Video Editing"}; });
  EXPECT_TRUE(form.CountPlayListWindows());
  // The empty title is skipped, so three titles give two entries.
  ASSERT_EQ(form.ListBox1->count(), 2);
  // Sorted: the playlist title comes first, then the long one cut to 132 characters.
  EXPECT_EQ(form.ListBox1->item(1)->text(), title132);
  // Only the exact playlist title counts, so button 61 shows 1.
  EXPECT_EQ(form.ButtonNo(61)->text(), "1");
}

TEST(DiagForm806, EmptyScanKeepsTheReadOutCaption) {
  TDiagForm806 form;
  // ReadOut sets a button's caption directly, giving the empty scan a caption it must keep.
  form.ReadOut(61, "before");
  form.SetWindowTitleSource([] { return QStringList{}; });
  EXPECT_FALSE(form.CountAnalysisWindows());
  EXPECT_EQ(form.ButtonNo(61)->text(), "before");
}

TEST(DiagForm806, DebuggingButtonsWriteTheirReadOuts) {
  TDiagForm806 form;
  form.ReadOut(14, "x");
  // The click writes button 1's read-out and clears the caption set on button 14 above.
  form.ButtonNo(1)->click();
  EXPECT_EQ(form.ButtonNo(1)->text(), "0050.03");
  EXPECT_EQ(form.ButtonNo(14)->text(), "");
  form.ScrollBar1Scroll(120);
  EXPECT_EQ(form.ButtonNo(24)->text(), "120");
  EXPECT_EQ(form.ButtonNo(64)->text(), "System Type");
  // The sync line of the pair, three decimals each.
  for (const auto& [ratio, intercept, shownRatio, shownIntercept] :
       {std::tuple{25.0 / 30.0, -1200.0, "0.833", "-1200.000"}, std::tuple{1.0, 0.0, "1.000", "0.000"}}) {
    // 25/30 is about 0.8333, shown rounded to three decimals as 0.833.
    form.ShowSyncLine(ratio, intercept);
    EXPECT_EQ(form.ButtonNo(8)->text(), shownRatio);
    EXPECT_EQ(form.ButtonNo(9)->text(), shownIntercept);
  }
  // Built with true as its second argument, the form has no button 64.
  TDiagForm806 captureCopy(nullptr, true);
  EXPECT_EQ(captureCopy.ButtonNo(64), nullptr);
}

}  // namespace
}  // namespace kestrom::shell
