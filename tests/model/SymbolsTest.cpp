// Signals, symbols and variables: the setter rules as tables of cases.
#include <gtest/gtest.h>

#include <stdexcept>

#include "NumberText.h"
#include "Project.Classes.h"

using namespace kelo::model;

namespace {

class SymbolsTest : public ::testing::Test {
 protected:
  // Pins the decimal separator to '.' so texts such as "0.0625" and "1.2345679E8" read and print
  // the same on any machine; TearDown passes '\0' to undo it, so later tests see the machine's own
  // setting again.
  void SetUp() override { kelo::platform::SetLocaleDecimalSeparator('.'); }
  void TearDown() override { kelo::platform::SetLocaleDecimalSeparator('\0'); }

  // The format is set before the length because the length is checked against the format: classic
  // symbols take at most 8 bytes. Setting 64 first on a new symbol could be cut down before an FD
  // format is applied.
  TSymbol* Symbol(TSymbolFormat format, int length = 8) {
    TSymbol* s = project.AddTransmitSymbol();
    s->SetSymFormat(format);
    s->SetDataLength(length);
    return s;
  }

  // Owns every signal, symbol and variable a test makes; the raw pointers the tests hold are only
  // valid while this project lives.
  TProject project;
};

// After Signal0 is renamed to "temp", the next new signal is named "Signal0" again, not "Signal2".
// Generated names take the smallest free number, not a running count.
TEST_F(SymbolsTest, NewItemsTakeTheSmallestFreeGeneratedName) {
  TSignal* s0 = project.AddSignal();
  TSignal* s1 = project.AddSignal();
  EXPECT_EQ(s0->Name(), "Signal0");
  EXPECT_EQ(s1->Name(), "Signal1");
  s0->SetName("temp");
  EXPECT_EQ(project.AddSignal()->Name(), "Signal0");
  // A name already taken (any ASCII case) is refused; a blank one too; names are stored trimmed.
  s1->SetName("TEMP");
  // "TEMP" matches "temp" when case is ignored, so the rename is refused and the old name stays.
  EXPECT_EQ(s1->Name(), "Signal1");
  s1->SetName("   ");
  EXPECT_EQ(s1->Name(), "Signal1");
  // Surrounding spaces are stripped before the name is stored. "   " was refused above because it
  // trims to nothing.
  s1->SetName("  other ");
  EXPECT_EQ(s1->Name(), "other");

  TSymbol* m = project.AddTransmitSymbol();
  EXPECT_EQ(m->Name(), "Symbol0");
  EXPECT_EQ(m->DataLength(), 8);
  // A direction given as text is matched ignoring case. An unknown direction such as "Sideways"
  // gives nullptr and adds no symbol.
  EXPECT_EQ(project.Symbols().AddSymbol(std::string("rECEIVE"))->Direction(), kDirectionReceive);
  EXPECT_EQ(project.Symbols().AddSymbol(std::string("Sideways")), nullptr);
  // A variable made with no signal still gets a generated name, numbered within its own symbol
  // from Variable0.
  EXPECT_EQ(m->AddVariable(nullptr)->Name(), "Variable0");
  EXPECT_EQ(m->AddVariable(nullptr)->Name(), "Variable1");
}

// Creation outside a collection or without a name is refused as a value: nothing made, and why.
TEST_F(SymbolsTest, CreationOutsideACollectionOrWithoutNameFails) {
  // Turns a Make result into "made", or into the error text Make wrote to e. Each check therefore
  // proves both that nothing was built and why. e is reused, so each failing call must overwrite
  // it.
  auto message = [](auto made, const std::string& error) { return made ? std::string("made") : error; };
  std::string e;
  EXPECT_EQ(message(TSignal::Make(nullptr, "x", &e), e), "Invalid Signals Collection.");
  EXPECT_EQ(message(TSignal::Make(&project.Signals(), " ", &e), e), "Invalid Signal Name.");
  EXPECT_EQ(message(TSymbol::Make(nullptr, "x", kDirectionTransmit, &e), e), "Invalid Symbols Collection.");
  EXPECT_EQ(message(TSymbol::Make(&project.Symbols(), "", kDirectionTransmit, &e), e), "Invalid Symbol Name.");
  EXPECT_EQ(message(TVariable::Make(nullptr, "v", nullptr, 1, 0, &e), e), "Invalid CAN Signals Collection.");
  // A padded name is accepted and stored trimmed, the same rule as SetName.
  const auto signal = TSignal::Make(&project.Signals(), "  t1  ", &e);
  ASSERT_NE(signal, nullptr);
  EXPECT_EQ(signal->Name(), "t1");
}

// Each row sets the id on a fresh symbol and checks the format the id forced. It then applies
// then_format and checks the id and its hex text, so both directions of the id/format rule are
// covered.
TEST_F(SymbolsTest, CanIdAndFormatRules) {
  struct Case {
    TSymbolFormat start;
    int64_t id;
    TSymbolFormat then_format;
    TSymbolFormat format_after_id;
    int id_after_format;
    const char* hex_after_format;
  };
  // Row 1 traced: 0x800 is above 0x7FF, so standard turns extended. Forcing standard again clamps
  // the id to 0x7FF, "7FFh". Row 3: 0x7FF stays standard. Switching it to extended keeps the
  // value, but the hex is padded to eight digits, "000007FFh". The hex width follows the format.
  const Case cases[] = {
      // 0x800 turns standard into extended; back to standard clamps to 0x7FF.
      {TSymbolFormat::sfStandard, 0x800, TSymbolFormat::sfStandard, TSymbolFormat::sfExtended, 0x7FF, "7FFh"},
      {TSymbolFormat::sfStandardFD, 0x800, TSymbolFormat::sfStandardFD, TSymbolFormat::sfExtendedFD, 0x7FF, "7FFh"},
      {TSymbolFormat::sfStandard, 0x7FF, TSymbolFormat::sfExtended, TSymbolFormat::sfStandard, 0x7FF, "000007FFh"},
      {TSymbolFormat::sfExtended, 0x1FFFFFFF, TSymbolFormat::sfExtendedFD, TSymbolFormat::sfExtended, 0x1FFFFFFF, "1FFFFFFFh"},
      {TSymbolFormat::sfStandard, 0x100, TSymbolFormat::sfStandard, TSymbolFormat::sfStandard, 0x100, "100h"},
  };
  for (const auto& c : cases) {
    TSymbol* s = Symbol(c.start);
    s->SetCanId(c.id);
    EXPECT_EQ(s->SymFormat(), c.format_after_id) << c.id;
    s->SetSymFormat(c.then_format);
    EXPECT_EQ(s->CanId(), c.id_after_format) << c.id;
    EXPECT_EQ(s->CanIdAsHex(), c.hex_after_format) << c.id;
  }
  // Negative IDs and IDs beyond 29 bits are ignored.
  TSymbol* s = Symbol(TSymbolFormat::sfExtended);
  // 0x20000000 is one above 0x1FFFFFFF, the largest 29-bit value, so both later calls are ignored
  // and 0x123 remains.
  s->SetCanId(0x123);
  s->SetCanId(-1);
  s->SetCanId(0x20000000);
  EXPECT_EQ(s->CanId(), 0x123);
  // CanIdAsText follows the project's number format: 0x123 reads 291 in decimal. In hex it is
  // padded to eight digits because the symbol is extended.
  project.SetNumberFormat(TNumberFormat::nfDecimal);
  EXPECT_EQ(s->CanIdAsText(), "291");
  project.SetNumberFormat(TNumberFormat::nfHexadecimal);
  EXPECT_EQ(s->CanIdAsText(), "00000123h");
}

// SymFormatAsString is the spelling without a space; SymFormatAsText has the space. Reading
// ignores case and accepts the unspaced form. "bogus" comes right after "Extended" and Extended is
// what remains, so the rows depend on their order.
TEST_F(SymbolsTest, FormatTexts) {
  TSymbol* s = Symbol(TSymbolFormat::sfStandard);
  const struct {
    const char* in;
    const char* file;
    const char* shown;
  } cases[] = {{"extended fd", "ExtendedFD", "Extended FD"}, {"STANDARDFD", "StandardFD", "Standard FD"},
               {"Extended", "Extended", "Extended"},         {"bogus", "Extended", "Extended"},
               {"standard", "Standard", "Standard"}};
  for (const auto& c : cases) {
    s->SetSymFormatAsString(c.in);
    EXPECT_EQ(s->SymFormatAsString(), c.file) << c.in;
    EXPECT_EQ(s->SymFormatAsText(), c.shown) << c.in;
  }
}

// FD symbols take only lengths a DLC can express (0–8, 12, 16, 20, 24, 32, 48, 64). So 9, 65 and
// -1 are refused and the 8 set by Symbol stays. Classic formats take 0 to 8, so 12 is refused.
TEST_F(SymbolsTest, DataLengthsAndDlcs) {
  struct Case {
    TSymbolFormat format;
    int length;
    int expected;
  };
  const Case cases[] = {
      {TSymbolFormat::sfStandardFD, 9, 8},    {TSymbolFormat::sfStandardFD, 12, 12}, {TSymbolFormat::sfExtendedFD, 64, 64},
      {TSymbolFormat::sfStandardFD, 65, 8},   {TSymbolFormat::sfStandardFD, -1, 8},  {TSymbolFormat::sfStandard, 12, 8},
      {TSymbolFormat::sfStandard, 0, 0},      {TSymbolFormat::sfExtended, 7, 7},     {TSymbolFormat::sfStandardFD, 48, 48},
  };
  for (const auto& c : cases) {
    TSymbol* s = Symbol(c.format);
    s->SetDataLength(c.length);
    EXPECT_EQ(s->DataLength(), c.expected) << c.length;
  }
  TSymbol* fd = Symbol(TSymbolFormat::sfStandardFD);
  // The byte count for each 4-bit DLC on an FD symbol. Up to 8 the DLC equals the byte count; 9 to
  // 15 map to 12 through 64.
  const int lengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
  for (int dlc = 0; dlc < 16; ++dlc) {
    fd->SetDLC(dlc);
    EXPECT_EQ(fd->DataLength(), lengths[dlc]);
    EXPECT_EQ(fd->DLC(), dlc);
  }
  // DLC 13 gives 32 bytes. DLC 16 is outside the table and is ignored, so the length stays 32.
  fd->SetDLC(13);
  EXPECT_EQ(fd->DataLength(), 32);
  fd->SetDLC(16);
  EXPECT_EQ(fd->DataLength(), 32);
  // A classic symbol takes only DLCs up to 8.
  TSymbol* classic = Symbol(TSymbolFormat::sfStandard);
  // DLC 9 has no meaning for a classic symbol, so the call is refused and the length stays at 8.
  classic->SetDLC(9);
  EXPECT_EQ(classic->DataLength(), 8);
}

// Going from FD to classic clamps 64 bytes to 8 and clears the bit rate switch. Going from classic
// to FD turns it on.
TEST_F(SymbolsTest, FormatChangesClampLengthAndSetTheBitRateSwitch) {
  TSymbol* s = Symbol(TSymbolFormat::sfStandardFD, 64);
  s->SetSymFormat(TSymbolFormat::sfStandard);
  EXPECT_EQ(s->DataLength(), 8);
  EXPECT_FALSE(s->BRS());
  s->SetSymFormat(TSymbolFormat::sfStandardFD);
  EXPECT_TRUE(s->BRS());
  s->SetBRS(false);
  EXPECT_FALSE(s->BRS());
  // FD to FD keeps the switch as it is.
  s->SetSymFormat(TSymbolFormat::sfExtendedFD);
  EXPECT_FALSE(s->BRS());

  // A receive symbol never reports the switch, and cannot set it.
  TSymbol* r = project.AddReceiveSymbol();
  r->SetSymFormat(TSymbolFormat::sfStandardFD);
  EXPECT_FALSE(r->BRS());
  // On a receive symbol this setter has no effect, so the true seen later does not come from this
  // call.
  r->SetBRS(true);
  r->SetDirection(kDirectionTransmit);
  EXPECT_TRUE(r->BRS());  // set by the format change, reported once transmitting
}

// The three times share one rule. The value is stored in microseconds, with as_millis multiplying
// by 1000 first, and it is capped at 300000000. So 300001 ms and -1 both give the cap. INT64_MAX /
// 10 ms would overflow when multiplied by 1000, and that call is ignored: 999 is left over from
// the row before.
TEST_F(SymbolsTest, CycleInhibitAndTimeoutLimits) {
  struct Case {
    int64_t value;
    bool as_millis;
    int64_t expected_us;
  };
  const Case cases[] = {
      {300000, true, 300000000}, {300001, true, 300000000}, {300000000, false, 300000000}, {300000001, false, 300000000},
      {-1, false, 300000000},    {0, true, 0},              {999, false, 999},             {INT64_MAX / 10, true, 999},
  };
  TSymbol* s = Symbol(TSymbolFormat::sfStandard);
  for (const auto& c : cases) {
    s->SetCycleTime(c.value, c.as_millis);
    s->SetInhibit(c.value, c.as_millis);
    s->SetTimeout(c.value, c.as_millis);
    EXPECT_EQ(s->CycleTime(), c.expected_us) << c.value;
    EXPECT_EQ(s->Inhibit(), c.expected_us) << c.value;
    EXPECT_EQ(s->Timeout(), c.expected_us) << c.value;
  }
  // Whole milliseconds are truncated, so 999 us reports as 0 ms.
  EXPECT_EQ(s->CycleTime(true), 0);  // 999 us in whole milliseconds
  // Texts: integers only.
  const struct {
    const char* text;
    int64_t expected_us;
  } texts[] = {{"10", 10000}, {"1.5", 10000}, {"0x10", 10000}, {"", 10000}, {" 20 ", 20000}, {"300001", 20000}};
  for (const auto& t : texts) {
    s->SetCycleTimeAsString(t.text, true);
    EXPECT_EQ(s->CycleTime(), t.expected_us) << t.text;
  }
  EXPECT_EQ(s->CycleTimeAsString(true), "20");
}

// Variable layout ----------------------------------------------------------------------------

struct Layout {
  int start;
  int len;
};

// Each call builds a new symbol holding one variable. The start is given as a bit number and
// turned into a sequence position, because Initialize takes sequence positions.
class VariableTest : public SymbolsTest {
 protected:
  TVariable* Variable(int msg_len, int start, int len, bool motorola = false, TSymbolFormat f = TSymbolFormat::sfStandard) {
    TSymbol* s = Symbol(f, msg_len);
    TVariable* v = s->AddVariable(nullptr);
    // For Motorola, start bit 7, the MSB of byte 0, is sequence 0, and bit 63 is sequence 56. See
    // the checks at 448 and 456.
    v->Initialize(TVariable::SequenceOf(start, motorola), len, motorola);
    return v;
  }
};

// A type change forces the length into that type's range. Signed raises 1 to 2, signed and
// unsigned cut 40 to 32, float always gives 32 and double 64. Unsigned keeps 1.
TEST_F(VariableTest, DataTypeAdjustsTheLength) {
  struct Case {
    int len;
    TSignalDataType type;
    int expected_len;
    int expected_start;
  };
  const Case cases[] = {
      {1, TSignalDataType::sdtSigned, 2, 0},     {40, TSignalDataType::sdtSigned, 32, 0},
      {40, TSignalDataType::sdtUnsigned, 32, 0}, {1, TSignalDataType::sdtUnsigned, 1, 0},
      {8, TSignalDataType::sdtFloat, 32, 0},     {8, TSignalDataType::sdtDouble, 64, 0},
  };
  for (const auto& c : cases) {
    TVariable* v = Variable(8, 0, c.len);
    v->SetDataType(c.type);
    EXPECT_EQ(v->DataType(), c.type);
    EXPECT_EQ(v->BitLen(), c.expected_len);
    EXPECT_EQ(v->BitStart(), c.expected_start);
  }
  // A double placed late in the message is moved to fit; in 4 bytes it cannot fit and is refused.
  TVariable* late = Variable(8, 40, 8);
  late->SetDataType(TSignalDataType::sdtDouble);
  EXPECT_EQ(late->BitStart(), 0);
  TVariable* small = Variable(4, 0, 8);
  small->SetDataType(TSignalDataType::sdtDouble);
  EXPECT_EQ(small->DataType(), TSignalDataType::sdtUnsigned);
  EXPECT_EQ(small->BitLen(), 8);
}

// A 64-bit double fills the whole 8-byte message, so any start other than 0 would run past the end
// and is refused.
TEST_F(VariableTest, StartAndLengthAreTakenOnlyWhenTheyFit) {
  TVariable* d = Variable(8, 0, 8);
  d->SetDataType(TSignalDataType::sdtDouble);
  for (int start : {1, 8, 63}) {
    d->SetBitStart(start);
    EXPECT_EQ(d->BitStart(), 0) << start;
  }
  // Move to fit: an Intel variable at 60 growing to 8 bits moves to 56.
  TVariable* v = Variable(8, 60, 4);
  v->SetBitLen(8);
  EXPECT_EQ(v->BitStart(), 56);
  EXPECT_EQ(v->BitLen(), 8);
  const struct {
    int start;
    int expected;
  } starts[] = {{57, 56}, {48, 48}, {-1, 48}, {56, 56}};
  for (const auto& s : starts) {
    v->SetBitStart(s.start);
    EXPECT_EQ(v->BitStart(), s.expected) << s.start;
  }
  // 65 is above an unsigned's 32 and 0 below its 1, so both are ignored.
  v->SetBitLen(65);
  v->SetBitLen(0);
  EXPECT_EQ(v->BitLen(), 8);
  // Motorola: the sequence position decides; start 7 (MSB of byte 0) with 64 bits fits.
  TVariable* m = Variable(8, 7, 8, true);
  EXPECT_EQ(m->BitStartAsSequence(), 0);
  m->SetDataType(TSignalDataType::sdtDouble);  // 64 bits
  EXPECT_EQ(m->BitLen(), 64);
  EXPECT_EQ(m->BitStart(), 7);
  // A Motorola variable at the message's last byte growing moves back in sequence numbering.
  TVariable* m2 = Variable(8, 56 + 7, 8, true);  // sequence 56
  m2->SetBitLen(16);                               // sequence 48 -> start bit 55
  // Sequence 56 + 16 = 72 is past 64, so the sequence moves to 48. That is byte 6, whose MSB is 48
  // + 7.
  EXPECT_EQ(m2->BitStart(), 55);
  EXPECT_EQ(m2->BitStartAsSequence(), 48);
}

// A length is taken only within the data type's limits, as a type change would set it: unsigned
// 1-32, signed 2-32, float 32, double 64.
TEST_F(VariableTest, LengthStaysWithinTheDataTypesLimits) {
  // A refused length leaves whatever SetDataType had already set.
  const struct {
    TSignalDataType type;
    int length;
    bool taken;
  } cases[] = {
      {TSignalDataType::sdtUnsigned, 1, true},  {TSignalDataType::sdtUnsigned, 32, true},
      {TSignalDataType::sdtUnsigned, 33, false}, {TSignalDataType::sdtSigned, 1, false},
      {TSignalDataType::sdtSigned, 2, true},    {TSignalDataType::sdtSigned, 40, false},
      {TSignalDataType::sdtFloat, 16, false},   {TSignalDataType::sdtFloat, 32, true},
      {TSignalDataType::sdtDouble, 32, false},  {TSignalDataType::sdtDouble, 64, true},
  };
  for (const auto& c : cases) {
    TVariable* v = Variable(8, 0, 8);
    v->SetDataType(c.type);
    // Read after the type change, because the change itself may adjust the length: float sets 32,
    // while signed keeps 8.
    const int before = v->BitLen();
    v->SetBitLen(c.length);
    EXPECT_EQ(v->BitLen(), c.taken ? c.length : before) << v->DataTypeAsString() << " " << c.length;
  }
}

TEST_F(VariableTest, ByteOrderChangesRecomputeTheStartBit) {
  struct Case {
    bool from_motorola;
    int start;
    int len;
    int expected_start;  // after switching to the other order
  };
  // b is the bit within the start byte (start mod 8). When the field runs past its byte, b becomes
  // 7 - b in the same byte. So Intel 12 (byte 1, b = 4) becomes 8 + 3 = 11.
  const Case cases[] = {
      // Intel -> Motorola
      {false, 0, 8, 7},    // b + len <= 8: b + len - 1
      {false, 2, 4, 5},    // 2 + 4 - 1
      {false, 0, 16, 7},   // b = 0 -> 7
      {false, 12, 12, 11}, // b = 4 -> 3
      // Motorola -> Intel
      {true, 7, 8, 0},     // len <= b + 1: b - len + 1
      {true, 5, 4, 2},
      {true, 7, 16, 0},    // b = 7 -> 0
      {true, 11, 12, 12},  // b = 3 -> 4
  };
  for (const auto& c : cases) {
    TVariable* v = Variable(8, c.start, c.len, c.from_motorola);
    // Confirms Initialize kept the start as given, so the later check measures only the byte order
    // change.
    ASSERT_EQ(v->BitStart(), c.start);
    v->SetMotFrmt(!c.from_motorola);
    EXPECT_EQ(v->MotFrmt(), !c.from_motorola) << c.start << "/" << c.len;
    EXPECT_EQ(v->BitStart(), c.expected_start) << c.start << "/" << c.len;
  }
  // A change that would not fit changes nothing: Intel start 1 with 63 bits becomes Motorola
  // start 0, sequence 7, which would end beyond the message.
  TVariable* v = Variable(8, 1, 63);
  v->SetMotFrmt(true);
  EXPECT_FALSE(v->MotFrmt());
  EXPECT_EQ(v->BitStart(), 1);
  // Texts: Motorola (any case); anything else means Intel.
  v->SetBitLen(8);
  v->SetDataFormatAsString("motorola");
  EXPECT_EQ(v->DataFormatAsString(), "Motorola");
  v->SetDataFormatAsString("Big endian");
  EXPECT_EQ(v->DataFormatAsString(), "Intel");
}

TEST_F(VariableTest, InitializeTakesSequencePositions) {
  // 24 bytes are 192 bits, so sequence 176 with 16 bits ends exactly at the message end.
  TSymbol* s = Symbol(TSymbolFormat::sfStandardFD, 24);
  TVariable* v = s->AddVariable(nullptr);
  v->Initialize(176, 16, false);
  EXPECT_EQ(v->BitStart(), 176);
  // Motorola sequence 8 is the MSB of byte 1, bit 8 + 7 = 15.
  v->Initialize(8, 16, true);  // byte 1, MSB
  EXPECT_EQ(v->BitStart(), 15);
  EXPECT_EQ(v->BitStartAsSequence(), 8);
  // 190 + 8 = 198 bits is past 192, so the start becomes 192 - 8 = 184.
  v->Initialize(190, 8, false);  // would end beyond 192: moved to 184
  EXPECT_EQ(v->BitStart(), 184);
  // 200 bits can never fit in 192, so the whole call is ignored and the length stays at 8 from the
  // call before.
  v->Initialize(0, 200, false);  // longer than the message: ignored
  EXPECT_EQ(v->BitLen(), 8);
}

TEST_F(VariableTest, TextsAndNames) {
  TSignal* sig = project.AddSignal();
  sig->SetName("temp1A");
  TSymbol* s = Symbol(TSymbolFormat::sfStandard);
  s->SetName("tempCh12");
  TVariable* v = s->AddVariable(sig);
  // The qualified name joins the symbol and signal names with a dot. Once Remove detaches the
  // signal it reads "None", and a signal can be added again.
  EXPECT_EQ(v->QualifiedName(), "tempCh12.temp1A");
  v->Remove();
  EXPECT_EQ(v->QualifiedName(), "tempCh12.None");
  EXPECT_TRUE(v->CanAddSignal());
  EXPECT_TRUE(v->Add(sig));
  // Add returns true only when it attaches. A second Add of the same signal returns false.
  EXPECT_FALSE(v->Add(sig));
  v->SetDataTypeAsString("SIGNED");
  EXPECT_EQ(v->DataTypeAsString(), "Signed");
  // The type text is matched ignoring case; an unknown text such as "complex" is ignored.
  v->SetDataTypeAsString("complex");
  EXPECT_EQ(v->DataTypeAsString(), "Signed");
  // FindSame looks up a variable by start, length and type and byte order texts. Lower-case texts
  // still match the capitalised stored forms, while a different byte order gives nullptr.
  EXPECT_EQ(s->FindSame(0, 2, "signed", "intel"), v);
  EXPECT_EQ(s->FindSame(0, 2, "signed", "motorola"), nullptr);
}

// The number reader through the model's setters.
TEST_F(SymbolsTest, NumberTextsThroughTheSetters) {
  const struct {
    const char* text;
    std::optional<double> expected;
  } cases[] = {
      {"100h", 256}, {"0x1f", 31},  {"0X1F", std::nullopt}, {"1010b", 10}, {"#12", 12},
      {"$FF", 255},  {"A", 65},     {"'A'", 65},            {"1e3", 1000}, {"abc", std::nullopt},
      {"", std::nullopt}, {"7", 7}, {"0.0625", 0.0625},     {"-20", -20},
  };
  TSignal* sig = project.AddSignal();
  TVariable* v = Symbol(TSymbolFormat::sfStandard)->AddVariable(sig);
  for (const auto& c : cases) {
    // Both values are reset to -99 before each row, so a refused text shows up as the value
    // staying -99.
    v->SetFactor(-99);
    v->SetFactorAsString(c.text);
    sig->SetStartUp(-99);
    sig->SetStartupAsString(c.text);
    const double expected = c.expected.value_or(-99);
    EXPECT_DOUBLE_EQ(v->Factor(), expected) << c.text;
    EXPECT_DOUBLE_EQ(sig->StartUp(), expected) << c.text;
  }
  // Values print with up to eight significant digits and switch to exponent form when large:
  // 123456789 becomes "1.2345679E8".
  v->SetFactor(0.0625);
  EXPECT_EQ(v->FactorAsString(), "0.0625");
  v->SetOffset(123456789);
  EXPECT_EQ(v->OffsetAsString(), "1.2345679E8");
  // Time-out: empty or "none" give none, numbers a value, other texts nothing.
  sig->SetTimeoutAsString("5");
  EXPECT_EQ(sig->TimeoutAsString(), "5");
  // "abc" is neither a number nor "none", so it is ignored and 5 remains. "NONE" matches ignoring
  // case.
  sig->SetTimeoutAsString("abc");
  EXPECT_EQ(sig->TimeoutAsString(), "5");
  sig->SetTimeoutAsString("NONE");
  EXPECT_FALSE(sig->Timeout().has_value());
  EXPECT_EQ(sig->TimeoutAsString(), "");
  // A NaN start-up value has no number text and shows as "Undefined".
  sig->SetStartUp(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(sig->StartupAsString(), "Undefined");
}

// Symbols are indexed per direction: t0 and t1 are transmit 0 and 1, and r0 is receive 0 though it
// was added between them. VarCount adds the variables of all symbols together.
TEST_F(SymbolsTest, DirectionIndexesAndCounts) {
  TSymbol* t0 = project.AddTransmitSymbol();
  TSymbol* r0 = project.AddReceiveSymbol();
  TSymbol* t1 = project.AddTransmitSymbol();
  t1->AddVariable(nullptr);
  r0->AddVariable(nullptr);
  r0->AddVariable(nullptr);
  const TSymbols& list = project.Symbols();
  EXPECT_EQ(list.XmtCount(), 2);
  EXPECT_EQ(list.RcvCount(), 1);
  EXPECT_EQ(list.VarCount(), 3);
  EXPECT_EQ(list.GetXmtSymbol(1), t1);
  // Indexes past the end or below zero give nullptr, and a null symbol has index -1.
  EXPECT_EQ(list.GetXmtSymbol(2), nullptr);
  EXPECT_EQ(list.GetRcvSymbol(0), r0);
  EXPECT_EQ(list.GetRcvSymbol(-1), nullptr);
  EXPECT_EQ(list.IndexOfDirection(t1), 1);
  EXPECT_EQ(list.IndexOfDirection(r0), 0);
  EXPECT_EQ(list.IndexOfDirection(nullptr), -1);
  EXPECT_EQ(t0->Index(), 0);
  // True once any symbol uses an FD format.
  EXPECT_FALSE(list.AnyFdDefined());
  t0->SetSymFormat(TSymbolFormat::sfStandardFD);
  EXPECT_TRUE(list.AnyFdDefined());
  // A variable in a receive symbol is a data target; one in a transmit symbol is a data source.
  EXPECT_TRUE(r0->Variables()[0]->IsDataTarget());
  EXPECT_TRUE(t1->Variables()[0]->IsDataSource());
}

TEST_F(SymbolsTest, RemovingASignalClearsItsReferences) {
  TSignal* sig = project.AddSignal();
  TSignal* other = project.AddSignal();
  TVariable* v = project.AddTransmitSymbol()->AddVariable(sig);
  TCurve* c = project.Curves().AddCurve(nullptr);
  c->FInputSignal = sig;
  c->FOutputSignal = other;
  EXPECT_TRUE(sig->UsedByAny());
  // Passing true frees sig and clears every pointer to it: the variable's source and the curve's
  // input. The output points to another signal and is left alone.
  project.Signals().RemoveSignal(sig, true);
  EXPECT_EQ(v->Source(), nullptr);
  EXPECT_EQ(c->FInputSignal, nullptr);
  EXPECT_EQ(c->FOutputSignal, other);
  // Taken out without freeing: references stay and the caller owns it.
  auto kept = project.Signals().RemoveSignal(other, false);
  EXPECT_EQ(kept.get(), other);
  EXPECT_EQ(c->FOutputSignal, other);
}

TEST_F(SymbolsTest, MovingSignals) {
  TSignal* a = project.AddSignal();
  TSignal* b = project.AddSignal();
  TSignal* c = project.AddSignal();
  // Move with false puts c before a, giving [c, a, b]. Moving a after b then gives [c, b, a].
  c->Move(a, false);
  EXPECT_EQ(c->Index(), 0);
  EXPECT_EQ(a->Index(), 1);
  a->Move(b, true);
  EXPECT_EQ(b->Index(), 1);
  EXPECT_EQ(a->Index(), 2);
  TProject other;
  TSignal* foreign = other.AddSignal();
  // A signal from another project is taken out of its old collection and inserted at index 1 here.
  // Its Collection() is updated to match.
  project.Signals().MoveSignal(foreign, 1);
  EXPECT_EQ(other.Signals().Count(), 0);
  EXPECT_EQ(project.Signals().Count(), 4);
  EXPECT_EQ(foreign->Index(), 1);
  EXPECT_EQ(foreign->Collection(), &project.Signals());
}

TEST_F(SymbolsTest, DisplayNamesOfItems) {
  TBoardTypes catalogue;
  // Fills the item lists from the catalogue's first board, so the indexed items below exist.
  project.Init(catalogue.Find(0), 0, nullptr, true);
  TFunction* fn = project.Functions()[3];
  const struct {
    const TActivatableItem* item;
    const char* full;
    const char* brief;
  } cases[] = {
      {project.DigitalInputs()[2], "Digital Input 2", "Input 2"},
      {project.DigitalOutputs()[1], "Digital Output 1", "Output 1"},
      {project.DigitalFunctions()[0], "Digital Function 0", "Function 0"},
      {project.AnalogInputs()[9], "Analog Input 1 (16-bit)", "Input 1 (16-bit)"},
      {project.AnalogOutputs()[3], "Analog Output 3", "Output 3"},
      {project.FrequencyOutputs()[1], "Frequency Output 1", "Output 1"},
      {project.Statistics()[4], "Statistics: Statistic 4", "Statistic 4"},
      {project.Curves()[7], "Curve 7", "Curve 7"},
      {project.RotaryEncoders()[2], "Rotary Encoder Channel 2", "Channel 2"},
      {fn, "Function 3", "Function 3"},
      {project.KoTcSensors()[0], "Unknown Item", "Unknown"},
      {nullptr, "Unknown Item", "Unknown"},
  };
  // The full form names the kind of item; the brief form drops it. Sensors and nullptr both give
  // "Unknown Item" and "Unknown".
  for (const auto& c : cases) {
    EXPECT_EQ(project.DisplayNameOf(c.item, true), c.full);
    EXPECT_EQ(project.DisplayNameOf(c.item, false), c.brief);
  }
}

// "true" and non-zero numbers such as "2" enable, and "0" disables. An unknown text such as
// "maybe" leaves the state unchanged.
TEST_F(SymbolsTest, EnabledFollowsAvailability) {
  TKoTcSensor* s = project.KoTcSensors().AddSensor();
  EXPECT_FALSE(s->Enabled());
  s->SetEnabledAsString("true");
  EXPECT_TRUE(s->Enabled());
  s->SetEnabledAsString("0");
  EXPECT_FALSE(s->Enabled());
  s->SetEnabledAsString("2");
  EXPECT_TRUE(s->Enabled());
  s->SetEnabledAsString("maybe");
  EXPECT_EQ(s->EnabledAsString(), "True");
  // An unavailable item reports disabled and ignores SetEnabled(true). Making it available again
  // does not turn it back on.
  s->ChangeAvailable(false);
  EXPECT_FALSE(s->Enabled());
  s->SetEnabled(true);
  EXPECT_FALSE(s->Enabled());
  s->ChangeAvailable(true);
  EXPECT_FALSE(s->Enabled());
}

TEST_F(SymbolsTest, ServiceCollectionsStopAtTheirMaximum) {
  // This collection stops at four sensors, so the fifth add gives nullptr. SetMaxCount(-1) lifts
  // the limit.
  for (int i = 0; i < 4; ++i) ASSERT_NE(project.KoTcSensors().AddSensor(), nullptr);
  EXPECT_EQ(project.KoTcSensors().AddSensor(), nullptr);
  project.KoTcSensors().SetMaxCount(-1);
  EXPECT_NE(project.KoTcSensors().AddSensor(), nullptr);
  TCurveDefinition* d0 = project.Definitions().AddDefinition();
  TCurveDefinition* d1 = project.Definitions().AddDefinition();
  EXPECT_EQ(d0->Name(), "Definition 0");
  // "definition 0" matches d0's name when case is ignored, so the rename is refused.
  d1->SetName("definition 0");  // unique within the collection
  EXPECT_EQ(d1->Name(), "Definition 1");
  EXPECT_EQ(d0->CurvePoints(), 1);
  // 33 points are refused and the count stays 1; 9 is accepted.
  d0->SetCurvePoints(33);
  EXPECT_EQ(d0->CurvePoints(), 1);
  d0->SetCurvePoints(9);
  EXPECT_EQ(d0->CurvePoints(), 9);
  TCurve* c = project.Curves().AddCurve(nullptr);
  EXPECT_EQ(c->DefinitionByName(), "none");
  // The lookup ignores case. An unknown name leaves the current definition, and "None" clears it.
  c->SetDefinitionByName("DEFINITION 1");
  EXPECT_EQ(c->FDefinition, d1);
  c->SetDefinitionByName("missing");
  EXPECT_EQ(c->FDefinition, d1);
  c->SetDefinitionByName("None");
  EXPECT_EQ(c->FDefinition, nullptr);
  c->FDefinition = d1;
  // Removing a definition also clears the pointers that curves hold to it.
  EXPECT_TRUE(project.Definitions().RemoveDefinition(d1));
  EXPECT_EQ(c->FDefinition, nullptr);
  TFunction* f = project.Functions().AddFunction();
  EXPECT_EQ(f->Name(), "Function 0");
  // File number 24 gives fcRAMP, which takes three parameters.
  f->SetCodeAsFileNumber(24);
  EXPECT_EQ(f->FeCode, TFunctionCode::fcRAMP);
  f->SetCodeAsFileNumber(11);
  EXPECT_EQ(f->FeCode, TFunctionCode::fcRAMP);
  EXPECT_EQ(f->ParamCount(), 3);
}

TEST_F(SymbolsTest, AxisScaleFromThePoints) {
  TCurveDefinition* d = project.Definitions().AddDefinition();
  d->SetCurvePoints(9);
  // Nine points, so the scale sees every x and y. The last x of 100000 is far beyond the rest.
  const double points[9][2] = {{-20, 3}, {-20, 0}, {5, 0}, {5, 1}, {75, 1}, {75, 2}, {150, 2}, {150, 4}, {100000, 7}};
  for (int i = 0; i < 9; ++i) *d->GetDefPoint(i) = TCurvePoint(points[i][0], points[i][1]);
  d->Scale().SetMaxY(1);
  // Min X and min Y are the smallest point values. The max values come out slightly above the
  // largest points (100000 to "100000.13", 7 to "7.0219325"), and the max Y of 1, which is below
  // the points, is replaced.
  d->Scale().CalculateFromValues(d->Definition());
  EXPECT_EQ(d->Scale().StringMinX(), "-20");
  EXPECT_EQ(d->Scale().StringMaxX(), "100000.13");
  EXPECT_EQ(d->Scale().StringMinY(), "0");
  EXPECT_EQ(d->Scale().StringMaxY(), "7.0219325");
  // A maximum already above the points stays; a single point gives no logarithm of 0.
  d->Scale().CalculateFromValues(d->Definition());
  EXPECT_EQ(d->Scale().StringMaxY(), "7.0219325");
  d->SetCurvePoints(1);
  d->Scale().SetMaxX(-100);
  // With one point, (-20, 3), and max X set to -100 below it, the max X becomes the point's own
  // -20.
  d->Scale().CalculateFromValues(d->Definition());
  EXPECT_EQ(d->Scale().StringMaxX(), "-20");
  // Sorting keeps the order of equal x.
  d->SetCurvePoints(3);
  *d->GetDefPoint(0) = TCurvePoint(5, 1);
  *d->GetDefPoint(1) = TCurvePoint(-1, 2);
  *d->GetDefPoint(2) = TCurvePoint(5, 3);
  // Sorting is stable: (5, 1) stays ahead of (5, 3), and (-1, 2) moves first.
  d->Definition().SortX();
  EXPECT_EQ(d->GetDefPoint(0)->Y(), 2);
  EXPECT_EQ(d->GetDefPoint(1)->Y(), 1);
  EXPECT_EQ(d->GetDefPoint(2)->Y(), 3);
}

}  // namespace
