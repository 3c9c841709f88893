// The JSON writer of kalvo's --json output: platform's one document writer (RapidJSON's escaping
// and nesting, numbers as the shortest text that reads back to the same double, texts valid UTF-8).
#pragma once

#include "JsonText.h"

namespace kelo::cli {

using TJson = platform::TJsonWriter;

}  // namespace kelo::cli
