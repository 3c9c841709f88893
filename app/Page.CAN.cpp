/*
 * Builds the CAN connection page: a tree of the hardware and nets from TDroxConnectionsTree, a
 * warning panel and the bit rate widget, with the actual connect happening on Next. Tree items
 * carry no data, so a selected item is mapped back to its TTreeNodeData through the path of child
 * indexes. SelectionChanged derives the selection code and sets up the bit rate widget, and
 * UpdateState turns the code, the selection and the bit rate validity into the hint and the Next
 * button. Every entry disconnects, and Next connects anew and notifies Connected with the
 * resulting bit rate.
 */
#include "Page.CAN.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "DroxBitrateManager.h"
#include "Widget.Bitrate.h"
#include "KeloWizardCtrl.h"
#include "Pictures.h"

namespace kelo::app {

using namespace kelo::connection;
using bitrates::TBitrate;
using controls::bkNext;
using platform::TCanProtocol;

namespace {

// The path of child indexes of a tree item.
std::vector<int> PathOf(QTreeWidgetItem* item) {
  std::vector<int> path;
  while (item) {
    QTreeWidgetItem* parent = item->parent();
    // Indexes are inserted at the front, so the path runs from root to leaf. For example, the
    // third child of the second top-level item gives {1, 2}.
    path.insert(path.begin(), parent ? parent->indexOfChild(item) : item->treeWidget()->indexOfTopLevelItem(item));
    item = parent;
  }
  return path;
}

}  // namespace

TCANPage::TCANPage(TWizardContext& context, controls::TkeloWizardPage* page)
    : TPage(context, page), m_Connection(context.Connection) {
  setObjectName("CANFrame");
}

void TCANPage::Initialize() {
  // The widgets are built here rather than in the constructor, so m_Tree is null until then;
  // UpdateState and TranslationChanged check for that.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 8);
  m_Tree = new QTreeWidget(this);
  m_Tree->setObjectName("tvConnections");
  m_Tree->setHeaderHidden(true);
  m_Tree->setIconSize(QSize(24, 24));
  m_Tree->setContextMenuPolicy(Qt::CustomContextMenu);
  layout->addWidget(m_Tree, 1);
  m_WarningPanel = new QWidget(this);
  m_WarningPanel->setObjectName("pnlWarning");
  auto* wl = new QHBoxLayout(m_WarningPanel);
  wl->setContentsMargins(0, 4, 0, 4);
  m_WarningIcon = new QLabel(m_WarningPanel);
  m_WarningIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(20, 20));
  m_WarningText = new QLabel(m_WarningPanel);
  m_WarningText->setObjectName("lblWarning");
  m_WarningText->setWordWrap(true);
  wl->addWidget(m_WarningIcon, 0, Qt::AlignTop);
  wl->addWidget(m_WarningText, 1);
  m_WarningPanel->hide();
  layout->addWidget(m_WarningPanel);
  m_Bitrate = new TBitrateWidgetCAN(m_Context.BitrateManager, this);
  layout->addWidget(m_Bitrate);

  // The bit rate of the last connection, completed with defaults; CAN FD when it is not classic.
  TBitrate last = m_Connection.m_bitrate;
  // A default-constructed bit rate marks values that were never set.
  const TBitrate untouched;
  const TBitrate fd = TBitrate::DefaultFd();
  const bitrates::TDroxBitrateInfo& nominal = fd.m_nominalBitrate;
  const bitrates::TDroxBitrateInfo& data = fd.m_dataBitrate;
  // After a classic connection, or when the nominal rate is invalid or still the untouched
  // default, the CAN FD default nominal rate is used instead.
  if (last.m_isSJA1000 || !last.m_nominalBitrate.isValid || last.m_nominalBitrate.IsEqual(untouched.m_nominalBitrate, false))
    last.m_nominalBitrate = nominal;
  if (!last.m_hasDataBitrate || !last.m_dataBitrate.isValid) last.m_dataBitrate = data;
  if (!last.m_SJA1000Bitrate.isValid) last.m_SJA1000Bitrate = untouched.m_SJA1000Bitrate;
  // CAN FD is preset only when the last connection was not classic and had a data bit rate.
  m_UserFD = !last.m_isSJA1000 && last.m_hasDataBitrate;
  m_Bitrate->SetProtocol(last.m_isSJA1000 ? TCanProtocol::cpCanClassic : TCanProtocol::cpCanFD);
  m_Bitrate->SetFDEnabled(m_UserFD);
  // Both sheets get their part: the classic entry, and the nominal and data entries.
  TBitrate classic_part = last, fd_part = last;
  classic_part.m_isSJA1000 = true;
  fd_part.m_isSJA1000 = false;
  fd_part.m_hasDataBitrate = true;
  m_Bitrate->Select(fd_part);
  m_Bitrate->Select(classic_part);
  // m_UserFD follows the widget only while it is selectable. That way, the fixed FD state that
  // SelectionChanged shows for a running entry never overwrites the user's own choice.
  m_Bitrate->m_SelectionChanged = [this](bool valid, bool, const QString& hint) {
    m_BitrateValid = valid;
    m_BitrateHint = hint;
    if (m_Bitrate->Selectable()) m_UserFD = m_Bitrate->IsFDEnabled();
    UpdateState();
  };
  // Reloaded bit rate definitions are passed on through the context to every listener.
  m_Bitrate->m_DefinitionsChanged = [this](bool b, bool p) { m_Context.BitratesReloaded.Notify(b, p); };
  // The starting validity is read from the widget directly, since the callback has only just been
  // attached.
  m_BitrateValid = m_Bitrate->SelectionValid();
  connect(m_Tree, &QTreeWidget::currentItemChanged, this, [this] { SelectionChanged(); });
  connect(m_Tree, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    // Only one language value selects the German menu texts; any other value, including the
    // starting one, gives English.
    const bool de = m_Language == 7;
    QMenu menu(this);
    QAction* expand = menu.addAction(de ? QStringLiteral("Alle &aufklappen") : QStringLiteral("&Expand all"));
    QAction* collapse = menu.addAction(de ? QStringLiteral("Alle &zuklappen") : QStringLiteral("&Collapse all"));
    QAction* update = menu.addAction(de ? QStringLiteral("&Liste aktualisieren") : QStringLiteral("Update &List"));
    // exec blocks until the menu closes, and returns null when it is dismissed, which matches none
    // of the actions.
    QAction* chosen = menu.exec(m_Tree->viewport()->mapToGlobal(pos));
    if (chosen == expand) m_Tree->expandAll();
    if (chosen == collapse) m_Tree->collapseAll();
    if (chosen == update) Fill();
  });
}

void TCANPage::Enter(TPageEntry entry) {
  // The hardware and nets are read again only when the page is entered with Next; Back and jumps
  // keep the current tree.
  if (entry == TPageEntry::peNext) Fill();
  // The page is never active while connected, because CanLeaveForward connects afresh.
  if (m_Connection.IsConnected()) m_Connection.Disconnect();
}

void TCANPage::Fill() {
  // A reading error is stored in m_TreeError, and the tree is rebuilt from whatever items were
  // read.
  m_Items.UpdateItems(m_Connection.RuntimeDir(), &m_TreeError);
  // Signals are blocked so that clearing and rebuilding do not fire SelectionChanged for each
  // step; it runs once at the end instead.
  m_Tree->blockSignals(true);
  m_Tree->clear();
  std::function<void(QTreeWidgetItem*, const TTreeNodeData&)> add = [&](QTreeWidgetItem* parent,
                                                                         const TTreeNodeData& d) {
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_Tree);
    // The internal root takes its text from the page language, so TranslationChanged can set it
    // again later.
    QString text = QString::fromStdString(d.Kind == tnkInternal ? InternalRootText(m_Language) : d.Text());
    // For example, a net running at a known rate shows as its name followed by the rate in
    // parentheses.
    if (d.Kind == tnkNet && d.HasBitrate) text += QStringLiteral("  (%1)").arg(QString::fromStdString(d.Bitrate.AsString()));
    item->setText(0, text);
    item->setIcon(0, PictureIcon(d.Kind == tnkHardware ? "TREE_HARDWARE" : d.Kind == tnkNet ? "TREE_NET" : "TREE_INTERNAL"));
    for (const auto& c : d.Children) add(item, c);
  };
  for (const auto& d : m_Items.Items()) add(nullptr, d);
  m_Tree->expandAll();
  m_Tree->blockSignals(false);
  const std::vector<int> path = m_Items.InitialSelection(m_Connection, m_Connection.LastHardware());
  QTreeWidgetItem* item = nullptr;
  for (size_t i = 0; i < path.size(); ++i)
    item = i == 0 ? m_Tree->topLevelItem(path[0]) : (item ? item->child(path[i]) : nullptr);
  if (item) {
    m_Tree->setCurrentItem(item);
    m_Tree->scrollToItem(item);
  }
  // This runs even when nothing was selected, so the code, hint and Next button match the new
  // tree.
  SelectionChanged();
}

const TTreeNodeData* TCANPage::SelectedData() const {
  QTreeWidgetItem* item = m_Tree ? m_Tree->currentItem() : nullptr;
  if (!item) return nullptr;
  const TTreeNodeData* d = m_Items.At(PathOf(item));
  // An internal node counts as no selection, so it can never enable Next.
  return d && d->Kind != tnkInternal ? d : nullptr;
}

void TCANPage::SelectionChanged() {
  const TTreeNodeData* d = SelectedData();
  if (d) {
    m_Code = TDroxConnectionsTree::SelectionCode(*d, m_Connection, m_Items.Items());
    // The user cannot change the rate for a net, for hardware already running with clients, or
    // where the rate is fixed.
    const bool running = d->Kind == tnkNet || (d->IsRunning() && d->ClientCount > 0) || d->BitrateFixed;
    m_Bitrate->SetSelectable(!running);
    // Hardware whose rate the user sets gets the FD sheet for V4 devices, and FD can be chosen
    // only when the device also supports it.
    if (d->Kind == tnkHardware && !(running && d->HasBitrate)) {
      m_Bitrate->SetProtocol(d->IsV4Device ? TCanProtocol::cpCanFD : TCanProtocol::cpCanClassic);
      m_Bitrate->SetFDSelectable(d->IsV4Device && d->SupportsFD);
    } else {
      // A running hardware or a net: the sheet of its bit rate.
      m_Bitrate->SetProtocol(d->Bitrate.m_isSJA1000 ? TCanProtocol::cpCanClassic : TCanProtocol::cpCanFD);
    }
    // Running entries with no known rate fall through to the user's own FD choice.
    if (running && d->HasBitrate) {
      // The bit rate the hardware or net runs with; the user cannot change it.
      m_Bitrate->SetFDEnabled(d->Fd);
      m_Bitrate->Select(d->Bitrate);
    } else {
      m_Bitrate->SetFDEnabled(m_UserFD);
    }
  } else {
    // Clearing the selection also clears the code, so no earlier entry's code lingers.
    m_Code = scUsable;
  }
  UpdateState();
}

QString TCANPage::HintText() const {
  const TTreeNodeData* d = SelectedData();
  if (!d) return LocText("PageBitrate_HintSelectValidDevice");
  // A selection-code hint takes priority. The bit rate hint shows only for a usable entry, and a
  // valid rate gives an empty text, which hides the panel.
  switch (m_Code) {
    case scBitrateFixed: return LocText("PageBitrate_HintDeterminedByHardware");
    case scNetNotUsable: return LocText("PageBitrate_HintNetNotAllowed");
    case scHardwareInUse: return LocText("PageBitrate_HintHardwareInUse");
    case scHardwareBlocked: return LocText("PageBitrate_HintIncompatibleHardware");
    case scUsable: break;
  }
  return m_BitrateValid ? QString() : m_BitrateHint;
}

void TCANPage::UpdateState() {
  if (!m_Tree) return;
  const TTreeNodeData* d = SelectedData();
  // Next needs a selected entry, permission from MayContinue and a valid bit rate.
  const bool may = d && TDroxConnectionsTree::MayContinue(*d, m_Code) && m_BitrateValid;
  const QString hint = HintText();
  m_WarningText->setText(hint);
  m_WarningPanel->setVisible(!hint.isEmpty());
  m_WizardPage->EnableButton(bkNext, may);
}

bool TCANPage::GetSelectedBitrate(TBitrate& bitrate) const { return m_Bitrate->GetSelectedBitrate(bitrate); }

bool TCANPage::CanLeaveForward() {
  TBitrate bitrate;
  if (ConnectToSelection(bitrate)) m_Context.Connected.Notify(bitrate);
  // The result depends on the connection state, so a failed connect keeps the user on the page,
  // and listeners hear only about a successful connection.
  return m_Connection.IsConnected();
}

bool TCANPage::ConnectToSelection(TBitrate& bitrate) {
  TDroxConnection& connection = m_Connection;
  // Disconnecting first means a refused or failed attempt leaves the page disconnected.
  if (connection.IsConnected()) connection.Disconnect();
  const TTreeNodeData* d = SelectedData();
  TBitrate selected;
  if (!d || !TDroxConnectionsTree::MayContinue(*d, m_Code) || !m_Bitrate->GetSelectedBitrate(selected)) return false;
  // FD mode maps to bkFd and CAN mode to bkClassicTiming; every other operating mode keeps
  // bkClassicBtr.
  int kind = bkClassicBtr;
  if (m_Bitrate->OperatingMode() == bomCANFD) kind = bkFd;
  if (m_Bitrate->OperatingMode() == bomCAN) kind = bkClassicTiming;
  // A net handle is passed only for nets, and 0 for hardware.
  const bool ok = connection.Connect(d->m_device, d->IsV4Device, selected, kind, d->Kind == tnkNet ? d->m_netHandle : 0,
                                     d->m_hardwareHandle);
  // The reported rate is the one the connection actually holds, not the one selected in the
  // widget.
  if (ok) bitrate = connection.m_bitrate;
  return connection.IsConnected();
}

void TCANPage::TranslationChanged(int language) {
  // The stored language serves the context menu and the internal root's text.
  m_Language = language;
  m_WizardPage->SetCaption(LocText("PageConnect_Caption"));
  m_WizardPage->SetTitle(LocText("PageConnect_Title"));
  m_WizardPage->SetSubTitle(LocText("PageConnect_SubTitle"));
  if (m_Bitrate) m_Bitrate->TranslationChanged();
  if (m_Tree) {
    // Only top-level rows whose node is internal are renamed. The size check covers a tree with
    // more rows than the item list.
    for (int i = 0; i < m_Tree->topLevelItemCount(); ++i)
      if (size_t(i) < m_Items.Items().size() && m_Items.Items()[size_t(i)].Kind == tnkInternal)
        m_Tree->topLevelItem(i)->setText(0, QString::fromStdString(InternalRootText(language)));
    UpdateState();
  }
}

}  // namespace kelo::app
