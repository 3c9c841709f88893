// The project validation and the message list.
#include <gtest/gtest.h>

#include <algorithm>

#include "NumberText.h"
#include "Project.Classes.h"

using namespace kelo::model;
using TVS = TValidateSetting;

namespace {

// Fixture giving each test a fresh TProject, since gtest builds a new fixture object per test. It
// also gives helpers that run the validation and return every message as its formatted text, such
// as "[Warning] Symbols: ...", so a test can compare whole lists.
class ValidationTest : public ::testing::Test {
 protected:
  // The decimal separator is fixed to '.' for the test, so numbers that go into or come out of
  // texts do not depend on the machine's locale setting; TearDown hands it back as '\0'.
  void SetUp() override { kelo::platform::SetLocaleDecimalSeparator('.'); }
  void TearDown() override { kelo::platform::SetLocaleDecimalSeparator('\0'); }

  // Clears the message list, validates with the given settings, then copies the list out in its
  // own order. With skip_signals every "Signals" message is dropped, so symbol and item tests can
  // check an exact list without the hints about signals they never use.
  std::vector<std::string> Run(TValidateSettings settings, bool skip_signals = false) {
    // Without this reset, messages from an earlier Run in the same test would stay in the list and
    // end up in this result too.
    project.LastErrors().Reset();
    project.ValidateProject(settings);
    std::vector<std::string> texts;
    for (int i = 0; i < project.LastErrors().Count(); ++i) {
      std::string t = project.LastErrors().GetFormattedItemOf(i);
      // The text after the bracketed severity names the category, so "] Signals: " matches "[Hint]
      // Signals: ..." and "[Warning] Signals: ..." alike.
      if (skip_signals && t.find("] Signals: ") != std::string::npos) continue;
      texts.push_back(t);
    }
    return texts;
  }
  // Exact comparison of whole texts: a message that only contains the text does not count.
  static bool Has(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
  }
  // Adds a signal to the project and names it, because every expected text refers to signals by
  // name.
  TSignal* Signal(const std::string& name) {
    TSignal* s = project.AddSignal();
    s->SetName(name);
    return s;
  }
  const TBoardType* Board(int number) { return TBoardTypes::Embedded().Find(number); }

  TProject project;
};

// Each signal here has a different set of users. The receive symbol and an enabled input both
// write "shared", so it is ambiguous. "sent" is read by a transmit symbol and written by one
// input, so nothing is reported. "loop" is both input and output of one curve.
TEST_F(ValidationTest, WritersOfASignal) {
  TSignal* unused = Signal("unused");
  TSignal* shared = Signal("shared");
  TSignal* sent = Signal("sent");
  TSignal* onlySensor = Signal("onlySensor");
  TSignal* loop = Signal("loop");

  TSymbol* rx = project.AddReceiveSymbol();
  rx->AddVariable(shared);
  TSymbol* tx = project.AddTransmitSymbol();
  // A period is set so this transmit symbol raises no "Transmit period not defined" hint, which
  // would otherwise break the exact list checked below.
  tx->SetCycleTime(100, true);
  tx->AddVariable(sent);
  // Enabled digital inputs write their signals.
  for (TSignal* s : {shared, sent}) {
    TDigitalInput* di = project.DigitalInputs().AddInput();
    di->SetEnabled(true);
    di->AddSignal(s);
  }
  // An unavailable item is no user; a sensor is no user either.
  TDigitalOutput* off = project.DigitalOutputs().AddOutput();
  // The output names "unused" as its source, but the next line makes the output unavailable.
  // "unused" therefore still counts as defined but never used.
  off->FSignal.SetSource(unused);
  off->ChangeAvailable(false);
  // The sensor's channel is the only place "onlySensor" appears, and the expected hint shows that
  // a sensor does not count as a user.
  project.KoTcSensors().AddSensor()->TempChanneA().SetSource(onlySensor);
  // A curve whose input and output are one signal writes it twice.
  TCurveDefinition* def = project.Definitions().AddDefinition();
  // Both the definition and the curve are enabled, so the curve takes part in the writer count.
  def->SetEnabled(true);
  TCurve* curve = project.Curves().AddCurve(def);
  curve->SetEnabled(true);
  curve->FInputSignal = loop;
  curve->FOutputSignal = loop;

  // The messages come in the order the signals were created. "sent" and "sent"'s single writer
  // raise nothing, because reading by a transmit symbol is not a second write.
  EXPECT_EQ(Run({TVS::vsValidate}), (std::vector<std::string>{
                                         "[Hint] Signals: Signal 'unused' defined but never used",
                                         "[Warning] Signals: Ambiguous use of Signal 'shared'",
                                         "[Hint] Signals: Signal 'onlySensor' defined but never used",
                                         "[Warning] Signals: Ambiguous use of Signal 'loop'",
                                     }));

  TUsedByList users;
  // GetUsedByNames fills pairs of a dotted path and the user object, and returns true when there
  // is at least one user. A receive symbol variable shows as "Symbols.<symbol>.<signal>".
  EXPECT_TRUE(project.Signals().GetUsedByNames(shared, users));
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].first, "Symbols.Symbol0.shared");
  EXPECT_EQ(users[1].first, "Digital Inputs.Input 0");
  EXPECT_EQ(users[1].second, project.DigitalInputs()[0]);
  // The same list is passed again. The expectations on users[0] show the call fills it afresh
  // instead of appending to the earlier entries.
  EXPECT_TRUE(project.Signals().GetUsedByNames(loop, users));
  EXPECT_EQ(users[0].first, "Curves.Curve 0.Input");
  EXPECT_EQ(users[1].first, "Curves.Curve 0.Output");
  // The sensor is not a user, so the call reports no users at all for "onlySensor".
  EXPECT_FALSE(project.Signals().GetUsedByNames(onlySensor, users));
  // The output is unavailable, so nothing at all uses "unused".
  EXPECT_FALSE(unused->UsedByAny());

  // A disabled input does not write: no ambiguity left for "shared".
  project.DigitalInputs()[0]->SetEnabled(false);
  // With input 0 disabled, only the receive symbol writes "shared", so the ambiguity warning must
  // be gone from the new run.
  EXPECT_FALSE(Has(Run({TVS::vsValidate}), "[Warning] Signals: Ambiguous use of Signal 'shared'"));
}

TEST_F(ValidationTest, SymbolChecks) {
  project.BusData().SetCanProtocol(kelo::platform::TCanProtocol::cpCanFD);
  TSignal* a = Signal("a");
  TSymbol* timing = project.AddTransmitSymbol();
  timing->SetName("timing");
  timing->SetCycleTime(10, true);
  timing->SetInhibit(20, true);
  TSymbol* fast = project.AddTransmitSymbol();
  fast->SetName("fast");
  fast->SetCycleTime(999);
  TSymbol* ok = project.AddTransmitSymbol();
  ok->SetName("ok");
  ok->SetCycleTime(20, true);
  ok->SetInhibit(10, true);
  TSymbol* rx = project.AddReceiveSymbol();  // no period needed
  rx->SetName("rx");

  TSymbol* m = project.AddTransmitSymbol();
  m->SetName("m");
  m->SetCycleTime(100, true);
  m->SetSymFormat(TSymbolFormat::sfStandardFD);
  m->SetDataLength(16);
  // One variable placement per case. aligned and length_fits give whether the byte-boundary
  // warning and the data-type-range warning are expected to be absent.
  struct Case {
    TSignalDataType type;
    bool motorola;
    int start;
    int len;  // 0: as the type gives
    bool aligned;
    bool length_fits;
  };
  // A Double from Intel bit 8 starts on byte 1, so it is aligned; from bit 9 it is not. A Motorola
  // start at 15 is the top bit of byte 1, so it is aligned; at 8 it is not. A Float given 16 bits
  // and an Unsigned given 33 do not fit their types, a Signed of 32 bits does, and a Float at
  // Intel bit 3 is expected to raise no alignment warning.
  const Case cases[] = {
      {TSignalDataType::sdtDouble, false, 8, 0, true, true},    {TSignalDataType::sdtDouble, false, 9, 0, false, true},
      {TSignalDataType::sdtDouble, true, 15, 0, true, true},    {TSignalDataType::sdtDouble, true, 8, 0, false, true},
      {TSignalDataType::sdtFloat, false, 0, 16, true, false},   {TSignalDataType::sdtUnsigned, false, 0, 33, true, false},
      {TSignalDataType::sdtSigned, false, 0, 32, true, true},   {TSignalDataType::sdtFloat, false, 3, 0, true, true},
  };
  for (const auto& c : cases) {
    // Cleared for every case, so each validation sees exactly one symbol "m" with one variable.
    // With 16 data bytes in FD format, a 64-bit value from byte 1 still lies inside the message.
    project.Symbols().Clear();
    TSymbol* s = project.AddTransmitSymbol();
    s->SetName("m");
    s->SetCycleTime(100, true);
    s->SetSymFormat(TSymbolFormat::sfStandardFD);
    s->SetDataLength(16);
    TVariable* v = s->AddVariable(a);
    v->SetDataType(c.type);
    // SequenceOf turns the start bit into the position that Initialize takes for the given byte
    // order. The assertion below checks that BitStart gives the same start bit back.
    v->Initialize(TVariable::SequenceOf(c.start, c.motorola), c.len ? c.len : v->BitLen(), c.motorola);
    ASSERT_EQ(v->BitStart(), c.start);
    const auto list = Run({TVS::vsValidate}, true);
    EXPECT_EQ(Has(list, "[Warning] Symbols: Variable 'm.a' not aligned to byte boundaries"), !c.aligned) << c.start;
    EXPECT_EQ(Has(list, "[Warning] Symbols: Length of Variable 'm.a' not fit with range of data type"), !c.length_fits)
        << c.len;
  }

  project.Symbols().Clear();
  // Now on CAN 2.0: the symbols are built again, so that format and timing messages appear in one
  // exact list.
  project.BusData().SetCanProtocol(kelo::platform::TCanProtocol::cpCanClassic);
  TSymbol* t = project.AddTransmitSymbol();
  t->SetName("timing");
  t->SetCycleTime(10, true);
  // A 10 ms period with a 20 ms inhibit gives the "send only each 20 ms" warning. "ok" below has
  // the reverse, a 20 ms period with a 10 ms inhibit, and gets no timing warning.
  t->SetInhibit(20, true);
  // Extended FD is refused under Protocol 'CAN 2.0', which gives the first message of the list.
  t->SetSymFormat(TSymbolFormat::sfExtendedFD);
  TSymbol* f = project.AddTransmitSymbol();
  f->SetName("fast");
  // Set without the second argument, the period counts as not defined, as the expected hint for
  // "fast" shows.
  f->SetCycleTime(999);
  TSymbol* o = project.AddTransmitSymbol();
  o->SetName("ok");
  o->SetCanId(0x10);  // an identifier of its own: no identifier error in this list
  o->SetCycleTime(20, true);
  o->SetInhibit(10, true);
  TVariable* scaled = o->AddVariable(a);
  // A factor of 0 on a variable with a signal gives a warning named by symbol and signal, "ok.a".
  scaled->SetFactor(0);
  // Without a signal, the scale warning names only the symbol. This variable and the next one,
  // both without a signal, are counted together as "2 Signal(s) of 'ok' not defined".
  TVariable* none = o->AddVariable(nullptr);
  none->SetFactor(0);
  none->Initialize(8, 8, false);  // bits of their own: no layout error in this list
  o->AddVariable(nullptr)->Initialize(16, 8, false);
  TSymbol* r = project.AddReceiveSymbol();
  r->SetName("rx");
  // The messages follow the symbol order, and inside "ok" they follow the variable order, before
  // the count of missing signals.
  EXPECT_EQ(Run({TVS::vsValidate}, true), (std::vector<std::string>{
                                               "[Warning] Symbols: 'Extended FD' of the Symbol 'timing' is not supported with Protocol 'CAN 2.0'",
                                               "[Warning] Symbols: The Symbol 'timing' use 10 ms Period but will be send only each 20 ms (see Inhibit time)",
                                               "[Hint] Symbols: Transmit period of Symbol 'fast' not defined",
                                               "[Warning] Symbols: Scale of 'ok.a' not defined (Scale: 0)",
                                               "[Warning] Symbols: Scale of Variable not defined in 'ok' (Scale: 0)",
                                               "[Warning] Symbols: 2 Signal(s) of 'ok' not defined",
                                           }));
  // Without vsValidate the project-level checks do not run.
  EXPECT_TRUE(Run({}).empty());
}

// Variables that share bits, or that end beyond their message, would carry wrong values: both are
// errors. A shorter message (a hand-edited DLC) leaves variables outside it; a larger data type
// (a hand-edited DataType="Double") moves a variable onto the others.
TEST_F(ValidationTest, VariablesThatOverlapOrDoNotFitAreErrors) {
  TSymbol* m = project.AddTransmitSymbol();
  m->SetName("m");
  m->SetCycleTime(100, true);
  TVariable* a = m->AddVariable(Signal("a"));
  TVariable* b = m->AddVariable(Signal("b"));
  TVariable* c = m->AddVariable(Signal("c"));
  a->Initialize(0, 16, false);                           // Intel: bits 0-15
  b->Initialize(16, 16, false);                          // Intel: bits 16-31
  c->Initialize(TVariable::SequenceOf(39, true), 8, true);  // Motorola from bit 39: byte 4
  // Keeps only the entries that begin with "[Error]" (rfind at position 0 is a prefix test), so
  // warnings about these symbols do not disturb the comparisons.
  const auto errors = [&] {
    std::vector<std::string> list;
    for (const auto& t : Run({TVS::vsValidate}, true))
      if (t.rfind("[Error]", 0) == 0) list.push_back(t);
    return list;
  };
  EXPECT_EQ(errors(), std::vector<std::string>{});
  // Validate returns true here because no error was found; warnings do not make it false.
  EXPECT_TRUE(project.Validate());

  c->Initialize(TVariable::SequenceOf(31, true), 8, true);  // Motorola from bit 31: byte 3, b's upper byte
  EXPECT_EQ(errors(), std::vector<std::string>{"[Error] Symbols: Variables 'm.b' and 'm.c' use the same bits"});
  c->Initialize(TVariable::SequenceOf(15, true), 4, true);  // Motorola bits 15-12: in a
  EXPECT_EQ(errors(), std::vector<std::string>{"[Error] Symbols: Variables 'm.a' and 'm.c' use the same bits"});
  // Puts c back in byte 4, so the length checks that follow start from a layout without overlap.
  c->Initialize(TVariable::SequenceOf(39, true), 8, true);

  // Three bytes are bits 0-23. a (bits 0-15) fits, b ends at bit 31, and c lies in byte 4, so
  // exactly b and c are reported.
  m->SetDataLength(3);
  EXPECT_EQ(errors(), (std::vector<std::string>{"[Error] Symbols: Variable 'm.b' does not fit into the 3 bytes of its Symbol",
                                                "[Error] Symbols: Variable 'm.c' does not fit into the 3 bytes of its Symbol"}));
  EXPECT_FALSE(project.Validate());

  m->SetDataLength(8);
  // Back to 8 bytes, a Double variable a takes bits 0-63 and covers both b and c. Overlaps are
  // reported per pair, and b and c do not share bits with each other.
  a->SetDataType(TSignalDataType::sdtDouble);  // 64 bits from bit 0
  EXPECT_EQ(errors(), (std::vector<std::string>{"[Error] Symbols: Variables 'm.a' and 'm.b' use the same bits",
                                                "[Error] Symbols: Variables 'm.a' and 'm.c' use the same bits"}));
}

// Each count is one over its allowed maximum: 101 signals and variables against 100, and 21
// transmit and receive symbols against 20.
TEST_F(ValidationTest, Limits) {
  for (int i = 0; i < 101; ++i) project.AddSignal();
  for (int i = 0; i < 21; ++i) project.AddTransmitSymbol()->SetCycleTime(1, true);
  for (int i = 0; i < 21; ++i) project.AddReceiveSymbol();
  TSymbol* big = project.Symbols().GetRcvSymbol(0);
  // Factor 1 keeps the 101 variables free of scale warnings; only the count warning is of interest
  // here.
  for (int i = 0; i < 101; ++i) big->AddVariable(project.Signals()[i])->SetFactor(1);
  const auto list = Run({TVS::vsValidate});
  EXPECT_TRUE(Has(list, "[Warning] General: 101 Signals defined (max. 100 are allowed)"));
  EXPECT_TRUE(Has(list, "[Warning] General: 21 Transmit Symbols defined (max. 20 are allowed)"));
  EXPECT_TRUE(Has(list, "[Warning] General: 21 Receive Symbols defined (max. 20 are allowed)"));
  EXPECT_TRUE(Has(list, "[Warning] General: 101 Variables defined in " + big->Name() + " (max. 100 are allowed)"));
}

// Init with board 0 creates the service items. The expected list shows that messages come grouped
// by collection in a fixed order, and inside a collection by item index. Only the items set up
// below are reported.
TEST_F(ValidationTest, ServiceItemChecksInCollectionOrder) {
  project.Init(Board(0), 0, nullptr, true);
  TSignal* x = Signal("x");
  TSignal* in = Signal("in");

  TDigitalInput* di = project.DigitalInputs()[0];
  di->SetEnabled(true);
  // A variable with no signal and a factor of 0 gives two warnings: a scale warning, named
  // 'Signal' because there is no signal, and a count of missing signals.
  di->AddSignal(nullptr, 0);
  TDigitalOutput* dout = project.DigitalOutputs()[1];
  dout->SetEnabled(true);
  // Enabled with a factor of 0 and no source, this output gets both the missing-signal and the
  // missing-scale warning.
  dout->FSignal.SetFactor(0);
  TAnalogInput* ai = project.AnalogInputs()[2];
  ai->SetEnabled(true);
  ai->AddSignal(x, 0);
  project.AnalogOutputs()[0]->SetEnabled(true);  // not available on board type 0: stays disabled
  project.FrequencyOutputs()[0]->SetEnabled(true);
  // Enabled with nothing set, Curve 1 reports its definition, input and output as missing.
  TCurve* curve = project.Curves()[1];
  curve->SetEnabled(true);
  TCurve* curve2 = project.Curves()[2];
  curve2->SetEnabled(true);
  // Definition 0 is never enabled, so Curve 2 only gets "Assigned Definition ... not enabled",
  // though its signals are set.
  curve2->FDefinition = project.Definitions()[0];
  curve2->FInputSignal = in;
  curve2->FOutputSignal = x;
  project.Statistics()[3]->SetEnabled(true);
  // Never enabled, yet the input mask and the active-signal flag make this digital function
  // subject to the checks: no cycle time and no signal.
  TDigitalFunction* df = project.DigitalFunctions()[0];
  df->FdwInputMask = 1;
  df->FfSignalActive = true;
  // Enabled with no code and no cycle time, this function reports both as missing.
  TFunction* f0 = project.Functions()[0];
  f0->SetEnabled(true);
  TFunction* f1 = project.Functions()[1];
  f1->SetEnabled(true);
  f1->FeCode = TFunctionCode::fcADD;
  f1->FnCycleTime = 1000;
  // For ADD, a missing input is only a hint while the missing output is a warning. Function 5
  // (SUB) with a missing input gets a warning.
  f1->FInputSignals = {x, in, nullptr};
  f1->FOutputSignals = {nullptr};
  TFunction* f2 = project.Functions()[2];
  f2->SetEnabled(true);
  f2->FeCode = TFunctionCode::fcRAMP;
  f2->FnCycleTime = 1000;
  // Upper 10 below lower 20 gives the border mismatch; a step of "0" gives the hint that the step
  // is not defined.
  f2->FParams = {"10", "20", "0"};
  TFunction* f3 = project.Functions()[3];
  f3->SetEnabled(true);
  f3->FeCode = TFunctionCode::fcLIMIT;
  f3->FnCycleTime = 1000;
  // An upper limit of 5 above a lower of 1 is accepted, so Function 3 has no message. Function 4's
  // non-numeric "abc" is reported with the text as given.
  f3->FParams = {"5", "1"};
  TFunction* f4 = project.Functions()[4];
  f4->SetEnabled(true);
  f4->FeCode = TFunctionCode::fcLIMIT;
  f4->FnCycleTime = 1000;
  f4->FParams = {"abc", "1"};
  TFunction* f5 = project.Functions()[5];
  f5->SetEnabled(true);
  f5->FeCode = TFunctionCode::fcSUB;
  f5->FnCycleTime = 1000;
  f5->FInputSignals = {x, nullptr};
  TRotaryEncoder* re = project.RotaryEncoders()[0];
  re->SetEnabled(true);
  // Equal lower and upper bounds count as a mismatch.
  re->FnMinLimit = 5;
  re->FnMaxLimit = 5;

  EXPECT_EQ(Run({TVS::vsValidate}, true),
            (std::vector<std::string>{
                "[Warning] Digital Inputs: Scale of 'Signal' not defined in 'Input 0'",
                "[Warning] Digital Inputs: 1 Signal(s) of 'Input 0' not defined",
                "[Warning] Digital Outputs: Signal of 'Output 1' not defined",
                "[Warning] Digital Outputs: Scale not defined in 'Output 1'",
                "[Warning] Analog Inputs: Scale of 'x' not defined in 'Input 2'",
                "[Warning] Frequency Outputs: Frequency Signal of 'Output 0' not defined",
                "[Warning] Frequency Outputs: Duty Cycle Signal of 'Output 0' not defined",
                "[Warning] Curves: Definition Signal of 'Curve 1' not defined",
                "[Warning] Curves: Input Signal of 'Curve 1' not defined",
                "[Warning] Curves: Output Signal of 'Curve 1' not defined",
                "[Warning] Curves: Assigned Definition of 'Curve 2' not enabled",
                "[Warning] Statistics: Signal of 'Statistic 3' not defined",
                "[Warning] Digital Functions: Cycle Time not defined in 'Function 0'",
                "[Warning] Digital Functions: Signal of 'Function 0' not defined",
                "[Warning] Functions: Cycle Time not defined in 'Function 0'",
                "[Warning] Functions: Type of 'Function 0' not defined",
                "[Hint] Functions: Some Input Signal(s) of 'Function 1' not defined",
                "[Warning] Functions: Some Output Signal(s) of 'Function 1' not defined",
                "[Warning] Functions: Possible mismatching definition of Border parameters in 'Function 2' (Upper: 10 | Lower: 20)",
                "[Hint] Functions: Step parameter is not defined in 'Function 2'",
                "[Warning] Functions: Possible mismatching definition of Limit parameters in 'Function 4' (Upper: abc | Lower: 1)",
                "[Warning] Functions: Some Input Signal(s) of 'Function 5' not defined",
                "[Warning] Rotary Encoders: Possible mismatching definitions of Boundary parameters in 'Channel 0' (Lower: 5 | Upper: 5)",
            }));
  // Item checks need vsValidate too.
  EXPECT_TRUE(Run({TVS::vsCheckBoardType}).empty());
}

TEST_F(ValidationTest, PwmAgainstTheBoardType) {
  // The board type's outputs cannot do PWM, so a PWM output on it is reported by the board-type
  // check alone.
  project.Init(Board(4), 0, nullptr, true);  // outputs 0-7, no PWM
  TDigitalOutput* out = project.DigitalOutputs()[0];
  out->SetEnabled(true);
  out->FeType = TDigitalOutputType::dotPWM;
  out->FSignal.SetSource(Signal("s"));
  EXPECT_EQ(Run({TVS::vsCheckBoardType}),
            (std::vector<std::string>{"[Warning] Digital Outputs: Type (PWM) of 'Output 0' not supported for 'Board type 4'"}));
  // Board 0 offers PWM on every output; after the change and with the output enabled again, the
  // same check finds nothing.
  project.Change(Board(0), 0, nullptr, false);  // PWM on all outputs
  out->SetEnabled(true);
  EXPECT_TRUE(Run({TVS::vsCheckBoardType}).empty());
}

TEST_F(ValidationTest, OutputConflictRunsWithoutValidate) {
  project.Init(Board(0), 0, nullptr, true);
  // Only output 2 is both enabled and claimed by its output-active digital function. Outputs 3 and
  // 5 each lack one of the two conditions, and the empty settings show that this conflict check
  // runs without vsValidate.
  project.DigitalFunctions()[2]->FfOutputActive = true;
  project.DigitalOutputs()[2]->SetEnabled(true);
  project.DigitalOutputs()[3]->SetEnabled(true);  // its function is not output-active
  project.DigitalFunctions()[5]->FfOutputActive = true;  // its output is disabled
  EXPECT_EQ(Run({}), (std::vector<std::string>{"[Warning] Digital Outputs: The 'Output 2' is also used by 'Digital Function 2'"}));
}

TEST_F(ValidationTest, ValidateIsTrueUnlessAnErrorWasFound) {
  // Gives a hint (signal never used). The symbol without a period adds another hint and its
  // variable without a signal a warning, yet Validate stays true.
  Signal("unused");
  project.AddTransmitSymbol()->SetCycleTime(1, true);
  TSymbol* second = project.AddTransmitSymbol();
  second->SetCanId(1);  // an identifier of its own
  second->AddVariable(nullptr);
  EXPECT_TRUE(project.Validate());
  EXPECT_GT(project.LastErrors().CountOfWarning(), 0);
  EXPECT_GT(project.LastErrors().CountOfHint(), 0);
  // Validate resets the list first.
  const int count = project.LastErrors().Count();
  EXPECT_TRUE(project.Validate());
  EXPECT_EQ(project.LastErrors().Count(), count);
  // A custom nominal timing outside the module's limits is an error (CAN FD, which takes custom timings).
  project.BusData().SetCanProtocol(kelo::platform::TCanProtocol::cpCanFD);
  project.BusData().SetBitrateKind(TBitrateFdKind::bfkCustom);
  // Under CAN FD with a custom timing, removing the nominal part leaves an unknown bit rate, which
  // is the only error.
  project.BusData().CustomSet().FNominal.reset();
  EXPECT_FALSE(project.Validate());
  EXPECT_EQ(project.LastErrors().CountOfError(), 1);
  EXPECT_EQ(project.LastErrors().Item(0)->Text(), "General: The nominal bit rate is not supported (unknown)");
}

// Two transmit messages under one CAN identifier would be two different frames the receivers
// cannot tell apart: an error. A receive message may share the identifier, and the same number as
// a standard and as an extended identifier are two identifiers.
TEST_F(ValidationTest, TransmitMessagesNeedIdentifiersOfTheirOwn) {
  // Adds a symbol with a period, so the only errors left are identifier clashes.
  const auto add = [&](const std::string& name, int64_t id, bool transmit, TSymbolFormat format) {
    TSymbol* s = transmit ? project.AddTransmitSymbol() : project.AddReceiveSymbol();
    s->SetName(name);
    s->SetCycleTime(100, true);
    s->SetSymFormat(format);
    s->SetCanId(id);
  };
  add("a", 0x100, true, TSymbolFormat::sfStandard);
  add("b", 0x101, true, TSymbolFormat::sfStandard);
  add("in", 0x100, false, TSymbolFormat::sfStandard);
  add("ext", 0x100, true, TSymbolFormat::sfExtended);
  // Sharing 0x100 with a receive symbol or as an extended identifier is allowed, so these four
  // symbols validate.
  EXPECT_TRUE(project.Validate());
  add("c", 0x100, true, TSymbolFormat::sfStandard);
  add("d", 0x100, true, TSymbolFormat::sfExtended);
  add("e", 0x101, true, TSymbolFormat::sfStandardFD);  // FD or not: the same identifier on the bus
  EXPECT_FALSE(project.Validate());
  std::vector<std::string> errors;
  // Filters on the error type; Text() has no severity prefix, unlike the formatted items.
  for (const auto& e : project.LastErrors().Items())
    if (e.Type_() == TErrorType::errError) errors.push_back(e.Text());
  // Standard identifiers are written with three hex digits and extended ones with eight, each with
  // "h". Each pair names the earlier symbol first, and the errors follow the order in which c, d
  // and e were added.
  EXPECT_EQ(errors, (std::vector<std::string>{"Symbols: The Transmit Symbols 'a' and 'c' use the same CAN ID 100h",
                                              "Symbols: The Transmit Symbols 'ext' and 'd' use the same CAN ID 00000100h",
                                              "Symbols: The Transmit Symbols 'b' and 'e' use the same CAN ID 101h"}));
}

// The CAN 2.0 configuration gives the module's bit rate as an index of its table: a custom timing
// cannot be transmitted, it is an error; the text carries the index of the timing's bit rate when
// the table has one, not an index left from before.
TEST_F(ValidationTest, ACustomTimingOnCan20IsAnError) {
  project.BusData().SetCanProtocol(kelo::platform::TCanProtocol::cpCanClassic);
  // A table index left from before; the written configuration must not keep it.
  project.BusData().FnBitrate = 4;
  project.BusData().SetBitrateKind(TBitrateFdKind::bfkCustom);
  project.BusData().SetCustomNominalAsString("10;12;3;1");  // 500 kbit/s at 80 MHz
  EXPECT_FALSE(project.Validate());
  ASSERT_EQ(project.LastErrors().CountOfError(), 1);
  // The last item is read because other messages may come before the error.
  const std::string text = project.LastErrors().Item(project.LastErrors().Count() - 1)->Text();
  EXPECT_EQ(text.rfind("General: A custom bit rate (", 0), 0u) << text;
  EXPECT_NE(text.find(") is not supported with Protocol 'CAN 2.0'"), std::string::npos) << text;
  std::string written;
  // The configuration is written to a string so the bitrate line can be found in it.
  ASSERT_TRUE(project.SaveAsConfigStream(written));
  EXPECT_NE(written.find("\r\nbitrate=1\r\n"), std::string::npos);  // 500 kbit/s, not the stale 4
  // CAN FD takes custom timings.
  project.BusData().SetCanProtocol(kelo::platform::TCanProtocol::cpCanFD);
  // Under CAN FD the custom nominal and data timings are accepted, and Validate succeeds.
  project.BusData().SetCustomDataAsString("4;7;2;1");
  EXPECT_TRUE(project.Validate());
}

// The empty list counts zero of each kind. Indexes out of range, such as -1 and 4, give an empty
// text and the window-text color.
TEST(ErrorListTest, DisplayHelpers) {
  TErrorList list;
  EXPECT_EQ(list.FormattedCount(), "0 Hint(s), 0 Warning(s), 0 Error(s)");
  EXPECT_EQ(list.GetFormattedItemOf(-1), "");
  EXPECT_EQ(list.GetColorOf(-1), TErrorList::kclWindowText);
  list.AddHint("h");
  // The resource text is stored as given, with its %s left unfilled, while AddErrorFmt fills the
  // number into its text.
  list.AddWarningRes(kelo::localization::names::SLocalize_FileSigNotUsed);
  list.AddErrorFmt(kelo::localization::names::SLocalize_FileBoardTypeNotSupported, 99);
  // An item of type errNone is shown without a prefix and is left out of all three counts.
  list.Add(TErrorType::errNone, "plain");
  EXPECT_EQ(list.FormattedCount(), "1 Hint(s), 1 Warning(s), 1 Error(s)");
  EXPECT_EQ(list.GetFormattedItemOf(0), "[Hint] h");
  EXPECT_EQ(list.GetFormattedItemOf(1), "[Warning] Signals: Signal '%s' defined but never used");
  EXPECT_EQ(list.GetFormattedItemOf(2), "[Error] The board type with the number '99' is not supported.");
  EXPECT_EQ(list.GetFormattedItemOf(3), "plain");
  EXPECT_EQ(list.GetFormattedItemOf(4), "");
  EXPECT_EQ(list.GetColorOf(0), TErrorList::kclWindowText);
  // Warnings and errors each get a fixed color value, and a hint uses the window-text color.
  EXPECT_EQ(list.GetColorOf(1), 0x003399u);
  EXPECT_EQ(list.GetColorOf(2), 0x990000u);
  // An item added without a line number reports -1.
  EXPECT_EQ(list.Item(2)->LineNo(), -1);
  list.Reset();
  EXPECT_EQ(list.Count(), 0);
}

}  // namespace
