// The projects the export tests write: the two defaults, and the CAN 2.0 default with its edge
// cases (an extended identifier, a Motorola signal, unsigned and float signals, units).
#pragma once

#include <memory>

#include "Config.Classes.h"
#include "Files.Classes.h"
#include "Project.Classes.h"

namespace kelo::testing {

inline std::unique_ptr<model::TConfiguration> DefaultConfig(bool fd) {
  auto config = std::make_unique<model::TConfiguration>();
  config->InitConfigurations(model::TBoardTypes::Embedded());
  config->SetSelectedProtocol(fd ? model::TCanProtocol::cpCanFD : model::TCanProtocol::cpCanClassic);
  return config;
}

// tempCh34 extended 18FF0000h; temp3A Motorola at start bit 7; temp3B unsigned; temp4A float;
// temp1A with unit "degC" and offset -40.
inline std::unique_ptr<model::TConfiguration> EditedConfig() {
  auto config = DefaultConfig(false);
  model::TProject& p = config->Project();
  model::TSymbol& ch34 = *p.Symbols().GetXmtSymbol(1);
  ch34.SetSymFormat(model::TSymbolFormat::sfExtended);
  ch34.SetCanId(0x18FF0000);
  model::TVariable& t3a = *ch34.Variables().Items(0);
  t3a.SetBitLen(8);
  t3a.SetMotFrmt(true);
  t3a.SetBitStart(7);
  ch34.Variables().Items(1)->SetDataType(model::TSignalDataType::sdtUnsigned);
  ch34.Variables().Items(2)->SetDataType(model::TSignalDataType::sdtFloat);
  model::TVariable& t1a = *p.Symbols().GetXmtSymbol(0)->Variables().Items(0);
  t1a.SetOffset(-40);
  if (t1a.Source()) t1a.Source()->SetUnit("degC");
  return config;
}

}  // namespace kelo::testing
