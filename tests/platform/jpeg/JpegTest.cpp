/*
 * Tests the JPEG wrapper's compress and decompress calls against libjpeg. Round trips are judged
 * by the mean per-channel difference from a generated test picture. Different input layouts must
 * yield byte-identical output, and BMP-style output rows must hold exactly the RGB pixels. Further
 * tests cover decoding into an existing picture's memory, errors carrying libjpeg's codes, and
 * file writes that leave the old file in place on failure. LibraryJpeg writes JPEGs straight
 * through libjpeg, for colour spaces the wrapper's own compressor is not asked to produce.
 */
#include "platform/jpeg/Jpeg.h"
#include "tests/platform/core/FileSizeLimit.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <jerror.h>

namespace kestrom::jpeg {

namespace {

// A smooth picture with a few hard edges, the kind of content a video frame has.
QImage TestPicture(int w = 160, int h = 120) {
  // Red rises with x and green with y; at w = 160, for example, column 80 gets red 80·255/160 =
  // 127. Blue is (x+y)%256, which wraps to 0 where x+y reaches 256 and adds a hard diagonal edge.
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, (x + y) % 256));
  // Two solid rectangles add sharp edges on top of the gradients.
  QPainter p(&image);
  p.fillRect(20, 20, 40, 30, Qt::red);
  p.fillRect(90, 60, 50, 40, Qt::white);
  return image;
}

// Sums the absolute differences of all three channels and divides by 3·w·h (57600 for 160×120).
// The result is 0 for identical pictures and at most 255.
double MeanAbsoluteDifference(const QImage& a, const QImage& b) {
  EXPECT_EQ(a.size(), b.size());
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
    }
  return sum / (3.0 * a.width() * a.height());
}

// Scans for 0xFF followed by the marker byte. Entropy-coded data puts a zero after every 0xFF, so
// any such pair found is a real marker.
bool HasMarker(const QByteArray& bytes, unsigned char marker) {
  for (int i = 0; i + 1 < bytes.size(); ++i)
    if (static_cast<unsigned char>(bytes[i]) == 0xFF && static_cast<unsigned char>(bytes[i + 1]) == marker) return true;
  return false;
}

/** @brief A JPEG of one flat colour written by the library itself, in the colour space given
 *  (one channel, or four as print software writes them). */
QByteArray LibraryJpeg(int width, int height, J_COLOR_SPACE space, int components, const unsigned char* pixel) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  // The standard error manager is used unchanged, so a libjpeg failure here ends the process
  // rather than returning.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // The library allocates the output buffer itself and reports its length in size when compression
  // finishes.
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = JDIMENSION(width);
  cinfo.image_height = JDIMENSION(height);
  cinfo.input_components = components;
  // The colour space and component count must be set before jpeg_set_defaults, which picks its
  // defaults from them.
  cinfo.in_color_space = space;
  jpeg_set_defaults(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> line(size_t(width * components));
  // Byte i of the row takes component i mod components, repeating the one pixel across the width.
  // The same row is then written for every scanline.
  for (size_t i = 0; i < line.size(); ++i) line[i] = pixel[i % size_t(components)];
  JSAMPROW row = line.data();
  while (cinfo.next_scanline < cinfo.image_height) jpeg_write_scanlines(&cinfo, &row, 1);
  jpeg_finish_compress(&cinfo);
  // The bytes are copied before the compressor is destroyed and the library's buffer is freed.
  QByteArray bytes(reinterpret_cast<const char*>(out), static_cast<int>(size));
  jpeg_destroy_compress(&cinfo);
  free(out);
  return bytes;
}

}  // namespace

// For each setting, the output must start with FF D8 (start of image). It must carry the
// progressive frame marker only when asked, and decode within the case's tolerance under both
// decoder performance settings.
TEST(Jpeg, RoundTripStaysCloseToThePictureForEverySetting) {
  struct Case { const char* name; CompressOptions options; double tolerance; };
  const Case cases[] = {
      {"defaults", {}, 4.0},
      {"quality 100", {100, false, JpegPerformance::jpBestQuality}, 1.5},
      {"quality 100 best speed", {100, false, JpegPerformance::jpBestSpeed}, 2.0},
      {"progressive", {90, true, JpegPerformance::jpBestQuality}, 3.0},
      {"quality 5", {5, false, JpegPerformance::jpBestQuality}, 20.0},
  };
  const QImage picture = TestPicture();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray bytes = Compress(picture, c.options);
    ASSERT_GT(bytes.size(), 100);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xD8);
    EXPECT_EQ(HasMarker(bytes, 0xC2), c.options.progressive) << "progressive start-of-frame marker";
    for (auto performance : {JpegPerformance::jpBestQuality, JpegPerformance::jpBestSpeed}) {
      const QImage back = Decompress(bytes, {performance});
      EXPECT_EQ(back.format(), QImage::Format_RGB32);
      EXPECT_LT(MeanAbsoluteDifference(picture, back), c.tolerance);
    }
  }
  // Lower quality gives fewer bytes. Quality 0 gives the same bytes as 1, which shows out-of-range
  // quality is clamped.
  EXPECT_LT(Compress(picture, {10}).size(), Compress(picture, {95}).size());
  EXPECT_EQ(Compress(picture, {0}), Compress(picture, {1})) << "quality is clamped";
}

// Pictures read in place (24-bit either channel order, 32-bit, rows bottom row first) must give
// the very bytes of the converted picture; an odd width shows a stride or channel slip.
TEST(Jpeg, EveryInputLayoutWritesTheSameBytes) {
  // A width of 161 makes 24-bit rows 483 bytes long, which Qt pads to 484, so any stride slip
  // changes the output.
  const QImage picture = TestPicture(161, 37);
  CompressOptions plain;
  plain.quality = 100;
  // The reference is the picture converted to premultiplied ARGB32 at quality 100; every layout
  // must match its bytes exactly.
  const QByteArray expected = Compress(picture.convertToFormat(QImage::Format_ARGB32_Premultiplied), plain);
  CompressOptions bottomUp = plain;
  bottomUp.bottomUp = true;
  struct Case { const char* name; QImage image; CompressOptions options; };
  const Case cases[] = {
      {"RGB32", picture, plain},
      {"RGB888", picture.convertToFormat(QImage::Format_RGB888), plain},
      {"BGR888", picture.convertToFormat(QImage::Format_BGR888), plain},
      {"BGR888 bottom-up", picture.convertToFormat(QImage::Format_BGR888).mirrored(), bottomUp},
      {"RGB32 bottom-up", picture.mirrored(), bottomUp},
  };
  // mirrored() flips the picture vertically, and bottomUp tells Compress that rows arrive bottom
  // first, so the two cancel out.
  for (const Case& c : cases) EXPECT_EQ(Compress(c.image, c.options), expected) << c.name;
}

TEST(Jpeg, PicturesOfOtherFormatsAndGreyJpegsLoad) {
  QImage grey(64, 48, QImage::Format_Grayscale8);
  grey.fill(128);
  const QImage back = Decompress(Compress(grey));
  EXPECT_EQ(back.size(), grey.size());
  // A flat grey of 128 must come back within 2 after the round trip.
  EXPECT_NEAR(qRed(back.pixel(10, 10)), 128, 2);

  // A one-channel JPEG, as other programs write them.
  const unsigned char level[] = {200};
  const QByteArray bytes = LibraryJpeg(16, 8, JCS_GRAYSCALE, 1, level);
  const QImage one = Decompress(bytes);
  EXPECT_EQ(one.size(), QSize(16, 8));
  EXPECT_NEAR(qGreen(one.pixel(3, 3)), 200, 2);
  // A one-channel source decodes to a grey with equal red and blue.
  EXPECT_EQ(qRed(one.pixel(3, 3)), qBlue(one.pixel(3, 3)));
}

// BMP rows (blue, green, red, bottom row first, padded with zeros) hold the very pixels of the
// RGB32 picture, whatever the JPEG's colour space; an odd width shows a padding or stride slip.
TEST(Jpeg, BmpRowsHoldThePixelsOfTheRgbPicture) {
  const unsigned char grey[] = {77};
  const unsigned char cmyk[] = {30, 200, 90, 180};
  struct Case { const char* name; QByteArray bytes; };
  const Case cases[] = {
      {"colour, odd size", Compress(TestPicture(161, 37), {90})},
      {"progressive", Compress(TestPicture(160, 120), {90, true, JpegPerformance::jpBestQuality})},
      {"one channel", LibraryJpeg(23, 9, JCS_GRAYSCALE, 1, grey)},
      {"four channels", LibraryJpeg(14, 6, JCS_CMYK, 4, cmyk)},
  };
  // These options ask for blue-green-red bytes with rows bottom first, as a BMP stores them.
  DecompressOptions rows;
  rows.format = QImage::Format_BGR888;
  rows.bottomUp = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto performance : {JpegPerformance::jpBestQuality, JpegPerformance::jpBestSpeed}) {
      const QImage rgb = Decompress(c.bytes, {performance});
      rows.performance = performance;
      const QImage bmp = Decompress(c.bytes, rows);
      ASSERT_EQ(bmp.format(), QImage::Format_BGR888);
      ASSERT_EQ(bmp.size(), rgb.size());
      // Rows are padded to a multiple of four bytes: 161 wide gives 483 → 484, 23 gives 69 → 72,
      // 14 gives 42 → 44, and 160 gives exactly 480.
      ASSERT_EQ(bmp.bytesPerLine(), (rgb.width() * 3 + 3) / 4 * 4);
      for (int y = 0; y < rgb.height(); ++y) {
        // Row y of the top-down picture is row height−1−y of the bottom-up one.
        const uchar* row = bmp.constScanLine(rgb.height() - 1 - y);
        for (int x = 0; x < rgb.width(); ++x) {
          const QRgb p = rgb.pixel(x, y);
          // The bytes are stored blue, green, red, so offsets 2, 1 and 0 rebuild the RGB pixel.
          ASSERT_EQ(qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]), p) << x << "," << y;
        }
        for (qsizetype i = rgb.width() * 3; i < bmp.bytesPerLine(); ++i) ASSERT_EQ(row[i], 0) << "padding of row " << y;
      }
    }
  }
}

// Decoding into a picture reuses its memory only for the same size and format and unshared data;
// otherwise new memory is taken.
TEST(Jpeg, DecodingIntoAPictureReusesItsMemoryOnlyWhenItIsItsOwnAndFits) {
  QTemporaryDir dir;
  const QString first = dir.filePath("first.jpg"), second = dir.filePath("second.jpg"),
                other = dir.filePath("other.jpg");
  QImage red(TestPicture(161, 37)), blue(161, 37, QImage::Format_RGB32);
  blue.fill(Qt::blue);
  CompressToFile(red, first);
  CompressToFile(blue, second);
  CompressToFile(TestPicture(40, 30), other);
  DecompressOptions rows;
  rows.format = QImage::Format_BGR888;
  rows.bottomUp = true;

  QImage picture;
  DecompressFileInto(first, picture, rows);
  // The pixel address is recorded to check whether the next decode writes into the same memory.
  const uchar* memory = picture.constBits();
  DecompressFileInto(second, picture, rows);
  EXPECT_EQ(picture.constBits(), memory) << "a picture of the same size and format is decoded in place";
  EXPECT_EQ(picture, DecompressFile(second, rows));

  // kept shares pixel data with picture through Qt's implicit sharing. Decoding into picture must
  // therefore leave kept still equal to the second file.
  const QImage kept = picture;  // shared: never written over
  DecompressFileInto(first, picture, rows);
  EXPECT_EQ(kept, DecompressFile(second, rows));
  EXPECT_EQ(picture, DecompressFile(first, rows));

  // A smaller file replaces the picture with a 40×30 one.
  DecompressFileInto(other, picture, rows);
  EXPECT_EQ(picture.size(), QSize(40, 30));
  EXPECT_EQ(picture, DecompressFile(other, rows));
  // On failure the target is left null rather than holding the old pixels.
  EXPECT_THROW(DecompressFileInto(dir.filePath("missing.jpg"), picture, rows), JpegError);
  EXPECT_TRUE(picture.isNull());
}

// Each damaged input fails with libjpeg's own error code. The message reads "JPEG error #<code>"
// and the detail text is not empty.
TEST(Jpeg, DamagedDataRaisesTheLibrarysCode) {
  const QByteArray good = Compress(TestPicture(), {90, true, JpegPerformance::jpBestQuality});
  const QByteArray baseline = Compress(TestPicture(), {90});
  struct Case { const char* name; QByteArray data; int code; };
  const Case cases[] = {
      {"not a JPEG", QByteArray("GIF89a, not a JPEG at all"), JERR_NO_SOI},
      {"empty", QByteArray(), JERR_INPUT_EOF},
      {"header only", good.left(20), JERR_INPUT_EOF},
      {"progressive cut in the middle", good.left(good.size() / 2), JERR_INPUT_EOF},
      {"baseline cut in the middle", baseline.left(baseline.size() / 2), JERR_INPUT_EOF},
      {"baseline cut near the end", baseline.left(baseline.size() - 40), JERR_INPUT_EOF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Decompress(c.data);
      ADD_FAILURE() << "no error raised";
    } catch (const JpegError& e) {
      EXPECT_EQ(e.Code(), c.code);
      EXPECT_EQ(std::string(e.what()), "JPEG error #" + std::to_string(c.code));
      EXPECT_FALSE(e.Detail().isEmpty());
    }
  }
  // A header claiming a huge picture is refused before any memory is taken for it.
  QByteArray huge = baseline;
  // After the FF C0 start-of-frame marker come two length bytes, one precision byte, then two
  // height bytes and two width bytes. So +5 and +7 are the high bytes of height and width.
  const int sof = huge.indexOf("\xFF\xC0");
  ASSERT_GT(sof, 0);
  huge[sof + 5] = char(0xFF);  // height 65xxx
  huge[sof + 7] = char(0xFF);  // width 65xxx
  try {
    Decompress(huge);
    ADD_FAILURE() << "no error raised";
  } catch (const JpegError& e) {
    // The size check belongs to the wrapper and reports code -1 instead of a libjpeg code.
    EXPECT_EQ(e.Code(), -1);
    EXPECT_TRUE(QString(e.what()).contains("too large"));
  }

  // Every pixel present and only the end marker missing: the picture is whole.
  EXPECT_EQ(Decompress(baseline.left(baseline.size() - 2)).size(), QSize(160, 120));
}

TEST(Jpeg, FilesAreWrittenWholeOrNotAtAll) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("sheet.jpg");
  // Saves progressively at best speed, then reads the file back within a mean difference of 4.0.
  CompressToFile(TestPicture(), path, {85, true, JpegPerformance::jpBestSpeed});
  const QImage back = DecompressFile(path);
  EXPECT_LT(MeanAbsoluteDifference(TestPicture(), back), 4.0);

  // A failed save keeps the file that was there.
  const QByteArray before = [&] { QFile f(path); f.open(QIODevice::ReadOnly); return f.readAll(); }();
  // A null picture is refused and the existing file is left as it was.
  EXPECT_THROW(CompressToFile(QImage(), path), JpegError);
  {
    // A full disk: the picture's bytes reach the disk only as the file is finished.
    test::FileSizeLimit full(0);
    try {
      CompressToFile(TestPicture(40, 30), path);
      ADD_FAILURE() << "no error raised";
    } catch (const JpegError& e) {
      EXPECT_TRUE(QString(e.what()).contains(path)) << e.what();
    }
  }
  QFile after(path);
  ASSERT_TRUE(after.open(QIODevice::ReadOnly));
  EXPECT_EQ(after.readAll(), before);
  // Only sheet.jpg remains, hidden files included, so the failed saves left no partial or
  // temporary files behind.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"sheet.jpg"}));

  try {
    DecompressFile(dir.filePath("missing.jpg"));
    ADD_FAILURE() << "no error raised";
  } catch (const JpegError& e) {
    // A missing file fails with the wrapper's code -1, and the message names the file.
    EXPECT_EQ(e.Code(), -1);
    EXPECT_TRUE(QString(e.what()).contains("missing.jpg"));
  }
  EXPECT_THROW(CompressToFile(TestPicture(), dir.filePath("no/such/folder/x.jpg")), JpegError);

  QFile truncated(dir.filePath("cut.jpg"));
  ASSERT_TRUE(truncated.open(QIODevice::WriteOnly));
  // A file holding only the first 300 bytes of a JPEG runs out of data while decoding, which gives
  // JERR_INPUT_EOF.
  truncated.write(Compress(TestPicture()).left(300));
  truncated.close();
  try {
    DecompressFile(truncated.fileName());
    ADD_FAILURE() << "no error raised";
  } catch (const JpegError& e) {
    EXPECT_EQ(e.Code(), JERR_INPUT_EOF);
  }
}

}  // namespace kestrom::jpeg
