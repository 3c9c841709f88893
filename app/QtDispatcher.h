// Hands the communication client's steps to the GUI thread through Qt's event queue, so every call
// into the module communication library and every page event happens on the GUI thread.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <functional>

#include "Communication.Classes.h"

namespace kelo::app {

class TQtStepDispatcher : public communication::TStepDispatcher {
 public:
  explicit TQtStepDispatcher(QObject* context) : FContext(context) {}
  // Any thread; runs `work` on the context's thread, in the order posted. Dropped once the
  // context is gone.
  void Post(std::function<void()> work) override {
    QMetaObject::invokeMethod(FContext, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
  }

 private:
  QObject* FContext;
};

}  // namespace kelo::app
