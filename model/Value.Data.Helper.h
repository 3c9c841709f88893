// TValueDataHelper: the cells of the Temperatures page, read and written with the model's rules,
// and the measurement unit with its listeners. Qt-free: the page shows the texts and hands typed
// texts back; every rule lives here.
//
// The grid has 12 rows, one per temperature signal of the selected project's transmit messages:
// with CAN FD message 0 signal r, with CAN 2.0 message r / 4 signal r % 4. Message cells (CAN ID,
// Extended, BRS, Send Period) belong to the first row of each message.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Measure.Classes.h"
#include "Subscription.h"

namespace kelo::model {

class TConfiguration;
class TFilesHelper;

class TProject;
class TSymbol;
class TVariable;

enum TGridColumnType {
  ectNone, ectNo, ectEnabled, ectCanID, ectExtended, ectBitrateSwitch, ectPeriod, ectRTR,
  ectDataType, ectDataFormat, ectScale, ectOffset, ectRange
};

// What one grid row stands for.
struct TGridRowData {
  TSymbol* Message = nullptr;
  TVariable* Signal = nullptr;
  int Row = 0;
  bool MessageCells = false;  // the first row of its message: the message cells are shown
  bool ValueChanged = false;  // set by a write that was taken
};

class TValueDataHelper {
 public:
  static constexpr int kRowCount = 12;

  // Works on `configuration` and marks `files` modified after a write that was taken.
  TValueDataHelper(TConfiguration& configuration, TFilesHelper& files) : FConfig(configuration), FFiles(files) {}

  // The rows of the selected project of the configuration holder (fewer when it lacks messages).
  static std::vector<TGridRowData> BuildRows(TProject& project, bool is_fd);

  // The text a cell shows; empty for message cells on the other rows of a message.
  std::string GetText(const TGridRowData& row, TGridColumnType column) const;
  // The text an editor starts with: as shown, but a CAN ID without its "h" (8 digits for extended
  // messages).
  std::string GetEditText(const TGridRowData& row, TGridColumnType column) const;
  // False when the cell shows "-", is a hidden message cell or has no editor.
  bool CanEdit(const TGridRowData& row, TGridColumnType column) const;
  // Writes a typed text by the column's rule; true when it was taken (the project's modified flag
  // is set and row.ValueChanged). Data-changing subscribers may veto.
  bool SetValue(TGridRowData& row, TGridColumnType column, const std::string& text);

  // The unit of the configuration holder's selected project.
  TMeasureUnitType MeasureUnit() const;
  // The unit change: the holder stores the unit, the LED points follow it, then the unit is
  // announced (below). True when the unit changed.
  bool SetMeasureUnit(TMeasureUnitType unit);
  std::string MeasureUnitText() const;  // "°C", "°F", "K"
  // Announces the current unit again (after a load). Announcing a unit gives the temperature
  // sensors of the holder's selected project the unit's scaling (TConfiguration::AssignScaling),
  // then tells the unit subscribers.
  void UpdateCurrentMeasureUnit();

  // (unit text, offset, factor) after a unit change.
  using TMeasureUnitChanged = std::function<void(const std::string& unit_text, double offset, double factor)>;
  // May veto a write by returning false.
  using TDataChanging = std::function<bool(const TGridRowData& row, TGridColumnType column, const std::string& text)>;
  using TDataChanged = std::function<void(const TGridRowData& row, TGridColumnType column)>;
  // Each handler is called while its subscription lives.
  [[nodiscard]] platform::TSubscription SubscribeMeasureUnit(TMeasureUnitChanged handler);
  [[nodiscard]] platform::TSubscription SubscribeDataChanging(TDataChanging handler);
  [[nodiscard]] platform::TSubscription SubscribeDataChanged(TDataChanged handler);

  // The value range of a signal: "-2048 ... 2047.875 °C".
  static std::string RangeText(const TVariable& signal, const std::string& unit_text);
  // The physical values the signal's raw values carry: with n bits from -2^(n-1) (signed) or 0, up
  // to the highest raw value less one (the highest is "Not Available"), scaled. False for floats.
  static bool CodedRange(const TVariable& signal, double* low, double* high);

 private:
  TConfiguration& FConfig;
  TFilesHelper& FFiles;
  void NotifyUnit();
  void NotifyUnitSubscribers();
  void NotifyChanged(const TGridRowData& row, TGridColumnType column);

  platform::TSubscribers<void(const std::string& unit_text, double offset, double factor)> FUnitChanged;
  platform::TSubscribers<bool(const TGridRowData& row, TGridColumnType column, const std::string& text)> FDataChanging;
  platform::TSubscribers<void(const TGridRowData& row, TGridColumnType column)> FDataChanged;
};

}  // namespace kelo::model
