/*
 * Builds the page's bit-rate widget in Initialize, preselects the project's bit rate and follows
 * the context's Connected and BitratesReloaded events. Every selection change reaches
 * SelectionChanged. It records validity and the hint, shows a warning when the choice differs from
 * the open connection's bit rate, and enables Next on validity alone. On Next, GetSelectedBitrate
 * writes the choice into the project's bus data, either as an index into the module's bit-rate
 * table or as custom timing.
 */
#include "Page.Hardware.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>
#include <cmath>

#include "Bitrates.Classes.h"
#include "Bus.Classes.h"
#include "Config.Classes.h"
#include "DroxBitrateManager.h"
#include "Widget.Bitrate.h"
#include "Kelo.Localization.Helpers.h"
#include "KeloWizardCtrl.h"

namespace kelo::app {

using namespace kelo::bitrates;
using controls::bkNext;
using model::TBitrateFdKind;
using platform::TCanProtocol;

namespace {

// Rates within half a bit per second count as equal, so 500000 and 500000.3 match.
bool SameRate(double a, double b) { return std::fabs(a - b) < 0.5; }

}  // namespace

THardwarePage::THardwarePage(TWizardContext& context, controls::TkeloWizardPage* page) : TPage(context, page) {
  setObjectName("HardwareFrame");
}

void THardwarePage::Initialize() {
  const model::TBusData& bus_data = m_Context.Configuration.BusData();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 8);
  m_Bitrate = new TBitrateWidgetHW(m_Context.BitrateManager, this);
  layout->addWidget(m_Bitrate);
  m_WarningPanel = new QWidget(this);
  m_WarningPanel->setObjectName("pnlWarning");
  auto* wl = new QHBoxLayout(m_WarningPanel);
  wl->setContentsMargins(0, 8, 0, 0);
  auto* icon = new QLabel(m_WarningPanel);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(20, 20));
  m_WarningText = new QLabel(m_WarningPanel);
  m_WarningText->setObjectName("lblWarning");
  m_WarningText->setWordWrap(true);
  m_WarningText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  wl->addWidget(icon, 0, Qt::AlignTop);
  wl->addWidget(m_WarningText, 1);
  layout->addWidget(m_WarningPanel, 1);
  m_WarningPanel->hide();

  // The project's classic index, and the default FD pair (500 kbit/s / 2 Mbit/s at 80 MHz).
  const TBitrate initial = TBitrate::OfClassicIndex(bus_data.FnBitrate).value_or(TBitrate());
  // The FD default is selected first and the project's classic entry after it, so both are
  // preselected before the protocol is set.
  m_Bitrate->Select(TBitrate::DefaultFd());
  m_Bitrate->Select(initial);
  m_Bitrate->SetProtocol(bus_data.CanProtocol());
  // The callback is installed before ReportSelection, so the first report already updates the
  // warning panel and the Next button.
  m_Bitrate->m_SelectionChanged = [this](bool valid, bool, const QString& hint) { SelectionChanged(valid, hint); };
  m_Bitrate->ReportSelection();
  // The subscriptions live in members and end with the page.
  m_Connected = m_Context.Connected.Subscribe([this](const TBitrate& bitrate) {
    UpdateBitrates(m_Context.Configuration.BusData().CanProtocol(), bitrate);
  });
  m_BitratesReloaded =
      m_Context.BitratesReloaded.Subscribe([this](bool bitrates, bool presets) { UpdateBitratesDefinitions(bitrates, presets); });
}

bool THardwarePage::CanLeaveForward() { return GetSelectedBitrate(m_Context.Configuration.BusData()); }

void THardwarePage::UpdateBitrates(TCanProtocol protocol, const TBitrate& connected) {
  // The connected bit rate is kept on the widget for DiffersFromConnection; an invalid one means
  // there is no connection and so no warning.
  m_Bitrate->m_ConnectedBitrates = connected;
  m_HasConnection = connected.IsValid();
  m_Bitrate->SetProtocol(protocol);
  m_Bitrate->SetFDEnabled(true);
  // With classic CAN, an SJA1000 connection is selected as it is. A nominal-only connection is
  // mapped to the classic entry of the same rate; if no such entry exists, the selection stays
  // unchanged.
  if (protocol == TCanProtocol::cpCanClassic) {
    if (connected.m_isSJA1000) {
      m_Bitrate->Select(connected);
    } else if (connected.m_nominalBitrate.isValid) {
      // A connection through the newer interface: the module's classic entry of the same bit rate.
      if (const auto classic = TBitrate::OfClassicIndex(TBitrate::ClassicIndexOfRate(connected.m_nominalBitrate.bitrate)))
        m_Bitrate->Select(*classic);
    }
  } else if (!connected.m_isSJA1000) {
    m_Bitrate->Select(connected);
  }
  m_Bitrate->ReportSelection();
}

bool THardwarePage::DiffersFromConnection() const {
  // There is never a warning without a connection or with an invalid selection.
  if (!m_HasConnection || !m_Valid) return false;
  const TBitrate& c = m_Bitrate->m_ConnectedBitrates;
  if (m_Bitrate->OperatingMode() == bomSJA1000) {
    const TDroxBitrate* e = m_Bitrate->ClassicEntry();
    // When both sides are SJA1000, the register pair is compared exactly; otherwise the rates are
    // compared through SameRate.
    if (c.m_isSJA1000) return e->BTR0BTR1() != c.m_SJA1000Bitrate.BTR0BTR1();
    return !SameRate(e->Bitrate(), c.m_nominalBitrate.bitrate);
  }
  const TDroxBitrate* n = m_Bitrate->NominalEntry();
  const TDroxBitrate* d = m_Bitrate->DataEntry();
  // An FD selection against an SJA1000 connection compares the nominal rate only.
  if (c.m_isSJA1000) return !SameRate(n->Bitrate(), c.m_SJA1000Bitrate.bitrate);
  if (!SameRate(n->Bitrate(), c.m_nominalBitrate.bitrate)) return true;
  // The data rate counts only when the connection reports one and a data entry is selected.
  return c.m_hasDataBitrate && d && !SameRate(d->Bitrate(), c.m_dataBitrate.bitrate);
}

QString THardwarePage::WarningText() const {
  // An invalid selection shows the widget's hint in the warning panel instead of a comparison.
  if (!m_Valid) return m_Hint;
  if (!DiffersFromConnection()) return {};
  QString selected;
  if (m_Bitrate->OperatingMode() == bomSJA1000)
    selected = QString::fromStdString(m_Bitrate->ClassicEntry()->BitrateText());
  else
    selected = QStringLiteral("%1 / %2").arg(QString::fromStdString(m_Bitrate->NominalEntry()->BitrateText()),
                                             QString::fromStdString(m_Bitrate->DataEntry()->BitrateText()));
  return QString::fromStdString(localization::TLocalizerHelper::Format(
      "PageBitrate_HintHardwareBitrates", m_Bitrate->m_ConnectedBitrates.AsString(), selected.toStdString()));
}

void THardwarePage::SelectionChanged(bool valid, const QString& hint) {
  m_Valid = valid;
  m_Hint = hint;
  const QString warning = WarningText();
  m_WarningText->setText(warning);
  m_WarningPanel->setVisible(!warning.isEmpty());
  // A differing bit rate is a warning only; Next stays possible.
  m_WizardPage->EnableButton(bkNext, valid);
}

bool THardwarePage::GetSelectedBitrate(model::TBusData& bus) {
  // An invalid selection leaves the bus data untouched.
  if (!m_Bitrate->SelectionValid()) return false;
  auto& table = m_Context.HardwareBitrates;
  bus.SetCanProtocol(m_Bitrate->Protocol());
  if (m_Bitrate->Protocol() == TCanProtocol::cpCanClassic) {
    const TDroxBitrate* e = m_Bitrate->ClassicEntry();
    const int index = table.IndexOf(*e);
    // An entry that is not in the hardware table is stored as custom nominal timing; FnBitrate
    // keeps its old value.
    if (index < 0) {
      bus.SetBitrateKind(TBitrateFdKind::bfkCustom);
      bus.CustomSet().FNominal->Initialize(e->Info());
    } else {
      bus.FnBitrate = index;
      bus.SetBitrateKind(TBitrateFdKind::bfkNone);
    }
    return true;
  }
  const TDroxBitrate* n = m_Bitrate->NominalEntry();
  const TDroxBitrate* d = m_Bitrate->DataEntry();
  // FD needs both a nominal and a data entry.
  if (!n || !d) return false;
  const int set = table.IndexOf(*n, *d);
  // An unknown pair becomes a custom set whose clock is taken from the nominal entry's timing.
  if (set < 0) {
    bus.SetBitrateKind(TBitrateFdKind::bfkCustom);
    bus.CustomSet().SetClock(n->m_timing.clock_hz);
    bus.CustomSet().FNominal->Initialize(n->Info());
    bus.CustomSet().FData->Initialize(d->Info());
  } else {
    bus.FnBitrateSet = set;
    bus.SetBitrateKind(TBitrateFdKind::bfkSet);
  }
  return true;
}

// Both reload flags are ignored, and the lists are rebuilt either way.
void THardwarePage::UpdateBitratesDefinitions(bool, bool) { m_Bitrate->RebuildLists(); }

void THardwarePage::TranslationChanged(int) {
  m_WizardPage->SetCaption(LocText("PageBitrate_Caption"));
  m_WizardPage->SetTitle(LocText("PageBitrate_Title"));
  m_WizardPage->SetSubTitle(LocText("PageBitrate_SubTitle"));
  // m_Bitrate is null until Initialize has run.
  if (m_Bitrate) m_Bitrate->TranslationChanged();
}

}  // namespace kelo::app
