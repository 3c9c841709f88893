// What the interfaces do not show directly: frame data fields against a bit-by-bit reading of the
// layout rules, value round trips, the error descriptions and the library's own texts.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "DataBuff.h"
#include "KeloLocalization.h"
#include "KeloLocalizationResource.h"
#include "Lexica.Objects.h"

using namespace kelo::lexica;

namespace {

// The layout rules read literally: field bit i sits at position s + i (Intel) or s + n - 1 - i
// (Motorola); position q is bit q mod 8 (Intel) or 7 - q mod 8 (Motorola) of byte q div 8.
uint64_t ReferenceGet(const std::vector<uint8_t>& data, int s, int n, bool motorola) {
  // Builds the field value one bit at a time, so field bit i lands in v bit i. With Motorola, s=3
  // and n=2, bit 0 comes from q=4 (byte 0, bit 3) and bit 1 from q=3 (byte 0, bit 4). With Intel,
  // s=10 and n=1, it reads byte 1, bit 2.
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) {
    const int q = motorola ? s + n - 1 - i : s + i;
    const int bit = motorola ? 7 - q % 8 : q % 8;
    if ((data[q / 8] >> bit) & 1) v |= 1ull << i;
  }
  return v;
}

// Copies the buffer's bytes out, so a snapshot stays fixed while the buffer is changed afterwards.
std::vector<uint8_t> Bytes(const TDataBuff& b) { return {b.DataPointer(), b.DataPointer() + b.Size()}; }

}  // namespace

TEST(LexicaModel, FieldsMatchTheLayoutRulesAcrossEveryByteBoundary) {
  // A fixed seed makes a failing start, width and byte order reproducible from run to run.
  std::mt19937_64 rng(15);
  // Uses an 8-byte and a 64-byte buffer, and every start bit in each.
  for (const int size : {8, 64}) {
    for (int s = 0; s < size * 8; ++s) {
      // The widths sit on both sides of 8, 32 and 64 bits, so fields fit inside a byte, fill it
      // exactly or spill into the next one.
      for (const int n : {1, 2, 7, 8, 9, 12, 16, 31, 32, 33, 63, 64}) {
        // Skips a field that would run past the last bit of the buffer.
        if (s + n > size * 8) continue;
        for (const bool motorola : {false, true}) {
          TDataBuff data(size);
          // A random background makes any write outside the field show up in the mask comparison
          // below.
          for (int i = 0; i < size; ++i) data.SetByte(i, static_cast<uint8_t>(rng()));
          const auto before = Bytes(data);
          // For n=64, shifting 1ull by 64 is undefined, so the full mask is written out. For n=12
          // the mask is 0xFFF.
          const uint64_t value = rng() & (n == 64 ? ~0ull : (1ull << n) - 1);
          data.InsertData(s, n, motorola, value);
          const auto after = Bytes(data);
          // Checks the written bits independently against the literal rules, and then checks the
          // library's own read of them.
          ASSERT_EQ(ReferenceGet(after, s, n, motorola), value) << s << "," << n << " m=" << motorola;
          ASSERT_EQ(data.GetUnsigned(s, n, motorola), value) << s << "," << n << " m=" << motorola;
          // Every bit outside the field is as it was.
          TDataBuff mask(size);
          // The mask has its bits set only inside the field, so clearing them with ~mask compares
          // only the bits the insert must not touch.
          mask.CreateMask(s, n, motorola);
          for (int i = 0; i < size; ++i)
            ASSERT_EQ(after[i] & ~mask.Byte(i), before[i] & ~mask.Byte(i)) << s << "," << n << " m=" << motorola;
        }
      }
    }
  }
}

TEST(LexicaModel, ByteAlignedFieldsAreCopiedByteByByte) {
  TDataBuff data(64);
  std::vector<uint8_t> value(16);
  for (int i = 0; i < 16; ++i) value[i] = static_cast<uint8_t>(i + 1);
  // 128 bits from bit 8 covers bytes 1 to 16 exactly, so each of the 16 value bytes lands in a
  // whole byte.
  data.InsertBytes(8, 128, false, value);
  EXPECT_EQ(data.Byte(1), 1);   // lowest byte first
  EXPECT_EQ(data.Byte(16), 16);
  EXPECT_EQ(data.GetBytes(8, 128, false), value);
  data.ZeroData();
  // Motorola order reverses the bytes, so value[0]=1 lands in byte 16 and value[15]=16 in byte 1.
  data.InsertBytes(8, 128, true, value);
  EXPECT_EQ(data.Byte(1), 16);  // highest byte first
  EXPECT_EQ(data.Byte(16), 1);
  EXPECT_EQ(data.GetBytes(8, 128, true), value);
  // The same positions bit by bit for a field that is not byte aligned.
  data.ZeroData();
  // A 72-bit field holds 9 bytes, so only the first 9 of the 16 value bytes are expected to come
  // back.
  data.InsertBytes(3, 72, true, value);
  EXPECT_EQ(data.GetBytes(3, 72, true), std::vector<uint8_t>(value.begin(), value.begin() + 9));
}

TEST(LexicaModel, ValuesRoundTripWithScaling) {
  struct TCase {
    sym::TSymDataType type;
    int start, count;
    bool motorola;
    double factor, offset, value;
  } cases[] = {
      {sym::dtSigned, 3, 13, false, 0.0625, 0, -12.5},
      {sym::dtSigned, 3, 13, true, 0.0625, 0, -12.5},
      {sym::dtUnsigned, 60, 12, true, 0.1, -40, 250.3},
      {sym::dtUnsigned, 7, 64, false, 1, 0, 1.8e19},
      {sym::dtSigned, 100, 64, true, 1, 0, -9.2e18},
      {sym::dtFloat, 36, 32, true, 2, 1, -3.5},
      {sym::dtDouble, 128, 64, false, 1, 0, 6.02214076e23},
      {sym::dtBit, 511, 1, true, 1, 0, 1},
  };
  for (const auto& c : cases) {
    TDataBuff data(64);
    const TFieldLayout layout{c.start, c.count, c.motorola};
    // The tolerance allows a relative 1e-6 plus half a scaling step. For example, 250.3 with
    // factor 0.1 and offset -40 becomes raw (250.3+40)/0.1 = 2903, which fits in 12 bits (max
    // 4095). Likewise -12.5/0.0625 = -200 fits in a signed 13-bit range (-4096..4095).
    ASSERT_TRUE(EncodeValue(c.type, layout, c.factor, c.offset, TValue::Float(c.value), data)) << c.type;
    const TValue back = DecodeValue(c.type, layout, c.factor, c.offset, data);
    EXPECT_NEAR(back.AsDouble(), c.value, std::abs(c.value) * 1e-6 + c.factor / 2) << c.type << " at " << c.start;
  }
  TDataBuff data(8);
  // 256 is one above the 8-bit unsigned maximum of 255, and -129 is one below the signed minimum
  // of -128.
  EXPECT_FALSE(EncodeValue(sym::dtUnsigned, {0, 8, false}, 1, 0, TValue::Integer(256), data));
  EXPECT_FALSE(EncodeValue(sym::dtSigned, {0, 8, false}, 1, 0, TValue::Integer(-129), data));
  // Bits 60 to 67 run past the 64 bits of an 8-byte buffer.
  EXPECT_FALSE(EncodeValue(sym::dtUnsigned, {60, 8, false}, 1, 0, TValue::Integer(1), data)) << "outside 8 bytes";
  // All three refused encodes must leave the buffer untouched.
  EXPECT_TRUE(data.IsZero());
  // Raw text is taken as hex bytes. In Motorola order, 16 bits from bit 8 put 0A in byte 1 and 0B
  // in byte 2.
  EXPECT_TRUE(EncodeValue(sym::dtRaw, {8, 16, true}, 1, 0, TValue::Text("0A0B"), data));
  EXPECT_EQ(data.AsString(), "00 0A 0B 00 00 00 00 00");
  EXPECT_EQ(DecodeValue(sym::dtRaw, {8, 16, true}, 1, 0, data).sText, "0A0B");
}

TEST(LexicaModel, ErrorDescriptionsInBothLanguages) {
  TComPtr<TSymbols> root(new TSymbols());
  // A single error object is reused for every case; each SetError replaces the previous error.
  TParseError& e = *root->ParseError();
  struct TCase {
    int type;
    const char* user;
    const char* english;
    const char* german;
  } cases[] = {
      {3, "", "Error 003: Unknown keyword", "Fehler 003: Unbekanntes Schlüsselwort"},
      {1, "Invalid string constant", "Error 001: Syntax error - Invalid string constant.",
       "Fehler 001: Syntaxfehler - Invalid string constant."},
      {16, "", "Error 016: Invalid value", "Fehler 016: Ungültiger Wert"},
      {64, "16", "Error 064: Unit too long (max. 16 characters)", "Fehler 064: Einheit zu lang (max. 16 Zeichen)"},
      {24, "100h", "Error 024: The Symbol's CAN ID was already defined as 100h in a previous Symbol/Multiplexer definition",
       nullptr},
      {41, "own text", "Error 041: own text", "Fehler 041: own text"},
      {999, "bad_alloc", "Error 999: bad_alloc", nullptr},
      {10000, "No space left on device", "No space left on device", "No space left on device"},
      {14, "x", "", ""},
      {0, "", "", ""},
  };
  for (const auto& c : cases) {
    // The user text fills the variable part. Its place depends on the code: appended after a fixed
    // text, inside it, or as the whole description.
    e.SetError(sym::TSymError{static_cast<TParseErrorCode>(c.type), 1, 2, 3, c.user});
    // 9 selects the English column and 7 the German one. A null German entry skips the German
    // check for that case.
    EXPECT_EQ(e.Description(9), c.english);
    if (c.german) {
      EXPECT_EQ(e.Description(7), c.german);
    }
  }
  // Through the interface, in the root's language.
  e.SetError(sym::TSymError{peInvalidPassword, 0, 0, -1, {}});
  BSTR text = nullptr;
  // Setting the root's language to 7 makes the interface's description come out in German without
  // an argument.
  ASSERT_EQ(root->put_Language(7), S_OK);
  ASSERT_EQ(e.get_Description(&text), S_OK);
  EXPECT_EQ(std::u16string(text), u"Fehler 500: Ungültiges Passwort");
  // The BSTR handed out by get_Description is owned by the caller and must be released here.
  FreeString(text);
}

TEST(LexicaModel, OwnLocalizationResourceHasEveryNameInGerman) {
  // The embedded resource is parsed from its raw bytes; Read reports failure through its result
  // and the error text.
  const auto res = KeloLocalizationResource_KELOLOCALIZATION();
  kelo::localization::TkeloLocalizerStorage::TContent content;
  std::string error;
  ASSERT_TRUE(kelo::localization::TkeloLocalizerStorage::Read(
      std::string_view(reinterpret_cast<const char*>(res.data()), res.size()), content, error))
      << error;
  // Exactly one language (1031) is expected. Its dictionary must have as many entries as there are
  // resource strings, 112 each.
  ASSERT_EQ(content.Languages.size(), 1u);
  EXPECT_EQ(content.Languages[0].LocaleID(), 1031u);
  EXPECT_EQ(content.Languages[0].Dictionary().Count(), 112u);
  EXPECT_EQ(content.ResourceStrings.Count(), 112u);
}

// The rules of the plain properties at their edges: a value the rule takes is stored; one it
// refuses gives S_FALSE and leaves the property as it was. The multiplexer's timing values depend
// on the direction of its symbol (none limits a detached multiplexer).
TEST(LexicaModel, PlainPropertiesTakeWhatTheirRulesAllow) {
  TComPtr<TSymbols> root(new TSymbols());
  // Each call makes a new symbol with the given direction and returns a multiplexer added to it,
  // so each direction has its own multiplexer.
  auto mux_of = [&](sym::TSymDirection direction) {
    TSymbol* s = root->AddSymbol();
    s->FeDirection = direction;
    return s->Multiplexers()->AddMultiplexer();
  };
  TMultiplexer* send = mux_of(sym::xdSend);
  TMultiplexer* receive = mux_of(sym::xdReceive);
  TMultiplexer* both = mux_of(sym::xdBidirectional);
  // The TComPtr keeps this multiplexer alive after Clear takes it out of its symbol, which leaves
  // it with no symbol and so no direction.
  TComPtr<TMultiplexer> detached(mux_of(sym::xdSend));
  detached->Symbol()->Multiplexers()->Clear();
  ASSERT_EQ(detached->Symbol(), nullptr);
  // The variable belongs to the bidirectional multiplexer.
  TVariable* var = both->Variables()->AddVariable();
  TSignal* sig = root->Signals()->AddSignal("g");
  ASSERT_NE(sig, nullptr);

  struct TCase {
    const char* sWhat;
    std::function<HRESULT(int32_t)> Put;
    std::function<int32_t()> Get;
    std::vector<std::pair<int32_t, HRESULT>> Values;  // in this order
  };
  // Binds a multiplexer and a put/get member-pointer pair into closures. The getter drops the
  // HRESULT and returns the value read, or 0 if nothing was written.
  auto mux_int = [](TMultiplexer* m, HRESULT (TMultiplexer::*put)(int32_t), HRESULT (TMultiplexer::*get)(int32_t*)) {
    return std::make_pair(std::function<HRESULT(int32_t)>([=](int32_t v) { return (m->*put)(v); }),
                          std::function<int32_t()>([=] {
                            int32_t v = 0;
                            (m->*get)(&v);
                            return v;
                          }));
  };
  std::vector<TCase> cases;
  auto add = [&](const char* what, std::pair<std::function<HRESULT(int32_t)>, std::function<int32_t()>> access,
                 std::vector<std::pair<int32_t, HRESULT>> values) {
    // Both closures are copied into the case, so the table can be filled before any case runs.
    cases.push_back({what, access.first, access.second, std::move(values)});
  };
  using M = TMultiplexer;
  // The color takes -1 or 0 to 0xFFFFFF; -2 and 0x1000000 are refused.
  add("Color", mux_int(both, &M::put_Color, &M::get_Color),
      {{-2, S_FALSE}, {-1, S_OK}, {0xFFFFFF, S_OK}, {0x1000000, S_FALSE}});
  add("CycleTime", mux_int(both, &M::put_CycleTime, &M::get_CycleTime), {{-1, S_FALSE}, {0, S_OK}, {5, S_OK}});
  // On a sending multiplexer only 0 is accepted, so 1 and -1 are refused.
  add("Timeout, sending", mux_int(send, &M::put_Timeout, &M::get_Timeout), {{1, S_FALSE}, {0, S_OK}, {-1, S_FALSE}});
  add("Timeout, receiving", mux_int(receive, &M::put_Timeout, &M::get_Timeout), {{5, S_OK}, {-1, S_FALSE}});
  add("Timeout, detached", mux_int(detached.Get(), &M::put_Timeout, &M::get_Timeout), {{5, S_OK}, {-1, S_FALSE}});
  add("MinInterval, sending", mux_int(send, &M::put_MinInterval, &M::get_MinInterval), {{1, S_FALSE}, {0, S_OK}});
  add("MinInterval, both ways", mux_int(both, &M::put_MinInterval, &M::get_MinInterval), {{7, S_OK}, {-1, S_FALSE}});
  add("RepetitionCount, receiving", mux_int(receive, &M::put_RepetitionCount, &M::get_RepetitionCount),
      {{1, S_FALSE}, {0, S_OK}});
  add("RepetitionCount, sending", mux_int(send, &M::put_RepetitionCount, &M::get_RepetitionCount),
      {{3, S_OK}, {-1, S_FALSE}});
  add("StartDelay, receiving", mux_int(receive, &M::put_StartDelay, &M::get_StartDelay), {{1, S_FALSE}, {0, S_OK}});
  add("StartDelay, sending", mux_int(send, &M::put_StartDelay, &M::get_StartDelay), {{4, S_OK}, {-1, S_FALSE}});
  add("DisplayMode",
      {[=](int32_t v) { return both->put_DisplayMode(static_cast<PsDisplayMode>(v)); },
       [=] { return static_cast<int32_t>(both->FeDisplayMode); }},
      {{psDisplayOff, S_OK}, {psDisplayAll, S_OK}, {psDisplayOff - 1, S_FALSE}, {psDisplayAll + 1, S_FALSE}});
  add("variable FloatDecimalPlaces",
      {[=](int32_t v) { return var->put_FloatDecimalPlaces(v); }, [=] { return var->FDef.nFloatDecimalPlaces; }},
      {{-2, S_FALSE}, {15, S_OK}, {16, S_FALSE}, {-1, S_OK}});
  add("variable OutputFormat",
      {[=](int32_t v) { return var->put_OutputFormat(static_cast<PsOutputFormat>(v)); },
       [=] { return static_cast<int32_t>(var->FDef.eOutputFormat); }},
      {{psOutputBin, S_OK}, {psOutputBin + 1, S_FALSE}, {psOutputDec - 1, S_FALSE}, {psOutputDec, S_OK}});
  add("variable SPN outside a J1939 group",
      {[=](int32_t v) { return var->put_SPN(v); }, [=] { return var->FDef.nSPN; }}, {{190, S_FALSE}, {-1, S_OK}});
  add("signal SPN", {[=](int32_t v) { return sig->put_SPN(v); }, [=] { return sig->FDef.nSPN; }},
      {{0x7FFFF, S_OK}, {0x80000, S_FALSE}, {-2, S_FALSE}, {-1, S_OK}});
  add("signal Timeout", {[=](int32_t v) { return sig->put_Timeout(v); }, [=] { return sig->FnTimeout; }},
      {{-1, S_FALSE}, {10, S_OK}});
  add("root FloatDecimalPlaces",
      {[&](int32_t v) { return root->put_FloatDecimalPlaces(v); }, [&] { return root->FnFloatDecimalPlaces; }},
      {{3, S_OK}, {16, S_FALSE}, {-2, S_FALSE}});

  for (const TCase& c : cases) {
    // Values run in the listed order, and each compares with the state the previous one left. For
    // Color, 0x1000000 is refused and leaves 0xFFFFFF, the value stored by the step before.
    for (const auto& [value, expected] : c.Values) {
      const int32_t before = c.Get();
      EXPECT_EQ(c.Put(value), expected) << c.sWhat << " = " << value;
      // An accepted value must be stored; a refused one must leave the property at the value read
      // just before the call.
      EXPECT_EQ(c.Get(), expected == S_OK ? value : before) << c.sWhat << " = " << value;
    }
  }
}
