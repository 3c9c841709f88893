/*
 * Builds the detection page, which runs a detect job on the shared communication object and lists
 * the modules it finds. Start clears the list, disables the controls, sets m_Running and starts
 * the job. Events from the subscription drive the progress bar and output until the communication
 * ends, when the rows are filled and the first one is selected. RowSelected turns the current row
 * into the hint, the Next button and the context's ModuleID, so the Next button works only for a
 * selected, supported module. F5 in the list or the output starts detection again through the
 * event filter.
 */
#include "Page.Detect.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QSplitter>
#include <QStyle>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "Config.Classes.h"
#include "Widget.Output.h"
#include "KeloWizardCtrl.h"

namespace kelo::app {

using namespace kelo::communication;
using namespace kelo::controls;

TDetectPage::TDetectPage(TWizardContext& context, TkeloWizardPage* page)
    : TPage(context, page), m_Communication(context.Communication) {
  setObjectName("DetectFrame");
}

void TDetectPage::Initialize() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 8);
  auto* splitter = new QSplitter(Qt::Vertical, this);
  auto* top = new QWidget(splitter);
  auto* tl = new QVBoxLayout(top);
  tl->setContentsMargins(0, 0, 0, 0);
  m_List = new QTreeWidget(top);
  m_List->setObjectName("lvModules");
  m_List->setRootIsDecorated(false);
  m_List->setColumnCount(4);
  m_List->setSelectionMode(QAbstractItemView::SingleSelection);
  m_List->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_List->header()->setStretchLastSection(false);
  m_List->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  m_List->header()->setMinimumSectionSize(60);
  m_List->setColumnWidth(1, 90);
  m_List->setColumnWidth(2, 90);
  m_List->setColumnWidth(3, 100);
  // The same filter is installed on the output view below, so F5 works in both places.
  m_List->installEventFilter(this);
  tl->addWidget(m_List, 1);
  m_Progress = new QProgressBar(top);
  m_Progress->setObjectName("pbDetect");
  m_Progress->setRange(0, 100);
  m_Progress->hide();
  tl->addWidget(m_Progress);
  m_HintPanel = new QWidget(top);
  m_HintPanel->setObjectName("pnlHint");
  auto* hl = new QHBoxLayout(m_HintPanel);
  hl->setContentsMargins(0, 2, 0, 2);
  m_HintIcon = new QLabel(m_HintPanel);
  m_lbError = new QLabel(m_HintPanel);
  m_lbError->setObjectName("lbError");
  m_lbError->setWordWrap(true);
  hl->addWidget(m_HintIcon);
  hl->addWidget(m_lbError, 1);
  m_HintPanel->hide();
  tl->addWidget(m_HintPanel);
  m_Output = new TOutputWidget(splitter);
  m_Output->View()->installEventFilter(this);
  splitter->addWidget(top);
  splitter->addWidget(m_Output);
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 2);
  layout->addWidget(splitter, 1);
  m_RefreshHint = new QLabel(this);
  m_RefreshHint->setObjectName("lblRefreshHint");
  layout->addWidget(m_RefreshHint);
  connect(m_List, &QTreeWidget::itemSelectionChanged, this, [this] { RowSelected(); });
  // The subscription handle is kept so Finalize can end it before the page goes away.
  m_JobEvents = m_Communication.Subscribe([this](const TCommunicationEventArgs& args) { OnCommunication(args); });
}

void TDetectPage::Finalize() {
  m_JobEvents.Reset();
  // Finalize also clears the communication's OnDetect hook.
  m_Communication.OnDetect = nullptr;
}

void TDetectPage::Enter(TPageEntry) {
  m_Output->Clear();
  // Start refuses to run until this flag is set, so an F5 before the page was first entered does
  // nothing.
  m_Started = true;
  Start();
}

bool TDetectPage::CanLeaveForward() { return SelectedModuleValid(); }

void TDetectPage::Start() {
  TCommunication& comm = m_Communication;
  // While any job is running, Start does nothing, so F5 cannot restart a detection that is still
  // going.
  if (comm.Running() || !m_Started) return;
  m_List->clear();
  m_List->setEnabled(false);
  m_HintPanel->hide();
  m_Progress->setValue(0);
  m_Progress->show();
  for (auto kind : {bkBack, bkNext, bkCancel}) m_WizardPage->EnableButton(kind, false);
  // Cancel stays available: it ends the detection (the main window aborts the running job).
  m_WizardPage->EnableButton(bkCancel, true);
  m_Running = true;
  // If the job cannot start, the list, Back and Cancel are restored, but Next stays disabled.
  if (!comm.StartDetectEx(&m_Context.Connection, false)) {
    m_Running = false;
    m_List->setEnabled(true);
    m_Progress->hide();
    m_WizardPage->EnableButton(bkBack, true);
    m_WizardPage->EnableButton(bkCancel, true);
  }
}

void TDetectPage::OnCommunication(const TCommunicationEventArgs& args) {
  // Events outside a detection, and all events from the send-config job, are ignored.
  if (!m_Running || args.Sender.Kind() == ckSendConfig) return;
  // Only a communication-end event that ShowJobEvent did not take reaches the completion below.
  if (ShowJobEvent(args, m_Progress, m_Output) || args.EventType != etCommunicationEnd) return;
  m_Running = false;
  m_List->setEnabled(true);
  m_Progress->setValue(0);
  m_Progress->hide();
  FillRows();
  if (m_List->topLevelItemCount() > 0) {
    // Preselecting the first row lets Next enable at once when that module is supported.
    m_List->setCurrentItem(m_List->topLevelItem(0));
    m_List->setFocus();
  }
  m_WizardPage->EnableButton(bkBack, true);
  m_WizardPage->EnableButton(bkCancel, true);
  // RowSelected runs only after m_Running is cleared, because it returns early while a detection
  // runs.
  RowSelected();
}

void TDetectPage::FillRows() {
  // Signals are blocked so that adding the rows does not call RowSelected once per row.
  m_List->blockSignals(true);
  m_List->clear();
  const TDetectModules& modules = m_Communication.DetectedModules();
  for (int i = 0; i < modules.Count(); ++i) {
    const TDetectModule* m = modules.Items(i);
    auto* item = new QTreeWidgetItem(m_List, {QString::fromStdString(m->ModuleTypeText()),
                                              QString::fromStdString(m->ModuleIDText()),
                                              QString::fromStdString(m->VersionText()),
                                              QString::fromStdString(m->DateText())});
    // Rows with a duplicate number get a warning icon, and Supported refuses them as well.
    if (m->IsDoubleNo()) item->setIcon(0, style()->standardIcon(QStyle::SP_MessageBoxWarning));
  }
  m_List->blockSignals(false);
}

bool TDetectPage::Supported(int row) const {
  const TDetectModule* m = m_Communication.DetectedModules().Items(row);
  // A row is supported only when its module exists, has no duplicate number, is valid and matches
  // the configuration's board type.
  return m && !m->IsDoubleNo() && m->BaseboardType() == m_Context.Configuration.BoardType() && m->IsValid();
}

int TDetectPage::SelectedModuleID() const {
  QTreeWidgetItem* item = m_List ? m_List->currentItem() : nullptr;
  // A current item that is not selected counts as no selection and gives -1.
  if (!item || !item->isSelected()) return -1;
  const TDetectModule* m = m_Communication.DetectedModules().Items(m_List->indexOfTopLevelItem(item));
  return m ? m->ModuleID() : -1;
}

bool TDetectPage::SelectedModuleValid() const {
  QTreeWidgetItem* item = m_List ? m_List->currentItem() : nullptr;
  // This also stays false while a detection runs, so Next cannot pass a list that is about to
  // change.
  return item && item->isSelected() && !m_Running && Supported(m_List->indexOfTopLevelItem(item));
}

QString TDetectPage::HintText() const { return m_HintPanel->isHidden() ? QString() : m_lbError->text(); }

void TDetectPage::RowSelected() {
  if (m_Running) return;
  QTreeWidgetItem* item = m_List->currentItem();
  const bool selected = item && item->isSelected();
  // There are three cases: a supported row hides the hint, an unsupported row shows a warning, and
  // no selection shows a prompt to pick a row.
  if (selected && Supported(m_List->indexOfTopLevelItem(item))) {
    m_HintPanel->hide();
  } else if (selected) {
    m_HintIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    m_lbError->setText(LocText("PageDetect_TextModuleNotSupported"));
    m_HintPanel->show();
  } else {
    m_HintIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16));
    m_lbError->setText(LocText("PageDetect_TextSelectItemToContinue"));
    m_HintPanel->show();
  }
  m_WizardPage->EnableButton(bkNext, SelectedModuleValid());
  // ModuleID is written on every change, and set to -1 when no module is selected.
  m_Context.ModuleID = SelectedModuleID();
}

bool TDetectPage::eventFilter(QObject* watched, QEvent* event) {
  // F5 in the list or the message list detects again.
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F5) {
    Start();
    // F5 is consumed even when Start refuses to run.
    return true;
  }
  return TPage::eventFilter(watched, event);
}

void TDetectPage::TranslationChanged(int) {
  m_WizardPage->SetCaption(LocText("PageDetect_Caption"));
  m_WizardPage->SetTitle(LocText("PageDetect_Title"));
  m_WizardPage->SetSubTitle(LocText("PageDetect_SubTitle"));
  // Before Initialize, only the captions can be set.
  if (!m_List) return;
  m_List->setHeaderLabels({LocText("PageDetect_ColumnModuleType"), LocText("PageDetect_ColumnModuleID"),
                           LocText("PageDetect_ColumnVersion"), LocText("PageDetect_ColumnDate")});
  m_RefreshHint->setText(LocText("PageDetect_TextRefreshHint"));
  // A visible hint is rebuilt so that its text appears in the new language.
  if (!m_HintPanel->isHidden()) RowSelected();
}

}  // namespace kelo::app
