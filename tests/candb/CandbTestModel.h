// Helpers of the CANdb tests: reading texts, and the comparison of two models with what a file
// written by TDBCFile can carry.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "CANdb.Files.h"
#include "CodePage.h"

namespace kelo::testing {

// A TDBCFile read from text, with the default settings (no registry).
struct TRead {
  candb::TDBCFile file;
  explicit TRead(const std::string& text, bool optimize = true, bool assign = true) {
    file.SetOptimizeEnums(optimize);
    file.SetAssignMuxVtNames(assign);
    file.LoadFromBytes(text, "test.dbc");
  }
  const candb::TSymObject& M() const { return file.SymbolObjects(); }
  const candb::TSymbol& Msg(size_t i) const { return M().GlSyms.at(i); }
  const candb::TVariable& Sig(size_t m, size_t s) const { return M().GlSyms.at(m).Mux.GlVars.at(s); }
  // The values of the table a signal names.
  std::vector<candb::TEnumValue> Table(const candb::TVariable& v) const {
    const candb::TEnumLink* e = M().FindEnum(v.sEnumName);
    return e ? e->Values : std::vector<candb::TEnumValue>{};
  }
};

inline std::string Lines(std::initializer_list<const char*> lines) {
  std::string s;
  for (const char* l : lines) (s += l) += "\r\n";
  return s;
}

}  // namespace kelo::testing
