// kalvo plot as its users meet it: a PNG that Qt opens at the size asked, an SVG that is XML, the
// check's findings drawn in, and what cannot be drawn refused. The picture is drawn by libKalvoPlot.so
// (the chart builder that the wizard's Module at Work draws with).
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QXmlStreamReader>
#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <string>
#include <vector>

#include "../cli/CliRun.h"
#include "TempDir.h"

using namespace kelo::cli::testing;

namespace {

// The CAN 2.0 default's three messages every 300 ms for 30 s, temperatures rising; tempCh34 silent
// from 12 to 13.5 s, temp1A "Not Available" for a second and a half.
std::string RisingLog() {
  std::string log;
  char line[128];
  for (int i = 0; i < 100; ++i)
    for (int k = 0; k < 3; ++k) {
      if (k == 1 && i >= 40 && i < 46) continue;
      const int raw = (20 + i / 2 + 5 * k) * 16;
      const int first = (k == 0 && i >= 60 && i < 65) ? 32767 : raw;
      std::snprintf(line, sizeof line, "(%d.%06d) can0 %03X#%02X%02X%02X%02X%02X%02X%02X%02X\n", 1700000000 + i * 3 / 10,
                    (i * 300 % 1000) * 1000 + k * 10000, 0x100 + k, first & 255, first >> 8, raw & 255, raw >> 8, raw & 255,
                    raw >> 8, raw & 255, raw >> 8);
      log += line;
    }
  return log;
}

TEST(KalvoPlot, APngOfTheSizeAskedAnSvgThatIsXmlAndTheFindingsDrawnIn) {
  kelo::testing::TTempDir dir;
  const std::string log = dir / "rising.log";
  WriteFile(log, RisingLog());
  const std::string png = dir / "plot.png";
  TRun r = Kalvo({"plot", "--input", log, "--output", png, "--width", "900", "--height", "400", "--check", "--json"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const auto d = JsonOf(r);
  EXPECT_EQ(d["lines"].Size(), 12u);
  EXPECT_EQ(d["frames"].GetInt(), 294);
  EXPECT_EQ(d["marks"].GetInt(), 2) << r.out;  // the gap of tempCh34, temp1A's Not Available
  QImage image;
  ASSERT_TRUE(image.load(QString::fromStdString(png))) << png;
  EXPECT_EQ(image.width(), 900);
  EXPECT_EQ(image.height(), 400);
  // The shaded gap is drawn: pixels of the marks' red, lightened, lie in the plot.
  int shaded = 0;
  for (int y = 0; y < image.height(); y += 4)
    for (int x = 0; x < image.width(); x += 4) {
      const QColor c = image.pixelColor(x, y);
      shaded += c.red() > 230 && c.green() > 190 && c.green() < 215 && c.blue() > 190 && c.blue() < 215;
    }
  EXPECT_GT(shaded, 50);

  const std::string svg = dir / "plot.svg";
  r = Kalvo({"plot", "--input", log, "--output", svg, "--signal", "temp1*", "--time", "clock"});
  ASSERT_EQ(r.code, 0) << r.err;
  QFile file(QString::fromStdString(svg));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QXmlStreamReader xml(&file);
  QString root;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement() && root.isEmpty()) root = xml.name().toString();
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_EQ(root, "svg");
}

TEST(KalvoPlot, WhatCannotBeDrawnIsRefused) {
  kelo::testing::TTempDir dir;
  const std::string log = dir / "rising.log", other = dir / "other.log";
  WriteFile(log, RisingLog());
  WriteFile(other, "(1.000000) can0 300#00\n");
  const std::vector<std::pair<std::vector<std::string>, int>> cases = {
      {{"plot", "--input", log, "--output", dir / "plot.jpg"}, 2},
      {{"plot", "--input", log}, 2},
      {{"plot", "--output", dir / "plot.png"}, 2},
      {{"plot", "--input", log, "--output", dir / "plot.png", "--width", "50"}, 2},
      {{"plot", "--input", log, "--output", dir / "plot.png", "--signal", "nothing"}, 2},
      {{"plot", "--input", other, "--output", dir / "nothing.png"}, 1},
      {{"plot", "--input", log, "--output", dir / "folder.png"}, 3},
  };
  std::filesystem::create_directory(dir / "folder.png");
  for (const auto& [args, code] : cases) {
    const TRun r = Kalvo(args);
    EXPECT_EQ(r.code, code) << args.back() << "\n" << r.err;
  }
  EXPECT_FALSE(QFile::exists(QString::fromStdString(dir / "nothing.png")));
}

}  // namespace
