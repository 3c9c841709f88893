// The Temperatures page: the twelve temperature signals of the project in a grid, edited in place
// through TValueDataHelper, and the measurement unit.
#pragma once

#include <vector>

#include "Frame.Base.h"
#include "Value.Data.Helper.h"

class QComboBox;
class QLabel;
class QTableWidget;

namespace kelo::controls {
class TkeloWizard;
class TkeloWizardPage;
}  // namespace kelo::controls

namespace kelo::app {

class TGridDelegate;

class TTemperaturesFrame : public TPageFrame {
  Q_OBJECT
 public:
  explicit TTemperaturesFrame(QWidget* parent = nullptr);
  ~TTemperaturesFrame() override;
  void Initialize(controls::TkeloWizard* wizard, controls::TkeloWizardPage* page, bool is_fd);
  void Finalize() override;
  // True when no cell edit is open any more (committed with `apply`, cancelled without); a refused
  // value still ends the edit.
  bool StopEditing(bool apply);
  bool IsEditing() const;
  // True when the key (13: Enter) was consumed: Enter while a cell is edited commits it.
  bool ProcessKey(int char_code);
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
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildColumns();
  void FillCells();
  void FitColumns();
  void UnitChosen(int index);

  controls::TkeloWizardPage* m_WizardPage = nullptr;
  bool m_IsFD = false;
  bool m_Filling = false;
  int m_UnitToken = 0;
  int m_ReplacedToken = 0;
  std::vector<model::TGridColumnType> m_Columns;
  std::vector<model::TGridRowData> m_Rows;
  QLabel* m_UnitLabel = nullptr;
  QComboBox* m_cbMeasureUnit = nullptr;
  QTableWidget* m_Grid = nullptr;
  TGridDelegate* m_Delegate = nullptr;
};

}  // namespace kelo::app
