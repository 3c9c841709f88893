// drox's one error value: each wire code has its kind and the words users read; a session that
// cannot be opened says why in the value it returns.
#include <gtest/gtest.h>

#include "Drox.Client.h"
#include "Drox.Error.h"
#include "TempDir.h"

using namespace kelo::drox;

namespace {

TEST(DroxError, EachCodeHasItsKindAndWords) {
  const struct {
    uint32_t result;
    TDroxErrorKind kind;
    const char* words;
  } cases[] = {
      {drOk, TDroxErrorKind::dekNone, ""},
      {drNoDriver, TDroxErrorKind::dekNoDaemon, "droxd cannot be reached"},
      {drIllNet, TDroxErrorKind::dekNoSuchObject, "no such net"},
      {drIllClient, TDroxErrorKind::dekNoSuchObject, "no such client (it was removed)"},
      {drHwInUse, TDroxErrorKind::dekInUse, "the hardware is in use by another net"},
      {drBusOff, TDroxErrorKind::dekBus, "the hardware is bus off (drox reset HW ends it)"},
      {drQRcvEmpty | drBusOff, TDroxErrorKind::dekQueue, "the hardware is bus off (drox reset HW ends it); no frame was waiting"},
      {drQXmtFull, TDroxErrorKind::dekQueue, "the transmit queue is full: the bus takes the frames slower than they come"},
      {drResource, TDroxErrorKind::dekResource, "droxd is out of handles or memory"},
      {drIllMode, TDroxErrorKind::dekBadRequest, "the request does not fit the mode of the net or the hardware"},
      {drIllParamVal, TDroxErrorKind::dekBadRequest, "a value droxd does not take"},
      {drUnknown, TDroxErrorKind::dekUnknown, "an unexpected error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ResultText(c.result));
    const TDroxError e = ErrorOf(c.result);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.result, c.result);
    EXPECT_EQ(e.Text(), c.words);
    EXPECT_EQ(static_cast<bool>(e), c.result != drOk);
  }
  EXPECT_EQ(ErrorOf(drIllNet, "net 'x' is gone").Text(), "net 'x' is gone");
}

// No daemon on a private folder and none to be started: the value says where, and the wire's code
// is there for the callers that hand it on.
TEST(DroxError, ASessionThatCannotOpenReturnsWhy) {
  kelo::testing::TTempDir dir;
  const TDroxOpened opened = TDroxSession::Connect(dir.Path(), false);
  EXPECT_EQ(opened.session, nullptr);
  EXPECT_EQ(opened.error.kind, TDroxErrorKind::dekNoDaemon);
  EXPECT_EQ(opened.error.result, uint32_t{drNoDriver});
  EXPECT_EQ(opened.error.Text(), "no droxd answers on " + dir.Path() + "/droxd.sock");
  EXPECT_FALSE(opened.told);
}

}  // namespace
