/*
 * Shows a read-only, coloured, timestamped message log and keeps the plain lines with their
 * colours so they can be read back as text. The context menu copies the selection or clears both
 * the view and the stored lines. ShowJobEvent routes communication events: progress values to a
 * progress bar, texts to the log.
 */
#include "Widget.Output.h"

#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QTextEdit>
#include <QTime>
#include <QVBoxLayout>

#include "Communication.Classes.h"

namespace kelo::app {

// Red sits in the low byte, then green, then blue: 0x0000FF gives pure red. The window-text marker
// gives an invalid colour, which AddText replaces with the palette's text colour.
QColor CommunicationColor(uint32_t color) {
  if (color == communication::kColorWindowText) return {};
  return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
}

TOutputWidget::TOutputWidget(QWidget* parent) : QWidget(parent) {
  setObjectName("OutputFrame");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_View = new QTextEdit(this);
  m_View->setObjectName("memoOutput");
  m_View->setReadOnly(true);
  m_View->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(m_View, &QTextEdit::customContextMenuRequested, this, [this](const QPoint& p) { ContextMenu(p); });
  layout->addWidget(m_View);
}

void TOutputWidget::AddText(const QString& text, const QColor& color) {
  // The user's long time format, without the time zone.
  QString format = QLocale().timeFormat(QLocale::LongFormat);
  format.remove(QLatin1Char('t'));
  // Empty text is stored and shown without a timestamp.
  const QString line =
      text.isEmpty() ? text : QStringLiteral("%1 - %2").arg(QTime::currentTime().toString(format.trimmed()), text);
  // Stores the unformatted line, so PlainText does not depend on the HTML in the view.
  m_Messages.push_back({line, color});
  const QColor shown = color.isValid() ? color : palette().color(QPalette::Text);
  m_View->append(QStringLiteral("<span style=\"color:%1\">%2</span>")
                     .arg(shown.name(), line.toHtmlEscaped().replace('\n', "<br>")));
  // Selects the last block and scrolls it into view, so the newest message is always visible.
  QTextCursor c = m_View->textCursor();
  c.movePosition(QTextCursor::End);
  c.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
  m_View->setTextCursor(c);
  m_View->ensureCursorVisible();
}

void TOutputWidget::Clear() {
  m_Messages.clear();
  m_View->clear();
}

QString TOutputWidget::PlainText() const {
  QStringList lines;
  for (const auto& m : m_Messages) lines << m.Text;
  return lines.join('\n');
}

void TOutputWidget::ContextMenu(const QPoint& pos) {
  QMenu menu(this);
  QAction* copy = menu.addAction(QStringLiteral("Copy"));
  copy->setShortcut(QKeySequence::Copy);
  copy->setEnabled(m_View->textCursor().hasSelection());
  QAction* clear = menu.addAction(QStringLiteral("Clear All"));
  clear->setEnabled(!m_Messages.empty());
  QAction* chosen = menu.exec(m_View->mapToGlobal(pos));
  if (chosen == copy) m_View->copy();
  if (chosen == clear) Clear();
}

// Returns true for handled events; etCommunicationEnd and any unlisted type return false. A finish
// event sets the final progress, then logs its text like an information event.
bool ShowJobEvent(const communication::TCommunicationEventArgs& args, QProgressBar* progress, TOutputWidget* output) {
  using namespace kelo::communication;
  switch (args.EventType) {
    case etStateProgress:
      progress->setValue(args.Value);
      return true;
    case etStateFinish:
      progress->setValue(args.Value);
      [[fallthrough]];
    case etInformation:
      if (!args.Text.empty()) output->AddText(QString::fromStdString(args.Text), CommunicationColor(args.Color));
      return true;
    case etCommunicationStart:
    case etStep:
      return true;
    case etCommunicationEnd:
      break;
  }
  return false;
}

}  // namespace kelo::app
