/*
 * Builds a bit rate selector with two stacked sheets: a single list for classic CAN, and preset,
 * nominal and data lists with an FD check box for CAN FD, all filled from the bit rate manager's
 * definitions. The chosen values are kept in m_classicBitrate, m_nominalBitrate and m_dataBitrate,
 * so that RebuildLists can refill the lists and select the same values again, adding a temporary
 * row when a value is no longer among the definitions. Each list item carries an index into its
 * own vector of entry copies as item data, and the Entry methods map the current row back through
 * that index. m_Updating keeps the change handlers quiet while code fills or selects lists, and
 * ReportSelection then tells the m_SelectionChanged callback whether the choice is valid and which
 * hint applies. The hardware variant accepts only classic entries that have an index in the
 * hardware tables.
 */
#include "Widget.Bitrate.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "Bitrate.Texts.h"
#include "Bitrates.Classes.h"
#include "Dialog.BitrateManager.h"
#include "DroxBitrateManager.h"
#include "Page.Base.h"
#include "Pictures.h"

namespace kelo::app {

using namespace kelo::bitrates;
using platform::TCanProtocol;

namespace {

// These are the clocks CAN FD entries may use. Presets and nominal rates on any other clock are
// left out of the lists.
bool FdClock(uint32_t clock) { return clock == 20000000 || clock == 40000000 || clock == 80000000; }

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The item data, not the row, identifies the entry. The preset list's "None" row carries -1 and so
// maps to no entry, just as having no current row does.
int Current(const QComboBox* box) { return box->currentIndex() >= 0 ? box->currentData().toInt() : -1; }

}  // namespace

TBitrateWidgetBase::TBitrateWidgetBase(TBitrateSelectKind kind, TDroxBitrateManager& manager, QWidget* parent)
    : QWidget(parent), m_Kind(kind), m_Manager(manager) {
  setObjectName(kind == bskCAN ? "BitrateFrameCAN" : "BitrateFrameHW");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  m_Sheets = new QStackedWidget(this);
  outer->addWidget(m_Sheets);

  m_Menu = new QMenu(this);
  m_Menu->setObjectName("BitrateMenu");
  auto* manage = m_Menu->addAction(QString());
  manage->setObjectName("ActionManageBitrates");
  auto* copy = m_Menu->addAction(QString());
  copy->setObjectName("ActionCopyToClipboard");
  connect(manage, &QAction::triggered, this, [this] { ManageBitrates(); });
  connect(copy, &QAction::triggered, this, [this] { CopyToClipboard(); });
  // Each sheet gets its own "..." button, and both open the same menu just below the button that
  // was clicked. The buttons are collected so that SetSelectable can enable or disable them
  // together.
  auto menu_button = [this](QWidget* parent_widget) {
    auto* b = new QToolButton(parent_widget);
    b->setText(QStringLiteral("..."));
    b->setObjectName("btnBitrateMenu");
    connect(b, &QToolButton::clicked, this, [this, b] { m_Menu->popup(b->mapToGlobal(QPoint(0, b->height()))); });
    m_MenuButtons.push_back(b);
    return b;
  };

  // Classic sheet.
  auto* classic = new QWidget(m_Sheets);
  auto* cg = new QGridLayout(classic);
  cg->setContentsMargins(0, 0, 0, 0);
  m_BitrateLabel = new QLabel(classic);
  m_cbBitrate = new QComboBox(classic);
  m_cbBitrate->setObjectName("cbBitrate");
  m_cbBitrate->setMaxVisibleItems(16);
  m_BitrateLabel->setBuddy(m_cbBitrate);
  m_BtrLabel = new QLabel(classic);
  m_BTR0BTR1Edit = new QLineEdit(classic);
  m_BTR0BTR1Edit->setObjectName("BTR0BTR1Edit");
  m_BTR0BTR1Edit->setReadOnly(true);
  cg->addWidget(m_BitrateLabel, 0, 0);
  cg->addWidget(m_cbBitrate, 0, 1);
  cg->addWidget(menu_button(classic), 0, 2);
  cg->addWidget(m_BtrLabel, 1, 0);
  cg->addWidget(m_BTR0BTR1Edit, 1, 1);
  cg->setColumnStretch(1, 1);
  cg->setRowStretch(2, 1);
  m_Sheets->addWidget(classic);

  // CAN FD sheet.
  auto* fd = new QWidget(m_Sheets);
  auto* fg = new QGridLayout(fd);
  fg->setContentsMargins(0, 0, 0, 0);
  m_PresetLabel = new QLabel(fd);
  m_cbBitratePreset = new QComboBox(fd);
  m_cbBitratePreset->setObjectName("cbBitratePreset");
  m_PresetLabel->setBuddy(m_cbBitratePreset);
  m_NominalLabel = new QLabel(fd);
  m_cbNominalBitrate = new QComboBox(fd);
  m_cbNominalBitrate->setObjectName("cbNominalBitrate");
  m_cbNominalBitrate->setMaxVisibleItems(16);
  m_NominalLabel->setBuddy(m_cbNominalBitrate);
  m_cbCanFD = new QCheckBox(fd);
  m_cbCanFD->setObjectName("cbCanFD");
  m_cbCanFD->setChecked(true);
  m_DataLabel = new QLabel(fd);
  m_cbDataBitrate = new QComboBox(fd);
  m_cbDataBitrate->setObjectName("cbDataBitrate");
  m_cbDataBitrate->setMaxVisibleItems(16);
  m_DataLabel->setBuddy(m_cbDataBitrate);
  auto* hint_row = new QHBoxLayout;
  auto* info = new QLabel(fd);
  info->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16));
  m_ClockHint = new QLabel(fd);
  m_ClockHint->setObjectName("lblClockHint");
  hint_row->addWidget(info);
  hint_row->addWidget(m_ClockHint, 1);
  fg->addWidget(m_PresetLabel, 0, 0);
  fg->addWidget(m_cbBitratePreset, 0, 1);
  fg->addWidget(menu_button(fd), 0, 2);
  fg->addWidget(m_NominalLabel, 1, 0);
  fg->addWidget(m_cbNominalBitrate, 1, 1);
  fg->addWidget(m_cbCanFD, 2, 1);
  fg->addWidget(m_DataLabel, 3, 0);
  fg->addWidget(m_cbDataBitrate, 3, 1);
  fg->addLayout(hint_row, 4, 1);
  fg->setColumnStretch(1, 1);
  m_Sheets->addWidget(fd);
  // The FD check box is laid out on the FD sheet of both kinds but shown only on the CAN kind.
  m_cbCanFD->setVisible(kind == bskCAN);

  // The panel that offers newer built-in definitions.
  m_NewDefinitionsPanel = new QWidget(this);
  m_NewDefinitionsPanel->setObjectName("pnlNewDefinitions");
  m_NewDefinitionsPanel->setAutoFillBackground(true);
  QPalette pal = m_NewDefinitionsPanel->palette();
  pal.setColor(QPalette::Window, QColor(0xFF, 0xF4, 0xB8));
  m_NewDefinitionsPanel->setPalette(pal);
  auto* nl = new QHBoxLayout(m_NewDefinitionsPanel);
  auto* warn = new QLabel(m_NewDefinitionsPanel);
  warn->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
  m_NewDefinitionsLink = new QLabel(m_NewDefinitionsPanel);
  m_NewDefinitionsLink->setObjectName("lnkNewDefinitions");
  m_NewDefinitionsLink->setTextFormat(Qt::RichText);
  // The link's target is ignored; any activation runs NewDefinitionsClicked.
  connect(m_NewDefinitionsLink, &QLabel::linkActivated, this, [this] { NewDefinitionsClicked(); });
  nl->addWidget(warn);
  nl->addWidget(m_NewDefinitionsLink, 1);
  outer->addWidget(m_NewDefinitionsPanel);
  outer->addStretch(1);

  connect(m_cbBitrate, &QComboBox::currentIndexChanged, this, [this] { ClassicChanged(); });
  connect(m_cbBitratePreset, &QComboBox::currentIndexChanged, this, [this] { PresetChanged(); });
  connect(m_cbNominalBitrate, &QComboBox::currentIndexChanged, this, [this] { NominalChanged(); });
  connect(m_cbDataBitrate, &QComboBox::currentIndexChanged, this, [this] { DataChanged(); });
  connect(m_cbCanFD, &QCheckBox::toggled, this, [this] { FDBoxChanged(); });

  // Defaults: the first built-in classic row and the 500 kbit/s / 2 Mbit/s pair at 80 MHz.
  TBitrate defaults;
  // The stored choices are set before RebuildLists so that its reselection has values to find.
  // SetProtocol then shows the classic sheet, and TranslationChanged gives every label its text.
  m_classicBitrate = defaults.m_SJA1000Bitrate;
  m_nominalBitrate = TBitrate::DefaultFd().m_nominalBitrate;
  m_dataBitrate = TBitrate::DefaultFd().m_dataBitrate;
  RebuildLists();
  SetProtocol(TCanProtocol::cpCanClassic);
  TranslationChanged();
}

TBitrateWidgetBase::~TBitrateWidgetBase() = default;

QIcon TBitrateWidgetBase::KindIcon(TDroxBitrateKind kind) const {
  switch (kind) {
    case bkDefault: return PictureIcon("BITRATE_DEFAULT");
    case bkUser: return PictureIcon("BITRATE_USER");
    case bkUserTemp: return PictureIcon("BITRATE_TEMP");
  }
  return {};
}

// The base class accepts every classic entry; TBitrateWidgetHW narrows this.
bool TBitrateWidgetBase::ClassicUsable(const TDroxBitrate&) const { return true; }

int TBitrateWidgetBase::AddEntry(QComboBox* box, std::vector<std::unique_ptr<TDroxBitrate>>& store,
                                const TDroxBitrate& entry) {
  // The entry is copied into a new object owned by the store, and the list item keeps that copy's
  // index as its data. The return value is the new row, which callers pass to setCurrentIndex.
  store.push_back(std::make_unique<TDroxBitrate>());
  store.back()->Initialize(entry);
  const int id = int(store.size()) - 1;
  // The classic list shows the short name for its definitions, while temporary entries and the
  // entries of every other list show the long name.
  const QString text = Q(entry.m_kind == bkUserTemp || box != m_cbBitrate ? entry.DisplayNameLong() : entry.DisplayName());
  box->addItem(KindIcon(entry.m_kind), text, id);
  return box->count() - 1;
}

int TBitrateWidgetBase::FindOrAddTemp(QComboBox* box, std::vector<std::unique_ptr<TDroxBitrate>>& store,
                                     const TDroxBitrateInfo& info) {
  for (int row = 0; row < box->count(); ++row) {
    const int id = box->itemData(row).toInt();
    // An existing row whose entry equals the value under IsEqual(info, false) is reused, so
    // selecting the same value again never adds a duplicate row.
    if (id >= 0 && store[size_t(id)]->Info().IsEqual(info, false)) return row;
  }
  // An invalid value that matches no row gives -1, which leaves the list with no selection.
  if (!info.isValid) return -1;
  TDroxBitrate temp;
  temp.Initialize(info);
  temp.m_kind = bkUserTemp;
  // Otherwise the value is added as a bkUserTemp row with the temporary icon and the long name, so
  // a setting that is missing from the definitions still appears.
  return AddEntry(box, store, temp);
}

void TBitrateWidgetBase::BuildClassic() {
  // m_Updating is saved and restored rather than cleared, so these builders can run inside
  // RebuildLists without switching the handlers back on too early.
  const bool was = m_Updating;
  m_Updating = true;
  m_cbBitrate->clear();
  m_ClassicItems.clear();
  auto& table = THardwareBitrates::Tables();
  // Only SJA1000 definitions at kSJA1000Clock_Hz are listed.
  for (const TDroxBitrate* b : m_Manager.Bitrates().Filter(btSJA1000, kSJA1000Clock_Hz)) {
    // Bit rates the module has no classic index for are not offered.
    if (table.IndexOf(*b) < 0) continue;
    AddEntry(m_cbBitrate, m_ClassicItems, *b);
  }
  m_Updating = was;
}

void TBitrateWidgetBase::BuildPresets() {
  const bool was = m_Updating;
  m_Updating = true;
  m_cbBitratePreset->clear();
  m_PresetItems.clear();
  // Row 0 carries -1, and every preset row carries its index in m_PresetItems, which is its row
  // minus one. The text of row 0 is set after the loop and again on each translation.
  m_cbBitratePreset->addItem(QString(), -1);  // "None"
  auto& presets = m_Manager.Presets();
  for (size_t i = 0; i < presets.Count(); ++i) {
    const TDroxBitratePreset& p = presets[i];
    // A preset is offered only when both its nominal and its data timing use an FD clock.
    if (!FdClock(p.m_nomBitrate.m_timing.clock_hz) || !FdClock(p.m_dataBitrate.m_timing.clock_hz)) continue;
    // m_PresetItems points into the manager's preset list rather than holding copies.
    m_PresetItems.push_back(&p);
    m_cbBitratePreset->addItem(KindIcon(p.m_kind), Q(p.DisplayName()), int(m_PresetItems.size()) - 1);
  }
  m_cbBitratePreset->setItemText(0, BitrateTextsGerman() ? QStringLiteral("Keiner") : QStringLiteral("None"));
  m_Updating = was;
}

void TBitrateWidgetBase::BuildNominal() {
  const bool was = m_Updating;
  m_Updating = true;
  m_cbNominalBitrate->clear();
  m_NominalItems.clear();
  for (const TDroxBitrate* b : m_Manager.Bitrates().Filter(btNominal))
    if (FdClock(b->m_timing.clock_hz)) AddEntry(m_cbNominalBitrate, m_NominalItems, *b);
  m_Updating = was;
}

void TBitrateWidgetBase::BuildData(uint32_t clock) {
  const bool was = m_Updating;
  m_Updating = true;
  m_cbDataBitrate->clear();
  m_DataItems.clear();
  // The data list holds rates of one clock only, and m_DataClock records which one. For example,
  // selecting a 40 MHz nominal rate while 80 MHz data rates are listed makes the callers rebuild
  // the data list.
  m_DataClock = clock;
  for (const TDroxBitrate* b : m_Manager.Bitrates().Filter(btData, clock)) AddEntry(m_cbDataBitrate, m_DataItems, *b);
  m_Updating = was;
}

void TBitrateWidgetBase::RebuildLists() {
  const bool was = m_Updating;
  m_Updating = true;
  BuildClassic();
  BuildPresets();
  BuildNominal();
  // Without a valid nominal rate, the data list is built for 80 MHz.
  BuildData(m_nominalBitrate.isValid ? m_nominalBitrate.timing.clock_hz : 80000000);
  // Reselect the previous choices.
  m_cbBitrate->setCurrentIndex(FindOrAddTemp(m_cbBitrate, m_ClassicItems, m_classicBitrate));
  m_cbNominalBitrate->setCurrentIndex(FindOrAddTemp(m_cbNominalBitrate, m_NominalItems, m_nominalBitrate));
  m_cbDataBitrate->setCurrentIndex(FindOrAddTemp(m_cbDataBitrate, m_DataItems, m_dataBitrate));
  SelectPresetMatching();
  m_Updating = was;
  // m_Updating is restored before ClassicChanged and ReportSelection, so they store the classic
  // choice and report it. If the widget was already updating, both return early, and only the bus
  // timing text is refreshed.
  UpdateNewDefinitionsPanel();
  ClassicChanged();
  ReportSelection();
}

void TBitrateWidgetBase::SelectPresetMatching() {
  const bool was = m_Updating;
  m_Updating = true;
  int row = 0;
  const TDroxBitrate* n = NominalEntry();
  const TDroxBitrate* d = DataEntry();
  if (n && d) {
    // Built-in presets first, then the user's.
    for (int pass = 0; pass < 2 && row == 0; ++pass)
      for (size_t i = 0; i < m_PresetItems.size(); ++i) {
        const TDroxBitratePreset& p = *m_PresetItems[i];
        // Pass 0 takes only bkDefault presets and pass 1 all the others, so a built-in preset wins
        // over a user preset with the same parameters.
        if ((pass == 0) != (p.m_kind == bkDefault)) continue;
        if (p.m_nomBitrate.HasSameParameters(*n) && p.m_dataBitrate.HasSameParameters(*d)) {
          // One is added because row 0 is "None".
          row = int(i) + 1;
          break;
        }
      }
  }
  m_cbBitratePreset->setCurrentIndex(row);
  // While a preset is chosen, the nominal and data lists are locked, because the preset fixes both
  // values.
  const bool lists = m_Selectable && row == 0;
  m_cbNominalBitrate->setEnabled(lists);
  m_cbDataBitrate->setEnabled(lists && m_isFDEnabled);
  m_Updating = was;
}

void TBitrateWidgetBase::SetProtocol(TCanProtocol protocol) {
  m_Protocol = protocol;
  // Sheet 1 is the FD sheet; every protocol other than cpCanFD shows the classic sheet.
  m_Sheets->setCurrentIndex(protocol == TCanProtocol::cpCanFD ? 1 : 0);
  UpdateOpMode();
  ReportSelection();
}

void TBitrateWidgetBase::UpdateOpMode() {
  // Classic CAN always means bomSJA1000. Otherwise the FD box decides: with it off, cpCanFD uses
  // the nominal rate alone as bomCAN.
  if (m_Protocol == TCanProtocol::cpCanClassic)
    m_OpMode = bomSJA1000;
  else
    m_OpMode = m_isFDEnabled ? bomCANFD : bomCAN;
  // A preset index of 0 or less means "None" or an empty list, and only then may a data rate be
  // picked by hand.
  m_cbDataBitrate->setEnabled(m_Selectable && m_isFDEnabled && m_cbBitratePreset->currentIndex() <= 0);
  m_DataLabel->setEnabled(m_isFDEnabled);
}

void TBitrateWidgetBase::SetFDEnabled(bool enabled) {
  m_isFDEnabled = enabled;
  const bool was = m_Updating;
  m_Updating = true;
  // The flag keeps FDBoxChanged from running a second time through the toggled signal.
  m_cbCanFD->setChecked(enabled);
  m_Updating = was;
  UpdateOpMode();
  ReportSelection();
}

// The box can be enabled here only while the whole widget is selectable; a later SetSelectable
// sets its state again from its own argument.
void TBitrateWidgetBase::SetFDSelectable(bool selectable) { m_cbCanFD->setEnabled(selectable && m_Selectable); }

void TBitrateWidgetBase::SetSelectable(bool selectable) {
  m_Selectable = selectable;
  m_cbBitrate->setEnabled(selectable);
  m_cbBitratePreset->setEnabled(selectable);
  m_cbCanFD->setEnabled(selectable);
  for (auto* b : m_MenuButtons) b->setEnabled(selectable);
  // SelectPresetMatching recomputes the enabled state of the nominal and data lists from the new
  // m_Selectable.
  SelectPresetMatching();
  UpdateOpMode();
}

void TBitrateWidgetBase::Select(const TBitrate& bitrate) {
  const bool was = m_Updating;
  m_Updating = true;
  // m_isSJA1000 decides which stored choice changes; the choice of the other kind keeps its value
  // and its row.
  if (bitrate.m_isSJA1000 && bitrate.m_SJA1000Bitrate.isValid) {
    m_classicBitrate = bitrate.m_SJA1000Bitrate;
    m_cbBitrate->setCurrentIndex(FindOrAddTemp(m_cbBitrate, m_ClassicItems, m_classicBitrate));
  }
  if (!bitrate.m_isSJA1000 && bitrate.m_nominalBitrate.isValid) {
    m_nominalBitrate = bitrate.m_nominalBitrate;
    m_cbNominalBitrate->setCurrentIndex(FindOrAddTemp(m_cbNominalBitrate, m_NominalItems, m_nominalBitrate));
    if (bitrate.m_hasDataBitrate && bitrate.m_dataBitrate.isValid) {
      m_dataBitrate = bitrate.m_dataBitrate;
      // The data list is rebuilt only when the clock differs; for example, an 80 MHz data rate
      // arriving while 40 MHz rates are listed rebuilds it for 80 MHz first.
      if (m_DataClock != m_dataBitrate.timing.clock_hz) BuildData(m_dataBitrate.timing.clock_hz);
      m_cbDataBitrate->setCurrentIndex(FindOrAddTemp(m_cbDataBitrate, m_DataItems, m_dataBitrate));
    }
  }
  // The preset row follows the new nominal and data pair, falling back to "None" when no preset
  // matches it.
  SelectPresetMatching();
  m_Updating = was;
  ClassicChanged();
  ReportSelection();
}

const TDroxBitrate* TBitrateWidgetBase::ClassicEntry() const {
  const int id = Current(m_cbBitrate);
  // Returns null when there is no current row or when the stored entry is invalid.
  return id >= 0 && m_ClassicItems[size_t(id)]->IsValid() ? m_ClassicItems[size_t(id)].get() : nullptr;
}
const TDroxBitrate* TBitrateWidgetBase::NominalEntry() const {
  const int id = Current(m_cbNominalBitrate);
  return id >= 0 && m_NominalItems[size_t(id)]->IsValid() ? m_NominalItems[size_t(id)].get() : nullptr;
}
const TDroxBitrate* TBitrateWidgetBase::DataEntry() const {
  const int id = Current(m_cbDataBitrate);
  return id >= 0 && m_DataItems[size_t(id)]->IsValid() ? m_DataItems[size_t(id)].get() : nullptr;
}
const TDroxBitratePreset* TBitrateWidgetBase::PresetEntry() const {
  const int id = Current(m_cbBitratePreset);
  return id >= 0 ? m_PresetItems[size_t(id)] : nullptr;
}

bool TBitrateWidgetBase::SelectionValid() const {
  // Validity depends on the mode: classic needs a usable classic entry, CAN a nominal entry, and
  // CAN FD both a nominal and a data entry.
  switch (m_OpMode) {
    case bomSJA1000: {
      const TDroxBitrate* c = ClassicEntry();
      return c && ClassicUsable(*c);
    }
    case bomCAN: return NominalEntry() != nullptr;
    case bomCANFD: return NominalEntry() && DataEntry();
  }
  return false;
}

QString TBitrateWidgetBase::HintText() const {
  if (SelectionValid()) return {};
  // The data hint is shown only in the FD modes, when a nominal rate exists but the selection is
  // still invalid because the data rate is missing.
  if (m_OpMode == bomSJA1000 || !NominalEntry()) return LocText("PageBitrate_HintSelectValid");
  return LocText("PageBitrate_HintSelectValidData");
}

bool TBitrateWidgetBase::GetSelectedBitrate(TBitrate& bitrate) const {
  if (!SelectionValid()) return false;
  if (m_OpMode == bomSJA1000) {
    bitrate.Initialize(*ClassicEntry());
    return bitrate.IsValid();
  }
  TBitrate c;
  c.Initialize(NominalEntry()->Info());
  // In bomCAN the result holds the nominal rate alone. In bomCANFD, InitializeFD adds the data
  // rate on top of it.
  if (m_OpMode == bomCANFD) c.InitializeFD(NominalEntry()->Info(), DataEntry()->Info());
  bitrate = c;
  return bitrate.IsValid();
}

void TBitrateWidgetBase::ReportSelection() {
  // Nothing is reported while lists are being filled; the code that set m_Updating reports once it
  // has finished.
  if (m_Updating) return;
  const bool valid = SelectionValid();
  const QString hint = HintText();
  if (m_SelectionChanged) m_SelectionChanged(valid, !hint.isEmpty(), hint);
}

void TBitrateWidgetBase::ClassicChanged() {
  const TDroxBitrate* c = ClassicEntry();
  // The bus timing text is updated even while m_Updating is set, as four hexadecimal digits
  // followed by h; for example, 0x0A2B shows as "0A2Bh".
  m_BTR0BTR1Edit->setText(c ? QString::asprintf("%04Xh", unsigned(c->BTR0BTR1())) : QString());
  if (m_Updating) return;
  if (c) m_classicBitrate = c->Info();
  ReportSelection();
}

void TBitrateWidgetBase::PresetChanged() {
  if (m_Updating) return;
  const TDroxBitratePreset* p = PresetEntry();
  if (p) {
    m_Updating = true;
    // Choosing a preset copies both of its values into the stored choices and selects them, adding
    // temporary rows when the lists lack them.
    m_nominalBitrate = p->m_nomBitrate.Info();
    m_dataBitrate = p->m_dataBitrate.Info();
    m_cbNominalBitrate->setCurrentIndex(FindOrAddTemp(m_cbNominalBitrate, m_NominalItems, m_nominalBitrate));
    if (m_DataClock != m_dataBitrate.timing.clock_hz) BuildData(m_dataBitrate.timing.clock_hz);
    m_cbDataBitrate->setCurrentIndex(FindOrAddTemp(m_cbDataBitrate, m_DataItems, m_dataBitrate));
    m_Updating = false;
  }
  // With "None" selected, p is null and both lists are unlocked again.
  m_cbNominalBitrate->setEnabled(m_Selectable && !p);
  m_cbDataBitrate->setEnabled(m_Selectable && !p && m_isFDEnabled);
  ReportSelection();
}

void TBitrateWidgetBase::NominalChanged() {
  if (m_Updating) return;
  const TDroxBitrate* n = NominalEntry();
  if (n) {
    m_nominalBitrate = n->Info();
    // A nominal rate on another clock makes the current data rate unusable. For example, going
    // from 80 MHz to 40 MHz rebuilds the data list and picks its first row.
    if (m_DataClock != n->m_timing.clock_hz) {
      BuildData(n->m_timing.clock_hz);
      m_Updating = true;
      // The selection is made quietly so that DataChanged does not report on its own; the data
      // value is then stored explicitly.
      m_cbDataBitrate->setCurrentIndex(m_cbDataBitrate->count() > 0 ? 0 : -1);
      m_Updating = false;
      if (const TDroxBitrate* d = DataEntry()) m_dataBitrate = d->Info();
    }
  }
  ReportSelection();
}

void TBitrateWidgetBase::DataChanged() {
  if (m_Updating) return;
  if (const TDroxBitrate* d = DataEntry()) m_dataBitrate = d->Info();
  ReportSelection();
}

void TBitrateWidgetBase::FDBoxChanged() {
  if (m_Updating) return;
  m_isFDEnabled = m_cbCanFD->isChecked();
  UpdateOpMode();
  ReportSelection();
}

void TBitrateWidgetBase::CopyToClipboard() {
  TBitrate c;
  if (!GetSelectedBitrate(c)) return;
  // When the selection is invalid, the clipboard is left unchanged.
  QApplication::clipboard()->setText(Q(c.ParameterText()));
}

void TBitrateWidgetBase::ManageBitrates() {
  bool ok = false;
  if (m_Protocol == TCanProtocol::cpCanClassic)
    ok = ShowBitrateManagerDialogClassic(this, m_Manager, ClassicEntry(), btSJA1000, false);
  else
    ok = ShowBitrateManagerDialog(this, m_Manager, PresetEntry(), NominalEntry(), DataEntry());
  // The lists are rebuilt only when the dialog returns true.
  if (ok) RebuildLists();
}

void TBitrateWidgetBase::UpdateNewDefinitionsPanel() {
  m_NewDefinitionsPanel->setVisible(m_Manager.Bitrates().m_newDefinitionsAvailable ||
                                    m_Manager.Presets().m_newDefinitionsAvailable);
}

void TBitrateWidgetBase::NewDefinitionsClicked() {
  // When the user declines the prompt, neither list is reset.
  if (!m_Manager.PromptNewBitrateDefinitionsAvailable()) return;
  // Both flags are read before any reset, so the callback can be told which of the two lists were
  // replaced.
  const bool bitrates = m_Manager.Bitrates().m_newDefinitionsAvailable;
  const bool presets = m_Manager.Presets().m_newDefinitionsAvailable;
  if (bitrates) {
    m_Manager.Bitrates().ResetDefaultBitrates();
    m_Manager.Bitrates().SaveToFile();
  }
  if (presets) {
    m_Manager.Presets().ResetDefaultPresets();
    m_Manager.Presets().SaveToFile();
  }
  RebuildLists();
  if (m_DefinitionsChanged) m_DefinitionsChanged(bitrates, presets);
}

void TBitrateWidgetBase::TranslationChanged() {
  m_BitrateLabel->setText(LocText("PageBitrate_TextBitrate"));
  m_BtrLabel->setText(LocText("PageBitrate_BusTiming "));
  m_PresetLabel->setText(LocText("PageBitrate_TextBitatePresets"));
  m_NominalLabel->setText(LocText("PageBitrate_TextNominalBitrate"));
  m_cbCanFD->setText(LocText("PageBitrate_TextCanFD"));
  m_DataLabel->setText(LocText("PageBitrate_TextDataBitrate"));
  m_ClockHint->setText(LocText("PageBitrate_TextClockHint"));
  m_NewDefinitionsLink->setText(QStringLiteral("<a href=\"#\">%1</a>").arg(LocText("PageBitrate_NewBitrateDefinitions").toHtmlEscaped()));
  // The actions are addressed by position: 0 is manage and 1 is copy, in the order the constructor
  // added them.
  m_Menu->actions()[0]->setText(LocText("ActionTextManageBitrates"));
  m_Menu->actions()[1]->setText(LocText("ActionTextCopyToClipboard"));
  if (m_cbBitratePreset->count() > 0)
    m_cbBitratePreset->setItemText(0, BitrateTextsGerman() ? QStringLiteral("Keiner") : QStringLiteral("None"));
  // ReportSelection passes the hint to the callback again in the new language.
  ReportSelection();
}

TBitrateWidgetHW::TBitrateWidgetHW(TDroxBitrateManager& manager, QWidget* parent)
    : TBitrateWidgetBase(bskHardware, manager, parent) {}

bool TBitrateWidgetHW::ClassicUsable(const TDroxBitrate& entry) const {
  // BuildClassic already filters the definitions by this table, but temporary rows added through
  // FindOrAddTemp are not filtered; here they count as invalid selections on the hardware kind.
  return THardwareBitrates::Tables().IndexOf(entry) >= 0;
}

}  // namespace kelo::app
