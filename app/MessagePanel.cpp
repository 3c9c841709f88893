/*
 * Shows one message with a style-provided icon and hides itself while the text is empty.
 */
#include "MessagePanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>

namespace kelo::app {

TMessagePanel::TMessagePanel(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 6, 0, 6);
  m_Picture = new QLabel(this);
  m_Picture->setFixedSize(32, 32);
  m_Text = new QLabel(this);
  m_Text->setObjectName("lblMessage");
  m_Text->setWordWrap(true);
  QFont f = m_Text->font();
  f.setBold(true);
  m_Text->setFont(f);
  layout->addWidget(m_Picture, 0, Qt::AlignTop);
  layout->addWidget(m_Text, 1);
  hide();
}

void TMessagePanel::ShowMessage(TMessageIcon icon, const QString& text) {
  m_Icon = icon;
  QStyle::StandardPixmap sp = QStyle::SP_MessageBoxWarning;
  // Any value other than error or information, including miNone, starts out as the warning pixmap;
  // miNone then gets an empty pixmap instead.
  if (icon == miError) sp = QStyle::SP_MessageBoxCritical;
  if (icon == miInformation) sp = QStyle::SP_MessageBoxInformation;
  m_Picture->setPixmap(icon == miNone ? QPixmap() : style()->standardIcon(sp).pixmap(32, 32));
  m_Text->setText(text);
  setVisible(!text.isEmpty());
}

// A hidden panel reports an empty text, whatever the label still holds.
QString TMessagePanel::Text() const { return isHidden() ? QString() : m_Text->text(); }

}  // namespace kelo::app
