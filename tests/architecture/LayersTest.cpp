// The map's layers hold: every folder of the sources is in the table of docs/ARCHITECTURE.md, and no
// source file includes a header of a folder the table puts on its own layer or above it. The test and
// the map read the same table, so the picture cannot drift from the code.
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

const fs::path kRoot = KELO_SOURCE_DIR;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The table between the markers: "| LAYER | folder, folder | words |" rows.
std::map<std::string, int> LayersOfTheMap(std::string* error) {
  const std::string map = ReadText(kRoot / "docs/ARCHITECTURE.md");
  const std::string begin = "<!-- layers:begin -->", end = "<!-- layers:end -->";
  const size_t from = map.find(begin), to = map.find(end);
  std::map<std::string, int> layers;
  if (from == std::string::npos || to == std::string::npos || to < from) {
    *error = "docs/ARCHITECTURE.md has no table between " + begin + " and " + end;
    return layers;
  }
  std::istringstream rows(map.substr(from + begin.size(), to - from - begin.size()));
  const std::regex row(R"(^\|\s*(\d+)\s*\|\s*([^|]+)\|)");
  for (std::string line; std::getline(rows, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) continue;
    const int layer = std::stoi(m[1]);
    std::istringstream names(m[2].str());
    for (std::string name; std::getline(names, name, ',');) {
      name.erase(0, name.find_first_not_of(" `"));
      name.erase(name.find_last_not_of(" `/") + 1);
      if (!name.empty()) layers[name] = layer;
    }
  }
  if (layers.empty()) *error = "the layers table of docs/ARCHITECTURE.md has no rows";
  return layers;
}

// The folders that hold the product's sources (not its tests, benchmarks, fuzz targets or tools).
std::vector<std::string> SourceFolders() {
  static const std::set<std::string> kNotSources = {"build", "tests", "bench", "fuzz", "docs", "scripts", "cmake",
                                                    "packaging", "resources", "tools"};
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(kRoot)) {
    const std::string name = e.path().filename().string();
    if (!e.is_directory() || name.starts_with(".") || kNotSources.count(name)) continue;
    bool sources = false;
    for (const auto& f : fs::recursive_directory_iterator(e.path()))
      sources = sources || f.path().extension() == ".cpp" || f.path().extension() == ".h";
    if (sources) out.push_back(name);
  }
  return out;
}

bool IsSource(const fs::path& p) { return p.extension() == ".cpp" || p.extension() == ".h"; }

TEST(Layers, NoFolderIncludesAFolderTheMapDrawsOnItsLayerOrAbove) {
  std::string error;
  const auto layers = LayersOfTheMap(&error);
  ASSERT_TRUE(error.empty()) << error;
  const auto folders = SourceFolders();
  ASSERT_GT(folders.size(), 10u);
  // Every folder has its place in the map, and every place of the map is a folder.
  for (const auto& f : folders) EXPECT_TRUE(layers.count(f)) << f << "/ is not in the map's table of layers";
  for (const auto& [f, layer] : layers) EXPECT_TRUE(fs::is_directory(kRoot / f)) << f << " is in the map, not in the tree";
  // Each header belongs to the folder it lies in (a header's name is unique in the tree).
  std::map<std::string, std::string> owner;
  for (const auto& f : folders)
    for (const auto& e : fs::recursive_directory_iterator(kRoot / f))
      if (e.path().extension() == ".h") {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(!owner.count(name) || owner[name] == f) << name << " lies in " << owner[name] << "/ and " << f << "/";
        owner[name] = f;
      }
  const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)")re");
  size_t arrows = 0;
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& f : folders) {
    if (!layers.count(f)) continue;
    for (const auto& e : fs::recursive_directory_iterator(kRoot / f)) {
      if (!IsSource(e.path())) continue;
      std::istringstream lines(ReadText(e.path()));
      int number = 0;
      for (std::string line; std::getline(lines, line);) {
        ++number;
        std::smatch m;
        if (!std::regex_search(line, m, include)) continue;
        const auto it = owner.find(fs::path(m[1].str()).filename().string());
        if (it == owner.end() || it->second == f) continue;  // its own folder, or a generated header
        const std::string& to = it->second;
        if (seen.insert({f, to}).second) ++arrows;
        EXPECT_LT(layers.at(to), layers.at(f))
            << fs::relative(e.path(), kRoot).string() << ":" << number << " includes " << m[1] << " of " << to
            << "/ (layer " << layers.at(to) << ") from layer " << layers.at(f) << ": a folder calls only the layers below it";
      }
    }
  }
  std::cout << folders.size() << " folders, " << arrows << " arrows between them\n";
}

}  // namespace
