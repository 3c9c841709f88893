// The Temperatures page: the twelve temperature signals of the project in a grid, edited in place
// through TValueDataHelper, and the measurement unit. The grid follows the configuration: it is
// built again whenever the project is replaced and filled again whenever the unit is announced.
// Enter while a cell is edited commits the cell and goes no further (it does not press Next).
#pragma once

#include <vector>

#include "Page.Base.h"
#include "Subscription.h"
#include "Value.Data.Helper.h"

class QComboBox;
class QLabel;
class QTableWidget;

namespace kelo::app {

class TGridDelegate;

class TTemperaturesPage : public TPage {
  Q_OBJECT
 public:
  TTemperaturesPage(TWizardContext& context, controls::TkeloWizardPage* page);
  void Initialize() override;
  void Finalize() override;
  // Next: an open cell edit is committed first.
  bool CanLeaveForward() override;
  // Back: an open cell edit is cancelled; a changed configuration is discarded only when the user
  // agrees.
  bool CanLeaveBack() override;
  // True when no cell edit is open any more (committed with `apply`, cancelled without); a refused
  // value still ends the edit.
  bool StopEditing(bool apply);
  bool IsEditing() const;
  // Rows and columns again for the current project (CAN FD: one message, the BRS column).
  void Refresh(bool is_fd);
  void TranslationChanged(int language) override;
  void ChangePPI(int new_ppi) override;

  QTableWidget* Grid() const { return m_Grid; }
  QComboBox* UnitList() const { return m_cbMeasureUnit; }
  // The grid column of a column type; -1 when it is not shown.
  int ColumnOf(model::TGridColumnType type) const;
  // Writes an editor's text into a cell (the grid's commit).
  void CommitCell(int row, int column, const QString& text);
  model::TGridColumnType TypeOfColumn(int column) const;
  const std::vector<model::TGridRowData>& Rows() const { return m_Rows; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildColumns();
  void FillCells();
  void FitColumns();
  void UnitChosen(int index);

  bool m_IsFD = false;
  bool m_Filling = false;
  platform::TSubscription m_UnitAnnounced;
  platform::TSubscription m_ProjectReplaced;
  std::vector<model::TGridColumnType> m_Columns;
  std::vector<model::TGridRowData> m_Rows;
  QLabel* m_UnitLabel = nullptr;
  // Temperature signals whose coded range cannot carry the sensor's whole range in the unit.
  QLabel* m_RangeWarning = nullptr;
  void ShowRangeWarnings();
  QComboBox* m_cbMeasureUnit = nullptr;
  QTableWidget* m_Grid = nullptr;
  TGridDelegate* m_Delegate = nullptr;
};

}  // namespace kelo::app
