// One LED on the LED Settings page: its on/off box, five temperature ranges in a row and the blink
// mode of each below them.
#pragma once

#include <QFrame>
#include <array>
#include <string>

class QCheckBox;
class QLabel;
class QMenu;

namespace kelo::model {
class TConfiguration;
class TFilesHelper;
class TLedItems;
class TLedItem;
}  // namespace kelo::model

namespace kelo::app {

class TLedWidget : public QFrame {
  Q_OBJECT
 public:
  // `configuration` gives the unit of the ranges; changes set the modified flag of `files`.
  TLedWidget(const QString& name, const model::TConfiguration& configuration, model::TFilesHelper& files,
            QWidget* parent = nullptr);
  // Binds the frame to `items` (the configuration's LED of the same index) and shows it.
  void InitDefinition(model::TLedItems* items, const QString& unit_text);
  void UpdateDefinition(model::TLedItems* items, const QString& unit_text);
  void TranslationChanged();

  const QString& Name() const { return m_Name; }
  QCheckBox* EnabledBox() const { return m_Check; }
  QLabel* RangeLabel(int i) const { return m_Temps[size_t(i)]; }
  QLabel* ModeLabel(int i) const { return m_Modes[size_t(i)]; }
  // Opens the range dialog of item `i` (0, 2 or 4) as a click does; true when it was applied.
  bool EditRange(int i);
  // Sets the mode of item `i` as the mode menu does.
  void ChooseMode(int i, int mode);
  // The dialog: replaceable, so that tests answer it as a user would.
  std::function<bool(model::TLedItem& item, const QString& unit_text)> m_EditDialog;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void RefreshTexts();
  void EnabledClicked();

  QString m_Name;
  const model::TConfiguration& m_Configuration;
  model::TFilesHelper& m_Files;
  QString m_UnitText;
  model::TLedItems* m_Items = nullptr;
  QCheckBox* m_Check = nullptr;
  std::array<QLabel*, 5> m_Temps{};
  std::array<QLabel*, 5> m_Modes{};
  QMenu* m_Menu = nullptr;
  int m_MenuItem = -1;
};

}  // namespace kelo::app
