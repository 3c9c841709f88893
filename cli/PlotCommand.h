// kalvo plot: decoded signals as a picture (PNG or SVG), with the check's findings drawn in.
#pragma once

#include <string>
#include <vector>

namespace kelo::cli {

std::string PlotHelp();
int RunPlot(const std::vector<std::string>& args);

}  // namespace kelo::cli
