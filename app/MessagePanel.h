// The message panel of the Open and Save pages: a 32 x 32 icon and a bold, word-wrapped text,
// hidden while there is no message.
#pragma once

#include <QWidget>

class QLabel;

namespace kelo::app {

enum TMessageIcon { miNone = -1, miWarning = 0, miError = 1, miInformation = 2 };

class TMessagePanel : public QWidget {
  Q_OBJECT
 public:
  explicit TMessagePanel(QWidget* parent = nullptr);
  // Sets icon and text; the panel is visible exactly when the text is not empty.
  void ShowMessage(TMessageIcon icon, const QString& text);
  QString Text() const;
  TMessageIcon Icon() const { return m_Icon; }

 private:
  TMessageIcon m_Icon = miNone;
  QLabel* m_Picture = nullptr;
  QLabel* m_Text = nullptr;
};

}  // namespace kelo::app
