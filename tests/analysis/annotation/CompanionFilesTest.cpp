/*
 * Checks how DrawingStore writes and reads the companion files kept beside a video: markers,
 * freehand points, shapes, text items, grids, angles and event lines, each as fixed-width text
 * lines ending in CRLF. Most tests write bytes into the temporary folder of the CompanionFiles
 * fixture and load them into a fresh store. They then compare the store's collections, the
 * outcome, record count, report flag and error text of the result, and the Modified flags.
 * FillGolden's drawings are saved and matched byte for byte against the golden files in the
 * fixtures folder, and those files are also loaded back and compared with the same drawings.
 * Loaders keep the records read before any damage, stop at each collection's capacity and pull
 * out-of-range values into the drawable range. Such pulls are reported as damage, except a shape
 * corner pulled to the frame's edge.
 */
#include "analysis/annotation/DrawingLimits.h"
#include "analysis/annotation/DrawingStore.h"

#include "platform/core/Format.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <gtest/gtest.h>

namespace kestrom::annotation {
namespace {

// Returns a marker text rather than empty bytes for a file that cannot be read. A missing file
// therefore never equals an empty one, which the event-lines test relies on when it expects an
// empty file.
QByteArray ReadBytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return "<missing>";
  return f.readAll();
}

// Truncate makes each write replace the whole file, which the loops that reuse one path for every
// case depend on.
void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  f.write(bytes);
}

// Golden(".mrk") gives <fixtures>/annotation/clip.mrk. Golden(".avi") gives a video path whose
// companion names are exactly the golden files.
QString Golden(const QString& suffix) {
  return test::FixturesDir() + QStringLiteral("/annotation/clip") + suffix;
}

// Takes the ShapeRecord fields in their declared order, so each FillGolden line reads as one whole
// shape.
ShapeRecord Shape(ShapeKind kind, int x1, int y1, int x2, int y2, TColor pen, int width,
                  TColor brush, BrushStyle style) {
  return {kind, x1, y1, x2, y2, pen, width, brush, style};
}

// The drawings that the golden files in tests/fixtures/annotation hold.
void FillGolden(DrawingStore& s) {
  // Index n-1 holds marker n. A value of -1 is what an untouched marker holds, as Marker(1) on a
  // fresh store shows further down.
  const int32_t markers[] = {12345, -1, 0, 40, -1, 999999, -1, 7};
  for (int n = 1; n <= 8; ++n) s.SetMarker(n, markers[n - 1]);

  s.AddFreehandPoint({1, 3, 100, 200, 255});
  s.AddFreehandPoint({2, 3, 110, 210, 255});
  // This point's y of 99999 is beyond the drawable range, and the next point's pen width is beyond
  // kMaxPenWidth. The read-back test therefore expects them as kCoordinateLimit and kMaxPenWidth.
  s.AddFreehandPoint({2, 12, -5, 99999, 16777215});
  s.AddFreehandPoint({1, 100, 0, 0, core::clWindow});

  s.AddShape(Shape(ShapeKind::Line, 10, 20, 700, 500, 255, 2, 16777215, BrushStyle::Clear));
  // This x2 of 123456 is beyond kCoordinateLimit, and the next shape's pen width of 12345 is
  // beyond kMaxPenWidth. Both come back bounded when the golden files are read.
  s.AddShape(Shape(ShapeKind::Rectangle, -30, 40, 123456, 60, 65280, 1, 0, BrushStyle::Solid));
  s.AddShape(Shape(ShapeKind::Ellipse, 1, 2, 3, 4, 16711680, 12345, 255, BrushStyle::Cross));
  // BDiagonal has no code of its own in the shapes file, so this shape reads back with a clear
  // brush.
  s.AddShape(Shape(ShapeKind::RoundRectangle, 5, 6, 7, 8, 0, 3, 8421504, BrushStyle::BDiagonal));
  s.AddShape(Shape(ShapeKind::Rectangle, 9, 9, 19, 19, 128, 1, 33023, BrushStyle::Horizontal));
  s.AddShape(Shape(ShapeKind::Ellipse, 0, 0, 10, 10, 0, 1, 0, BrushStyle::Vertical));

  s.AddTextItem({100, 50, "Hello coach", "DejaVu Sans", 0, 12, 1, 0, 1, 0});
  // An empty text, which the file stores as an empty first line of its four-line record.
  s.AddTextItem({0, -20, "", "Arial", 16711680, 8, 0, 0, 0, 1});

  // The calibrated grid is written to its golden file but never read back, so reading expects a
  // grid value of 0.
  s.SetGrid({5, 3, 255, 1});
  s.SetFreehandGrid({1, 100, 100, 120, 115, 65280, 1});

  s.AddAngle(2, 100, 200, 150, 150, 200, 200, 255);
  // The third point (123456.78, -7.25) is beyond the range. Loading shortens that arm along
  // itself, so the interior angle stays within 0.005 of the one computed here.
  s.AddAngle(3, 0.5, 10.25, 300.75, 400, 123456.78, -7.25, 16711680);

  // The distances are 12.5, -3 and 12000. Saving brings the last two into the field's range as -1
  // and 9999, and the store keeps those values, as the golden-write test checks.
  s.AddEventLine({Shape(ShapeKind::Line, 0, 0, 100, 100, 0, 2, 16777215, BrushStyle::Clear), 12.5});
  s.AddEventLine({Shape(ShapeKind::Line, 5, 5, 6, 6, 0, 2, 16777215, BrushStyle::Clear), -3});
  s.AddEventLine({Shape(ShapeKind::Rectangle, 1, 1, 2, 2, 255, 1, 0, BrushStyle::Solid), 12000});
}

// Each test gets a fresh temporary folder and an empty store. Names() gives the companion names of
// a clip.avi inside that folder.
class CompanionFiles : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString Path(const QString& name) const { return dir_.filePath(name); }
  CompanionFileNames Names() const { return CompanionFileNames::ForVideo(Path("clip.avi")); }

  QTemporaryDir dir_;
  DrawingStore store_;
};

// Companion names drop the last four characters of the video path, its dot and extension, and add
// their own suffix. A path such as "abc" has no four characters to lose and gives an empty video
// name.
TEST(CompanionFileNamesTest, AreTheVideoPathLessFourCharactersPlusTheirSuffix) {
  const CompanionFileNames n = CompanionFileNames::ForVideo("/videos/long jump.avi");
  EXPECT_EQ(n.MarkersFile, "/videos/long jump.mrk");
  EXPECT_EQ(n.FreehandFile, "/videos/long jump.frh");
  EXPECT_EQ(n.ShapesFile, "/videos/long jump.shp");
  EXPECT_EQ(n.TextItemsFile, "/videos/long jump.str");
  EXPECT_EQ(n.GridFile, "/videos/long jump.grd");
  EXPECT_EQ(n.FreehandGridFile, "/videos/long jump.fhg");
  EXPECT_EQ(n.AnglesFile, "/videos/long jump.ang");
  EXPECT_EQ(n.EventLinesFile, "/videos/long jump.ent");
  EXPECT_EQ(CompanionFileNames::VideoNameOf("abc"), "");
}

// Each case rewrites marker 1, saves, and checks only the start of the file. A value that fills or
// overflows the width of 5 still gets one blank before it: 12345 is written as " 12345", six
// characters, so adjacent fields never run together.
TEST_F(CompanionFiles, WritesIntegersRightAlignedWithABlankBeforeAFullField) {
  const struct {
    int32_t value;
    const char* field;  // width 5, as the markers file writes it
  } cases[] = {
      {0, "    0"},       {-1, "   -1"},     {40, "   40"},          {9999, " 9999"},
      {12345, " 12345"},  {-1234, " -1234"}, {99999, " 99999"},     {2147483647, " 2147483647"},
      {-2147483647 - 1, " -2147483648"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    store_.SetMarker(1, c.value);
    ASSERT_TRUE(store_.SaveMarkers(Path("f.mrk")).ok());
    EXPECT_TRUE(ReadBytes(Path("f.mrk")).startsWith(c.field));
  }
}

// Coordinates are written with two decimals in a width of 9. As with integers, a value that fills
// the width keeps a leading blank: 123456.78 has nine characters and is written as " 123456.78".
TEST_F(CompanionFiles, WritesRealsWithTwoDecimalsRightAligned) {
  const struct {
    double value;
    const char* field;  // width 9, as the angles file writes coordinates
  } cases[] = {
      {100, "   100.00"}, {-7.25, "    -7.25"}, {12345.5, " 12345.50"}, {123456.78, " 123456.78"},
      {0.5, "     0.50"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Cleared first so the saved file starts with this case's angle and not with one left over
    // from an earlier case.
    store_.ClearAngles();
    store_.AddAngle(1, c.value, 0, 0, 0, 1, 1, 0);
    ASSERT_TRUE(store_.SaveAngles(Path("f.ang")).ok());
    EXPECT_TRUE(ReadBytes(Path("f.ang")).startsWith(c.field)) << ReadBytes(Path("f.ang")).data();
  }
}

// Saves every kind from FillGolden and compares each written file with its golden twin. A
// successful save of each kind also clears every Modified flag.
TEST_F(CompanionFiles, WritesEveryKindByteForByteAsTheGoldenFiles) {
  FillGolden(store_);
  const CompanionFileNames n = Names();
  EXPECT_EQ(store_.SaveMarkers(n.MarkersFile).outcome, SaveOutcome::Written);
  EXPECT_EQ(store_.SaveDrawings(n).outcome, SaveOutcome::Written);
  EXPECT_EQ(store_.SaveAngles(n.AnglesFile).outcome, SaveOutcome::Written);
  EXPECT_EQ(store_.SaveEventLines(n.EventLinesFile).outcome, SaveOutcome::Written);

  const std::pair<QString, QString> files[] = {
      {n.MarkersFile, ".mrk"},      {n.FreehandFile, ".frh"}, {n.ShapesFile, ".shp"},
      {n.TextItemsFile, ".str"},    {n.GridFile, ".grd"},     {n.FreehandGridFile, ".fhg"},
      {n.AnglesFile, ".ang"},       {n.EventLinesFile, ".ent"},
  };
  for (const auto& [written, suffix] : files) {
    SCOPED_TRACE(suffix.toStdString());
    EXPECT_EQ(ReadBytes(written), ReadBytes(Golden(suffix)));
  }
  // The event-line distances were brought into the field's range, and the store keeps that.
  EXPECT_EQ(store_.EventLines()[1].distance, -1.0);
  EXPECT_EQ(store_.EventLines()[2].distance, 9999.0);
  EXPECT_FALSE(store_.Modified().Any());
}

// Reads the golden files into the fixture store and compares them with FillGolden's drawings. The
// expected copies are first adjusted for what the loaders bound or cannot keep.
TEST_F(CompanionFiles, ReadsTheGoldenFilesBackIntoTheSameDrawings) {
  DrawingStore expected;
  FillGolden(expected);

  const CompanionFileNames golden = CompanionFileNames::ForVideo(Golden(".avi"));
  // 40 is the frame duration in milliseconds. It matters only when a markers file holds frame
  // numbers, as the markers tests below show.
  EXPECT_EQ(store_.LoadMarkers(golden.MarkersFile, 40.0).outcome, LoadOutcome::Loaded);
  EXPECT_EQ(store_.LoadDrawings(golden, 0, 0).outcome, LoadOutcome::Loaded);
  EXPECT_EQ(store_.LoadAngles(golden.AnglesFile).outcome, LoadOutcome::Loaded);

  // Values beyond what can be drawn come back within the loaders' bounds, which counts as a change.
  std::vector<FreehandPoint> points = expected.FreehandPoints();
  points[2].y = kCoordinateLimit;
  points[3].penWidth = kMaxPenWidth;
  EXPECT_EQ(store_.Markers(), expected.Markers());
  EXPECT_EQ(store_.FreehandPoints(), points);
  EXPECT_EQ(store_.TextItems(), expected.TextItems());
  EXPECT_EQ(store_.FreehandGridRecord(), expected.FreehandGridRecord());
  EXPECT_EQ(store_.Grid().value, 0) << "the calibrated grid is never read back";

  // Brush styles without a code of their own come back clear.
  std::vector<ShapeRecord> shapes = expected.Shapes();
  shapes[3].brushStyle = BrushStyle::Clear;
  shapes[1].x2 = kCoordinateLimit;
  shapes[2].penWidth = kMaxPenWidth;
  EXPECT_EQ(store_.Shapes(), shapes);

  ASSERT_EQ(store_.Angles().size(), 2u);
  EXPECT_EQ(store_.Angles()[0], expected.Angles()[0]);
  EXPECT_EQ(store_.Angles()[1].x3, kCoordinateLimit);
  EXPECT_NEAR(store_.Angles()[1].result.interior, expected.Angles()[1].result.interior, 0.005)
      << "its far arm was shortened along itself";
  // The sample line: vertex (150, 150), interior 90.00 and reflex 270.00, recomputed on reading.
  EXPECT_EQ(store_.Angles()[0].x2, 150.0);
  EXPECT_NEAR(store_.Angles()[0].result.interior, 90.0, 1e-9);
  EXPECT_NEAR(store_.Angles()[0].result.reflex, 270.0, 1e-9);
  EXPECT_EQ(store_.TextItems()[1].text, "") << "an empty text is an empty first line";
  // The bounded values count as changes to shapes and angles. The markers were read in
  // milliseconds and stay unmodified.
  EXPECT_TRUE(store_.Modified().shapes);
  EXPECT_TRUE(store_.Modified().angles);
  EXPECT_FALSE(store_.Modified().markers);
}

// For each kind, the file holds capacity copies of one good record followed by a line of garbage.
// The load stops at the capacity without touching the garbage, so it ends as Loaded with exactly
// capacity records rather than as Damaged.
TEST_F(CompanionFiles, ReadsNoMoreThanEachCollectionHolds) {
  const struct {
    const char* name;
    QByteArray record;
    int capacity;
    std::function<LoadResult(DrawingStore&, const QString&)> load;
    std::function<size_t(const DrawingStore&)> count;
  } cases[] = {
      {"freehand", "  2  3  100  200    255\r\n", DrawingStore::kFreehandCapacity,
       [](DrawingStore& s, const QString& p) { return s.LoadFreehand(p); },
       [](const DrawingStore& s) { return s.FreehandPoints().size(); }},
      {"shapes", "  1    10    20   700   500         255    2    16777215    2\r\n",
       DrawingStore::kShapeCapacity,
       [](DrawingStore& s, const QString& p) { return s.LoadShapes(p, 720, 576); },
       [](const DrawingStore& s) { return s.Shapes().size(); }},
      {"text items", "T\r\n     1     2\r\nArial\r\n           0  12 0 0 0 0\r\n",
       DrawingStore::kTextItemCapacity,
       [](DrawingStore& s, const QString& p) { return s.LoadTextItems(p); },
       [](const DrawingStore& s) { return s.TextItems().size(); }},
      {"angles", "   100.00   200.00   150.00   150.00   200.00   200.00         255   2\r\n",
       DrawingStore::kAngleCapacity,
       [](DrawingStore& s, const QString& p) { return s.LoadAngles(p); },
       [](const DrawingStore& s) { return s.Angles().size(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One record more than fits, and that last one differs so a wrong stop would show.
    QByteArray bytes = c.record.repeated(c.capacity);
    bytes += "garbage that is never read\r\n";
    WriteBytes(Path("full"), bytes);
    DrawingStore s;
    const LoadResult r = c.load(s, Path("full"));
    EXPECT_EQ(r.outcome, LoadOutcome::Loaded);
    EXPECT_EQ(r.records, c.capacity);
    EXPECT_EQ(c.count(s), static_cast<size_t>(c.capacity));
  }
}

// Writes 10001 freehand points with x from 0 to 10000. A count of 10000 and a last x of 9999 show
// that the cap keeps the first points and drops the one after them.
TEST_F(CompanionFiles, TheTenThousandAndFirstPointIsNotRead) {
  QByteArray bytes;
  for (int i = 0; i < 10001; ++i)
    bytes += QByteArray("  2  1") + QByteArray::number(i).rightJustified(5) + "    7      0\r\n";
  WriteBytes(Path("many.frh"), bytes);
  EXPECT_EQ(store_.LoadFreehand(Path("many.frh")).records, 10000);
  ASSERT_EQ(store_.FreehandPoints().size(), 10000u);
  EXPECT_EQ(store_.FreehandPoints().back().x, 9999);
}

// A markers file holds eight values, an optional ninth that is ignored, and an optional tenth that
// picks the unit: -100 keeps milliseconds, while 5 or 1 mean frame numbers, converted with the
// frame duration. At 40 ms, frame 25 becomes 1000 and frame 3 becomes 120. With a frame duration
// of 0, frame 25 still becomes 1000. A frame of 60000000 gives 60000000 × 40 = 2400000000, above
// the 32-bit maximum of 2147483647, so that marker becomes -1.
TEST_F(CompanionFiles, ReadsMarkersInMillisecondsOrAsFrameNumbersOfOlderFiles) {
  const struct {
    const char* name;
    QByteArray content;
    double frameDuration;
    std::array<int32_t, 8> markers;
    bool frameNumbers;
    QString caption1;
  } cases[] = {
      {"eight values", "   25   -1    0   -1   -1   -1   -1 3000\r\n", 40,
       {25, -1, 0, -1, -1, -1, -1, 3000}, false, "1"},
      {"a ninth value is ignored", "   25   -1   -1   -1   -1   -1   -1   -1    5\r\n", 40,
       {25, -1, -1, -1, -1, -1, -1, -1}, false, "1"},
      {"a tenth value of -100 keeps milliseconds",
       "   25   -1   -1   -1   -1   -1   -1   -1    0 -100\r\n", 40,
       {25, -1, -1, -1, -1, -1, -1, -1}, false, "1"},
      {"a tenth value of 5 means frame numbers",
       "   25   -1    0    3   -1   -1   -1   -1    0    5\r\n", 40,
       {1000, -1, 0, 120, -1, -1, -1, -1}, true, "25"},
      {"frame numbers on a video without a frame duration",
       "   25   -1   -1   -1   -1   -1   -1   -1 0 5\r\n", 0,
       {1000, -1, -1, -1, -1, -1, -1, -1}, true, "25"},
      {"a frame number whose time does not fit is dropped",
       " 2147483647 60000000   -1   -1   -1   -1   -1   -1 0 1\r\n", 40,
       {-1, -1, -1, -1, -1, -1, -1, -1}, true, "1"},
      {"values over several lines", "1000\n2000\n-1 -1 -1 -1 -1 -1", 40,
       {1000, 2000, -1, -1, -1, -1, -1, -1}, false, "25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(Path("m.mrk"), c.content);
    DrawingStore s;
    const MarkersLoadResult r = s.LoadMarkers(Path("m.mrk"), c.frameDuration);
    EXPECT_EQ(r.outcome, LoadOutcome::Loaded);
    EXPECT_TRUE(r.captionsChanged);
    EXPECT_EQ(s.Markers(), c.markers);
    EXPECT_EQ(r.frameNumbers, c.frameNumbers);
    // Only a conversion from frame numbers marks the markers as modified.
    EXPECT_EQ(s.Modified().markers, c.frameNumbers);
    EXPECT_EQ(s.MarkerCaption(1, c.frameDuration), c.caption1);
  }
}

// A damaged markers file is rejected whole: marker 1 stays -1 and marker 2 keeps the 480 set
// beforehand. The other kinds instead keep the records read before the damage.
TEST_F(CompanionFiles, DamagedMarkersFilesLeaveTheMarkersAlone) {
  const QByteArray damaged[] = {
      "   25   -1    0\r\n",                                  // short
      "   25   -1    x   -1   -1   -1   -1   -1\r\n",         // a word
      "   25 99999999999   -1   -1   -1   -1   -1   -1\r\n",  // beyond 32 bits
  };
  for (const QByteArray& content : damaged) {
    SCOPED_TRACE(content.toStdString());
    WriteBytes(Path("m.mrk"), content);
    DrawingStore s;
    s.SetMarker(2, 480);
    const MarkersLoadResult r = s.LoadMarkers(Path("m.mrk"), 40);
    EXPECT_EQ(r.outcome, LoadOutcome::Damaged);
    EXPECT_FALSE(r.captionsChanged);
    EXPECT_TRUE(r.report) << "the coach is told, with the file's name";
    EXPECT_TRUE(r.error.contains(Path("m.mrk")));
    EXPECT_EQ(s.Marker(1), -1);
    EXPECT_EQ(s.Marker(2), 480);
  }
  // A file that does not exist is Missing, not Damaged.
  EXPECT_EQ(store_.LoadMarkers(Path("none.mrk"), 40).outcome, LoadOutcome::Missing);
}

// Marker 3 at 2000 ms with 40 ms frames has the caption 2000 / 40 = 50. Saving writes all eight
// markers as width-5 fields and clears the flag. ResetMarkers sets the captions back to the
// markers' numbers but leaves the flag set.
TEST_F(CompanionFiles, SavingMarkersClearsTheirFlagButResettingDoesNot) {
  store_.SetMarker(3, 2000);
  store_.Modified().markers = true;
  EXPECT_EQ(store_.MarkerCaption(3, 40), "50");
  ASSERT_TRUE(store_.SaveMarkers(Path("m.mrk")).ok());
  EXPECT_FALSE(store_.Modified().markers);
  EXPECT_EQ(ReadBytes(Path("m.mrk")), "   -1   -1 2000   -1   -1   -1   -1   -1\r\n");

  store_.Modified().markers = true;
  store_.ResetMarkers();
  EXPECT_TRUE(store_.Modified().markers);
  for (int n = 1; n <= 8; ++n) EXPECT_EQ(store_.MarkerCaption(n, 40), QString::number(n));
}

// At 720x576, the first shape's x2 of 800 becomes 720, and the second shape's x1 of 730 and y
// values of 600 and 577 become 720 and 576, which marks the shapes as modified. At 1920x1080 every
// corner is inside the frame, so nothing changes and nothing is marked.
TEST_F(CompanionFiles, ShapesBeyondTheFrameArePulledBackToItsEdge) {
  WriteBytes(Path("s.shp"),
             "  1    10    20   800   500         255    2    16777215    2\r\n"
             "  2   730   600   100   577           0    1           0    1\r\n");
  const LoadResult r = store_.LoadShapes(Path("s.shp"), 720, 576);
  EXPECT_EQ(r.outcome, LoadOutcome::Loaded);
  ASSERT_EQ(store_.Shapes().size(), 2u);
  EXPECT_EQ(store_.Shapes()[0].x2, 720);
  EXPECT_EQ(store_.Shapes()[0].y2, 500);
  EXPECT_EQ(store_.Shapes()[1].x1, 720);
  EXPECT_EQ(store_.Shapes()[1].y1, 576);
  EXPECT_EQ(store_.Shapes()[1].y2, 576);
  EXPECT_TRUE(store_.Modified().shapes);

  DrawingStore inside;
  inside.LoadShapes(Path("s.shp"), 1920, 1080);
  EXPECT_EQ(inside.Shapes()[0].x2, 800);
  EXPECT_FALSE(inside.Modified().shapes);
}

TEST_F(CompanionFiles, UnknownCodesReadAsLineAndClear) {
  // Shape kind 9 and brush code 77 have no meaning of their own, so they read as a line with a
  // clear brush.
  WriteBytes(Path("s.shp"), "  9     1     2     3     4           0    1           0   77\r\n");
  store_.LoadShapes(Path("s.shp"), 720, 576);
  ASSERT_EQ(store_.Shapes().size(), 1u);
  EXPECT_EQ(store_.Shapes()[0].kind, ShapeKind::Line);
  EXPECT_EQ(store_.Shapes()[0].brushStyle, BrushStyle::Clear);
}

// A window that holds nothing of a kind never deletes or empties that kind's file: it may never
// have loaded it. Only text items the window had from the file, or saved to it, and then all
// removed take their file with them.
TEST_F(CompanionFiles, SavingAKindWithNothingLeavesItsFile) {
  // FillGolden's drawings are saved once, and the bytes of each file are recorded. Each later
  // store's saves are then checked against those bytes.
  FillGolden(store_);
  const CompanionFileNames n = Names();
  ASSERT_TRUE(store_.SaveDrawings(n).ok());
  ASSERT_TRUE(store_.SaveAngles(n.AnglesFile).ok());
  std::map<QString, QByteArray> before;
  for (const QString& f : {n.ShapesFile, n.FreehandFile, n.FreehandGridFile, n.GridFile, n.AnglesFile, n.TextItemsFile})
    before[f] = ReadBytes(f);
  auto expectKept = [&] {
    for (const auto& [file, bytes] : before) EXPECT_EQ(ReadBytes(file), bytes) << file.toStdString();
  };

  // Never loaded: nothing drawn, or a text item added and taken away again.
  DrawingStore fresh;
  fresh.AddTextItem({1, 2, "gone", "Arial", 0, 10, 0, 0, 0, 0});
  fresh.UndoLastTextItem();
  // The text item added and undone leaves nothing from a file, and the angles flag is set with no
  // angles. The angles save gives Unchanged, and the saves still clear every flag.
  fresh.Modified().angles = true;
  EXPECT_TRUE(fresh.SaveDrawings(n).ok());
  EXPECT_EQ(fresh.SaveAngles(n.AnglesFile).outcome, SaveOutcome::Unchanged);
  EXPECT_FALSE(fresh.Modified().Any());
  expectKept();

  // Loaded, then all erased: the files of every kind but the text items stay as they were, so a
  // later load brings the drawings back; the text items the coach removed are gone for good.
  DrawingStore loaded;
  ASSERT_EQ(loaded.LoadDrawings(n, 720, 576).outcome, LoadOutcome::Loaded);
  ASSERT_EQ(loaded.LoadAngles(n.AnglesFile).records, 2);
  // Both calls empty a store that did load the files. In that case only the text items file is
  // removed.
  loaded.ClearDrawings();
  loaded.ClearAngles();
  EXPECT_TRUE(loaded.SaveDrawings(n).ok());
  EXPECT_TRUE(loaded.SaveAngles(n.AnglesFile).ok());
  EXPECT_FALSE(QFile::exists(n.TextItemsFile));
  before.erase(n.TextItemsFile);
  expectKept();

  // Text items saved in this session and then removed take the file with them too; saving
  // nothing again with no file left is no failure.
  DrawingStore saved;
  saved.AddTextItem({1, 2, "mine", "Arial", 0, 10, 0, 0, 0, 0});
  // The item is first Written. Once the only item is removed, the save gives Deleted. With neither
  // an item nor a file left, the next save gives Unchanged.
  ASSERT_EQ(saved.SaveTextItems(n.TextItemsFile).outcome, SaveOutcome::Written);
  saved.RemoveTextItemAt(0);
  EXPECT_EQ(saved.SaveTextItems(n.TextItemsFile).outcome, SaveOutcome::Deleted);
  EXPECT_EQ(saved.SaveTextItems(n.TextItemsFile).outcome, SaveOutcome::Unchanged);
  EXPECT_FALSE(QFile::exists(n.TextItemsFile));
}

// With the flag set, an event-lines save with nothing to write still writes a file, an empty one,
// unlike the kinds in the test above.
TEST_F(CompanionFiles, EventLinesAreWrittenEvenWhenThereAreNone) {
  store_.Modified().events = true;
  EXPECT_EQ(store_.SaveEventLines(Path("e.ent")).outcome, SaveOutcome::Written);
  EXPECT_EQ(ReadBytes(Path("e.ent")), "");
  EXPECT_FALSE(store_.Modified().events);
}

// Two ways a save can fail: the folder does not exist, or a plain file stands where the folder
// should be. Each save names the folder in its error and leaves its Modified flag set, so the
// changes are not counted as saved.
TEST_F(CompanionFiles, AFailedSaveIsReportedAndKeepsTheFlag) {
  WriteBytes(Path("plain-file"), "x");
  const QString folders[] = {Path("missing-folder"), Path("plain-file")};
  for (const QString& folder : folders) {
    SCOPED_TRACE(folder.toStdString());
    DrawingStore s;
    FillGolden(s);
    s.Modified() = {true, true, true, true};
    const CompanionFileNames n = CompanionFileNames::ForVideo(folder + "/clip.avi");

    const SaveResult results[] = {s.SaveMarkers(n.MarkersFile), s.SaveAngles(n.AnglesFile),
                                  s.SaveEventLines(n.EventLinesFile), s.SaveDrawings(n)};
    for (const SaveResult& r : results) {
      EXPECT_EQ(r.outcome, SaveOutcome::Failed);
      EXPECT_TRUE(r.error.contains(folder)) << r.error.toStdString();
    }
    EXPECT_TRUE(s.Modified().markers);
    EXPECT_TRUE(s.Modified().angles);
    EXPECT_TRUE(s.Modified().events);
    EXPECT_TRUE(s.Modified().shapes);
  }
}

// After a save created the text items file, the store holds no item, so SaveDrawings tries to
// delete that file. A folder in its place makes the delete fail; the error names clip.str and the
// shapes flag stays set.
TEST_F(CompanionFiles, AnOldFileThatCannotBeDeletedIsReported) {
  const CompanionFileNames n = Names();
  store_.AddTextItem({1, 2, "mine", "Arial", 0, 10, 0, 0, 0, 0});
  ASSERT_TRUE(store_.SaveTextItems(n.TextItemsFile).ok());
  store_.RemoveTextItemAt(0);
  // A folder standing where the text items file was cannot be removed as a file.
  ASSERT_TRUE(QFile::remove(n.TextItemsFile));
  ASSERT_TRUE(QDir(dir_.path()).mkpath("clip.str/inside"));
  const SaveResult r = store_.SaveDrawings(n);
  EXPECT_EQ(r.outcome, SaveOutcome::Failed);
  EXPECT_TRUE(r.error.contains("clip.str"));
  EXPECT_TRUE(store_.Modified().shapes);
}

TEST_F(CompanionFiles, ReadsWindowsTextItemsAndKeepsEveryRecordOnItsFourLines) {
  // Windows-1252: é is 0xE9, € is 0x80.
  WriteBytes(Path("w.str"),
             "Caf\xE9 \x80 5\r\n    10    20\r\nArial\r\n           0  12 0 0 0 0\r\n");
  ASSERT_EQ(store_.LoadTextItems(Path("w.str")).outcome, LoadOutcome::Loaded);
  ASSERT_EQ(store_.TextItems().size(), 1u);
  EXPECT_EQ(store_.TextItems()[0].text, QString::fromUtf8("Café € 5"));
  EXPECT_EQ(store_.TextItems()[0].x, 10);

  // A line break typed into a text or a font name must not split the record.
  store_.AddTextItem({1, 2, "two\nlines", "Odd\r\nFont", 0, 9, 0, 0, 0, 0});
  store_.AddTextItem({3, 4, "after", "Arial", 255, 10, 1, 1, 1, 1});
  ASSERT_TRUE(store_.SaveTextItems(Path("t.str")).ok());
  DrawingStore back;
  ASSERT_EQ(back.LoadTextItems(Path("t.str")).outcome, LoadOutcome::Loaded);
  ASSERT_EQ(back.TextItems().size(), 3u);
  EXPECT_EQ(back.TextItems()[0].text, QString::fromUtf8("Café € 5"));
  // Each line break becomes a blank: "two\nlines" has one and "Odd\r\nFont" has two. Every record
  // therefore keeps its four lines, and the third item still reads back whole.
  EXPECT_EQ(back.TextItems()[1].text, "two lines");
  EXPECT_EQ(back.TextItems()[1].fontName, "Odd  Font");
  EXPECT_EQ(back.TextItems()[2], store_.TextItems()[2]);
}

// Found by fuzzing: a text starting the file with U+FEFF, once saved, cannot be told from a
// byte-order mark. Texts load without one, so a save loads back as it was saved.
TEST_F(CompanionFiles, TextItemsLoadWithoutALeadingByteOrderMark) {
  // Three byte-order marks come before the text. The load strips all three, leaving A, and the
  // round trip through first.str then gives the same items.
  WriteBytes(Path("in.str"), "\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF" "A\r\n 1 2\r\nArial\r\n 0 12 0 0 0 0\r\n");
  ASSERT_EQ(store_.LoadTextItems(Path("in.str")).records, 1);
  EXPECT_EQ(store_.TextItems()[0].text, "A");
  ASSERT_TRUE(store_.SaveTextItems(Path("first.str")).ok());
  DrawingStore again;
  ASSERT_EQ(again.LoadTextItems(Path("first.str")).records, 1);
  EXPECT_EQ(again.TextItems(), store_.TextItems());
}

// Missing files return Missing and leave the drawings already in the store untouched: FillGolden's
// 2 text items, 6 shapes and 2 angles.
TEST_F(CompanionFiles, AMissingFileLeavesTheCurrentDrawings) {
  FillGolden(store_);
  const CompanionFileNames n = Names();
  EXPECT_EQ(store_.LoadTextItems(n.TextItemsFile).outcome, LoadOutcome::Missing);
  EXPECT_EQ(store_.LoadShapes(n.ShapesFile, 720, 576).outcome, LoadOutcome::Missing);
  EXPECT_EQ(store_.LoadAngles(n.AnglesFile).outcome, LoadOutcome::Missing);
  EXPECT_EQ(store_.TextItems().size(), 2u);
  EXPECT_EQ(store_.Shapes().size(), 6u);
  EXPECT_EQ(store_.Angles().size(), 2u);
}

// Each case has good records followed by a damaged one. The load reports Damaged, keeps the
// records before the damage, marks the file as loaded partly, and ends its error with a count of
// those records.
TEST_F(CompanionFiles, ADamagedFileKeepsTheRecordsReadBeforeTheDamage) {
  const struct {
    const char* name;
    QByteArray content;
    std::function<LoadResult(DrawingStore&, const QString&)> load;
    int records;
  } cases[] = {
      {"freehand", "  1  3  100  200    255\r\n  2  3  1O1  200    255\r\n",
       [](DrawingStore& s, const QString& p) { return s.LoadFreehand(p); }, 1},
      {"shapes cut short", "  1 1 2 3 4 0 1 0 1\r\n  2 1 2 3 4 0 1\r\n",
       [](DrawingStore& s, const QString& p) { return s.LoadShapes(p, 720, 576); }, 1},
      {"text item cut short", "A\r\n 1 2\r\nArial\r\n 0 12 0 0 0 0\r\nB\r\n 1 2\r\nArial\r\n",
       [](DrawingStore& s, const QString& p) { return s.LoadTextItems(p); }, 1},
      {"angle with nan", "1 2 3 4 5 6 255 2\r\n1 2 nan 4 5 6 255 2\r\n",
       [](DrawingStore& s, const QString& p) { return s.LoadAngles(p); }, 1},
      {"freehand grid", "     1   100   100   120\r\n",
       [](DrawingStore& s, const QString& p) { return s.LoadFreehandGrid(p); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(Path("damaged"), c.content);
    DrawingStore s;
    const LoadResult r = c.load(s, Path("damaged"));
    EXPECT_EQ(r.outcome, LoadOutcome::Damaged);
    EXPECT_EQ(r.records, c.records);
    // Every kind tells the coach, naming the file, and a save will ask before replacing it.
    EXPECT_TRUE(r.report);
    EXPECT_TRUE(r.error.contains("damaged"));
    EXPECT_TRUE(r.error.contains(Path("damaged")));
    EXPECT_TRUE(s.LoadedPartly(Path("damaged")));
    // Counted as a coach would say it.
    EXPECT_TRUE(r.error.endsWith(c.records == 0 ? "; none of its records could be read."
                                                : "; only its first record was read."))
        << r.error.toStdString();
  }
  // Two good points before the damage give the plural wording with the count.
  WriteBytes(Path("damaged"), "  1  3  100  200    255\r\n  2  3  101  200    255\r\n  2  3  x\r\n");
  DrawingStore s;
  EXPECT_TRUE(s.LoadFreehand(Path("damaged")).error.endsWith("; only its first 2 records were read."));
}

// A value pulled into the drawable range keeps its record but is reported the same way as damage.
TEST_F(CompanionFiles, ValuesPulledIntoTheDrawableRangeAreReportedAsADamagedFileIs) {
  const struct {
    const char* name;
    QByteArray content;
    std::function<LoadResult(DrawingStore&, const QString&)> load;
  } cases[] = {
      {"freehand point far away", "  1  3  100 99999    255\r\n",
       [](DrawingStore& s, const QString& p) { return s.LoadFreehand(p); }},
      {"shape pen too wide", "  1 1 2 3 4 0 12345 0 1\r\n",
       [](DrawingStore& s, const QString& p) { return s.LoadShapes(p, 720, 576); }},
      {"text far away and too large", "A\r\n -99999 2\r\nArial\r\n 0 999 0 0 0 0\r\n",
       [](DrawingStore& s, const QString& p) { return s.LoadTextItems(p); }},
      {"freehand grid pen of no width", "     1   100   100   120   115       65280     0\r\n",
       [](DrawingStore& s, const QString& p) { return s.LoadFreehandGrid(p); }},
      {"angle beyond the range", "100000000000.00 50.00 100.00 50.00 100000000000.00 100000000000.00 255 2\r\n",
       [](DrawingStore& s, const QString& p) { return s.LoadAngles(p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(Path("pulled"), c.content);
    DrawingStore s;
    const LoadResult r = c.load(s, Path("pulled"));
    EXPECT_EQ(r.records, 1) << "the record itself is kept";
    EXPECT_TRUE(r.report);
    EXPECT_TRUE(r.error.contains(Path("pulled")));
    EXPECT_TRUE(s.LoadedPartly(Path("pulled"))) << "a save asks before replacing the file";
  }

  // A shape corner beyond the frame's edge is pulled to the edge without a word, as before.
  WriteBytes(Path("edge.shp"), "  1    10    20   800   500         255    2    16777215    2\r\n");
  DrawingStore edge;
  EXPECT_FALSE(edge.LoadShapes(Path("edge.shp"), 720, 576).report);
  EXPECT_FALSE(edge.LoadedPartly(Path("edge.shp")));
}

TEST_F(CompanionFiles, AnglesPulledIntoTheDrawableRangeKeepTheirMeasure) {
  // Each arm is shortened along its own direction from the vertex, so the angle stays as drawn.
  WriteBytes(Path("far.ang"),
             "100000000000.00 50.00 100.00 50.00 100000000000.00 100000000000.00 255 2\r\n"
             "-100000000000.00 50.00 100.00 50.00 -100000000000.00 -100000000000.00 255 2\r\n"
             "0.00 0.00 -100000000000.00 0.00 0.00 100.00 255 2\r\n");
  const LoadResult r = store_.LoadAngles(Path("far.ang"));
  EXPECT_TRUE(r.report);
  const double expected[] = {45.0, 45.0, 0.0};
  ASSERT_EQ(store_.Angles().size(), 3u);
  // Only the first two angles are checked for their measure; the 0.0 expected for the third is
  // never compared.
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const AngleRecord& a = store_.Angles()[i];
    EXPECT_EQ(core::Printf("%.2f", a.result.interior), core::Printf("%.2f", expected[i]));
    EXPECT_EQ(core::Printf("%.2f", a.result.reflex), core::Printf("%.2f", 360.0 - expected[i]));
    for (double v : {a.x1, a.y1, a.x2, a.y2, a.x3, a.y3}) {
      EXPECT_LE(v, kCoordinateLimit);
      EXPECT_GE(v, -kCoordinateLimit);
    }
  }
  // A vertex beyond the range moves to its edge; the angle then cannot always stay, but every
  // point is drawable.
  const AngleRecord& far = store_.Angles()[2];
  EXPECT_EQ(far.x2, -kCoordinateLimit);
  for (double v : {far.x1, far.y1, far.x3, far.y3}) EXPECT_LE(std::abs(v), kCoordinateLimit);
}

// An angle with an arm of no length has no measure and nothing to draw; the tool never makes one,
// so one in a file is damage: it is left out, and the coach is told.
TEST_F(CompanionFiles, AnglesWithAnArmOfNoLengthAreLeftOutAsDamage) {
  // Records one and five are right angles. Records two, three and four each have an arm of no
  // length, the fourth only after its far arm is pulled back. So 2 angles load, and the error
  // counts 3 angles.
  WriteBytes(Path("arms.ang"),
             "   100.00   200.00   150.00   150.00   200.00   200.00         255   2\r\n"
             "   100.00   100.00   100.00   100.00   100.00   100.00         255   2\r\n"
             "   150.00   150.00   150.00   150.00   200.00   200.00         255   2\r\n"
             // The far arm, pulled back into the range, ends on the vertex at the range's edge.
             "     0.00     0.00 16384.00     0.00 100000000000.00  0.00   255   2\r\n"
             "    10.00     0.00     0.00     0.00     0.00    10.00         255   2\r\n");
  const LoadResult r = store_.LoadAngles(Path("arms.ang"));
  EXPECT_EQ(r.records, 2);
  ASSERT_EQ(store_.Angles().size(), 2u);
  for (const AngleRecord& a : store_.Angles()) {
    EXPECT_TRUE(a.result.defined);
    EXPECT_NEAR(a.result.interior, 90.0, 1e-9);
  }
  EXPECT_TRUE(r.report);
  EXPECT_TRUE(r.error.contains("damaged")) << r.error.toStdString();
  EXPECT_TRUE(r.error.contains(Path("arms.ang")));
  EXPECT_TRUE(r.error.contains("3 angles")) << r.error.toStdString();
  EXPECT_TRUE(store_.LoadedPartly(Path("arms.ang"))) << "a save asks before replacing the file";

  // A lone bad angle leaves the store empty. The singular "1 angle " is matched with its trailing
  // blank, so the plural "1 angles" would not match.
  WriteBytes(Path("one.ang"), "   100.00   100.00   100.00   100.00   100.00   100.00         255   2\r\n");
  const LoadResult one = store_.LoadAngles(Path("one.ang"));
  EXPECT_TRUE(store_.Angles().empty());
  EXPECT_TRUE(one.report);
  EXPECT_TRUE(one.error.contains("1 angle ")) << one.error.toStdString();
}

// Coordinates are kept with two decimals: points that differ only beyond them are one point at
// every load, so loading what was saved gives what was saved.
TEST_F(CompanionFiles, AnglesLoadAsTheFileKeepsThem) {
  const struct {
    const char* name;
    QByteArray content;
    int records;
    bool report;
  } cases[] = {
      // Found by fuzzing: the vertex (0.002, 0) and the third point (0, 0) are one point in the
      // file; the second record is damaged.
      {"an arm shorter than the file's decimals",
       "   100.00   200.00 .002 .0 0 00         510   2\r\n"
       "  123456.78    -7.25    16  0.50    10.25   300.75   400.00 123456.78 8    .25    16711680   3\r\n",
       0, true},
      {"a short arm beside a whole angle",
       "   100.00   200.00 .002 .0 0 00         510   2\r\n"
       "   100.00   200.00   150.00   150.00   200.00   200.00         255   2\r\n",
       1, true},
      {"more decimals than the file keeps", "10.004 0.001 0.0049 0.005 0 10.126 255 2\r\n", 1, false},
      {"an arm pulled back into the range", "0.5 10.25 300.75 400 123456.78 -7.25 16711680 3\r\n", 1, true},
  };
  // For each case the round trip is checked: load, save, load again and save again must give equal
  // angles and identical bytes. This shows the store holds each point in its two-decimal form.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(Path("in.ang"), c.content);
    DrawingStore first;
    const LoadResult r = first.LoadAngles(Path("in.ang"));
    EXPECT_EQ(r.records, c.records);
    EXPECT_EQ(r.report, c.report) << r.error.toStdString();
    // A case where nothing loaded has nothing to save.
    if (c.records == 0) continue;
    ASSERT_EQ(first.SaveAngles(Path("first.ang")).outcome, SaveOutcome::Written);

    DrawingStore second;
    EXPECT_EQ(second.LoadAngles(Path("first.ang")).records, c.records);
    EXPECT_EQ(second.Angles(), first.Angles()) << "the same points and the same measure";
    ASSERT_EQ(second.SaveAngles(Path("second.ang")).outcome, SaveOutcome::Written);
    EXPECT_EQ(ReadBytes(Path("second.ang")), ReadBytes(Path("first.ang")));
  }
}

// LoadDrawings loads every drawing kind. A sound freehand grid file alone loads with no report. A
// damaged text items file is reported while its first item stays. A damaged shapes file makes the
// whole result Damaged, with that file named in the error.
TEST_F(CompanionFiles, LoadingDrawingsReportsTheFirstDamagedFile) {
  const CompanionFileNames n = Names();
  WriteBytes(n.FreehandGridFile, "     1   100   100   120   115       65280     1\r\n");
  LoadResult r = store_.LoadDrawings(n, 720, 576);
  EXPECT_EQ(r.outcome, LoadOutcome::Loaded);
  EXPECT_FALSE(r.report);
  EXPECT_EQ(store_.FreehandGridRecord().x2, 120);

  // A damaged second text item: the first stays, and the coach is told.
  WriteBytes(n.TextItemsFile, "A\r\n 1 2\r\nArial\r\n 0 12 0 0 0 0\r\nB\r\n 1 2\r\nArial\r\n 0 12 0 0\r\n");
  r = store_.LoadDrawings(n, 720, 576);
  EXPECT_TRUE(r.report);
  EXPECT_TRUE(r.error.contains(n.TextItemsFile));
  EXPECT_EQ(store_.TextItems().size(), 1u);
  EXPECT_TRUE(store_.LoadedPartly(n.TextItemsFile));
  // The text items file is made whole again, so that only the shapes file is damaged in the next
  // load.
  WriteBytes(n.TextItemsFile, "A\r\n 1 2\r\nArial\r\n 0 12 0 0 0 0\r\n");

  WriteBytes(n.ShapesFile, "  1 1 2 3 4 0 1 0 1\r\n  2 1 2 x\r\n");
  r = store_.LoadDrawings(n, 720, 576);
  EXPECT_TRUE(r.report);
  EXPECT_EQ(r.outcome, LoadOutcome::Damaged);
  EXPECT_TRUE(r.error.contains(n.ShapesFile));
  EXPECT_EQ(store_.Shapes().size(), 1u);
}

}  // namespace
}  // namespace kestrom::annotation
