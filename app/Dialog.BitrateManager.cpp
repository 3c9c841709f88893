/*
 * Provides two editors for the manager's bit-rate collections. Both work on copies made in the
 * constructor: m_Bitrates, plus m_Presets for the CAN FD dialog. accept writes the copies back
 * into the manager and saves them to file, so Cancel discards every edit. The CAN FD dialog
 * filters the collection by clock and type into two lists whose items carry indices into
 * m_Bitrates. It edits either the selected list entry or, while a preset is chosen, that preset's
 * own nominal or data entry, and m_Filling mutes the handlers while code refills combos and lists.
 * The classic dialog lists the entries of one type and edits their caption and register word.
 */
#include "Dialog.BitrateManager.h"

#include "Bitrate.Texts.h"
#include "NumberReaders.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "AfxTools.h"
#include "Dialog.BitTiming.h"
#include "DroxBitrateCalculator.h"

namespace kelo::app {

using namespace kelo::bitrates;

namespace {

QString Tr(const char* en, const char* de) { return BitrateTr(en, de); }
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Builds a yellow strip with a warning icon and a link. A click only runs the callback, which
// decides what changes and whether the strip hides.
QWidget* NewDefinitionsPanel(QWidget* parent, const std::function<void()>& clicked) {
  auto* panel = new QWidget(parent);
  panel->setObjectName("pnlNewDefinitions");
  panel->setAutoFillBackground(true);
  QPalette pal = panel->palette();
  pal.setColor(QPalette::Window, QColor(0xFF, 0xF4, 0xB8));
  panel->setPalette(pal);
  auto* l = new QHBoxLayout(panel);
  auto* icon = new QLabel(panel);
  icon->setPixmap(panel->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
  auto* link = new QLabel(QStringLiteral("<a href=\"#\">%1</a>")
                              .arg(Tr("New Bit rate definitions available!", "Neue Bitraten-Definitionen verfügbar!")),
                          panel);
  QObject::connect(link, &QLabel::linkActivated, panel, [clicked] { clicked(); });
  l->addWidget(icon);
  l->addWidget(link, 1);
  return panel;
}

// Resets the outdated built-in definitions of both collections when the user agrees.
bool ApplyNewDefinitions(TDroxBitrateManager& manager, TDroxBitrates& bitrates, TDroxBitratePresets& presets) {
  // The manager's question decides. On No nothing is reset and false is returned, so the caller
  // leaves its panel visible.
  if (!manager.PromptNewBitrateDefinitionsAvailable()) return false;
  // Each collection is reset only when it reports outdated definitions of its own.
  if (bitrates.m_newDefinitionsAvailable) bitrates.ResetDefaultBitrates();
  if (presets.m_newDefinitionsAvailable) presets.ResetDefaultPresets();
  return true;
}

// The limits of the type's controller; all 0 for an unknown type.
const platform::TBitTimingLimits& LimitsOfType(TDroxBitrateType type) {
  // Unknown types get all-zero limits. The range check in Edit then rejects every value, because
  // any v above 0 exceeds a maximum of 0.
  static constexpr platform::TBitTimingLimits kNone{"none", 0, 0, 0, 0, 0, 0, 0, 1};
  const platform::TBitTimingLimits* limits = TimingConstOf(type);
  return limits ? *limits : kNone;
}

}  // namespace

bool ParseRegisterWord(const QString& typed, uint16_t& word) {
  // Decimal, or hexadecimal as "0x1C", "$1C" or "1Ch".
  using namespace platform;
  // Accepts decimal or hexadecimal input, with the upper bound 0xFFFF passed along to the reader.
  const auto value = ReadUnsigned(typed.trimmed().toStdString(), hfPrefix0x | hfDollar | hfSuffixH, 0xFFFF);
  // An empty result means the text was not accepted, and word is left untouched.
  if (!value) return false;
  word = uint16_t(*value);
  return true;
}

// ---------------------------------------------------------------------------------------------
// The CAN FD manager dialog.

TBitrateManagerDialog::TBitrateManagerDialog(TDroxBitrateManager& manager, const TDroxBitratePreset* preset,
                                             const TDroxBitrate* nominal, const TDroxBitrate* data, QWidget* parent)
    : QDialog(parent),
      m_Manager(manager),
      m_Bitrates(std::make_unique<TDroxBitrates>(manager.Bitrates())),
      m_Presets(std::make_unique<TDroxBitratePresets>(manager.Presets())) {
  setObjectName("BitrateManagerDialog");
  setWindowTitle(Tr("Manage Bit Rates", "Bitraten verwalten"));
  auto* layout = new QVBoxLayout(this);
  auto* top = new QFormLayout;
  m_cbPreset = new QComboBox(this);
  m_cbPreset->setObjectName("cbPreset");
  m_cbClock = new QComboBox(this);
  m_cbClock->setObjectName("cbClock");
  top->addRow(Tr("Bit Rate Preset:", "Bitraten-Vorgabe:"), m_cbPreset);
  top->addRow(Tr("Clock:", "Takt:"), m_cbClock);
  layout->addLayout(top);

  auto* lists = new QHBoxLayout;
  // Each list gets a group box with + and - buttons. The lambdas capture the type, so one set of
  // handlers serves both lists.
  auto make_list = [this, lists](TDroxBitrateType type, const QString& title, const char* name) {
    auto* box = new QGroupBox(title, this);
    auto* v = new QVBoxLayout(box);
    auto* list = new QListWidget(box);
    list->setObjectName(name);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    v->addWidget(list, 1);
    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("+"), box);
    add->setObjectName(QString("btnAdd") + (type == btNominal ? "Nominal" : "Data"));
    auto* remove = new QPushButton(QStringLiteral("-"), box);
    remove->setObjectName(QString("btnRemove") + (type == btNominal ? "Nominal" : "Data"));
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    v->addLayout(buttons);
    lists->addWidget(box);
    connect(add, &QPushButton::clicked, this, [this, type] { AddEntry(type); });
    connect(remove, &QPushButton::clicked, this, [this, type] {
      // RemoveSelected works on m_ActiveType, so it is pointed at this button's list first.
      m_ActiveType = type;
      RemoveSelected();
    });
    // Row changes route to ListSelected, which ignores them while m_Filling is set.
    connect(list, &QListWidget::currentRowChanged, this, [this, type] { ListSelected(type); });
    connect(list, &QListWidget::customContextMenuRequested, this,
            [this, type](const QPoint& p) { ContextMenu(type, p); });
    return list;
  };
  m_lbNominal = make_list(btNominal, Tr("Nominal Bit Rate", "Nominale Bitrate"), "lbNominal");
  m_lbData = make_list(btData, Tr("Data Bit Rate", "Daten-Bitrate"), "lbData");
  layout->addLayout(lists, 1);

  auto* details = new QGroupBox(Tr("Details", "Details"), this);
  auto* grid = new QGridLayout(details);
  // Puts each label in an even grid column and its edit in the next one. col 0 uses columns 0 and
  // 1; col 1 uses columns 2 and 3.
  auto field = [details, grid](int row, int col, const QString& label, const char* name) {
    auto* e = new QLineEdit(details);
    e->setObjectName(name);
    grid->addWidget(new QLabel(label, details), row, col * 2);
    grid->addWidget(e, row, col * 2 + 1);
    return e;
  };
  m_edBitrate = field(0, 0, Tr("Bit rate (kbit/s):", "Bitrate (kbit/s):"), "edBitrate");
  m_edSamplePoint = field(0, 1, Tr("Sample point (%):", "Abtastpunkt (%):"), "edSamplePoint");
  m_edBrp = field(1, 0, Tr("Prescaler:", "Prescaler:"), "edPrescaler");
  m_edSjw = field(1, 1, Tr("Sync. jump width:", "Sprungweite:"), "edSjw");
  m_edTseg1 = field(2, 0, Tr("Time segment 1:", "Zeitsegment 1:"), "edTseg1");
  m_edTseg2 = field(2, 1, Tr("Time segment 2:", "Zeitsegment 2:"), "edTseg2");
  grid->addWidget(new QLabel(Tr("Time quanta per bit:", "Zeitquanten pro Bit:"), details), 3, 0);
  m_lblTimeQuanta = new QLabel(details);
  m_lblTimeQuanta->setObjectName("lblTimeQuanta");
  grid->addWidget(m_lblTimeQuanta, 3, 1);
  auto* timing = new QToolButton(details);
  timing->setText(QStringLiteral("..."));
  timing->setObjectName("btnTiming");
  grid->addWidget(timing, 3, 3, Qt::AlignRight);
  connect(timing, &QToolButton::clicked, this, [this] { TimingDialog(); });
  layout->addWidget(details);
  // Each edit is paired with the key that Edit dispatches on.
  const std::pair<QLineEdit*, QString> kFields[] = {{m_edBitrate, "bitrate"}, {m_edSamplePoint, "samplepoint"},
                                                    {m_edBrp, "brp"},         {m_edTseg1, "tseg1"},
                                                    {m_edTseg2, "tseg2"},     {m_edSjw, "sjw"}};
  for (const auto& entry : kFields) {
    QLineEdit* edit = entry.first;  // a plain variable: lambdas capture it (not a structured binding)
    const QString k = entry.second;
    connect(edit, &QLineEdit::editingFinished, this, [this, edit, k] {
      // editingFinished also fires on focus loss without typing, so the modified flag limits Edit
      // to real changes. The flag is cleared first so a second emission does not edit twice.
      if (edit->isModified()) {
        edit->setModified(false);
        Edit(k, edit->text());
      }
    });
  }
  m_lblRange = new QLabel(this);
  m_lblRange->setObjectName("lblRange");
  m_lblDescription = new QLabel(this);
  m_lblDescription->setObjectName("lblDescription");
  m_lblWarning = new QLabel(this);
  m_lblWarning->setObjectName("lblWarning");
  m_lblWarning->setStyleSheet(QStringLiteral("color: #990000"));
  layout->addWidget(m_lblRange);
  layout->addWidget(m_lblDescription);
  layout->addWidget(m_lblWarning);
  // After definitions are applied, the panel hides and both the presets and the lists are rebuilt
  // from the reset copies.
  m_NewDefinitions = NewDefinitionsPanel(this, [this] {
    if (ApplyNewDefinitions(m_Manager, *m_Bitrates, *m_Presets)) {
      m_NewDefinitions->hide();
      FillPresets();
      FillLists();
    }
  });
  // The panel shows when either copied collection reports newer built-in definitions.
  m_NewDefinitions->setVisible(m_Bitrates->m_newDefinitionsAvailable || m_Presets->m_newDefinitionsAvailable);
  layout->addWidget(m_NewDefinitions);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  LocalizeButtons(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &TBitrateManagerDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  resize(640, 600);

  // These handlers are connected before the first fills. FillPresets and FillClocks set m_Filling,
  // so those fills do not trigger them.
  connect(m_cbPreset, &QComboBox::currentIndexChanged, this, [this] { PresetChanged(); });
  connect(m_cbClock, &QComboBox::currentIndexChanged, this, [this] { ClockChanged(); });
  FillPresets();
  FillClocks();
  // The initial choice: the preset, else the clock of the nominal entry with both entries.
  int preset_row = 0;
  // Row 0 is "None", so the scan starts at 1. Presets are matched by display name, and the last
  // match wins.
  if (preset)
    for (int i = 1; i < m_cbPreset->count(); ++i)
      if (m_cbPreset->itemText(i) == Q(preset->DisplayName())) preset_row = i;
  if (preset_row > 0) {
    // Selecting a preset row runs PresetChanged, which sets the clock and the lists itself.
    m_cbPreset->setCurrentIndex(preset_row);
  } else {
    // Without a preset, the clock follows the nominal entry. If that clock is missing, findData
    // gives -1 and the first clock is used.
    if (nominal) m_cbClock->setCurrentIndex(std::max(0, m_cbClock->findData(nominal->m_timing.clock_hz)));
    FillLists();
    // In each list, the last row with the same parameters as the given entry becomes current. That
    // runs ListSelected, so the data list, set last, becomes m_ActiveType when it matches.
    for (auto [list, entry, type] : {std::tuple{m_lbNominal, nominal, btNominal}, std::tuple{m_lbData, data, btData}})
      for (int r = 0; entry && r < list->count(); ++r)
        if (EntryOf(type, r)->HasSameParameters(*entry)) list->setCurrentRow(r);
  }
  ShowDetails();
}

TBitrateManagerDialog::~TBitrateManagerDialog() = default;

// The clock in Hz, stored as each combo item's data.
uint32_t TBitrateManagerDialog::CurrentClock() const { return m_cbClock->currentData().toUInt(); }

TDroxBitratePreset* TBitrateManagerDialog::CurrentPreset() {
  const int id = m_cbPreset->currentData().toInt();
  // The "None" row carries -1 and gives null, as does any index beyond the preset copy.
  return id >= 0 && size_t(id) < m_Presets->Count() ? &(*m_Presets)[size_t(id)] : nullptr;
}

TDroxBitrate* TBitrateManagerDialog::EntryOf(TDroxBitrateType type, int row) {
  QListWidget* list = type == btNominal ? m_lbNominal : m_lbData;
  if (row < 0 || row >= list->count()) return nullptr;
  const int id = list->item(row)->data(Qt::UserRole).toInt();
  // Gives null for rows outside the list or for item indices beyond m_Bitrates.
  return id >= 0 && size_t(id) < m_Bitrates->Count() ? &(*m_Bitrates)[size_t(id)] : nullptr;
}

TDroxBitrate* TBitrateManagerDialog::Selected() {
  // While a preset is chosen, edits go to the preset's own entry of the active type, not to any
  // list entry.
  if (TDroxBitratePreset* p = CurrentPreset())
    return m_ActiveType == btData ? &p->m_dataBitrate : &p->m_nomBitrate;
  QListWidget* list = m_ActiveType == btNominal ? m_lbNominal : m_lbData;
  return EntryOf(m_ActiveType, list->currentRow());
}

void TBitrateManagerDialog::FillPresets() {
  m_Filling = true;
  // The previous row is kept and clamped to the refilled combo, so a shorter preset list falls
  // back to its last row.
  const int row = m_cbPreset->currentIndex();
  m_cbPreset->clear();
  m_cbPreset->addItem(Tr("None", "Keiner"), -1);
  for (size_t i = 0; i < m_Presets->Count(); ++i) m_cbPreset->addItem(Q((*m_Presets)[i].DisplayName()), int(i));
  m_cbPreset->setCurrentIndex(std::clamp(row, 0, m_cbPreset->count() - 1));
  m_Filling = false;
}

void TBitrateManagerDialog::FillClocks() {
  m_Filling = true;
  m_cbClock->clear();
  for (uint32_t clock : m_Bitrates->GetClocks(btNominal)) m_cbClock->addItem(Q(ClockTextOf(clock)), clock);
  // Prefers 80 MHz (80000000 Hz) when the nominal entries offer it, otherwise the first clock.
  m_cbClock->setCurrentIndex(std::max(0, m_cbClock->findData(80000000u)));
  m_Filling = false;
}

void TBitrateManagerDialog::FillLists() {
  m_Filling = true;
  const uint32_t clock = CurrentClock();
  // Each list shows only entries of its own type at the current clock.
  for (auto [list, type] : {std::pair{m_lbNominal, btNominal}, std::pair{m_lbData, btData}}) {
    const int row = list->currentRow();
    list->clear();
    for (size_t i = 0; i < m_Bitrates->Count(); ++i) {
      const TDroxBitrate& b = (*m_Bitrates)[i];
      if (b.m_type != type || b.m_timing.clock_hz != clock) continue;
      auto* item = new QListWidgetItem(Q(b.DisplayName()), list);
      item->setData(Qt::UserRole, int(i));
      // Built-in entries are drawn in the disabled text colour.
      if (b.m_kind == bkDefault) item->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
    }
    // The old row is kept where possible. An empty list gives -1, which means no selection.
    list->setCurrentRow(std::min(row, list->count() - 1));
  }
  m_Filling = false;
}

void TBitrateManagerDialog::PresetChanged() {
  if (m_Filling) return;
  // A preset drives the clock and the list selection. "None" leaves both as they are.
  if (TDroxBitratePreset* p = CurrentPreset()) {
    m_cbClock->setCurrentIndex(std::max(0, m_cbClock->findData(p->Clock())));
    FillLists();
    // Set so the setCurrentRow calls below do not reach ListSelected, which would reset the preset
    // to None.
    m_Filling = true;
    for (auto [list, entry, type] : {std::tuple{m_lbNominal, &p->m_nomBitrate, btNominal},
                                     std::tuple{m_lbData, &p->m_dataBitrate, btData}}) {
      // Cleared first, so a preset entry with no matching list row shows no selection.
      list->setCurrentRow(-1);
      for (int r = 0; r < list->count(); ++r)
        if (EntryOf(type, r)->HasSameParameters(*entry)) list->setCurrentRow(r);
    }
    m_Filling = false;
  }
  ShowDetails();
}

void TBitrateManagerDialog::ClockChanged() {
  if (m_Filling) return;
  FillLists();
  ShowDetails();
}

void TBitrateManagerDialog::ListSelected(TDroxBitrateType type) {
  if (m_Filling) return;
  m_ActiveType = type;
  // Choosing a list entry by hand while a preset is shown leaves the preset.
  if (CurrentPreset()) {
    // Choosing a list entry while a preset is shown leaves the preset.
    m_Filling = true;
    m_cbPreset->setCurrentIndex(0);
    m_Filling = false;
  }
  ShowDetails();
}

void TBitrateManagerDialog::ShowDetails() {
  TDroxBitrate* b = Selected();
  // User entries are always editable. Built-in entries are editable only as a preset's own copy.
  const bool editable = b && (b->m_kind != bkDefault || CurrentPreset());
  for (QLineEdit* e : {m_edBitrate, m_edSamplePoint, m_edBrp, m_edTseg1, m_edTseg2, m_edSjw}) {
    e->setEnabled(editable);
    if (!b) e->clear();
  }
  if (!b) {
    m_lblTimeQuanta->clear();
    m_lblDescription->clear();
    return;
  }
  const TDroxBitrateInfo info = b->Info();
  // Converts bits per second to kbit/s with up to 8 significant digits, for example 83333.333 bps
  // shows as 83.333333.
  m_edBitrate->setText(QString::number(info.bitrate / 1000.0, 'g', 8));
  m_edSamplePoint->setText(Q(info.SamplePointText()));
  m_edBrp->setText(QString::number(b->m_timing.brp));
  m_edTseg1->setText(QString::number(b->m_timing.tseg1));
  m_edTseg2->setText(QString::number(b->m_timing.tseg2));
  m_edSjw->setText(QString::number(b->m_timing.sjw));
  m_lblTimeQuanta->setText(QString::number(b->TimeQuanta()));
  m_lblDescription->setText(Tr("Description: %1", "Beschreibung: %1").arg(Q(b->DisplayNameLong())));
  const platform::TBitTimingLimits& lim = LimitsOfType(b->m_type);
  // Shows the prescaler range 1..brp_max for the entry's type. With a brp_max of 32 this reads
  // "... Prescaler: 1..32".
  m_lblRange->setText(Tr("Allowed range for %1:", "Erlaubter Bereich für %1:").arg(Tr("Prescaler", "Prescaler")) +
                      QStringLiteral(" %1..%2").arg(1).arg(lim.brp_max));
  // Every refresh clears the warning, which is why Edit sets a warning only after calling
  // ShowDetails.
  SetWarning(QString());
}

void TBitrateManagerDialog::SetWarning(const QString& text) {
  m_WarningText = text;
  m_lblWarning->setText(text);
}

bool TBitrateManagerDialog::Edit(const QString& field, const QString& text) {
  TDroxBitrate* b = Selected();
  // Follows the same editability rule as ShowDetails.
  if (!b || (b->m_kind == bkDefault && !CurrentPreset())) return false;
  const TDroxBitrateInfo before = b->Info();
  bool ok = false;
  // Accepts a comma or a dot as decimal mark, so "62,5" reads as 62.5. Zero and negative values
  // are refused.
  const double value = QString(text).replace(',', '.').toDouble(&ok);
  if (!ok || value <= 0) {
    SetWarning(Tr("Invalid value: %1", "Ungültiger Wert: %1").arg(text));
    return false;
  }
  TDroxBitrateInfo next = before;
  if (field == "bitrate" || field == "samplepoint") {
    // A typed bit rate is searched at a sample point of 75 %; a typed sample point at the current rate.
    const double bps = field == "bitrate" ? value * 1000.0 : before.bitrate;
    const double sp = field == "samplepoint" ? value : 75.0;
    TCANBitrateCalculator calc(before);
    AskInMessageBoxes(calc);
    // Prompts are allowed, so the nearest-rate question appears as a message box when it applies.
    calc.SetAllowPrompts(true);
    calc.Calculate(bps, sp);
    next = calc.BitrateInfo();
  } else {
    const platform::TBitTimingLimits& lim = LimitsOfType(b->m_type);
    // The cast truncates, and the next check compares back. Typing 3.5 gives v = 3, and 3.0
    // differs from 3.5, so the value is rejected.
    const uint32_t v = uint32_t(value);
    uint32_t max = 0;
    uint32_t* target = nullptr;
    if (field == "brp") max = lim.brp_max, target = &next.timing.brp;
    if (field == "tseg1") max = lim.tseg1_max, target = &next.timing.tseg1;
    if (field == "tseg2") max = lim.tseg2_max, target = &next.timing.tseg2;
    if (field == "sjw") max = lim.sjw_max, target = &next.timing.sjw;
    // An unknown field leaves target null and is rejected too, with the range shown as 1..0.
    if (!target || double(v) != value || v < 1 || v > max) {
      SetWarning(Tr("Allowed range for %1:", "Erlaubter Bereich für %1:").arg(field) + QStringLiteral(" 1..%1").arg(max));
      return false;
    }
    *target = v;
    // Reinitializing from the changed timing recalculates the derived values and validity.
    next.Initialize(next.type, next.timing);
  }
  if (!next.isValid) {
    SetWarning(Tr("The timing is not valid.", "Das Timing ist ungültig."));
    // Restores the fields to the stored entry. That clears the warning, so it is set again
    // afterwards.
    ShowDetails();
    SetWarning(Tr("The timing is not valid.", "Das Timing ist ungültig."));
    return false;
  }
  // Caption and kind are saved around Initialize so the entry keeps its name and its status.
  const std::string caption = b->m_strCaption;
  const TDroxBitrateKind kind = b->m_kind;
  b->Initialize(next);
  b->m_strCaption = caption;
  b->m_kind = kind;
  // Editing a preset's entry marks the preset modified, which enables Revert in the context menu.
  if (TDroxBitratePreset* p = CurrentPreset()) p->SetModified(true);
  FillLists();
  ShowDetails();
  return true;
}

void TBitrateManagerDialog::AddEntry(TDroxBitrateType type) {
  m_ActiveType = type;
  QListWidget* list = type == btNominal ? m_lbNominal : m_lbData;
  // The new entry copies the selected entry, or without one the first default rate of the type at
  // the current clock.
  const TDroxBitrate* source = EntryOf(type, list->currentRow());
  TDroxBitrate& added = m_Bitrates->Add();
  if (source) {
    added.Initialize(*source);
  } else {
    TDroxBitrateInfo info;
    info.Initialize(type == btNominal ? DefaultNominalBitrates().front() : DefaultDataBitrates().front(), type);
    info.SetClock(CurrentClock());
    added.Initialize(info);
  }
  added.m_kind = bkUser;
  added.m_strCaption.clear();
  // The name is made unique among entries of the same type and clock, starting from the bit-rate
  // text.
  added.SetDisplayName(m_Bitrates->FindUniqueDisplayName(type, added.m_timing.clock_hz, added.BitrateText()));
  // Returns to "None" so the new entry is edited as itself rather than as a preset's entry.
  m_cbPreset->setCurrentIndex(0);
  FillLists();
  // Falls back to the last row. The loop then selects the row holding the newest index in
  // m_Bitrates, when that entry's clock is shown.
  list->setCurrentRow(list->count() - 1);
  for (int r = 0; r < list->count(); ++r)
    if (list->item(r)->data(Qt::UserRole).toInt() == int(m_Bitrates->Count()) - 1) list->setCurrentRow(r);
  ShowDetails();
}

void TBitrateManagerDialog::RemoveSelected() {
  QListWidget* list = m_ActiveType == btNominal ? m_lbNominal : m_lbData;
  const int row = list->currentRow();
  const TDroxBitrate* b = EntryOf(m_ActiveType, row);
  // An empty selection and built-in entries both get the warning, and nothing is removed.
  if (!b || b->m_kind == bkDefault) {
    SetWarning(Tr("Built-in bit rates cannot be removed.", "Vordefinierte Bitraten können nicht entfernt werden."));
    return;
  }
  // The item's stored index, not the row, names the entry in m_Bitrates.
  m_Bitrates->Remove(size_t(list->item(row)->data(Qt::UserRole).toInt()));
  FillLists();
  ShowDetails();
}

void TBitrateManagerDialog::ContextMenu(TDroxBitrateType type, const QPoint& pos) {
  m_ActiveType = type;
  QListWidget* list = type == btNominal ? m_lbNominal : m_lbData;
  TDroxBitrate* b = EntryOf(type, list->currentRow());
  QMenu menu(this);
  QAction* add = menu.addAction(Tr("Add", "Hinzufügen"));
  QAction* remove = menu.addAction(Tr("Remove", "Entfernen"));
  QAction* rename = menu.addAction(Tr("Rename", "Umbenennen"));
  menu.addSeparator();
  QAction* copy = menu.addAction(Tr("Copy", "Kopieren"));
  QAction* paste = menu.addAction(Tr("Paste", "Einfügen"));
  menu.addSeparator();
  QAction* keep = menu.addAction(Tr("Keep temporary Bit rate", "Temporäre Bitrate behalten"));
  QAction* revert = menu.addAction(Tr("Revert changes", "Änderungen zurücknehmen"));
  // Remove and Rename follow the same rule as the Remove button: never on built-in entries.
  remove->setEnabled(b && b->m_kind != bkDefault);
  rename->setEnabled(b && b->m_kind != bkDefault);
  copy->setEnabled(b != nullptr);
  keep->setEnabled(b && b->m_kind == bkUserTemp);
  TDroxBitratePreset* preset = CurrentPreset();
  // Revert is offered only while the chosen preset holds edits.
  revert->setEnabled(preset && preset->m_fIsModified);
  // Blocks until the menu closes. Dismissing it returns null, which matches none of the actions.
  QAction* chosen = menu.exec(list->mapToGlobal(pos));
  if (chosen == add) AddEntry(type);
  if (chosen == remove) RemoveSelected();
  if (chosen == rename && b) {
    bool ok = false;
    const QString name = QInputDialog::getText(this, Tr("Rename", "Umbenennen"), Tr("Name:", "Name:"), QLineEdit::Normal,
                                               Q(b->DisplayName()), &ok);
    // A cancelled or blank name keeps the old one, though the lists are refilled either way.
    if (ok && !name.trimmed().isEmpty()) b->SetDisplayName(name.trimmed().toStdString());
    FillLists();
  }
  if (chosen == copy && b) QApplication::clipboard()->setText(Q(b->ParameterText()));
  if (chosen == paste) {
    TDroxBitrate pasted;
    // Parses the clipboard text as a bit rate of this list's type.
    pasted.Initialize(std::string_view(QApplication::clipboard()->text().toStdString()), type);
    if (pasted.IsValid()) {
      TDroxBitrate& added = m_Bitrates->Add();
      added.Initialize(pasted);
      added.m_kind = bkUser;
      added.SetDisplayName(m_Bitrates->FindUniqueDisplayName(type, added.m_timing.clock_hz, added.BitrateText()));
      // The clocks are refilled because the pasted rate may bring a new clock. The combo then
      // switches to it so the new entry is listed.
      FillClocks();
      m_cbClock->setCurrentIndex(std::max(0, m_cbClock->findData(added.m_timing.clock_hz)));
      FillLists();
    } else {
      SetWarning(Tr("The clipboard holds no bit rate.", "Die Zwischenablage enthält keine Bitrate."));
    }
  }
  if (chosen == keep && b) {
    // Keeping turns a temporary entry into a normal user entry, which is then saved with the
    // collection.
    b->m_kind = bkUser;
    FillLists();
  }
  if (chosen == revert && preset) {
    preset->RevertChanges();
    // PresetChanged reloads the clock, lists and details from the reverted preset.
    PresetChanged();
  }
}

void TBitrateManagerDialog::TimingDialog() {
  TDroxBitrate* b = Selected();
  if (!b || !b->IsValid()) return;
  TDroxBitrateInfo info = b->Info();
  // Read-only follows the editability rule, so built-in entries outside a preset are only viewed.
  const bool read_only = b->m_kind == bkDefault && !CurrentPreset();
  // False on cancel or in read-only mode, with the entry untouched.
  if (!ShowBitTimingConfigurationDialog(this, info, read_only)) return;
  const std::string caption = b->m_strCaption;
  const TDroxBitrateKind kind = b->m_kind;
  b->Initialize(info);
  b->m_strCaption = caption;
  b->m_kind = kind;
  if (TDroxBitratePreset* p = CurrentPreset()) p->SetModified(true);
  FillLists();
  ShowDetails();
}

void TBitrateManagerDialog::accept() {
  // The copies replace the manager's collections, and both are saved. This is the only point where
  // edits leave the dialog.
  m_Manager.Bitrates() = *m_Bitrates;
  m_Manager.Presets() = *m_Presets;
  m_Manager.Bitrates().SaveToFile();
  m_Manager.Presets().SaveToFile();
  QDialog::accept();
}

// ---------------------------------------------------------------------------------------------
// The classic manager dialog: one list of bit rates of one type and clock.

TBitrateManagerDialogClassic::TBitrateManagerDialogClassic(TDroxBitrateManager& manager, const TDroxBitrate* initial,
                                                           TDroxBitrateType type, bool allow_type_selection,
                                                           QWidget* parent)
    : QDialog(parent),
      m_Manager(manager),
      m_Bitrates(std::make_unique<TDroxBitrates>(manager.Bitrates())),
      m_Type(type) {
  setObjectName("BitrateManagerDialogClassic");
  setWindowTitle(Tr("Manage Bit Rates", "Bitraten verwalten"));
  auto* layout = new QVBoxLayout(this);
  auto* top = new QFormLayout;
  m_cbType = new QComboBox(this);
  m_cbType->setObjectName("cbType");
  // Only the SJA1000 type is offered, so this combo shows it and does not switch anything.
  m_cbType->addItem(QStringLiteral("SJA1000"), int(btSJA1000));
  m_cbType->setEnabled(allow_type_selection);
  auto* clock = new QComboBox(this);
  clock->setObjectName("cbClock");
  // The clock combo holds just the SJA1000 clock and is not read again.
  clock->addItem(Q(ClockTextOf(kSJA1000Clock_Hz)), kSJA1000Clock_Hz);
  top->addRow(Tr("Type:", "Typ:"), m_cbType);
  top->addRow(Tr("Clock:", "Takt:"), clock);
  layout->addLayout(top);
  auto* middle = new QHBoxLayout;
  m_List = new QListWidget(this);
  m_List->setObjectName("lbBitrates");
  middle->addWidget(m_List, 1);
  auto* buttons = new QVBoxLayout;
  auto button = [this, buttons](const QString& text, const char* name) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    buttons->addWidget(b);
    return b;
  };
  QPushButton* add = button(Tr("Add", "Hinzufügen"), "btnAdd");
  QPushButton* duplicate = button(Tr("Duplicate", "Duplizieren"), "btnDuplicate");
  m_btnRemove = button(Tr("Remove", "Entfernen"), "btnRemove");
  QPushButton* up = button(Tr("Move up", "Nach oben"), "btnUp");
  QPushButton* down = button(Tr("Move down", "Nach unten"), "btnDown");
  buttons->addStretch(1);
  middle->addLayout(buttons);
  layout->addLayout(middle, 1);
  auto* edits = new QFormLayout;
  m_edCaption = new QLineEdit(this);
  m_edCaption->setObjectName("edCaption");
  m_edBtr = new QLineEdit(this);
  m_edBtr->setObjectName("edBtr");
  edits->addRow(Tr("Caption:", "Bezeichnung:"), m_edCaption);
  edits->addRow(Tr("Bit Timing Register:", "Bit-Timing-Register:"), m_edBtr);
  layout->addLayout(edits);
  m_lblWarning = new QLabel(this);
  m_lblWarning->setObjectName("lblWarning");
  m_lblWarning->setStyleSheet(QStringLiteral("color: #990000"));
  layout->addWidget(m_lblWarning);
  QWidget* panel = NewDefinitionsPanel(this, [this] {
    // The presets are a local copy here. Only the reset bit rates are kept, and only accept saves
    // them.
    TDroxBitratePresets presets(m_Manager.Presets());
    if (ApplyNewDefinitions(m_Manager, *m_Bitrates, presets)) Fill(0);
  });
  panel->setVisible(m_Bitrates->m_newDefinitionsAvailable);
  layout->addWidget(panel);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  LocalizeButtons(box);
  connect(box, &QDialogButtonBox::accepted, this, &TBitrateManagerDialogClassic::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(box);
  resize(520, 480);

  connect(m_List, &QListWidget::currentRowChanged, this, [this] { RowChanged(); });
  connect(add, &QPushButton::clicked, this, [this] {
    // Add appends to m_Bitrates, so the new entry is last in Entries and Fill selects the last
    // row.
    TDroxBitrate& b = m_Bitrates->Add();
    TDroxBitrateInfo info;
    info.Initialize(DefaultSJA1000Bitrates().front(), btSJA1000);
    b.Initialize(info);
    b.m_kind = bkUser;
    b.SetDisplayName(m_Bitrates->FindUniqueDisplayName(m_Type, kSJA1000Clock_Hz, b.BitrateText()));
    Fill(int(Entries().size()) - 1);
  });
  connect(duplicate, &QPushButton::clicked, this, [this] {
    TDroxBitrate* c = Current();
    if (!c) return;
    // c points into m_Bitrates, so the entry is copied before Add changes the collection.
    const TDroxBitrate copy = *c;
    TDroxBitrate& b = m_Bitrates->Add();
    b.Initialize(copy);
    b.m_kind = bkUser;
    b.m_strCaption.clear();
    b.SetDisplayName(m_Bitrates->FindUniqueDisplayName(m_Type, kSJA1000Clock_Hz, copy.DisplayName()));
    Fill(int(Entries().size()) - 1);
  });
  connect(m_btnRemove, &QPushButton::clicked, this, [this] {
    TDroxBitrate* c = Current();
    if (!c || c->m_kind == bkDefault) return;
    for (size_t i = 0; i < m_Bitrates->Count(); ++i)
      if (&(*m_Bitrates)[i] == c) m_Bitrates->Remove(i);
    Fill(std::max(0, m_List->currentRow() - 1));
  });
  // Swaps the contents of two entries of this type inside m_Bitrates, leaving other types in
  // place. Example: row 2 moved up swaps with row 1, and row 1 is selected.
  auto move = [this](int delta) {
    const int row = m_List->currentRow();
    auto entries = Entries();
    const int other = row + delta;
    if (row < 0 || other < 0 || other >= int(entries.size())) return;
    std::swap(*entries[size_t(row)], *entries[size_t(other)]);
    Fill(other);
  };
  connect(up, &QPushButton::clicked, this, [move] { move(-1); });
  connect(down, &QPushButton::clicked, this, [move] { move(+1); });
  connect(m_edCaption, &QLineEdit::editingFinished, this, [this] {
    TDroxBitrate* c = Current();
    // Built-in captions cannot be changed. An unmodified field does nothing on focus loss.
    if (!c || c->m_kind == bkDefault || !m_edCaption->isModified()) return;
    m_edCaption->setModified(false);
    c->SetDisplayName(m_edCaption->text().trimmed().toStdString());
    Fill(m_List->currentRow());
  });
  connect(m_edBtr, &QLineEdit::editingFinished, this, [this] {
    // Only typed changes are parsed. The flag is cleared first so a repeated signal does not parse
    // twice.
    if (!m_edBtr->isModified()) return;
    m_edBtr->setModified(false);
    SetRegisterWord(m_edBtr->text());
  });
  int row = 0;
  const auto entries = Entries();
  // The last entry with the same parameters as `initial` becomes the first selection. Without one,
  // row 0 is selected.
  for (size_t i = 0; initial && i < entries.size(); ++i)
    if (entries[i]->HasSameParameters(*initial)) row = int(i);
  Fill(row);
}

TBitrateManagerDialogClassic::~TBitrateManagerDialogClassic() = default;

// Returns pointers in collection order. List rows map one to one onto this vector, which Current
// relies on.
std::vector<TDroxBitrate*> TBitrateManagerDialogClassic::Entries() {
  std::vector<TDroxBitrate*> out;
  for (size_t i = 0; i < m_Bitrates->Count(); ++i)
    if ((*m_Bitrates)[i].m_type == m_Type) out.push_back(&(*m_Bitrates)[i]);
  return out;
}

TDroxBitrate* TBitrateManagerDialogClassic::Current() {
  const auto entries = Entries();
  const int row = m_List->currentRow();
  return row >= 0 && size_t(row) < entries.size() ? entries[size_t(row)] : nullptr;
}

void TBitrateManagerDialogClassic::Fill(int select_row) {
  // Blocked while rebuilding, so RowChanged runs once at the end instead of on each change.
  m_List->blockSignals(true);
  m_List->clear();
  for (TDroxBitrate* b : Entries()) {
    auto* item = new QListWidgetItem(Q(b->DisplayName()), m_List);
    if (b->m_kind == bkDefault) item->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
  }
  m_List->blockSignals(false);
  // Clamps the requested row. An empty list gives -1 and RowChanged clears the fields.
  m_List->setCurrentRow(std::min(select_row, m_List->count() - 1));
  RowChanged();
}

void TBitrateManagerDialogClassic::RowChanged() {
  TDroxBitrate* c = Current();
  // Only user entries can be edited or removed. Built-in entries are shown read-only.
  const bool user = c && c->m_kind != bkDefault;
  m_edCaption->setEnabled(user);
  m_edBtr->setEnabled(user);
  m_btnRemove->setEnabled(user);
  m_edCaption->setText(c ? Q(c->DisplayName()) : QString());
  // Four hex digits with an h suffix, for example 001Ch, which ParseRegisterWord reads back.
  m_edBtr->setText(c ? QString::asprintf("%04Xh", unsigned(c->BTR0BTR1())) : QString());
  m_lblWarning->clear();
}

bool TBitrateManagerDialogClassic::SetRegisterWord(const QString& text) {
  TDroxBitrate* c = Current();
  uint16_t word = 0;
  if (!c || c->m_kind == bkDefault) return false;
  TDroxBitrateInfo info;
  // The comma operator initializes info only after parsing succeeded, then tests its validity.
  if (!ParseRegisterWord(text, word) || (info.Initialize(word), !info.isValid)) {
    m_lblWarning->setText(Tr("Invalid bit timing register: %1", "Ungültiges Bit-Timing-Register: %1").arg(text));
    return false;
  }
  // Without a custom name, the caption is cleared so the shown name follows the new register word.
  const bool had_caption = c->HasCustomDisplayName();
  c->SetBTR0BTR1(word);
  if (!had_caption) c->m_strCaption.clear();
  Fill(m_List->currentRow());
  return true;
}

void TBitrateManagerDialogClassic::accept() {
  m_Manager.Bitrates() = *m_Bitrates;
  m_Manager.Bitrates().SaveToFile();
  QDialog::accept();
}

bool ShowBitrateManagerDialog(QWidget* parent, TDroxBitrateManager& manager, const TDroxBitratePreset* preset,
                              const TDroxBitrate* nominal, const TDroxBitrate* data) {
  TBitrateManagerDialog dlg(manager, preset, nominal, data, parent);
  // True only on OK, after accept has written back and saved the collections.
  return dlg.exec() == QDialog::Accepted;
}

bool ShowBitrateManagerDialogClassic(QWidget* parent, TDroxBitrateManager& manager, const TDroxBitrate* initial,
                                     TDroxBitrateType type, bool allow_type_selection) {
  TBitrateManagerDialogClassic dlg(manager, initial, type, allow_type_selection, parent);
  // True only on OK, after the bit rates were written back and saved.
  return dlg.exec() == QDialog::Accepted;
}

}  // namespace kelo::app
