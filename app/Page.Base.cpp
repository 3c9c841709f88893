/*
 * Binds each page frame to its wizard page and offers the two text-lookup helpers that every page
 * uses.
 */
#include "Page.Base.h"

#include <QVBoxLayout>

#include "Kelo.Localization.Helpers.h"
#include "KeloWizardCtrl.h"

namespace kelo::app {

namespace loc = kelo::localization;

TPage::TPage(TWizardContext& context, controls::TkeloWizardPage* page)
    : QWidget(page), m_Context(context), m_WizardPage(page) {
  // The frame fills its page.
  auto* layout = new QVBoxLayout(page);
  // Zero margins let the frame cover the whole wizard page.
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(this);
}

QString LocText(const char* name) { return QString::fromStdString(loc::LoadResString(name)); }
QString LocMessage(const char* name) { return QString::fromStdString(loc::TLocalizerHelper::GetText(name)); }

}  // namespace kelo::app
