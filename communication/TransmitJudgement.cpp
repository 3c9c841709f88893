/*
 * Maps the facts of one transmission to a judgement by checking its stages in order: the transfer,
 * the reading of the module's answer, the code of its failure register, then, with verification
 * on, the read-back. The first stage that failed decides reason and text, and an empty reason
 * means the module holds the configuration.
 */
#include "TransmitJudgement.h"

#include <sstream>

#include "Communication.Classes.h"
#include "Linkora.h"

namespace kelo::communication {

namespace {

// Falls back to the given words when the library has no text for the reason.
std::string Words(int32_t reason, const std::string& fallback) {
  const std::string text = FailureReasonText(reason);
  return text.empty() ? fallback : text;
}

std::string Name(int32_t reason, const std::string& fallback) {
  const char* name = FailureReasonName(reason);
  // A null or empty name falls back as well.
  return name && *name ? name : fallback;
}

}  // namespace

bool IsBusFailure(int32_t reason) {
  return reason == LINKORA_REASON_BUS_OFF || reason == LINKORA_REASON_DRIVER_GONE ||
         reason == LINKORA_REASON_CLIENT_GONE;
}

TTransmitJudgement JudgeTransmit(const TTransmitFacts& f) {
  TTransmitJudgement j;
  if (!f.transferred) {
    if (f.transferReason == LINKORA_REASON_NO_MODULE) {
      j.reason = "no_module";
      j.text = "the configuration was not sent: no module with ID " + std::to_string(f.module) + " answered at " +
               f.bitrate;
    } else {
      j.reason = Name(f.transferReason, "transfer_failed");
      j.text = "the configuration was not sent: " + Words(f.transferReason, "state " + std::to_string(f.transferStatus));
    }
    return j;
  }
  if (!f.answerRead) {
    const std::string why = Words(f.answerReason, f.answerWhy.empty() ? "the failure register was empty" : f.answerWhy);
    // Only bus failures keep their own name; every other reason is reported as answer_unread.
    j.reason = IsBusFailure(f.answerReason) ? Name(f.answerReason, "answer_unread") : "answer_unread";
    j.text = f.movedTo.empty() ? "configuration sent; the module's answer could not be read: " + why
                               : "configuration sent; the module now uses " + f.movedTo +
                                     "; its answer could not be read: " + why;
    return j;
  }
  // The failure register starts with its code: "0" when the module took a configuration. Which one
  // it holds is known only from reading it back.
  std::istringstream in(f.answer);
  std::string registerCode;
  in >> registerCode;
  const bool refusedByRegister = registerCode != "0";
  if (!f.verify) {
    j.warnings.push_back("not verified (--no-verify): the module's answer is all that is known");
    if (refusedByRegister) {
      j.reason = "module_refused";
      j.text = "the module refused the configuration: " + f.answer;
    }
    return j;
  }
  // A matching read-back outweighs the register: the result is held, with a warning when the code
  // is not "0".
  if (f.readBack == true) {
    if (refusedByRegister)
      j.warnings.push_back("the module holds this configuration; its failure register shows another transfer's answer: '" +
                           f.answer + "'");
    return j;
  }
  if (refusedByRegister) {
    j.reason = "module_refused";
    j.text = "the module refused the configuration: " + f.answer;
  } else if (f.readBack == false) {
    j.reason = "other_configuration";
    j.text = "the module took another configuration than this one (its answer: '" + f.answer +
             "'); this configuration is not in the module";
  } else {
    j.reason = IsBusFailure(f.readBackReason) ? Name(f.readBackReason, "verify_failed") : "verify_failed";
    j.text = "the module answered '" + f.answer + "', but its configuration could not be read back: " +
             Words(f.readBackReason, "state " + std::to_string(f.readBackStatus));
  }
  return j;
}

}  // namespace kelo::communication
