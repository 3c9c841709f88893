// The wizard control: a step list on the left, a title bar on top, the active page in the middle
// and a bar of six navigation buttons at the bottom. It holds an ordered list of pages, shows
// exactly one of them and turns button clicks into events that its owner may veto (Stop).
//
// Knows nothing of the product: texts, colours and pictures are set by the owner. Sizes are in
// pixels at 96 dots per inch; ScaleBy applies a resolution change.
#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace kelo::controls {

enum TkeloWizardButtonKind { bkStart = 0, bkBack = 1, bkNext = 2, bkFinish = 3, bkCancel = 4, bkHelp = 5 };
inline constexpr int kWizardButtonCount = 6;

// A set of button kinds (bit i = kind i).
class TkeloWizardButtonSet {
 public:
  constexpr TkeloWizardButtonSet() = default;
  constexpr TkeloWizardButtonSet(std::initializer_list<TkeloWizardButtonKind> kinds) {
    for (auto k : kinds) FBits |= uint8_t(1u << k);
  }
  constexpr bool Contains(TkeloWizardButtonKind k) const { return (FBits >> k) & 1u; }
  constexpr void Include(TkeloWizardButtonKind k) { FBits |= uint8_t(1u << k); }
  constexpr void Exclude(TkeloWizardButtonKind k) { FBits &= uint8_t(~(1u << k)); }
  constexpr bool operator==(const TkeloWizardButtonSet&) const = default;

 private:
  uint8_t FBits = 0;
};

class TkeloWizard;

// One page: a panel placed inside the wizard. Pages are created by TkeloWizard::AddPage.
class TkeloWizardPage : public QWidget {
  Q_OBJECT
 public:
  TkeloWizard* Wizard() const { return FWizard; }
  int PageIndex() const;  // -1 when the page is not in a wizard

  const QString& Title() const { return FsTitle; }
  void SetTitle(const QString& title);  // also the caption while the caption is empty
  const QString& SubTitle() const { return FsSubTitle; }
  void SetSubTitle(const QString& subtitle);
  const QString& Caption() const { return FsCaption; }  // the text of the step list
  void SetCaption(const QString& caption);

  bool IsWelcome() const { return FIsWelcome; }
  void SetIsWelcome(bool welcome) { FIsWelcome = welcome; }
  bool VisibleInSteps() const { return FVisibleInSteps; }
  void SetVisibleInSteps(bool visible);

  TkeloWizardButtonSet EnabledButtons() const { return FEnabledButtons; }
  void SetEnabledButtons(TkeloWizardButtonSet set);
  TkeloWizardButtonSet VisibleButtons() const { return FVisibleButtons; }
  void SetVisibleButtons(TkeloWizardButtonSet set);
  // Nothing unless the kind is visible on this page and its enabled state changes.
  void EnableButton(TkeloWizardButtonKind kind, bool enabled);

 private:
  friend class TkeloWizard;
  explicit TkeloWizardPage(TkeloWizard* wizard, QWidget* parent);
  void Changed(bool steps);

  TkeloWizard* FWizard = nullptr;
  bool FIsWelcome = false;
  bool FVisibleInSteps = true;
  QString FsTitle, FsSubTitle, FsCaption;
  TkeloWizardButtonSet FEnabledButtons{bkBack, bkNext, bkCancel};
  TkeloWizardButtonSet FVisibleButtons{bkBack, bkNext, bkCancel};
};

// One navigation button with its layout data.
class TkeloWizardButton {
 public:
  enum TModalResult { mrNone, mrCancel, mrClose };
  QPushButton* Button() const { return FButton; }
  QString Caption() const { return FButton->text(); }
  void SetCaption(const QString& caption) { FButton->setText(caption); }
  TModalResult ModalResult = mrNone;
  int Width = 75;  // at 96 dpi; grows to fit the caption
  int Height = 25;
  int MarginLeft = 0;
  int MarginRight = 0;

 private:
  friend class TkeloWizard;
  QPushButton* FButton = nullptr;
};

enum TkeloWizardStepsPaintStyle { pspsStandard, pspsIndented, pspsAdvanced };
enum TkeloWizardBackgroundImageStyle { pbisStretch, pbisTop, pbisBottom, pbisTopHorizontal, pbisBottomHorizontal };

struct TkeloWizardStepsSettings {
  int Size = 10;
  int ItemHeight = 50;
  int ItemEffectHeight = 50;
  int StartX = 10;
  int StartY = 10;
  TkeloWizardStepsPaintStyle PaintStyle = pspsStandard;
  QPixmap BackgroundImage;
  TkeloWizardBackgroundImageStyle BackgroundImageStyle = pbisStretch;
  QColor BackgroundColor = QColor(0xF0, 0xF0, 0xF0);
  bool Border = true;
  QColor Color = Qt::black;              // caption colour
  QColor ActiveColor = QColor(0x1F, 0x4E, 0x79);
  QColor DeactiveColor = QColor(0x2E, 0x6D, 0xA4);
  QFont ActiveFont;
  QFont DeactiveFont;
  int Width = 150;
};

struct TkeloWizardTitleSettings {
  int Height = 50;
  QColor BackgroundColor = Qt::white;
  bool Border = true;
  QFont TitleFont;
  QColor TitleColor = Qt::black;
  QPoint TitlePosition = QPoint(12, 6);
  QFont SubtitleFont;
  QColor SubtitleColor = QColor(0x40, 0x40, 0x40);
  int SubtitleLeft = 12;
  int SubtitleTopMargin = 2;
};

class TkeloWizardSteps;
class TkeloWizardTitle;
class TkeloWizardButtonBar;

class TkeloWizard : public QWidget {
  Q_OBJECT
 public:
  // Raises std::invalid_argument("TkeloWizard needs TWinControl as owner") without a parent.
  explicit TkeloWizard(QWidget* parent);
  ~TkeloWizard() override;

  // A new page at the end, titled "Page %d" and subtitled "Subtitle of Page %d" (1-based number).
  TkeloWizardPage* AddPage();
  void DeletePage(TkeloWizardPage* page);
  TkeloWizardPage* GetPage(int index) const;  // nullptr outside the list
  int PageCount() const { return int(FPages.size()); }

  TkeloWizardPage* ActivePage() const { return FActivePage; }
  void SetActivePage(TkeloWizardPage* page);
  int PageIndex() const { return FPageIndex; }
  void SetPageIndex(int index);  // ignored during an activation and outside the list
  void NextPage();               // wraps from the last page to the first
  void PreviousPage();           // wraps from the first page to the last
  void MoveActivePageUp();
  void MoveActivePageDown();
  bool CanMoveActivePageUp() const { return FPageIndex > 0; }
  bool CanMoveActivePageDown() const { return FPageIndex >= 0 && FPageIndex < PageCount() - 1; }

  // Raises std::invalid_argument("Invalid Naviation Button") for a kind outside the six.
  TkeloWizardButton& Button(int kind);
  TkeloWizardButton& ButtonStart() { return Button(bkStart); }
  TkeloWizardButton& ButtonBack() { return Button(bkBack); }
  TkeloWizardButton& ButtonNext() { return Button(bkNext); }
  TkeloWizardButton& ButtonFinish() { return Button(bkFinish); }
  TkeloWizardButton& ButtonCancel() { return Button(bkCancel); }
  TkeloWizardButton& ButtonHelp() { return Button(bkHelp); }
  // Clicks a button as the user would (its event, then the page change).
  void Click(TkeloWizardButtonKind kind);
  // The button that Enter presses: Next when visible and enabled, else Finish when so; or none.
  TkeloWizardButton* DefaultButton();

  TkeloWizardStepsSettings& Steps() { return FStepsSettings; }
  TkeloWizardTitleSettings& TitleSettings() { return FTitleSettings; }
  const QString& ButtonsText() const { return FNavButtonsText; }
  void SetButtonsText(const QString& text);
  QColor BorderColor = QColor(0xA0, 0xA0, 0xA0);
  int BorderWidth = 1;
  bool NavButtonsBorder = true;
  bool NavButtonsWithMargins = false;
  int NavButtonsMarginLeft = 8;
  int NavButtonsMarginRight = 8;
  int NavButtonsSpace = 5;
  int NavButtonsPanelHeight = 35;
  // Room kept free at the right of the title bar (for the owner's own buttons there).
  int TitleReservedRight = 0;
  // Applies every setting above (sizes, fonts, colours) and repaints.
  void ApplySettings();
  // A resolution change: margins, spacing, item heights, button sizes and step fonts by factor.
  void ScaleBy(double factor);

  // Events. Stop starts false; a handler that sets it vetoes the button's default action.
  std::function<void(TkeloWizard*, TkeloWizardPage*& new_page)> OnPageChanging;
  std::function<void(TkeloWizard*)> OnPageChanged;
  std::array<std::function<void(TkeloWizard*, bool& stop)>, kWizardButtonCount> OnButtonClick;
  // A button whose modal result is Cancel or Close asks the window to close (unless stopped).
  std::function<void()> OnCloseRequest;

  // Internal geometry, for the painters.
  QRect PageArea() const;
  TkeloWizardSteps* StepsWidget() const { return FSteps; }
  TkeloWizardTitle* TitleWidget() const { return FTitle; }
  QWidget* ButtonBar() const;

  // Button state of the active page: visibility, enabling, default button, layout.
  void UpdateButtons();

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  friend class TkeloWizardPage;
  friend class TkeloWizardButtonBar;
  void ButtonClicked(TkeloWizardButtonKind kind);
  void LayoutChildren();
  void LayoutButtons();
  void PageChanged(TkeloWizardPage* page, bool steps);

  std::vector<TkeloWizardPage*> FPages;
  TkeloWizardPage* FActivePage = nullptr;
  int FPageIndex = -1;
  bool FfActivating = false;
  TkeloWizardSteps* FSteps = nullptr;
  TkeloWizardTitle* FTitle = nullptr;
  TkeloWizardButtonBar* FNavButtonsPanel = nullptr;
  std::array<TkeloWizardButton, kWizardButtonCount> FNavButtons;
  TkeloWizardButton* FDefault = nullptr;
  QString FNavButtonsText;
  TkeloWizardStepsSettings FStepsSettings;
  TkeloWizardTitleSettings FTitleSettings;
  double FdScale = 1.0;
};

}  // namespace kelo::controls
