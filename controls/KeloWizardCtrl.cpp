/*
 * Implements a wizard widget with four areas: a steps column on the left, a title strip on top, a
 * navigation button bar at the bottom, and the active page in the area left over. TkeloWizard
 * holds the pages in FPages and the six buttons in FNavButtons. The three painted parts read its
 * settings and active page each time they paint, so a change only needs an update() call. Pages
 * report changes back through Changed and UpdateButtons while FWizard is set. Every page switch
 * goes through SetActivePage, which runs OnPageChanging before and OnPageChanged after. Geometry
 * comes from LayoutChildren, which runs on resize and from ApplySettings.
 */
#include "KeloWizardCtrl.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kelo::controls {

// ---------------------------------------------------------------------------------------------
// Painted parts of the wizard.

class TkeloWizardSteps : public QWidget {
 public:
  explicit TkeloWizardSteps(TkeloWizard* wizard) : QWidget(wizard), FWizard(wizard) {
    setObjectName("WizardSteps");
    // Set because paintEvent fills the whole rect before drawing, so Qt can skip erasing the
    // background.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void PaintAdvanced(QPainter& p);
  void PaintSimple(QPainter& p, bool indented);
  TkeloWizard* FWizard;
};

class TkeloWizardTitle : public QWidget {
 public:
  explicit TkeloWizardTitle(TkeloWizard* wizard) : QWidget(wizard), FWizard(wizard) {
    setObjectName("WizardTitle");
    // As for the steps column, paintEvent fills the whole rect first.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TkeloWizard* FWizard;
};

class TkeloWizardButtonBar : public QWidget {
 public:
  explicit TkeloWizardButtonBar(TkeloWizard* wizard) : QWidget(wizard), FWizard(wizard) {
    // No opaque attribute here: this bar paints only its border line and text, and the normal
    // background shows elsewhere.
    setObjectName("WizardButtonBar");
  }
  int TextRight = 0;  // the bar text ends here (left of the leftmost visible button)

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TkeloWizard* FWizard;
};

namespace {

// Rounds to the nearest pixel: 8 px at factor 1.25 gives 10, and 7 at 1.5 gives 11 because lround
// rounds 10.5 away from zero.
int Scaled(int px, double f) { return int(std::lround(px * f)); }

// Draws `text` word-wrapped into `r`; the last line that fits ends with an ellipsis when more
// text follows.
void DrawWrappedElided(QPainter& p, const QRect& r, const QString& text) {
  const QFontMetrics fm = p.fontMetrics();
  // At least one line even when the rect is lower than a line. For example, height 40 with line
  // spacing 16 allows 2 lines.
  const int max_lines = std::max(1, r.height() / std::max(1, fm.lineSpacing()));
  QTextLayout layout(text, p.font());
  layout.beginLayout();
  QStringList lines;
  int consumed = 0;
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // The width decides where this line breaks, so it is set before textStart and textLength are
    // read.
    line.setLineWidth(r.width());
    // On the last permitted line, all remaining text, with whitespace collapsed, is elided into
    // that one line and layout stops. With max_lines 1 this happens on the first line.
    if (int(lines.size()) == max_lines - 1) {
      lines << fm.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, r.width());
      consumed = int(text.size());
      break;
    }
    lines << text.mid(line.textStart(), line.textLength()).trimmed();
    consumed = line.textStart() + line.textLength();
  }
  layout.endLayout();
  (void)consumed;
  const int total = int(lines.size()) * fm.lineSpacing();
  // Centres the block of lines vertically in r.
  int y = r.top() + (r.height() - total) / 2;
  for (const QString& l : lines) {
    p.drawText(QRect(r.left(), y, r.width(), fm.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, l);
    y += fm.lineSpacing();
  }
}

}  // namespace

void TkeloWizardSteps::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const auto& s = FWizard->Steps();
  // The colour is painted first, so an image smaller than the column leaves no unpainted area.
  p.fillRect(rect(), s.BackgroundColor);
  if (!s.BackgroundImage.isNull()) {
    const QPixmap& img = s.BackgroundImage;
    const QSize is = img.deviceIndependentSize().toSize();
    QRect target;
    switch (s.BackgroundImageStyle) {
      case pbisStretch: target = rect(); break;
      case pbisTop: target = QRect(QPoint(0, 0), is); break;
      case pbisBottom: target = QRect(QPoint(0, height() - is.height()), is); break;
      case pbisTopHorizontal:
      case pbisBottomHorizontal: {
        // The horizontal styles span the full width and keep the aspect ratio. A 200x100 image in
        // a 150 px column gets height 75; a zero-width image gets height 0.
        const int h = is.width() > 0 ? is.height() * width() / is.width() : 0;
        target = QRect(0, s.BackgroundImageStyle == pbisTopHorizontal ? 0 : height() - h, width(), h);
        break;
      }
    }
    p.drawPixmap(target, img);
  }
  // pspsAdvanced draws bands. Every other style draws plain captions, indented only for
  // pspsIndented.
  if (s.PaintStyle == pspsAdvanced)
    PaintAdvanced(p);
  else
    PaintSimple(p, s.PaintStyle == pspsIndented);
  if (s.Border) {
    p.setPen(QPen(FWizard->BorderColor, FWizard->BorderWidth));
    // The border sits on the last pixel column, next to the page area.
    p.drawLine(width() - 1, 0, width() - 1, height());
  }
}

void TkeloWizardSteps::PaintAdvanced(QPainter& p) {
  const auto& s = FWizard->Steps();
  p.setRenderHint(QPainter::Antialiasing, true);
  int y = s.StartY;
  const int w = width();
  const int h = s.ItemHeight;
  const int text_left = s.StartX + 4;
  // Pages hidden from the steps take no space, because y advances only for pages that are drawn.
  for (int i = 0; i < FWizard->PageCount(); ++i) {
    TkeloWizardPage* page = FWizard->GetPage(i);
    if (!page->VisibleInSteps()) continue;
    const bool active = page == FWizard->ActivePage();
    // The band is one pixel lower than ItemHeight, which leaves a one-pixel gap between bands.
    const QRect band(0, y, w, h - 1);
    if (active) {
      // The active band ends in a point towards the page area.
      const double tip = std::min<double>(h / 2.0, 16.0 * h / 56.0);
      QPainterPath path;
      path.moveTo(0, band.top());
      path.lineTo(w - tip, band.top());
      path.lineTo(w, band.top() + band.height() / 2.0);
      path.lineTo(w - tip, band.bottom() + 1);
      path.lineTo(0, band.bottom() + 1);
      path.closeSubpath();
      p.setPen(QPen(FWizard->BorderColor, FWizard->BorderWidth));
      p.setBrush(s.ActiveColor);
      p.drawPath(path);
      p.setPen(s.Color);
      p.setFont(s.ActiveFont);
      // The text rect stops 2 px before the point begins.
      const QRect tr(text_left, band.top(), w - text_left - int(tip) - 2, band.height());
      // One line when it fits; a caption longer than the band breaks rather than losing its end.
      if (p.fontMetrics().horizontalAdvance(page->Caption()) <= tr.width())
        p.drawText(tr, Qt::AlignLeft | Qt::AlignVCenter, page->Caption());
      else
        DrawWrappedElided(p, tr.adjusted(0, 2, 0, -2), page->Caption());
    } else {
      p.setPen(Qt::NoPen);
      p.setBrush(s.DeactiveColor);
      p.drawRect(QRect(0, band.top(), w - 1, band.height()));
      p.setPen(s.Color);
      p.setFont(s.DeactiveFont);
      // Inactive captions always go through wrapping, inset 2 px top and bottom and 8 px from the
      // right edge.
      DrawWrappedElided(p, QRect(text_left, band.top() + 2, w - text_left - 8, band.height() - 4), page->Caption());
    }
    y += h;
  }
}

void TkeloWizardSteps::PaintSimple(QPainter& p, bool indented) {
  const auto& s = FWizard->Steps();
  int y = s.StartY;
  for (int i = 0; i < FWizard->PageCount(); ++i) {
    TkeloWizardPage* page = FWizard->GetPage(i);
    if (!page->VisibleInSteps()) continue;
    const bool active = page == FWizard->ActivePage();
    p.setFont(active ? s.ActiveFont : s.DeactiveFont);
    p.setPen(active ? s.ActiveColor : s.Color);
    // In the indented style, only the active caption is shifted right by s.Size.
    const int x = s.StartX + (indented && active ? s.Size : 0);
    // Simple styles keep each caption on one line, elided to the width left after x and a 4 px
    // margin.
    p.drawText(QRect(x, y, width() - x - 4, s.ItemHeight), Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(page->Caption(), Qt::ElideRight, width() - x - 4));
    y += s.ItemHeight;
  }
}

void TkeloWizardTitle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const auto& t = FWizard->TitleSettings();
  p.fillRect(rect(), t.BackgroundColor);
  if (t.Border) {
    p.setPen(QPen(FWizard->BorderColor, FWizard->BorderWidth));
    p.drawLine(0, height() - 1, width(), height() - 1);
  }
  TkeloWizardPage* page = FWizard->ActivePage();
  // With no active page, only the background and the border are drawn.
  if (!page) return;
  // Title and subtitle stop 8 px plus TitleReservedRight before the right edge.
  const int right = width() - 8 - FWizard->TitleReservedRight;
  p.setFont(t.TitleFont);
  p.setPen(t.TitleColor);
  const QFontMetrics tfm = p.fontMetrics();
  const QRect title_rect(t.TitlePosition.x(), t.TitlePosition.y(), right - t.TitlePosition.x(), tfm.height());
  p.drawText(title_rect, Qt::AlignLeft | Qt::AlignVCenter,
             tfm.elidedText(page->Title(), Qt::ElideRight, title_rect.width()));
  p.setFont(t.SubtitleFont);
  p.setPen(t.SubtitleColor);
  const QFontMetrics sfm = p.fontMetrics();
  // The subtitle starts SubtitleTopMargin below the title's line, at its own left offset.
  const QRect sub_rect(t.SubtitleLeft, title_rect.bottom() + 1 + t.SubtitleTopMargin, right - t.SubtitleLeft,
                       sfm.height());
  p.drawText(sub_rect, Qt::AlignLeft | Qt::AlignVCenter,
             sfm.elidedText(page->SubTitle(), Qt::ElideRight, sub_rect.width()));
}

void TkeloWizardButtonBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (FWizard->NavButtonsBorder) {
    p.setPen(QPen(FWizard->BorderColor, FWizard->BorderWidth));
    p.drawLine(0, 0, width(), 0);
  }
  const QString& text = FWizard->ButtonsText();
  if (text.isEmpty()) return;
  const int left = FWizard->NavButtonsMarginLeft;
  // TextRight comes from LayoutButtons, and the 8 px gap follows FdScale. Nothing is drawn when
  // the buttons leave no room.
  const int right = TextRight - Scaled(8, FWizard->FdScale);
  if (right <= left) return;
  p.setPen(palette().color(QPalette::WindowText));
  // Line breaks become spaces, so the text stays on one elided line.
  const QString line = QString(text).replace('\n', ' ');
  p.drawText(QRect(left, 0, right - left, height()), Qt::AlignLeft | Qt::AlignVCenter,
             p.fontMetrics().elidedText(line, Qt::ElideRight, right - left));
}

// ---------------------------------------------------------------------------------------------
// Pages.

TkeloWizardPage::TkeloWizardPage(TkeloWizard* wizard, QWidget* parent) : QWidget(parent), FWizard(wizard) {}

// Linear search of the wizard's list. Returns -1 when the page is detached or not listed.
int TkeloWizardPage::PageIndex() const {
  if (!FWizard) return -1;
  for (int i = 0; i < FWizard->PageCount(); ++i)
    if (FWizard->GetPage(i) == this) return i;
  return -1;
}

void TkeloWizardPage::SetTitle(const QString& title) {
  FsTitle = title;
  // The caption takes the title only while the caption is empty.
  if (FsCaption.isEmpty()) FsCaption = title;
  // true, because the caption may have changed, so the steps column repaints too.
  Changed(true);
}

void TkeloWizardPage::SetSubTitle(const QString& subtitle) {
  FsSubTitle = subtitle;
  // The subtitle shows only in the title strip, so the steps column is not repainted.
  Changed(false);
}

void TkeloWizardPage::SetCaption(const QString& caption) {
  FsCaption = caption;
  Changed(true);
}

void TkeloWizardPage::SetVisibleInSteps(bool visible) {
  FVisibleInSteps = visible;
  Changed(true);
}

void TkeloWizardPage::SetEnabledButtons(TkeloWizardButtonSet set) {
  FEnabledButtons = set;
  // Only the active page's sets drive the buttons; another page's sets take effect when it becomes
  // active.
  if (FWizard && FWizard->ActivePage() == this) FWizard->UpdateButtons();
}

void TkeloWizardPage::SetVisibleButtons(TkeloWizardButtonSet set) {
  FVisibleButtons = set;
  if (FWizard && FWizard->ActivePage() == this) FWizard->UpdateButtons();
}

void TkeloWizardPage::EnableButton(TkeloWizardButtonKind kind, bool enabled) {
  // Buttons that are not visible are ignored, and an unchanged state causes no relayout.
  if (!FVisibleButtons.Contains(kind)) return;
  if (FEnabledButtons.Contains(kind) == enabled) return;
  if (enabled)
    FEnabledButtons.Include(kind);
  else
    FEnabledButtons.Exclude(kind);
  if (FWizard && FWizard->ActivePage() == this) FWizard->UpdateButtons();
}

void TkeloWizardPage::Changed(bool steps) {
  // A detached page, with FWizard null after DeletePage or the wizard's destructor, changes
  // without notifying anyone.
  if (FWizard) FWizard->PageChanged(this, steps);
}

// ---------------------------------------------------------------------------------------------
// The wizard.

TkeloWizard::TkeloWizard(QWidget* parent) : QWidget(parent) {
  // A parent is required; without one the constructor throws std::invalid_argument.
  if (!parent) throw std::invalid_argument("TkeloWizard needs TWinControl as owner");
  setObjectName("Wizard");
  FSteps = new TkeloWizardSteps(this);
  FTitle = new TkeloWizardTitle(this);
  FNavButtonsPanel = new TkeloWizardButtonBar(this);
  // Both tables follow TkeloWizardButtonKind order, since index k is cast to the kind.
  static const char* const kNames[kWizardButtonCount] = {"StartButton",  "BackButton", "NextButton",
                                                         "FinishButton", "btnCancel",  "HelpButton"};
  static const char* const kCaptions[kWizardButtonCount] = {"&Start",  "&Back",   "&Next",
                                                            "&Finish", "&Cancel", "&Help"};
  for (int k = 0; k < kWizardButtonCount; ++k) {
    auto* b = new QPushButton(QString::fromLatin1(kCaptions[k]), FNavButtonsPanel);
    b->setObjectName(QString::fromLatin1(kNames[k]));
    // Auto-default is off so that focus does not move the default; UpdateButtons chooses it.
    b->setAutoDefault(false);
    FNavButtons[k].FButton = b;
    const auto kind = TkeloWizardButtonKind(k);
    // Each button passes its kind, and ButtonClicked applies the navigation and the modal result.
    connect(b, &QPushButton::clicked, this, [this, kind] { ButtonClicked(kind); });
  }
  FDefault = &FNavButtons[bkNext];
  FStepsSettings.ActiveFont = font();
  FStepsSettings.ActiveFont.setBold(true);
  FStepsSettings.DeactiveFont = font();
  FTitleSettings.TitleFont = font();
  FTitleSettings.TitleFont.setBold(true);
  FTitleSettings.SubtitleFont = font();
  setFocusPolicy(Qt::NoFocus);
  // Lays out the parts and applies the button state while there is no page yet, so all buttons
  // start hidden.
  ApplySettings();
}

TkeloWizard::~TkeloWizard() {
  // Pages are children and die with the widget; forget them first so that no activation runs.
  FActivePage = nullptr;
  // With FWizard cleared, page setters and Changed skip their calls into the wizard while the
  // children are destroyed.
  for (auto* p : FPages) p->FWizard = nullptr;
  FPages.clear();
}

TkeloWizardPage* TkeloWizard::AddPage() {
  auto* page = new TkeloWizardPage(this, this);
  // Numbering follows the current page count, so the first page becomes "Page 1".
  const int number = PageCount() + 1;
  page->setObjectName(QString("WizardPage%1").arg(number));
  page->FsTitle = QString("Page %1").arg(number);
  page->FsCaption = page->FsTitle;
  page->FsSubTitle = QString("Subtitle of Page %1").arg(number);
  // Pages start hidden; SetActivePage shows one at a time.
  page->hide();
  FPages.push_back(page);
  // The first page added becomes active.
  if (!FActivePage) SetActivePage(page);
  FSteps->update();
  return page;
}

void TkeloWizard::DeletePage(TkeloWizardPage* page) {
  const auto it = std::find(FPages.begin(), FPages.end(), page);
  if (it == FPages.end()) return;
  const int old_index = int(it - FPages.begin());
  const bool was_active = page == FActivePage;
  FPages.erase(it);
  // Detached before deletion so that its setters no longer reach the wizard. deleteLater defers
  // the delete until control returns to the event loop.
  page->FWizard = nullptr;
  page->hide();
  page->deleteLater();
  if (was_active) {
    FActivePage = nullptr;
    FPageIndex = -1;
    // The page that moved into the old index becomes active, or else the new last page. Deleting
    // active C from A, B, C (index 2) activates B; deleting active B activates C.
    if (!FPages.empty()) SetActivePage(FPages[std::min<size_t>(old_index, FPages.size() - 1)]);
  } else if (FActivePage) {
    // Pages after the removed one shift down by one, so the active index is recomputed.
    FPageIndex = FActivePage->PageIndex();
  }
  FSteps->update();
  FTitle->update();
}

TkeloWizardPage* TkeloWizard::GetPage(int index) const {
  if (index < 0 || index >= PageCount()) return nullptr;
  return FPages[size_t(index)];
}

void TkeloWizard::SetActivePage(TkeloWizardPage* page) {
  // Ignores null, pages of another wizard and the current page.
  if (!page || page->FWizard != this || page == FActivePage) return;
  if (std::find(FPages.begin(), FPages.end(), page) == FPages.end()) return;
  // While this flag is set, SetPageIndex does nothing, so a handler running during the switch
  // cannot start another switch.
  FfActivating = true;
  if (OnPageChanging) {
    TkeloWizardPage* target = page;
    // The handler may redirect target; a null target, or one from another wizard, keeps the
    // requested page.
    OnPageChanging(this, target);
    if (target && target->FWizard == this) page = target;
  }
  // A redirect to the current page cancels the switch.
  if (page == FActivePage) {
    FfActivating = false;
    return;
  }
  TkeloWizardPage* old = FActivePage;
  // Read before the old page is hidden, while focus still lies in it.
  const bool had_focus = old && old->isAncestorOf(QApplication::focusWidget());
  FActivePage = page;
  FPageIndex = page->PageIndex();
  // The new page is placed and shown before the old one is hidden.
  page->setGeometry(PageArea());
  page->show();
  page->raise();
  if (old) old->hide();
  FSteps->update();
  FTitle->update();
  UpdateButtons();
  // Focus moves into the new page only if the old page had it.
  if (had_focus) page->focusNextChild();
  FfActivating = false;
  // Called after FfActivating is cleared, so this handler may navigate again.
  if (OnPageChanged) OnPageChanged(this);
}

void TkeloWizard::SetPageIndex(int index) {
  if (FfActivating || index < 0 || index >= PageCount()) return;
  SetActivePage(FPages[size_t(index)]);
}

void TkeloWizard::NextPage() {
  if (FPages.empty()) return;
  // Wraps from the last page to the first; with FPageIndex -1 it goes to 0.
  SetPageIndex(FPageIndex >= PageCount() - 1 ? 0 : FPageIndex + 1);
}

void TkeloWizard::PreviousPage() {
  if (FPages.empty()) return;
  // Wraps the other way: from the first page, or from index -1, to the last.
  SetPageIndex(FPageIndex <= 0 ? PageCount() - 1 : FPageIndex - 1);
}

void TkeloWizard::MoveActivePageUp() {
  if (!CanMoveActivePageUp()) return;
  // The same page stays active; only its position and FPageIndex change, and the steps column
  // redraws in the new order.
  std::swap(FPages[size_t(FPageIndex)], FPages[size_t(FPageIndex - 1)]);
  --FPageIndex;
  FSteps->update();
}

void TkeloWizard::MoveActivePageDown() {
  if (!CanMoveActivePageDown()) return;
  std::swap(FPages[size_t(FPageIndex)], FPages[size_t(FPageIndex + 1)]);
  ++FPageIndex;
  FSteps->update();
}

TkeloWizardButton& TkeloWizard::Button(int kind) {
  // Accepts 0 to kWizardButtonCount-1 and throws std::invalid_argument otherwise.
  if (kind < 0 || kind >= kWizardButtonCount) throw std::invalid_argument("Invalid Naviation Button");
  return FNavButtons[size_t(kind)];
}

void TkeloWizard::Click(TkeloWizardButtonKind kind) {
  QPushButton* b = FNavButtons[kind].FButton;
  // Hidden or disabled buttons ignore this call. A click goes through the clicked signal to
  // ButtonClicked.
  if (b->isVisible() && b->isEnabled()) b->click();
}

TkeloWizardButton* TkeloWizard::DefaultButton() {
  if (!FActivePage) return nullptr;
  // Next wins over Finish, and a button counts only when it is both visible and enabled on the
  // active page.
  for (auto kind : {bkNext, bkFinish}) {
    if (FActivePage->VisibleButtons().Contains(kind) && FActivePage->EnabledButtons().Contains(kind))
      return &FNavButtons[kind];
  }
  return nullptr;
}

void TkeloWizard::ButtonClicked(TkeloWizardButtonKind kind) {
  // A handler sets stop to veto both the navigation and the closing below.
  bool stop = false;
  switch (kind) {
    case bkStart:
      if (OnButtonClick[kind]) OnButtonClick[kind](this, stop);
      if (!stop) SetPageIndex(0);
      break;
    case bkBack:
      // On the first page, or with no page, Back returns before the handler and the modal result.
      if (FPageIndex <= 0) return;
      if (OnButtonClick[kind]) OnButtonClick[kind](this, stop);
      if (!stop) SetPageIndex(FPageIndex - 1);
      break;
    case bkNext:
      // Next returns early on the last page or when there is no active page.
      if (FPageIndex < 0 || FPageIndex >= PageCount() - 1) return;
      if (OnButtonClick[kind]) OnButtonClick[kind](this, stop);
      if (!stop) SetPageIndex(FPageIndex + 1);
      break;
    case bkFinish:
    case bkCancel:
    case bkHelp:
      // These kinds only call the handler; they close the wizard only through ModalResult.
      if (OnButtonClick[kind]) OnButtonClick[kind](this, stop);
      break;
  }
  const auto mr = FNavButtons[kind].ModalResult;
  // mrCancel and mrClose close through OnCloseRequest when it is set, otherwise through the
  // top-level window.
  if (!stop && (mr == TkeloWizardButton::mrCancel || mr == TkeloWizardButton::mrClose)) {
    if (OnCloseRequest)
      OnCloseRequest();
    else if (window())
      window()->close();
  }
}

void TkeloWizard::SetButtonsText(const QString& text) {
  FNavButtonsText = text;
  FNavButtonsPanel->update();
}

QWidget* TkeloWizard::ButtonBar() const { return FNavButtonsPanel; }

QRect TkeloWizard::PageArea() const {
  const int left = FStepsSettings.Width;
  const int top = FTitleSettings.Height;
  const int bottom = height() - NavButtonsPanelHeight;
  // The page gets what the steps, title and bar leave. For 600x400 with steps width 150, title
  // height 60 and bar height 40, it is QRect(150, 60, 450, 300). Sizes clamp at 0.
  return QRect(left, top, std::max(0, width() - left), std::max(0, bottom - top));
}

void TkeloWizard::ApplySettings() {
  // Layout comes first, so the button bar has its size before the buttons are placed.
  LayoutChildren();
  UpdateButtons();
  FSteps->update();
  FTitle->update();
  FNavButtonsPanel->update();
}

void TkeloWizard::ScaleBy(double factor) {
  // Non-positive factors and factors within 1e-6 of 1 are ignored.
  if (factor <= 0 || std::abs(factor - 1.0) < 1e-6) return;
  auto scale = [factor](int& v) { v = Scaled(v, factor); };
  scale(NavButtonsMarginLeft);
  scale(NavButtonsMarginRight);
  scale(NavButtonsSpace);
  scale(NavButtonsPanelHeight);
  scale(FStepsSettings.ItemHeight);
  scale(FStepsSettings.ItemEffectHeight);
  scale(FStepsSettings.StartX);
  scale(FStepsSettings.StartY);
  scale(FStepsSettings.Width);
  scale(FTitleSettings.Height);
  for (auto& b : FNavButtons) {
    scale(b.Width);
    scale(b.Height);
    scale(b.MarginLeft);
    scale(b.MarginRight);
  }
  // Only the two step fonts are scaled, and only when they are pixel-sized; point-sized fonts keep
  // their size.
  for (QFont* f : {&FStepsSettings.ActiveFont, &FStepsSettings.DeactiveFont}) {
    if (f->pixelSize() > 0) f->setPixelSize(Scaled(f->pixelSize(), factor));
  }
  // FdScale accumulates: scaling by 1.25 and then 2 leaves 2.5, which then sizes the 8 px text gap
  // in the button bar.
  FdScale *= factor;
  ApplySettings();
}

void TkeloWizard::LayoutChildren() {
  const QRect page = PageArea();
  // The steps column runs the full height above the bar; the title spans the rest of the top.
  FSteps->setGeometry(0, 0, FStepsSettings.Width, height() - NavButtonsPanelHeight);
  FTitle->setGeometry(FStepsSettings.Width, 0, std::max(0, width() - FStepsSettings.Width), FTitleSettings.Height);
  FNavButtonsPanel->setGeometry(0, height() - NavButtonsPanelHeight, width(), NavButtonsPanelHeight);
  if (FActivePage) FActivePage->setGeometry(page);
  LayoutButtons();
}

void TkeloWizard::UpdateButtons() {
  // Without an active page, every button is hidden and disabled.
  const TkeloWizardButtonSet visible = FActivePage ? FActivePage->VisibleButtons() : TkeloWizardButtonSet{};
  const TkeloWizardButtonSet enabled = FActivePage ? FActivePage->EnabledButtons() : TkeloWizardButtonSet{};
  for (int k = 0; k < kWizardButtonCount; ++k) {
    const auto kind = TkeloWizardButtonKind(k);
    FNavButtons[k].FButton->setVisible(visible.Contains(kind));
    FNavButtons[k].FButton->setEnabled(enabled.Contains(kind));
  }
  // With no page, Next remains FDefault although it is hidden. setDefault marks at most that one
  // button.
  FDefault = FActivePage ? DefaultButton() : &FNavButtons[bkNext];
  for (auto& b : FNavButtons) b.FButton->setDefault(FDefault && &b == FDefault);
  LayoutButtons();
}

void TkeloWizard::LayoutButtons() {
  // From the right edge leftwards: Help, Cancel, Finish, Next, Back, Start.
  int x = FNavButtonsPanel->width() - NavButtonsMarginRight;
  static const TkeloWizardButtonKind kOrder[] = {bkHelp, bkCancel, bkFinish, bkNext, bkBack, bkStart};
  bool first = true;
  for (auto kind : kOrder) {
    TkeloWizardButton& b = FNavButtons[kind];
    // Hidden buttons take neither space nor spacing.
    if (b.FButton->isHidden()) continue;
    if (!first) x -= NavButtonsSpace;
    first = false;
    if (NavButtonsWithMargins) x -= b.MarginRight;
    // The width is at least b.Width, widened to the caption's width without '&' plus 16 px.
    const int text_w = b.FButton->fontMetrics().horizontalAdvance(QString(b.FButton->text()).remove('&')) + 16;
    const int w = std::max(b.Width, text_w);
    // Centred vertically in the bar.
    const int y = (FNavButtonsPanel->height() - b.Height) / 2;
    // Example with margins off: bar width 500, right margin 8, spacing 6, and Cancel and Next
    // visible at width 75. Cancel spans 417 to 492, Next spans 336 to 411, and TextRight becomes
    // 336.
    b.FButton->setGeometry(x - w, y, w, b.Height);
    x -= w;
    if (NavButtonsWithMargins) x -= b.MarginLeft;
  }
  // Where the bar text must end; the bar's paintEvent reads it.
  FNavButtonsPanel->TextRight = x;
  FNavButtonsPanel->update();
}

void TkeloWizard::PageChanged(TkeloWizardPage* page, bool steps) {
  if (steps) FSteps->update();
  // The title strip repaints only when the changed page is the active one.
  if (page == FActivePage) FTitle->update();
}

void TkeloWizard::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // A resize re-places all parts and the active page.
  LayoutChildren();
}

// Enter that no widget of the page took presses the default button.
void TkeloWizard::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    if (TkeloWizardButton* b = DefaultButton()) {
      e->accept();
      b->FButton->click();
      return;
    }
  }
  // Other keys, and Enter without a default button, go to the base handler, which passes them on
  // to the parent.
  QWidget::keyPressEvent(e);
}

void TkeloWizard::paintEvent(QPaintEvent* e) { QWidget::paintEvent(e); }

}  // namespace kelo::controls
