// What the built programs carry: the analysis program holds the filter module it was built with,
// byte for byte, as its resource MYFILTER; no other program holds it.
#include "tests/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

namespace kestrom {
namespace {

QByteArray Contents(const QString& name) {
  QFile file(test::BinPath(name));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

TEST(ProgramResources, OnlyTheAnalysisProgramCarriesTheBuiltFilterModule) {
  const QByteArray module = Contents("deinterlacer.so");
  ASSERT_FALSE(module.isEmpty());
  // The resource is the whole file, in one piece, in the program's image.
  EXPECT_TRUE(Contents("KestromRuvodo").contains(module));
  const QByteArray capture = Contents("KestromDDCapture");
  ASSERT_FALSE(capture.isEmpty());
  EXPECT_FALSE(capture.contains(module));
}

}  // namespace
}  // namespace kestrom
