// The whole model of a Symbols object as a client sees it through the interfaces, as text: two
// models are equal when their texts are. Symbols are listed by direction (send, receive, both)
// and in list order within, the order in which a file holds them; marker characters are left out
// (the picture form assigns them anew on every write).
#pragma once

#include <cstdio>
#include <string>

#include "CodePage.h"
#include "LexicaClient.h"

namespace kelo::testing {

// Builds the text one line at a time, as key=value, into FOut. Nested items get a leading space in
// their keys, and symbol contents also get FIndent.
class TModelText {
 public:
  // Writes the text in a fixed order: the header properties, then the keys and macros, the enums,
  // the signals, the symbols grouped by direction, and last the virtual variables. Every
  // collection is walked from index 1 to its count.
  std::string Of(lexica::ISymbols* root) {
    using namespace lexica;
    int32_t n = 0;
    // b is reused by each boolean getter below. Each value is turned into text before the next
    // call overwrites it.
    VARIANT_BOOL b = 0;
    Line("FormatVersion", Int(&ISymbols::get_FormatVersion, root));
    Line("Title", Str(&ISymbols::get_Title, root));
    Line("Comment", Str(&ISymbols::get_Comment, root));
    root->get_UniqueVariables(&b);
    Line("UniqueVariables", std::to_string(b));
    Line("FloatDecimalPlaces", Int(&ISymbols::get_FloatDecimalPlaces, root));
    Line("CanIdMask", Int(&ISymbols::get_CanIdMask, root));
    root->get_BRS(&b);
    Line("BRS", std::to_string(b));
    Line("MuxChar", Str(&ISymbols::get_MuxChar, root));
    // Keys 2 to 12 are probed. A message key gets a line only when get_MessageKeys reports it as
    // set, and a macro only when its text is non-empty, so unset keys leave no trace.
    for (int32_t k = 2; k <= 12; ++k) {
      TCANMessage m{};
      root->get_MessageKeys(k, &m, &b);
      if (b) Line("Key" + std::to_string(k), Fmt("%x %d %d %x %x", m.CanId, m.DLC, m.MsgType, m.DataLo, m.DataHi));
      TText t;
      root->get_MacroKeys(k, t.Out());
      if (!t.Str().empty()) Line("Macro" + std::to_string(k), U8(t.Str()));
    }
    TRef<IEnums> enums;
    root->get_Enums(enums.Out());
    enums->get_Count(&n);
    for (int32_t i = 1; i <= n; ++i) {
      TRef<IEnum> e;
      VARIANT idx = Index(i);
      // The enum and signal collections take their index as a VARIANT, so Index wraps i as VT_I4.
      enums->Item(&idx, e.Out());
      Enum(e.Get());
    }
    TRef<ISignals> signals;
    root->get_Signals(signals.Out());
    signals->get_Count(&n);
    for (int32_t i = 1; i <= n; ++i) {
      TRef<ISignal> s;
      VARIANT idx = Index(i);
      signals->Item(&idx, s.Out());
      Signal(s.Get());
    }
    root->get_Count(&n);
    // Makes three passes over all n symbols, each keeping only one direction. The list order
    // within a direction is therefore kept, at the cost of 3n Item calls.
    for (int dir : {psXferSend, psXferReceive, psXferBidirectional})
      for (int32_t i = 1; i <= n; ++i) {
        TRef<ISymbol> s;
        root->Item(i, s.Out());
        PsXferDirection d{};
        s->get_XferDirection(&d);
        if (d == dir) Symbol(s.Get());
      }
    TRef<IVariables> vv;
    root->get_VirtualVariables(vv.Out());
    vv->get_Count(&n);
    for (int32_t i = 1; i <= n; ++i) {
      TRef<IVariable> v;
      vv->Item(i, v.Out());
      Variable(v.Get());
    }
    return FOut;
  }

 private:
  static std::string U8(const std::u16string& s) { return platform::Utf16ToUtf8(s); }
  template <class... A>
  static std::string Fmt(const char* f, A... a) {
    char buf[256];
    // snprintf cuts the result at 255 characters. The callers only pass short numeric formats and
    // append long text outside Fmt.
    std::snprintf(buf, sizeof buf, f, a...);
    return buf;
  }
  // %.17g prints enough digits to give back the same double. Two values have equal text only if
  // they are equal, so 0.1 prints as 0.10000000000000001.
  static std::string Dbl(double d) { return Fmt("%.17g", d); }
  static lexica::VARIANT Index(int32_t i) {
    lexica::VARIANT v;
    lexica::VariantInit(&v);
    v.vt = lexica::VT_I4;
    v.lVal = i;
    return v;
  }
  template <class I, class M>
  static std::string Int(M m, I* p) {
    int32_t v = 0;
    (p->*m)(&v);
    return std::to_string(v);
  }
  template <class I, class M>
  static std::string Str(M m, I* p) {
    TText t;
    (p->*m)(t.Out());
    return U8(t.Str());
  }
  // Prefixes the value with its type tag: "none", "i", "f", "s", or "vt" plus the type number for
  // anything else. A VT_R8 holding 0.5 becomes "f0.5".
  static std::string Var(lexica::VARIANT& v) {
    using namespace lexica;
    std::string s;
    switch (v.vt) {
      case VT_EMPTY: s = "none"; break;
      case VT_I4: s = "i" + std::to_string(v.lVal); break;
      case VT_I8: s = "i" + std::to_string(v.llVal); break;
      case VT_R8: s = "f" + Dbl(v.dblVal); break;
      case VT_BSTR: s = "s" + U8(v.bstrVal ? std::u16string(v.bstrVal) : std::u16string()); break;
      default: s = "vt" + std::to_string(v.vt);
    }
    // Clears the variant after reading it, releasing a held string through the library's
    // FreeString. Each VARIANT passed in must have been initialised, and it comes back cleared.
    VariantClear(&v, Lexica().FreeString);
    return s;
  }
  // FIndent goes before the key, so lines written while a symbol's multiplexers are listed start
  // with two spaces.
  void Line(const std::string& k, const std::string& v) { FOut += FIndent + k + "=" + v + "\n"; }

  void Enum(lexica::IEnum* e) {
    using namespace lexica;
    Line("Enum", Str(&IEnum::get_Name, e) + " // " + Str(&IEnum::get_Comment, e));
    VARIANT_BOOL b = 0;
    e->get_IsBitMaskMode(&b);
    int32_t n = 0;
    e->get_Count(&n);
    // The bit-mask flag is stored first, before b is reused by GetOrdinalRange. Each entry then
    // follows as " [lo..hi value // comment]", for example " [0..3 Low // ]".
    std::string values = std::to_string(b);
    for (int32_t i = 1; i <= n; ++i) {
      int32_t lo = 0, hi = 0;
      e->GetOrdinalRange(i, &lo, &hi, &b);
      TText t, c;
      e->GetValue(i, t.Out());
      e->GetComment(i, c.Out());
      values += Fmt(" [%d..%d ", lo, hi) + U8(t.Str()) + " // " + U8(c.Str()) + "]";
    }
    Line(" values", values);
  }

  // Serves both ISignal and IVariable through the getters they share. It writes one " def" line
  // and then one " attr" line per attribute, in index order.
  template <class I>
  void ValueDef(I* p) {
    using namespace lexica;
    PsDataType t{};
    p->get_DataType(&t);
    int32_t n = 0;
    p->get_BitCount(&n);
    double f = 0, o = 0, mn = 0, mx = 0;
    p->get_Factor(&f);
    p->get_Offset(&o);
    p->get_Min(&mn);
    p->get_Max(&mx);
    VARIANT_BOOL mot = 0, tr = 0;
    p->get_IsMotorola(&mot);
    p->get_IsTraced(&tr);
    PsOutputFormat of{};
    p->get_OutputFormat(&of);
    int32_t places = 0;
    p->get_FloatDecimalPlaces(&places);
    VARIANT dv;
    VariantInit(&dv);
    p->get_DefaultValue(&dv);
    Line(" def", Fmt("type=%d bits=%d f=", t, n) + Dbl(f) + " o=" + Dbl(o) + " min=" + Dbl(mn) + " max=" + Dbl(mx) +
                     Fmt(" mot=%d tr=%d of=%d p=%d", mot, tr, of, places) + " unit=" + Str(&I::get_Unit, p) +
                     " enum=" + Str(&I::get_EnumName, p) + " ln=" + Str(&I::get_LongName, p) + " d=" + Var(dv));
    p->get_AttributeCount(&n);
    for (int32_t i = 1; i <= n; ++i) {
      TText a;
      p->get_Attribute(i, a.Out());
      Line(" attr", U8(a.Str()));
    }
  }

  // Writes the name line, the value definition, the timeout with its value, and the SPN read
  // through the J1939 interface of the same object.
  void Signal(lexica::ISignal* s) {
    using namespace lexica;
    Line("Signal", Str(&ISignal::get_Name, s) + " // " + Str(&ISignal::get_Comment, s));
    ValueDef(s);
    VARIANT tv;
    VariantInit(&tv);
    s->get_TimeoutValue(&tv);
    Line(" timeout", Int(&ISignal::get_Timeout, s) + " " + Var(tv));
    TRef<IJ1939Signal> j = TRef<ISignal>(s).template As<IJ1939Signal>(IID_IJ1939Signal);
    s->AddRef();
    Line(" spn", Int(&IJ1939Signal::get_SPN, j.Get()));
  }

  void Variable(lexica::IVariable* v) {
    using namespace lexica;
    Line("Var", Str(&IVariable::get_Name, v) + " // " + Str(&IVariable::get_Comment, v));
    ValueDef(v);
    PsDisplayMode dm{};
    v->get_DisplayMode(&dm);
    VARIANT_BOOL st = 0;
    v->get_IsStandard(&st);
    auto j = TRef<IVariable>(v).template As<IJ1939Variable>(IID_IJ1939Variable);
    v->AddRef();
    // Puts the bit start, display mode, standard flag and J1939 SPN together on one " at" line.
    Line(" at", Int(&IVariable::get_BitStart, v) + Fmt(" dm=%d std=%d spn=", dm, st) + Int(&IJ1939Variable::get_SPN, j.Get()));
  }

  // Gathers the header fields, including the multipacket flag and mask from the J1939 interface,
  // before writing the symbol's lines.
  void Symbol(lexica::ISymbol* s) {
    using namespace lexica;
    PsXferDirection d{};
    s->get_XferDirection(&d);
    PsSymbolType t{};
    s->get_Type(&t);
    VARIANT_BOOL ext = 0, mm = 0, brs = 0, mp = 0;
    s->get_IsExtended(&ext);
    s->get_MuxMotorola(&mm);
    s->get_BRS(&brs);
    auto j = TRef<ISymbol>(s).template As<IJ1939Symbol>(IID_IJ1939Symbol);
    s->AddRef();
    j->get_Multipacket(&mp);
    PsJ1939SymbolMask jm{};
    j->get_J1939Mask(&jm);
    Line("Symbol", Str(&ISymbol::get_Name, s) + " // " + Str(&ISymbol::get_Comment, s));
    // Int yields decimal text, so stoi turns it back into a number for %x. A CanId of 2023 prints
    // as "7e7".
    Line(" head", Fmt("dir=%d id=%x..%x type=%d ext=%d mux=%s,%s mot=%d brs=%d mp=%d jm=%d", d,
                      std::stoi(Int(&ISymbol::get_CanId, s)), std::stoi(Int(&ISymbol::get_CanIdHi, s)), t, ext,
                      Int(&ISymbol::get_MuxStart, s).c_str(), Int(&ISymbol::get_MuxLength, s).c_str(), mm, brs, mp, jm));
    TRef<IMultiplexers> muxes;
    s->get_Multiplexers(muxes.Out());
    int32_t n = 0;
    muxes->get_Count(&n);
    // Indents every Mux, Var and Sig line under this symbol. The indent is cleared afterwards, so
    // the virtual variables listed later start at column 0.
    FIndent = "  ";
    for (int32_t i = 1; i <= n; ++i) {
      TRef<IMultiplexer> m;
      muxes->Item(i, m.Out());
      Multiplexer(m.Get());
    }
    FIndent.clear();
  }

  void Multiplexer(lexica::IMultiplexer* m) {
    using namespace lexica;
    // The mux value (64-bit) and the size of the default data are read through _Multiplexer; the
    // other fields come from IMultiplexer.
    auto m64 = TRef<IMultiplexer>(m).template As<_Multiplexer>(IID__Multiplexer);
    m->AddRef();
    int64_t value = 0;
    m64->get_MuxValue(&value);
    PsDisplayMode dm{};
    m->get_DisplayMode(&dm);
    VARIANT_BOOL tr = 0, pa = 0;
    m->get_IsTraced(&tr);
    m->get_IsPaused(&pa);
    std::string data;
    int32_t size = 0;
    m64->get_DefDataSize(&size);
    // The default data is indexed from 0, unlike the collections. Each byte prints as two
    // uppercase hex digits, so bytes 1 and 255 give "01FF".
    for (int32_t i = 0; i < size; ++i) {
      int32_t byte = 0;
      m->get_DefaultData(i, &byte);
      data += Fmt("%02X", byte);
    }
    Line("Mux", Str(&IMultiplexer::get_Name, m) + " // " + Str(&IMultiplexer::get_Comment, m));
    // The default data bytes are appended after Fmt, so their length is not limited by its
    // 256-byte buffer.
    Line(" head", Fmt("value=%llx dlc=%s len=%s cyc=%s paused=%d to=%s mi=%s rc=%s sd=%s color=%s dm=%d tr=%d data=",
                      static_cast<unsigned long long>(value), Int(&IMultiplexer::get_DLC, m).c_str(),
                      Int(&IMultiplexer::get_DataLength, m).c_str(), Int(&IMultiplexer::get_CycleTime, m).c_str(), pa,
                      Int(&IMultiplexer::get_Timeout, m).c_str(), Int(&IMultiplexer::get_MinInterval, m).c_str(),
                      Int(&IMultiplexer::get_RepetitionCount, m).c_str(), Int(&IMultiplexer::get_StartDelay, m).c_str(),
                      Int(&IMultiplexer::get_Color, m).c_str(), dm, tr) +
                      data);
    TRef<IVariables> vars;
    m->get_Variables(vars.Out());
    int32_t n = 0;
    vars->get_Count(&n);
    for (int32_t i = 1; i <= n; ++i) {
      TRef<IVariable> v;
      vars->Item(i, v.Out());
      Variable(v.Get());
    }
    TRef<IMessageSignals> sigs;
    m->get_Signals(sigs.Out());
    sigs->get_Count(&n);
    // Message signals take a VARIANT index. Var clears dv and tv, so they are initialised again on
    // each pass.
    for (int32_t i = 1; i <= n; ++i) {
      TRef<IMessageSignal> s;
      VARIANT idx = Index(i);
      sigs->Item(&idx, s.Out());
      VARIANT dv, tv;
      VariantInit(&dv);
      VariantInit(&tv);
      s->get_DefaultValue(&dv);
      s->get_TimeoutValue(&tv);
      PsOutputFormat of{};
      s->get_OutputFormat(&of);
      Line("Sig", Str(&IMessageSignal::get_Name, s.Get()) + " // " + Str(&IMessageSignal::get_Comment, s.Get()) + " at " +
                      Int(&IMessageSignal::get_BitStart, s.Get()) + Fmt(" of=%d d=", of) + Var(dv) + " t=" + Var(tv));
    }
  }

  // Accumulates across calls, because Of never empties it. Calling Of twice on one object returns
  // both texts joined together.
  std::string FOut;
  std::string FIndent;
};

}  // namespace kelo::testing
