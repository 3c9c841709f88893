// The LED temperature dialog: the limits of one range of an LED, checked against the possible
// range its neighbours leave.
#pragma once

#include <QDialog>

#include "Measure.Classes.h"

class QLabel;
class QLineEdit;

namespace kelo::model {
class TLedItem;
}

namespace kelo::app {

class TEditLedDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TEditLedDialog(QWidget* parent = nullptr);
  // Shows the range's limits in `unit` (display text `unit_text`) and the possible range.
  void Initialize(model::TLedItem& item, model::TMeasureUnitType unit, const QString& unit_text);
  // With `apply` writes From, then To into the item.
  void Finalize(model::TLedItem& item, bool apply);
  // The possible range of the item in `unit`: (low, high).
  static std::pair<double, double> PossibleRange(const model::TLedItem& item, model::TMeasureUnitType unit);

  QLineEdit* FromEdit() const { return m_From; }
  QLineEdit* ToEdit() const { return m_To; }
  // Validates the visible fields as OK does; true when they may be taken.
  bool Validate();
  void accept() override;

 private:
  model::TLedItem* m_Item = nullptr;
  double m_Low = 0, m_High = 0;
  QLabel* m_FromLabel = nullptr;
  QLabel* m_ToLabel = nullptr;
  QLineEdit* m_From = nullptr;
  QLineEdit* m_To = nullptr;
  QLabel* m_FromUnit = nullptr;
  QLabel* m_ToUnit = nullptr;
  QLabel* m_Range = nullptr;
};

}  // namespace kelo::app
