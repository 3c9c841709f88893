/*
 * Places four TFinishButton cards in a two-by-two grid and forwards each card's click to one of
 * the page's four signals. TFinishButton paints itself: a rounded frame whose fill depends on the
 * pressed, hovered or focused state, a 48-pixel icon, a bold caption elided to one line, and a
 * word-wrapped description. TranslationChanged sets each card's caption and description. Three of
 * the descriptions embed the localized caption of the page that card leads to.
 */
#include "Page.Finish.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QKeyEvent>
#include <QPainter>

#include "Colors.h"
#include "Kelo.Localization.Helpers.h"
#include "KeloWizardCtrl.h"
#include "Pictures.h"

namespace kelo::app {

// A large flat button of the Finish page: an icon at the top left, the caption in bold 19-pixel
// type and a description below it.
class TFinishButton : public QAbstractButton {
 public:
  TFinishButton(const char* object_name, const char* picture, QWidget* parent)
      : QAbstractButton(parent), m_Picture(picture) {
    setObjectName(object_name);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    // The minimum size leaves room for the icon, one caption line and a few lines of description.
    setMinimumSize(240, 110);
  }
  void SetTexts(const QString& caption, const QString& description) {
    setText(caption);
    m_Description = description;
    setAccessibleDescription(description);
    update();
  }

 protected:
  // Return and Enter press the focused card as Space does (the page has no default button).
  void keyPressEvent(QKeyEvent* event) override {
    // Auto-repeat is ignored, so holding Return produces one click rather than a stream of them.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
      event->accept();
      click();
      return;
    }
    QAbstractButton::keyPressEvent(event);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Keyboard focus counts as hot, so tabbing to a card highlights it the same way the mouse
    // does.
    const bool hot = underMouse() || hasFocus();
    // The frame is inset by one pixel so the 1-pixel pen is not clipped at the widget's edges.
    const QRectF frame = QRectF(rect()).adjusted(1, 1, -1, -1);
    // The pressed state takes precedence over the hot state; a card that is neither gets no fill.
    if (isDown())
      p.setBrush(QColor(0xD6, 0xE6, 0xF2));
    else if (hot)
      p.setBrush(QColor(0xEA, 0xF2, 0xF9));
    else
      p.setBrush(Qt::NoBrush);
    p.setPen(hot ? QPen(kStepColorInactive, 1) : QPen(QColor(0xD0, 0xD8, 0xE0), 1));
    p.drawRoundedRect(frame, 6, 6);
    const int icon = 48;
    p.drawPixmap(QRect(14, 14, icon, icon), Picture(m_Picture, QSize(icon, icon), devicePixelRatioF()));
    QFont caption = font();
    caption.setPixelSize(19);
    caption.setBold(true);
    p.setFont(caption);
    p.setPen(kStepColor);
    // The text column starts after a 14-pixel margin, the 48-pixel icon and another 14 pixels, so
    // left is 76.
    const int left = 14 + icon + 14;
    const QFontMetrics cfm(caption);
    // The caption is elided to the width minus the text column and a 12-pixel right margin. For
    // example, a 300-pixel-wide card leaves 212 pixels.
    p.drawText(QRect(left, 14, width() - left - 12, cfm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               cfm.elidedText(text(), Qt::ElideRight, width() - left - 12));
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    // The description starts 6 pixels below the caption line. Its height subtracts the caption
    // height plus 26 pixels: 14 at the top, the 6-pixel gap and 6 at the bottom.
    p.drawText(QRect(left, 14 + cfm.height() + 6, width() - left - 12, height() - cfm.height() - 26),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_Description);
  }

 private:
  // Only the pointer is kept, so the string must outlive the button; the page's constructor passes
  // string literals.
  const char* m_Picture;
  QString m_Description;
};

TFinishPage::TFinishPage(TWizardContext& context, controls::TkeloWizardPage* page) : TPage(context, page) {
  setObjectName("FinishFrame");
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(24, 24, 24, 24);
  grid->setSpacing(16);
  // The array index ties together each card's grid cell, in the loop below, and its signal, in the
  // connections that follow.
  m_Buttons[0] = new TFinishButton("ReeditButton", "FINISH_EDIT", this);
  m_Buttons[1] = new TFinishButton("RetransmitButton", "FINISH_TRANSMIT", this);
  m_Buttons[2] = new TFinishButton("RestartButton", "FINISH_RESET", this);
  m_Buttons[3] = new TFinishButton("CloseButton", "FINISH_EXIT", this);
  // i / 2 gives the row and i % 2 the column, so cards 0 and 1 form the top row and cards 2 and 3
  // the second row.
  for (int i = 0; i < 4; ++i) grid->addWidget(m_Buttons[size_t(i)], i / 2, i % 2);
  // The empty third row takes all spare height, which keeps the cards packed at the top.
  grid->setRowStretch(2, 1);
  connect(m_Buttons[0], &QAbstractButton::clicked, this, &TFinishPage::ReeditClicked);
  connect(m_Buttons[1], &QAbstractButton::clicked, this, &TFinishPage::RetransmitClicked);
  connect(m_Buttons[2], &QAbstractButton::clicked, this, &TFinishPage::RestartClicked);
  connect(m_Buttons[3], &QAbstractButton::clicked, this, &TFinishPage::CloseClicked);
}

void TFinishPage::TranslationChanged(int) {
  m_WizardPage->SetCaption(LocText("PageFinish_Caption"));
  m_WizardPage->SetTitle(LocText("PageFinish_Title"));
  m_WizardPage->SetSubTitle(LocText("PageFinish_SubTitle"));
  // The descriptions name the step they lead to by that step's own caption.
  const auto describe = [](const char* description, const char* step_caption) {
    // The description's format string gets the target page's caption, loaded by that page's own
    // resource key.
    return QString::fromStdString(
        localization::TLocalizerHelper::Format(description, localization::LoadResString(step_caption)));
  };
  m_Buttons[0]->SetTexts(LocText("PageFinish_TextReedit"),
                         describe("PageFinish_TextReeditDescription", "PageTemperatures_Caption"));
  m_Buttons[1]->SetTexts(LocText("PageFinish_TextRetransmit"),
                         describe("PageFinish_TextRetransmitDescription", "PageDetect_Caption"));
  m_Buttons[2]->SetTexts(LocText("PageFinish_TextRestart"), describe("PageFinish_TextRestartDescription", "PageOpen_Caption"));
  // Close leads to no page, so its description is used as it stands.
  m_Buttons[3]->SetTexts(LocText("PageFinish_TextClose"), LocText("PageFinish_TextCloseDescription"));
}

}  // namespace kelo::app
