// The message list of the detection and transmit pages: one paragraph per message in its colour,
// "time - text", with Copy and Clear All in its context menu.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <vector>

class QProgressBar;
class QTextEdit;

namespace kelo::communication {
struct TCommunicationEventArgs;
}

namespace kelo::app {

struct TOutputMessage {
  QString Text;
  QColor Color;
};

class TOutputWidget : public QWidget {
  Q_OBJECT
 public:
  explicit TOutputWidget(QWidget* parent = nullptr);
  // Stores "%s - %s" with the time of day and the text (an empty text without the time), appends
  // it in `color`, selects it and scrolls it into view.
  void AddText(const QString& text, const QColor& color);
  void Clear();
  const std::vector<TOutputMessage>& Messages() const { return m_Messages; }
  QTextEdit* View() const { return m_View; }
  // The plain texts, one per line (for tests and the clipboard).
  QString PlainText() const;

 private:
  void ContextMenu(const QPoint& pos);

  std::vector<TOutputMessage> m_Messages;
  QTextEdit* m_View = nullptr;
};

// A colour of the communication client (low byte red, then green, then blue; the window-text
// colour for the system value) as a Qt colour.
QColor CommunicationColor(uint32_t color);

// The progress and message events of a running detection or transfer, shown on its page: true
// when `args` was one of them (the page handles the end itself).
bool ShowJobEvent(const communication::TCommunicationEventArgs& args, QProgressBar* progress, TOutputWidget* output);

}  // namespace kelo::app
