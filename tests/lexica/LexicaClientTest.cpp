// libLexica.so seen from a client: loaded with dlopen, objects from the class factory, members
// called through the interfaces of Lexica.h and late-bound through Invoke.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "LexicaClient.h"
#include "Registry.h"
#include "TempDir.h"

using namespace kelo::lexica;
using kelo::testing::Lexica;
using kelo::testing::NewSymbols;
using kelo::testing::TRef;
using kelo::testing::TText;

namespace {

// Every test leaves no object of the library alive.
class LexicaClient : public ::testing::Test {
 protected:
  // Locals of the test body are destroyed before TearDown runs, so every reference a test took
  // must be gone by now; a server lock still held also keeps CanUnloadNow from returning S_OK.
  void TearDown() override { EXPECT_EQ(Lexica().CanUnloadNow(), S_OK) << "an object of the library is still alive"; }
};

// TText receives the string the library allocates; Str gives its UTF-16 contents.
std::u16string NameOf(ISymItem* item) {
  TText t;
  EXPECT_EQ(item->get_Name(t.Out()), S_OK);
  return t.Str();
}

// The identity of an object: its IUnknown pointer.
IUnknown* Identity(IUnknown* p) {
  // Querying for IID_IUnknown gives the one pointer that stands for the object, whichever
  // interface was passed in; it is released at once and used only for comparisons while the caller
  // still holds its own reference.
  if (!p) return nullptr;
  IUnknown* unk = nullptr;
  EXPECT_EQ(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
  unk->Release();
  return unk;
}

// Builds root, then one symbol Frame with identifier 0x100, then one multiplexer, then its
// variable collection; holding each level keeps the chain alive until the tree is destroyed.
struct TTree {
  TRef<ISymbols> root = NewSymbols();
  TRef<ISymbol> symbol;
  TRef<IMultiplexer> mux;
  TRef<IVariables> vars;

  TTree(PsSymbolType type = psSymbolTypeStandard, int length = 8) {
    // The type is put after the identifier; 0x100 fits a standard frame, so each type passed in is
    // accepted.
    root->Add(symbol.Out());
    symbol->put_Name(u"Frame");
    symbol->put_CanId(0x100);
    symbol->put_Type(type);
    TRef<IMultiplexers> muxes;
    symbol->get_Multiplexers(muxes.Out());
    muxes->Add(mux.Out());
    // The length is a parameter because a CAN FD tree needs its own length checks.
    mux->put_DataLength(length);
    mux->get_Variables(vars.Out());
  }
  // The data type comes last: start and count are already in place when the type checks them, and
  // a fresh variable given a fixed-size type would otherwise take that type's size.
  TRef<IVariable> AddVariable(const char16_t* name, PsDataType type, int start, int count, bool motorola) {
    TRef<IVariable> v;
    vars->Add(v.Out());
    EXPECT_EQ(v->put_Name(name), S_OK);
    EXPECT_EQ(v->put_BitStart(start), S_OK);
    EXPECT_EQ(v->put_BitCount(count), S_OK);
    EXPECT_EQ(v->put_IsMotorola(motorola ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    EXPECT_EQ(v->put_DataType(type), S_OK);
    return v;
  }
  // Each byte starts as -1, so a get that writes nothing is visible in the result.
  std::vector<int> DefaultData(int n = 8) {
    std::vector<int> bytes;
    for (int i = 0; i < n; ++i) {
      int32_t b = -1;
      EXPECT_EQ(mux->get_DefaultData(i, &b), S_OK);
      bytes.push_back(b);
    }
    return bytes;
  }
};

VARIANT IntVariant(int32_t v) {
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_I4;
  r.lVal = v;
  return r;
}

VARIANT DoubleVariant(double v) {
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_R8;
  r.dblVal = v;
  return r;
}

VARIANT TextVariant(const char16_t* s) {
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_BSTR;
  // The library receives this pointer as a BSTR.
  r.bstrVal = const_cast<BSTR>(s);  // the library only reads texts passed in
  return r;
}

// Late binding: the identifier of a name, then Invoke.
DISPID IdOf(IDispatch* d, const char16_t* name) {
  DISPID id = 0;
  const OLECHAR* names[] = {name};
  EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 1033, &id), S_OK) << "no member named so";
  return id;
}

// DISPPARAMS takes arguments last to first, so they are reversed: Call(table, 33, {Index, Min,
// Max}) passes {Max, Min, Index}. A property put also carries DISPID_PROPERTYPUT as its one named
// argument. The VARIANTs are copies, but by-reference ones still point at the caller's variables.
HRESULT Call(IDispatch* d, DISPID id, uint16_t flags, std::vector<VARIANT> args, VARIANT* result, uint32_t* arg_err = nullptr) {
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.data(), (flags & DISPATCH_PROPERTYPUT) ? &put : nullptr, static_cast<uint32_t>(reversed.size()),
                    (flags & DISPATCH_PROPERTYPUT) ? 1u : 0u};
  return d->Invoke(id, IID_NULL, 1033, flags, &params, result, nullptr, arg_err);
}

}  // namespace

// ---- The library file ----

TEST_F(LexicaClient, ExportsOnlyTheDllEntriesAndTheStringFunction) {
  // nm lists only the symbols the library defines in its dynamic table, one line each as address,
  // kind letter and name.
  const std::string cmd = "nm -D --defined-only " + std::string(KELO_BIN_DIR) + "/libLexica.so";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    const auto blank = s.rfind(' ');
    // With a 16-digit address and one blank, the kind letter sits at column 17.
    const std::string kind = s.size() > 17 ? s.substr(17, 1) : "";
    if (blank == std::string::npos || kind == "A") continue;  // version nodes are no symbols
    names.insert(s.substr(blank + 1));
  }
  // pclose returns 0 only when nm itself exited with 0.
  ASSERT_EQ(::pclose(p), 0) << "nm failed";
  // Exactly these five names; any other exported function makes the sets differ.
  EXPECT_EQ(names, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                          "DllUnregisterServer", "LexicaFreeString"}));
}

TEST_F(LexicaClient, ClassFactoryAndQueryInterfaceByIdentifier) {
  auto& api = Lexica();
  // A non-null start shows that a failed call clears the out pointer.
  void* p = reinterpret_cast<void*>(1);
  // An interface identifier is no class.
  EXPECT_EQ(api.GetClassObject(&IID_ISymbols, &IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(api.GetClassObject(&CLSID_Symbols, &IID_IClassFactory, nullptr), E_POINTER);
  // The class object itself hands out only IClassFactory.
  EXPECT_EQ(api.GetClassObject(&CLSID_Symbols, &IID_ISymbols, &p), E_NOINTERFACE);

  TRef<IClassFactory> factory;
  ASSERT_EQ(api.GetClassObject(&CLSID_Symbols, &IID_IClassFactory, factory.OutVoid()), S_OK);
  TRef<ISymbols> a, b;
  TRef<IUnknown> outer;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ISymbols, a.OutVoid()), S_OK);
  // Passing an outer object asks for aggregation, which the factory refuses.
  EXPECT_EQ(factory->CreateInstance(a.Get(), IID_ISymbols, b.OutVoid()), CLASS_E_NOAGGREGATION);
  // An interface the object lacks leaves b empty.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IEnum, b.OutVoid()), E_NOINTERFACE);
  EXPECT_FALSE(b);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, b.OutVoid()), S_OK);
  EXPECT_NE(Identity(a.Get()), Identity(b.Get())) << "every creation makes a new object";

  // One identity, every interface of the object by its identifier, nothing else.
  auto disp = a.As<IDispatch>(IID_IDispatch);
  ASSERT_TRUE(disp);
  // ISymbols derives from IDispatch, so both views are the same pointer.
  EXPECT_EQ(static_cast<void*>(disp.Get()), static_cast<void*>(a.Get()));
  EXPECT_EQ(a->QueryInterface(IID_IEnums, outer.OutVoid()), E_NOINTERFACE);
  EXPECT_FALSE(outer);
  EXPECT_EQ(a->QueryInterface(IID_ISymbols, nullptr), E_POINTER);

  TTree t;
  EXPECT_TRUE(t.symbol.As<IJ1939Symbol>(IID_IJ1939Symbol));
  EXPECT_TRUE(t.symbol.As<ISymItem>(IID_ISymItem));
  // A symbol does not answer for a multiplexer's interface.
  EXPECT_FALSE(t.symbol.As<IUnknown>(IID_IMultiplexer));
  // _Multiplexer is a second interface of the same multiplexer object; querying back from it
  // returns the original pointer.
  auto mux64 = t.mux.As<_Multiplexer>(IID__Multiplexer);
  ASSERT_TRUE(mux64);
  EXPECT_EQ(Identity(mux64.Get()), Identity(t.mux.Get())) << "both views are one object";
  auto back = mux64.As<IMultiplexer>(IID_IMultiplexer);
  EXPECT_EQ(back.Get(), t.mux.Get());
  TRef<IEnums> enums;
  t.root->get_Enums(enums.Out());
  auto sorter = enums.As<_Enums>(IID__Enums);
  ASSERT_TRUE(sorter);
  EXPECT_EQ(Identity(sorter.Get()), Identity(enums.Get()));
  // AlphaSort on the empty table list still returns S_OK.
  EXPECT_EQ(sorter->AlphaSort(), S_OK);

  // The server lock keeps the library from unloading.
  EXPECT_EQ(factory->LockServer(1), S_OK);
  factory.Reset();
  a.Reset();
  b.Reset();
  disp.Reset();
  t.root.Reset();
  t.symbol.Reset();
  t.mux.Reset();
  t.vars.Reset();
  mux64.Reset();
  back.Reset();
  enums.Reset();
  sorter.Reset();
  EXPECT_EQ(api.CanUnloadNow(), S_FALSE);
  // A fresh class object is fetched only to call LockServer(0), which balances the lock; with that
  // factory released, TearDown can see S_OK.
  ASSERT_EQ(api.GetClassObject(&CLSID_Symbols, &IID_IClassFactory, factory.OutVoid()), S_OK);
  factory->LockServer(0);
  factory.Reset();
}

TEST_F(LexicaClient, ReferenceCountsAreExactAndDroppedObjectsLiveOnDetached) {
  TRef<IVariable> kept;
  TRef<IMultiplexers> muxes;
  {
    TTree t;
    EXPECT_EQ(Lexica().CanUnloadNow(), S_FALSE);
    // AddRef returning 2 means the tree's root holds exactly one reference and the library keeps
    // none of its own.
    EXPECT_EQ(t.root->AddRef(), 2u);
    EXPECT_EQ(t.root->Release(), 1u);
    // The variable and the multiplexer collection are kept past the end of the tree's block.
    kept = t.AddVariable(u"Temp", psDataTypeSigned, 0, 16, false);
    t.symbol->get_Multiplexers(muxes.Out());
  }
  // The root is gone; what the client holds still answers, detached from it.
  EXPECT_EQ(Lexica().CanUnloadNow(), S_FALSE);
  EXPECT_EQ(NameOf(kept.Get()), u"Temp");
  TRef<IDispatch> parent;
  // The parent link still resolves because the kept collection holds the multiplexer.
  EXPECT_EQ(kept->get_Parent(parent.Out()), S_OK);
  EXPECT_TRUE(parent) << "the multiplexer is held by the multiplexer collection the client keeps";
  TRef<ISymbols> root;
  EXPECT_EQ(kept->get_Symbols(root.Out()), S_OK);
  // No object holds the root any more, so the link to it is empty.
  EXPECT_FALSE(root);
  TRef<IDispatch> muxes_parent;
  EXPECT_EQ(muxes->get_Parent(muxes_parent.Out()), S_OK);
  // The collection's parent, the symbol, is held by nothing, so this link is empty too.
  EXPECT_FALSE(muxes_parent);
  // Setters keep working on a detached item.
  EXPECT_EQ(kept->put_BitCount(12), S_OK);
  parent.Reset();
  muxes.Reset();
  EXPECT_EQ(kept->put_BitStart(8), S_OK);
  // Releasing the last reference to the variable brings the count of live objects back to what the
  // tree below adds.
  kept.Reset();

  // Clear drops the items; references the client kept stay valid.
  TTree t;
  auto v = t.AddVariable(u"A", psDataTypeUnsigned, 0, 8, false);
  // Clear empties the root's list; the symbol and variable the client holds remain usable.
  EXPECT_EQ(t.root->Clear(), S_OK);
  int32_t count = -1;
  t.root->get_Count(&count);
  EXPECT_EQ(count, 0);
  TRef<ISymbols> none;
  EXPECT_EQ(t.symbol->get_Symbols(none.Out()), S_OK);
  EXPECT_FALSE(none);
  EXPECT_EQ(t.symbol->put_CanId(5), S_OK);
  EXPECT_EQ(v->put_BitStart(4), S_OK);
}

// ---- Late binding ----

TEST_F(LexicaClient, LateBindingByDispatchIdentifier) {
  TRef<ISymbols> root = NewSymbols();
  IDispatch* d = root.Get();
  // Names are looked up without regard to case; count gives id 11.
  EXPECT_EQ(IdOf(d, u"count"), 11);
  EXPECT_EQ(IdOf(d, u"FormatVersion"), 22);
  EXPECT_EQ(IdOf(d, u"_NewEnum"), DISPID_NEWENUM);
  DISPID id = 0;
  const OLECHAR* unknown[] = {u"NoSuchMember"};
  EXPECT_EQ(d->GetIDsOfNames(IID_NULL, unknown, 1, 1033, &id), DISP_E_UNKNOWNNAME);
  // An unknown name sets the id to DISPID_UNKNOWN.
  EXPECT_EQ(id, DISPID_UNKNOWN);
  uint32_t n = 7;
  EXPECT_EQ(d->GetTypeInfoCount(&n), S_OK);
  // No type information is offered, so clients have to use names or fixed ids.
  EXPECT_EQ(n, 0u);

  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(Call(d, 22, DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_I4);
  // 1536 is 0x600, the default format version.
  EXPECT_EQ(r.lVal, 1536);
  // Add (13) returns the new symbol as an object.
  ASSERT_EQ(Call(d, 13, DISPATCH_METHOD, {}, &r), S_OK);
  ASSERT_EQ(r.vt, VT_DISPATCH);
  // The TRef takes over the reference held by the result variant.
  TRef<IDispatch> sym(r.pdispVal);
  // Put Name (1) and CanId (11) on the symbol; a numeric text is converted.
  EXPECT_EQ(Call(sym.Get(), 1, DISPATCH_PROPERTYPUT, {TextVariant(u" My.Sym ")}, nullptr), S_OK);
  // The text 2048 is converted to an integer; an identifier that large makes the symbol extended,
  // which the read of IsExtended confirms.
  EXPECT_EQ(Call(sym.Get(), IdOf(sym.Get(), u"CanId"), DISPATCH_PROPERTYPUT, {TextVariant(u"2048")}, nullptr), S_OK);
  ASSERT_EQ(Call(sym.Get(), 1, DISPATCH_PROPERTYGET, {}, &r), S_OK);
  ASSERT_EQ(r.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(r.bstrVal), u"MySym");
  // The library allocated the returned BSTR, so it is freed through the library's own FreeString.
  VariantClear(&r, Lexica().FreeString);
  ASSERT_EQ(Call(sym.Get(), 18, DISPATCH_PROPERTYGET, {}, &r), S_OK);  // IsExtended
  EXPECT_EQ(r.vt, VT_BOOL);
  EXPECT_EQ(r.boolVal, VARIANT_TRUE);
  ASSERT_EQ(Call(sym.Get(), 256, DISPATCH_PROPERTYGET, {}, &r), S_OK);  // PGN of the J1939 view: 0 unless J1939
  EXPECT_EQ(r.lVal, 0);

  // Item (14) with an index; Find (28) with a name; Count (11).
  ASSERT_EQ(Call(d, 14, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {IntVariant(1)}, &r), S_OK);
  ASSERT_EQ(r.vt, VT_DISPATCH);
  EXPECT_EQ(Identity(r.pdispVal), Identity(sym.Get()));
  VariantClear(&r, Lexica().FreeString);
  // Index 2 is past the single symbol: S_OK with a null object.
  ASSERT_EQ(Call(d, 14, DISPATCH_METHOD, {IntVariant(2)}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_DISPATCH);
  EXPECT_EQ(r.pdispVal, nullptr) << "out of range: no object, no error";
  // Find matches mysym without regard to case.
  ASSERT_EQ(Call(d, 28, DISPATCH_METHOD, {TextVariant(u"mysym")}, &r), S_OK);
  EXPECT_EQ(Identity(r.pdispVal), Identity(sym.Get()));
  VariantClear(&r, Lexica().FreeString);

  // Errors of the call itself.
  uint32_t arg_err = 99;
  // Item without its index fails the argument count.
  EXPECT_EQ(Call(d, 14, DISPATCH_METHOD, {}, &r), DISP_E_BADPARAMCOUNT);
  // arg_err is the position of the bad argument in the reversed list; with one argument that is 0.
  EXPECT_EQ(Call(d, 14, DISPATCH_METHOD, {TextVariant(u"one")}, &r, &arg_err), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(arg_err, 0u);
  EXPECT_EQ(Call(d, 999, DISPATCH_METHOD, {}, &r), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(Call(d, 11, DISPATCH_PROPERTYPUT, {IntVariant(3)}, nullptr), DISP_E_MEMBERNOTFOUND) << "Count is read only";
  // 1e300 does not fit the 32-bit version property.
  EXPECT_EQ(Call(d, 22, DISPATCH_PROPERTYPUT, {DoubleVariant(1e300)}, nullptr), DISP_E_OVERFLOW);
  // Null DISPPARAMS are refused before the member runs.
  EXPECT_EQ(d->Invoke(11, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, &r, nullptr, nullptr), E_POINTER);
  // Any interface identifier other than IID_NULL is refused.
  EXPECT_EQ(d->Invoke(11, IID_ISymbols, 0, DISPATCH_PROPERTYGET, nullptr, &r, nullptr, nullptr), DISP_E_UNKNOWNINTERFACE);

  // _NewEnum hands out a standard enumerator over the items in list order.
  ASSERT_EQ(Call(d, 13, DISPATCH_METHOD, {}, &r), S_OK);
  TRef<IDispatch> second(r.pdispVal);
  ASSERT_EQ(Call(d, DISPID_NEWENUM, DISPATCH_PROPERTYGET, {}, &r), S_OK);
  ASSERT_EQ(r.vt, VT_UNKNOWN);
  TRef<IUnknown> unk(r.punkVal);
  auto e = unk.As<IEnumVARIANT>(IID_IEnumVARIANT);
  ASSERT_TRUE(e);
  VARIANT items[3];
  uint32_t fetched = 0;
  // Asking for three items with only two present returns S_FALSE and reports two fetched, in list
  // order.
  EXPECT_EQ(e->Next(3, items, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(Identity(items[0].pdispVal), Identity(sym.Get()));
  EXPECT_EQ(Identity(items[1].pdispVal), Identity(second.Get()));
  for (auto& item : items) VariantClear(&item, Lexica().FreeString);
  EXPECT_EQ(e->Reset(), S_OK);
  // Skipping past the end returns S_FALSE.
  EXPECT_EQ(e->Skip(5), S_FALSE);
}

TEST_F(LexicaClient, LateBoundOutArgumentsTravelByReference) {
  TRef<ISymbols> root = NewSymbols();
  TRef<IEnums> enums;
  root->get_Enums(enums.Out());
  TRef<IEnum> table;
  ASSERT_EQ(enums->Add(u"Gear", table.Out()), S_OK);
  // One entry covering ordinals 1 to 4.
  ASSERT_EQ(table->AddRange(1, 4, u"Forward", u"drive"), S_OK);
  // GetOrdinalRange (33): Index, Min (out), Max (out) -> Boolean.
  int32_t lo = 0, hi = 0;
  VARIANT min, max, r;
  VariantInit(&min);
  VariantInit(&max);
  VariantInit(&r);
  // Min and Max are out arguments, so they travel as by-reference ints pointing at lo and hi.
  min.vt = max.vt = VT_I4 | VT_BYREF;
  min.plVal = &lo;
  max.plVal = &hi;
  ASSERT_EQ(Call(table.Get(), 33, DISPATCH_METHOD, {IntVariant(1), min, max}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_BOOL);
  EXPECT_EQ(r.boolVal, VARIANT_TRUE);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 4);
  VARIANT wrong = IntVariant(0);
  // A plain int where a by-reference int is expected is a type mismatch.
  EXPECT_EQ(Call(table.Get(), 33, DISPATCH_METHOD, {IntVariant(1), wrong, max}, &r), DISP_E_TYPEMISMATCH);

  // Message keys (format below 5.0): a TCANMessage as a record.
  EXPECT_EQ(root->put_FormatVersion(0x300), S_OK);
  TCANMessage msg{0x123, 2, 0, 0x2211, 0};
  VARIANT rec;
  VariantInit(&rec);
  rec.vt = VT_RECORD;
  rec.rec.pvRecord = &msg;
  // DISPID 19 stores the message record for key 5; the record is passed as a VT_RECORD pointing at
  // the struct.
  ASSERT_EQ(Call(root.Get(), 19, DISPATCH_METHOD, {IntVariant(5), rec}, &r), S_OK);
  EXPECT_EQ(r.boolVal, VARIANT_TRUE);
  TCANMessage back{};
  // To read key 5 back (DISPID 15), the record travels by reference into an empty struct.
  rec.vt = VT_RECORD | VT_BYREF;
  rec.rec.pvRecord = &back;
  ASSERT_EQ(Call(root.Get(), 15, DISPATCH_PROPERTYGET, {IntVariant(5), rec}, &r), S_OK);
  EXPECT_EQ(r.boolVal, VARIANT_TRUE);
  EXPECT_EQ(back.CanId, 0x123);
  EXPECT_EQ(back.DataLo, 0x2211);
}

// ---- Value rules ----

TEST_F(LexicaClient, NamesAndCommentsFollowTheNameRules) {
  TTree t;
  struct TCase {
    const char16_t* in;
    HRESULT hr;
    const char16_t* stored;
  } cases[] = {
      {u" a.b\"c ", S_OK, u"abc"},
      {u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", S_OK, u"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
      {u"Grüße °C", S_OK, u"Grüße °C"},
      {u" . \"", S_FALSE, u"Grüße °C"},       // nothing left
      {u"RTR", S_FALSE, u"Grüße °C"},         // a keyword of the file
      {u"tab\there", S_FALSE, u"Grüße °C"},   // a control character cannot stand in a name line
      {u"Other", S_FALSE, u"Grüße °C"},       // another symbol has it (without regard to case below)
  };
  TRef<ISymbol> other;
  t.root->Add(other.Out());
  // oTHER already exists, so Other collides with it whatever the case.
  ASSERT_EQ(other->put_Name(u"oTHER"), S_OK);
  for (const auto& c : cases) {
    // The case's position in the table identifies a failing row.
    EXPECT_EQ(t.symbol->put_Name(c.in), c.hr) << "case " << (&c - cases);
    EXPECT_EQ(NameOf(t.symbol.Get()), c.stored);
  }
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(t.symbol->put_Name(lone), E_INVALIDARG) << "a lone surrogate is no text";
  // A null name counts as the empty text and is refused like a name with nothing left.
  EXPECT_EQ(t.symbol->put_Name(nullptr), S_FALSE) << "null is the empty text";
  EXPECT_EQ(t.symbol->get_Name(nullptr), E_POINTER);

  EXPECT_EQ(t.symbol->put_Comment(u"  line one\r\nline two  "), S_OK);
  TText c;
  t.symbol->get_Comment(c.Out());
  // Outer blanks are trimmed and the CR LF removed with nothing put in its place.
  EXPECT_EQ(c.Str(), u"line oneline two");
  EXPECT_EQ(t.root->put_Comment(u"Created by a test\n"), S_OK);
  t.root->get_Comment(c.Out());
  // The root comment's trailing newline is dropped the same way.
  EXPECT_EQ(c.Str(), u"Created by a test");
  // Variables: unique in their multiplexer, or in the file with UniqueVariables.
  auto a = t.AddVariable(u"Speed", psDataTypeUnsigned, 0, 8, false);
  TRef<IVariable> b;
  t.vars->Add(b.Out());
  // SPEED collides with Speed in the same multiplexer, whatever the case.
  EXPECT_EQ(b->put_Name(u"SPEED"), S_FALSE);
  TRef<IMultiplexers> muxes;
  t.symbol->get_Multiplexers(muxes.Out());
  TRef<IMultiplexer> m2;
  muxes->Add(m2.Out());
  TRef<IVariables> vars2;
  m2->get_Variables(vars2.Out());
  TRef<IVariable> c2;
  vars2->Add(c2.Out());
  EXPECT_EQ(c2->put_Name(u"Speed"), S_OK) << "another multiplexer";
  // UniqueVariables is refused while two variables in different multiplexers share a name.
  EXPECT_EQ(t.root->put_UniqueVariables(VARIANT_TRUE), S_FALSE) << "two variables share a name";
  EXPECT_EQ(c2->put_Name(u"Speed2"), S_OK);
  EXPECT_EQ(t.root->put_UniqueVariables(VARIANT_TRUE), S_OK);
  // Once UniqueVariables is on, names must be unique across the whole file, whatever the case.
  EXPECT_EQ(c2->put_Name(u"speed"), S_FALSE);
}

TEST_F(LexicaClient, SymbolIdentifiersAndFrameTypes) {
  TTree t;
  PsSymbolType type{};
  VARIANT_BOOL b = 0;
  int32_t n = 0;
  // 2048 turns a standard symbol extended; a standard type is then refused.
  EXPECT_EQ(t.symbol->put_CanId(2048), S_OK);
  t.symbol->get_IsExtended(&b);
  t.symbol->get_Type(&type);
  EXPECT_EQ(b, VARIANT_TRUE);
  EXPECT_EQ(type, psSymbolTypeExtended);
  EXPECT_EQ(t.symbol->put_Type(psSymbolTypeStandard), S_FALSE);
  EXPECT_EQ(t.symbol->put_IsExtended(VARIANT_FALSE), S_FALSE);
  t.symbol->get_Type(&type);
  EXPECT_EQ(type, psSymbolTypeExtended);
  // 0x20000000 is beyond 29 bits and -1 is negative; both are refused and the identifier stays
  // 2048.
  EXPECT_EQ(t.symbol->put_CanId(0x20000000), S_FALSE);
  EXPECT_EQ(t.symbol->put_CanId(-1), S_FALSE);
  t.symbol->get_CanId(&n);
  EXPECT_EQ(n, 2048);
  t.symbol->get_CanIdHi(&n);
  EXPECT_EQ(n, 2048) << "raised to CanId";
  // Ranges only for receive-only symbols.
  EXPECT_EQ(t.symbol->put_CanIdHi(0x900), S_FALSE);
  EXPECT_EQ(t.symbol->put_XferDirection(psXferReceive), S_OK);
  EXPECT_EQ(t.symbol->put_CanIdHi(0x900), S_OK);
  EXPECT_EQ(t.symbol->put_XferDirection(psXferSend), S_FALSE) << "a range needs a receive-only symbol";
  // 4 is no transfer direction.
  EXPECT_EQ(t.symbol->put_XferDirection(static_cast<PsXferDirection>(4)), S_FALSE);
  // Two receiving symbols cannot share an identifier.
  TRef<ISymbol> other;
  t.root->Add(other.Out());
  other->put_IsExtended(VARIANT_TRUE);
  // The new symbol collides with the receive-only symbol until it is set to send.
  EXPECT_EQ(other->put_CanId(2048), S_FALSE);
  EXPECT_EQ(other->put_XferDirection(psXferSend), S_OK);
  EXPECT_EQ(other->put_CanId(2048), S_OK);

  // CAN FD: BRS only there; data lengths by the CAN FD table.
  TTree fd(psSymbolTypeFDStandard, 8);
  fd.symbol->get_BRS(&b);
  // A new CAN FD symbol takes the root's BRS setting, which is on by default.
  EXPECT_EQ(b, VARIANT_TRUE) << "the file's default";
  EXPECT_EQ(t.symbol->put_BRS(VARIANT_TRUE), S_FALSE);
  t.symbol->get_BRS(&b);
  EXPECT_EQ(b, VARIANT_FALSE);
  // 24 bytes is a CAN FD length; its DLC is 12. 25 is not in the table, so it is refused and 24
  // stays.
  EXPECT_EQ(fd.mux->put_DataLength(24), S_OK);
  fd.mux->get_DLC(&n);
  EXPECT_EQ(n, 12);
  EXPECT_EQ(fd.mux->put_DataLength(25), S_FALSE);
  fd.mux->get_DataLength(&n);
  EXPECT_EQ(n, 24);
  // DLC 15 stands for 64 bytes; 16 is no DLC.
  EXPECT_EQ(fd.mux->put_DLC(15), S_OK);
  fd.mux->get_DataLength(&n);
  EXPECT_EQ(n, 64);
  EXPECT_EQ(fd.mux->put_DLC(16), S_FALSE);
  // The type can go back to classic only after the length is 8 or less; a classic frame then
  // refuses 9.
  EXPECT_EQ(fd.symbol->put_Type(psSymbolTypeStandard), S_FALSE) << "64 bytes do not fit a classic frame";
  EXPECT_EQ(fd.mux->put_DataLength(8), S_OK);
  EXPECT_EQ(fd.symbol->put_Type(psSymbolTypeStandard), S_OK);
  EXPECT_EQ(fd.mux->put_DataLength(9), S_FALSE);
  EXPECT_EQ(fd.mux->put_DLC(-1), S_FALSE);

  // The format version decides which types exist.
  TTree old;
  EXPECT_EQ(old.root->put_FormatVersion(0x300), S_OK);
  EXPECT_EQ(old.symbol->put_Type(psSymbolTypeJ1939PG), S_FALSE);
  EXPECT_EQ(old.symbol->put_Type(psSymbolTypeExtended), S_OK);
  // Only versions the library knows are accepted; refused ones leave 0x300 in place.
  EXPECT_EQ(old.root->put_FormatVersion(0x602), S_FALSE) << "6.2 is not a format of this library";
  EXPECT_EQ(old.root->put_FormatVersion(0x501), S_FALSE);
  old.root->get_FormatVersion(&n);
  EXPECT_EQ(n, 0x300);
}

TEST_F(LexicaClient, RootSettings) {
  TRef<ISymbols> root = NewSymbols();
  int32_t n = 0;
  TText text;
  root->get_FormatVersion(&n);
  EXPECT_EQ(n, 1536);
  // Language 8 is refused; 9 is the default.
  EXPECT_EQ(root->put_Language(8), S_FALSE);
  root->get_Language(&n);
  EXPECT_EQ(n, 9);
  // An empty title is replaced by a default text for the current language: Untitled under 9,
  // Unbenannt under 7.
  EXPECT_EQ(root->put_Title(u""), S_OK);
  root->get_Title(text.Out());
  EXPECT_EQ(text.Str(), u"Untitled");
  EXPECT_EQ(root->put_Language(7), S_OK);
  EXPECT_EQ(root->put_Title(nullptr), S_OK);
  root->get_Title(text.Out());
  EXPECT_EQ(text.Str(), u"Unbenannt");
  // The mask is cut to 29 bits: 0xFFFFFFFF is stored as 0x1FFFFFFF.
  EXPECT_EQ(root->put_CanIdMask(static_cast<int32_t>(0xFFFFFFFF)), S_OK);
  root->get_CanIdMask(&n);
  EXPECT_EQ(n, 0x1FFFFFFF);
  EXPECT_EQ(root->put_CanIdMask(0x7FF), S_OK);
  root->get_CanIdMask(&n);
  EXPECT_EQ(n, 0x7FF);
  // Only the first character is kept; an empty mux character is refused.
  EXPECT_EQ(root->put_MuxChar(u"#x"), S_OK);
  root->get_MuxChar(text.Out());
  EXPECT_EQ(text.Str(), u"#");
  EXPECT_EQ(root->put_MuxChar(u""), S_FALSE);
  // 16 decimal places and a semicolon separator are refused.
  EXPECT_EQ(root->put_FloatDecimalPlaces(16), S_FALSE);
  EXPECT_EQ(root->put_DecimalSeparator(u";"), S_FALSE);
  // Message and macro keys F2..F12 exist only below format 5.0.
  VARIANT_BOOL ok = VARIANT_TRUE;
  TCANMessage msg{0x10, 1, 0, 0x55, 0};
  // Key refusals come through ok while the call itself returns S_OK; at format 6.0 no macro key
  // exists.
  EXPECT_EQ(root->SetMacroKey(2, u"hello", &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(root->put_FormatVersion(0x300), S_OK);
  EXPECT_EQ(root->SetMacroKey(12, u"hello", &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  root->get_MacroKeys(12, text.Out());
  EXPECT_EQ(text.Str(), u"hello");
  // Keys go up to 12 only.
  EXPECT_EQ(root->SetMacroKey(13, u"x", &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  // A DLC of 9 makes the message refused.
  msg.DLC = 9;
  EXPECT_EQ(root->SetMessageKey(2, &msg, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(root->SetMessageKey(2, nullptr, &ok), E_POINTER);
  EXPECT_EQ(root->get_MessageKeys(3, &msg, nullptr), E_POINTER);
  // Clear resets the file-wide settings.
  EXPECT_EQ(root->Clear(), S_OK);
  root->get_FormatVersion(&n);
  EXPECT_EQ(n, 1536);
  root->get_MuxChar(text.Out());
  EXPECT_EQ(text.Str(), u"*");
  root->get_MacroKeys(12, text.Out());
  EXPECT_EQ(text.Str(), u"");
  // The error record is empty; an empty text parses into an empty set.
  TRef<IParseError> error;
  ASSERT_EQ(root->get_ParseError(error.Out()), S_OK);
  error->get_ErrorType(&n);
  EXPECT_EQ(n, 0);
  error->get_Description(text.Out());
  EXPECT_EQ(text.Str(), u"");
  // Parsing the empty text succeeds and leaves an empty set.
  EXPECT_EQ(root->Parse(u"", &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
}

TEST_F(LexicaClient, VariableRulesOfTypeCountStartAndFrame) {
  TTree t;
  TRef<IVariable> v;
  t.vars->Add(v.Out());
  int32_t n = 0;
  struct TCase {
    PsDataType type;
    int start, count;
    bool accepted;
  } cases[] = {
      {psDataTypeSigned, 0, 1, false},     // signed needs 2 bits
      {psDataTypeSigned, 0, 2, true},
      {psDataTypeBit, 3, 2, false},        // bit: 1 bit
      {psDataTypeFloat, 0, 16, false},     // float: 32 bits
      {psDataTypeFloat, 32, 32, true},
      {psDataTypeDouble, 4, 64, false},    // double: 64 bits on a byte boundary
      {psDataTypeUnsigned, 60, 8, false},  // beyond 64 bits of a classic frame
      {psDataTypeUnsigned, 56, 8, true},
      {psDataTypeString, 8, 12, false},    // strings in whole bytes
      {psDataTypeString, 8, 48, true},
      {psDataTypeRaw, 3, 8, false},        // raw on a byte boundary
      {psDataTypeChar, 0, 8, true},
      {psDataTypeUnsigned, 0, 65, false},
  };
  for (const auto& c : cases) {
    TRef<IVariable> x;
    t.vars->Add(x.Out());
    HRESULT hr = x->put_BitStart(c.start);
    if (hr == S_OK) hr = x->put_BitCount(c.count);
    if (hr == S_OK) hr = x->put_DataType(c.type);
    EXPECT_EQ(hr == S_OK, c.accepted) << "type " << c.type << " at " << c.start << "," << c.count;
  }
  // A fresh variable of a fixed-size type takes the type's size.
  EXPECT_EQ(v->put_DataType(psDataTypeFloat), S_OK);
  v->get_BitCount(&n);
  EXPECT_EQ(n, 32);
  // psDataTypeNone is refused and the type stays float.
  EXPECT_EQ(v->put_DataType(psDataTypeNone), S_FALSE) << "0 is ignored";
  EXPECT_EQ(v->put_BitCount(16), S_FALSE);
  // A factor of 0 and a NaN minimum are refused.
  EXPECT_EQ(v->put_Factor(0), S_FALSE);
  EXPECT_EQ(v->put_Min(std::numeric_limits<double>::quiet_NaN()), S_FALSE);
  // Units: 16 characters from format 5.0, 10 before; double quotes dropped.
  TText unit;
  // Quotes are dropped and the rest is cut to 16 characters: deg C per minute is exactly 16.
  EXPECT_EQ(v->put_Unit(u"\"deg C\" per minute, roughly"), S_OK);
  v->get_Unit(unit.Out());
  EXPECT_EQ(unit.Str(), u"deg C per minute");
  // Value tables: only for bit, signed, unsigned and enumerations, and only known ones.
  TRef<IEnums> enums;
  t.root->get_Enums(enums.Out());
  TRef<IEnum> table;
  enums->Add(u"errSigned", table.Out());
  table->Add(32767, u"Not Available");
  // The table exists, but a float variable cannot use one.
  EXPECT_EQ(v->put_EnumName(u"errSigned"), S_FALSE) << "a float variable";
  auto s = t.AddVariable(u"Temp", psDataTypeSigned, 0, 16, false);
  EXPECT_EQ(s->put_EnumName(u"nosuch"), S_FALSE);
  // The table is found whatever the case, and its own spelling is stored.
  EXPECT_EQ(s->put_EnumName(u"ERRSIGNED"), S_OK);
  s->get_EnumName(unit.Out());
  EXPECT_EQ(unit.Str(), u"errSigned");
  // Removing the table removes the reference, so no dangling name is left.
  EXPECT_EQ(enums->Remove(table.Get()), S_OK);
  s->get_EnumName(unit.Out());
  EXPECT_EQ(unit.Str(), u"");
  EXPECT_EQ(enums->Remove(table.Get()), S_FALSE);
  // Old formats hold 10 characters of unit.
  EXPECT_EQ(t.root->put_FormatVersion(0x300), S_OK);
  EXPECT_EQ(s->put_Unit(u"0123456789ABC"), S_OK);
  s->get_Unit(unit.Out());
  EXPECT_EQ(unit.Str(), u"0123456789");
  EXPECT_EQ(s->put_Unit(u"€uro"), S_OK) << "in the single-byte code page";
  EXPECT_EQ(s->put_Unit(u"Ω"), S_FALSE) << "not in the single-byte code page of old files";
  // Attributes: name=value, strings quoted, numbers checked, option names refused.
  EXPECT_EQ(s->AddAttribute(u"Owner", u"Lab 3", psAttributeTypeString), S_OK);
  EXPECT_EQ(s->AddAttribute(u"Weight", u"1.5e3", psAttributeTypeFloat), S_OK);
  EXPECT_EQ(s->AddAttribute(u"Count", u"x", psAttributeTypeInt), S_FALSE);
  EXPECT_EQ(s->AddAttribute(u"min", u"1", psAttributeTypeInt), S_FALSE);
  EXPECT_EQ(s->AddAttribute(u"Bad Name", u"1", psAttributeTypeInt), S_FALSE);
  s->get_AttributeCount(&n);
  EXPECT_EQ(n, 2);
  // Attributes count from 1; index 3 is past the two stored and gives the empty text.
  s->get_Attribute(1, unit.Out());
  EXPECT_EQ(unit.Str(), u"Owner=\"Lab 3\"");
  s->get_Attribute(3, unit.Out());
  EXPECT_EQ(unit.Str(), u"");
}

TEST_F(LexicaClient, StartValuesAreCheckedAgainstTypeScalingAndRange) {
  TTree t;
  auto v = t.AddVariable(u"Temp", psDataTypeSigned, 0, 8, false);
  v->put_Factor(0.5);
  v->put_Offset(-10);
  // Raw range of 8 signed bits: -128..127, physical -74..53.5.
  EXPECT_EQ(v->put_DefaultValue(std::array{DoubleVariant(53.5)}.data()), S_OK);
  EXPECT_EQ(v->put_DefaultValue(std::array{DoubleVariant(54)}.data()), S_FALSE);
  EXPECT_EQ(v->put_DefaultValue(std::array{IntVariant(-74)}.data()), S_OK);
  // A numeric text is parsed; warm has no value table to map it, so it is refused.
  EXPECT_EQ(v->put_DefaultValue(std::array{TextVariant(u"12.5")}.data()), S_OK);
  EXPECT_EQ(v->put_DefaultValue(std::array{TextVariant(u"warm")}.data()), S_FALSE);
  VARIANT r;
  ASSERT_EQ(v->get_DefaultValue(&r), S_OK);
  EXPECT_EQ(r.vt, VT_R8);
  EXPECT_EQ(r.dblVal, 12.5);
  // A maximum of 10 drops the stored 12.5 instead of keeping a value outside the range; 10.5 is
  // then refused.
  EXPECT_EQ(v->put_Max(10), S_OK);
  ASSERT_EQ(v->get_DefaultValue(&r), S_OK);
  EXPECT_EQ(r.vt, VT_EMPTY) << "a start value outside the new range is dropped";
  EXPECT_EQ(v->put_DefaultValue(std::array{DoubleVariant(10.5)}.data()), S_FALSE);
  EXPECT_EQ(v->put_DefaultValue(nullptr), E_POINTER);
  // A value table turns its texts into ordinals.
  TRef<IEnums> enums;
  t.root->get_Enums(enums.Out());
  TRef<IEnum> table;
  enums->Add(u"State", table.Out());
  table->Add(3, u"Ready");
  auto e = t.AddVariable(u"State", psDataTypeUnsigned, 8, 4, false);
  e->put_EnumName(u"State");
  // With a value table, the text Ready is stored as its ordinal 3 and read back as an int.
  EXPECT_EQ(e->put_DefaultValue(std::array{TextVariant(u"Ready")}.data()), S_OK);
  ASSERT_EQ(e->get_DefaultValue(&r), S_OK);
  EXPECT_EQ(r.vt, VT_I4);
  EXPECT_EQ(r.lVal, 3);
  // Strings hold single-byte characters, one per 8 bits.
  auto s = t.AddVariable(u"Tag", psDataTypeString, 16, 24, false);
  // 24 bits hold three single-byte characters, so ABCD is refused.
  EXPECT_EQ(s->put_DefaultValue(std::array{TextVariant(u"ABCD")}.data()), S_FALSE);
  EXPECT_EQ(s->put_DefaultValue(std::array{TextVariant(u"AB")}.data()), S_OK);
  EXPECT_EQ(s->get_DefaultValue(&r), S_OK);
  EXPECT_EQ(std::u16string(r.bstrVal), u"AB");
  VariantClear(&r, Lexica().FreeString);
  // Byte 0 is Temp with no start value (raw 0), byte 1 holds State's 3 in its low nibble (bits 8
  // to 11), bytes 2 and 3 are A and B, and byte 4 stays 0 because the string is one character
  // short.
  EXPECT_EQ(t.DefaultData(), (std::vector<int>{0, 0x03, 'A', 'B', 0, 0, 0, 0})) << "no start value is raw 0";
}

// ---- Frame data: Intel and Motorola fields ----

TEST_F(LexicaClient, DefaultDataFollowsTheBitLayout) {
  struct TCase {
    const char* what;
    PsDataType type;
    int start, count;
    bool motorola;
    double factor;
    VARIANT value;
    std::vector<int> bytes;
  } cases[] = {
      {"Intel across a byte boundary", psDataTypeUnsigned, 4, 8, false, 1, IntVariant(0xAB), {0xB0, 0x0A, 0, 0, 0, 0, 0, 0}},
      {"Motorola across a byte boundary", psDataTypeUnsigned, 4, 8, true, 1, IntVariant(0xAB), {0x0A, 0xB0, 0, 0, 0, 0, 0, 0}},
      {"Intel 16 bits", psDataTypeUnsigned, 8, 16, false, 1, IntVariant(0x1234), {0, 0x34, 0x12, 0, 0, 0, 0, 0}},
      {"Motorola 16 bits, highest byte first", psDataTypeUnsigned, 8, 16, true, 1, IntVariant(0x1234), {0, 0x12, 0x34, 0, 0, 0, 0, 0}},
      {"signed, scaled", psDataTypeSigned, 0, 12, false, 0.0625, DoubleVariant(-0.125), {0xFE, 0x0F, 0, 0, 0, 0, 0, 0}},
      {"Motorola signed over three bytes", psDataTypeSigned, 6, 12, true, 1, IntVariant(-2), {0x03, 0xFF, 0x80, 0, 0, 0, 0, 0}},
      {"bit", psDataTypeBit, 63, 1, false, 1, IntVariant(1), {0, 0, 0, 0, 0, 0, 0, 0x80}},
      {"Motorola bit at position 63", psDataTypeBit, 63, 1, true, 1, IntVariant(1), {0, 0, 0, 0, 0, 0, 0, 0x01}},
      {"float", psDataTypeFloat, 0, 32, false, 1, DoubleVariant(1.0), {0x00, 0x00, 0x80, 0x3F, 0, 0, 0, 0}},
      {"Motorola float", psDataTypeFloat, 32, 32, true, 1, DoubleVariant(1.0), {0, 0, 0, 0, 0x3F, 0x80, 0x00, 0x00}},
      {"double", psDataTypeDouble, 0, 64, false, 1, DoubleVariant(-2.0), {0, 0, 0, 0, 0, 0, 0x00, 0xC0}},
      {"Motorola 64 bits", psDataTypeUnsigned, 0, 64, true, 1, IntVariant(0x01020304), {0, 0, 0, 0, 1, 2, 3, 4}},
  };
  for (auto& c : cases) {
    TTree t;
    auto v = t.AddVariable(u"V", c.type, c.start, c.count, c.motorola);
    // The factor goes in before the start value because the value is checked and converted with
    // it.
    ASSERT_EQ(v->put_Factor(c.factor), S_OK) << c.what;
    ASSERT_EQ(v->put_DefaultValue(&c.value), S_OK) << c.what;
    EXPECT_EQ(t.DefaultData(), c.bytes) << c.what;
  }
}

TEST_F(LexicaClient, MultiplexerSwitchAndFindMultiplexer) {
  TTree t;
  int32_t n = 0;
  TRef<IMultiplexers> muxes;
  t.symbol->get_Multiplexers(muxes.Out());
  // A mux value needs a switch field first.
  EXPECT_EQ(t.mux->put_MuxValue(3), S_FALSE) << "no switch field yet";
  // Motorola switch at start 4, 8 bits: set once, for every multiplexer of the symbol.
  EXPECT_EQ(t.mux->put_MuxStart(4), S_OK);
  EXPECT_EQ(t.mux->put_MuxLength(8), S_OK);
  EXPECT_EQ(t.mux->put_IsMotorola(VARIANT_TRUE), S_OK);
  EXPECT_EQ(t.mux->put_MuxStart(0), S_FALSE);
  EXPECT_EQ(t.mux->put_MuxLength(4), S_FALSE);
  t.symbol->get_MuxStart(&n);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(t.mux->put_MuxValue(0xAB), S_OK);
  // 0x100 needs 9 bits.
  EXPECT_EQ(t.mux->put_MuxValue(0x100), S_FALSE) << "does not fit 8 bits";
  std::vector<int> frame;
  // Indexes -1 and 8 are outside the frame and read as 0; 0xAB at Motorola bit 4 gives 0x0A, 0xB0,
  // the same layout as the Motorola row of the default-data test.
  for (int i = -1; i < 9; ++i) {
    t.mux->get_MuxData(i, &n);
    frame.push_back(n);
  }
  EXPECT_EQ(frame, (std::vector<int>{0, 0x0A, 0xB0, 0, 0, 0, 0, 0, 0, 0}));

  TRef<IMultiplexer> second;
  muxes->Add(second.Out());
  VARIANT_BOOL b = 0;
  second->get_IsMotorola(&b);
  // A new multiplexer takes the switch field's byte order and cannot change it.
  EXPECT_EQ(b, VARIANT_TRUE) << "the symbol's byte order";
  EXPECT_EQ(second->put_IsMotorola(VARIANT_FALSE), S_FALSE);
  EXPECT_EQ(second->put_DataLength(8), S_OK);
  // Two multiplexers of one data length cannot share a switch value.
  EXPECT_EQ(second->put_MuxValue(0xAB), S_FALSE) << "the value is taken for this data length";
  EXPECT_EQ(second->put_MuxValue(0x12), S_OK);
  // The Motorola switch at bit 4 spans bytes 0 and 1, so a length of 1 is raised to 2.
  EXPECT_EQ(second->put_DataLength(1), S_OK) << "raised to the minimum data length";
  second->get_DataLength(&n);
  EXPECT_EQ(n, 2);
  second->put_DataLength(8);

  // The switch field is read from the frame data in the symbol's byte order.
  TRef<IMultiplexer> found;
  // The data's low word is the frame's first bytes, lowest first: 0x0000B00A is bytes 0A B0, whose
  // switch value is 0xAB; 0x00002001 is bytes 01 20, which read as 0x12.
  EXPECT_EQ(t.symbol->FindMultiplexer(0x100, 0, 8, 0x0000B00A, 0, found.Out()), S_OK);
  EXPECT_EQ(found.Get(), t.mux.Get());
  EXPECT_EQ(t.symbol->FindMultiplexer(0x100, 0, 8, 0x00002001, 0, found.Out()), S_OK);
  EXPECT_EQ(found.Get(), second.Get());
  // The second argument set to 1 marks a remote frame, which matches no multiplexer.
  EXPECT_EQ(t.symbol->FindMultiplexer(0x100, 1, 8, 0x00002001, 0, found.Out()), S_OK);
  EXPECT_FALSE(found) << "a remote frame";
  EXPECT_EQ(t.symbol->FindMultiplexer(0x100, 0, 7, 0x00002001, 0, found.Out()), S_OK);
  EXPECT_FALSE(found) << "another data length";
  second->put_DisplayMode(psDisplayOff);
  EXPECT_EQ(t.symbol->FindMultiplexer(0x100, 0, 8, 0x00002001, 0, found.Out()), S_OK);
  // A multiplexer whose display is off is not found.
  EXPECT_FALSE(found) << "display off";
  EXPECT_EQ(t.symbol->FindMultiplexer(0, 0, 8, 0, 0, nullptr), E_POINTER);

  // The 64-bit view.
  auto wide = second.As<_Multiplexer>(IID__Multiplexer);
  int64_t v64 = 0;
  wide->get_MuxValue(&v64);
  EXPECT_EQ(v64, 0x12);
  // The 64-bit view refuses a negative value and reports 8 bytes of default data.
  EXPECT_EQ(wide->put_MuxValue(-1), S_FALSE);
  wide->get_DefDataSize(&n);
  EXPECT_EQ(n, 8);
  // Without a switch field a second multiplexer needs its own data length.
  TTree plain;
  TRef<IMultiplexers> pm;
  plain.symbol->get_Multiplexers(pm.Out());
  TRef<IMultiplexer> p2;
  pm->Add(p2.Out());
  // Without a switch field, multiplexers are told apart by data length, so a second 8 is refused.
  EXPECT_EQ(p2->put_DataLength(8), S_FALSE);
  EXPECT_EQ(p2->put_DataLength(4), S_OK);
}

TEST_F(LexicaClient, J1939IdentifierParts) {
  TTree t;
  auto j = t.symbol.As<IJ1939Symbol>(IID_IJ1939Symbol);
  int32_t n = -1;
  // PGN is refused until the symbol is a J1939 type, and reads 0 until then.
  EXPECT_EQ(j->put_PGN(0xFEF1), S_FALSE) << "not a J1939 symbol";
  j->get_PGN(&n);
  EXPECT_EQ(n, 0);
  ASSERT_EQ(j->put_Type(psSymbolTypeJ1939PG), S_OK);
  // 0x18FEF100: priority 6 in the top bits, PGN 0xFEF1, source 0; a PF byte of 0xFE makes it PDU2,
  // which has no destination.
  ASSERT_EQ(j->put_CanId(0x18FEF100), S_OK);
  j->get_PGN(&n);
  EXPECT_EQ(n, 0xFEF1);
  j->get_Priority(&n);
  EXPECT_EQ(n, 6);
  j->get_SourceAddress(&n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(j->put_DestinationAddress(5), S_FALSE) << "PDU2: no destination";
  EXPECT_EQ(j->put_SourceAddress(0x21), S_OK);
  EXPECT_EQ(j->put_Priority(3), S_OK);
  EXPECT_EQ(j->put_Priority(8), S_FALSE);
  // 0xEA00 is PDU1, where the low byte carries the destination, so 0xEA05 is refused.
  EXPECT_EQ(j->put_PGN(0xEA00), S_OK);  // PDU1
  EXPECT_EQ(j->put_PGN(0xEA05), S_FALSE);
  EXPECT_EQ(j->put_DestinationAddress(0x42), S_OK);
  j->get_CanId(&n);
  // Priority 3 gives 0x0C000000, PF 0xEA gives 0xEA0000, destination 0x42 gives 0x4200 and source
  // 0x21, adding up to 0x0CEA4221.
  EXPECT_EQ(n, 0x0CEA4221);
  j->get_DestinationAddress(&n);
  EXPECT_EQ(n, 0x42);
  PsJ1939SymbolMask mask{};
  EXPECT_EQ(j->put_J1939Mask(psJ1939SymbolMaskSA), S_OK);
  j->get_J1939Mask(&mask);
  // Setting the mask to source address alone still leaves the PGN bit in it.
  EXPECT_EQ(mask, psJ1939SymbolMaskSA | psJ1939SymbolMaskPGN) << "the PGN stays in the mask";
  EXPECT_EQ(j->put_Multipacket(VARIANT_TRUE), S_OK);
  // With multipacket on, the data length may exceed the classic 8 bytes.
  EXPECT_EQ(t.mux->put_DataLength(100), S_OK) << "J1939 frames carry up to 1785 bytes";
  EXPECT_EQ(j->put_CanIdHi(0x0CEA4230), S_FALSE) << "single identifiers only";
  // A suspect parameter number only in a J1939 symbol.
  TRef<IVariable> v;
  t.vars->Add(v.Out());
  auto jv = v.As<IJ1939Variable>(IID_IJ1939Variable);
  EXPECT_EQ(jv->put_SPN(190), S_OK);
  TTree classic;
  TRef<IVariable> cv;
  classic.vars->Add(cv.Out());
  // The same SPN is refused on a variable of a classic symbol.
  EXPECT_EQ(cv.As<IJ1939Variable>(IID_IJ1939Variable)->put_SPN(190), S_FALSE);
}

TEST_F(LexicaClient, ParentLinksLeadToTheRoot) {
  TTree t;
  auto v = t.AddVariable(u"V", psDataTypeUnsigned, 0, 8, false);
  TRef<IDispatch> p;
  TRef<ISymbols> root;
  ASSERT_EQ(t.symbol->get_Parent(p.Out()), S_OK);
  EXPECT_EQ(Identity(p.Get()), Identity(t.root.Get()));
  ASSERT_EQ(t.mux->get_Parent(p.Out()), S_OK);
  EXPECT_EQ(Identity(p.Get()), Identity(t.symbol.Get()));
  ASSERT_EQ(v->get_Parent(p.Out()), S_OK);
  EXPECT_EQ(Identity(p.Get()), Identity(t.mux.Get()));
  ASSERT_EQ(v->get_Symbols(root.Out()), S_OK);
  EXPECT_EQ(Identity(root.Get()), Identity(t.root.Get()));
  // The variable collection's parent is the multiplexer, not the symbol.
  ASSERT_EQ(t.vars->get_Parent(p.Out()), S_OK);
  EXPECT_EQ(Identity(p.Get()), Identity(t.mux.Get()));
  // Signals, message signals, value tables and virtual variables.
  TRef<ISignals> signals;
  t.root->get_Signals(signals.Out());
  TRef<ISignal> sig;
  ASSERT_EQ(signals->Add(u"Speed", sig.Out()), S_OK);
  // Signal names are unique whatever the case, and Item by text finds one the same way.
  EXPECT_EQ(signals->Add(u"speed", sig.Out()), S_FALSE) << "the name is taken";
  signals->Item(std::array{TextVariant(u"SPEED")}.data(), sig.Out());
  ASSERT_TRUE(sig);
  // Type and bit count come before placing, since a placement is checked against the signal's
  // size.
  ASSERT_EQ(sig->put_DataType(psDataTypeUnsigned), S_OK);
  ASSERT_EQ(sig->put_BitCount(16), S_OK);
  TRef<IMessageSignals> placed;
  t.mux->get_Signals(placed.Out());
  TRef<IMessageSignal> ms;
  ASSERT_EQ(placed->Add(u"Speed", ms.Out()), S_OK);
  // Only an existing global signal can be placed.
  EXPECT_EQ(placed->Add(u"Unknown", ms.Out()), S_FALSE);
  placed->Item(std::array{IntVariant(1)}.data(), ms.Out());
  ASSERT_TRUE(ms);
  EXPECT_EQ(NameOf(ms.Get()), u"Speed");
  EXPECT_EQ(ms->put_Name(u"Other"), S_FALSE) << "a placed signal is named by its signal";
  // 56 plus 16 bits would end past 64; 48 fits.
  EXPECT_EQ(ms->put_BitStart(56), S_FALSE) << "16 bits do not fit at 56";
  EXPECT_EQ(ms->put_BitStart(48), S_OK);
  // A signal that grows is checked against its placements: 24 bits at 48 would leave the frame.
  EXPECT_EQ(sig->put_BitCount(24), S_FALSE) << "its placement would leave the frame";
  ASSERT_EQ(ms->get_Parent(p.Out()), S_OK);
  EXPECT_EQ(Identity(p.Get()), Identity(t.mux.Get()));
  TRef<ISignal> of;
  ms->get_Signal(of.Out());
  EXPECT_EQ(Identity(of.Get()), Identity(sig.Get()));
  ASSERT_EQ(sig->get_Parent(p.Out()), S_OK);
  EXPECT_EQ(Identity(p.Get()), Identity(t.root.Get()));
  // Removing the global signal removes its placements.
  EXPECT_EQ(signals->Remove(sig.Get()), S_OK);
  int32_t n = -1;
  placed->get_Count(&n);
  EXPECT_EQ(n, 0);
  TRef<IVariables> virtuals;
  t.root->get_VirtualVariables(virtuals.Out());
  TRef<IVariable> vv;
  virtuals->Add(vv.Out());
  ASSERT_EQ(vv->get_Parent(p.Out()), S_OK);
  EXPECT_EQ(Identity(p.Get()), Identity(t.root.Get()));
  // A virtual variable belongs to the root and has no bit position.
  EXPECT_EQ(vv->put_BitStart(0), S_FALSE) << "a virtual variable has no bits";
  // Global signals exist from format 6.0 on.
  EXPECT_EQ(t.root->put_FormatVersion(0x500), S_OK);
  EXPECT_EQ(signals->Add(u"Late", sig.Out()), S_FALSE);
}

TEST_F(LexicaClient, ValueTables) {
  TRef<ISymbols> root = NewSymbols();
  TRef<IEnums> enums;
  root->get_Enums(enums.Out());
  TRef<IEnum> a, b, found;
  enums->Add(u"B", a.Out());
  enums->Add(u"a", b.Out());
  EXPECT_EQ(a->AddEx(2, u"two", u"the second"), S_OK);
  EXPECT_EQ(a->Add(1, u"one"), S_OK);
  // Each ordinal is taken once, and a range must not overlap entries or run backwards.
  EXPECT_EQ(a->Add(2, u"again"), S_FALSE) << "the ordinal is taken";
  EXPECT_EQ(a->AddRange(0, 5, u"span", nullptr), S_FALSE) << "overlaps";
  EXPECT_EQ(a->AddRange(9, 7, u"span", nullptr), S_FALSE);
  EXPECT_EQ(a->AddRange(10, 19, u"tens", nullptr), S_OK);
  // Bit-mask mode is refused while the table holds a range.
  EXPECT_EQ(a->put_IsBitMaskMode(VARIANT_TRUE), S_FALSE) << "ranges are not written in bit-mask mode";
  int32_t n = 0;
  TText text;
  // Entries keep the order they were added in: index 1 is the first added, ordinal 2.
  a->GetOrdinal(1, &n);
  EXPECT_EQ(n, 2);
  a->GetComment(1, text.Out());
  EXPECT_EQ(text.Str(), u"the second");
  EXPECT_EQ(a->FindOrdinal(u"one", &n), S_OK);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(a->FindOrdinal(u"none", &n), S_FALSE);
  // FindValue finds 15 inside the range 10 to 19.
  a->FindValue(15, text.Out());
  EXPECT_EQ(text.Str(), u"tens");
  a->GetValue(0, text.Out());
  EXPECT_EQ(text.Str(), u"") << "indexes count from 1";
  // An identical table is found by its values, not by its name.
  b->AddEx(2, u"two", u"the second");
  b->Add(1, u"one");
  b->AddRange(10, 19, u"tens", nullptr);
  // b has the same entries under another name and is found by its contents; both tables also give
  // equal hash codes.
  ASSERT_EQ(enums->FindIdentical(a.Get(), found.Out()), S_OK);
  EXPECT_EQ(found.Get(), b.Get());
  int32_t ha = 0, hb = 1;
  a->get_HashCode(&ha);
  b->get_HashCode(&hb);
  EXPECT_EQ(ha, hb);
  // Sorting through the _Enums view.
  auto sorter = enums.As<_Enums>(IID__Enums);
  // SortValues orders entries by ordinal, so index 1 becomes ordinal 1.
  EXPECT_EQ(sorter->SortValues(), S_OK);
  a->GetOrdinal(1, &n);
  EXPECT_EQ(n, 1);
  // AlphaSort sorts without regard to case: a comes before B.
  EXPECT_EQ(sorter->AlphaSort(), S_OK);
  enums->Item(std::array{IntVariant(1)}.data(), found.Out());
  EXPECT_EQ(NameOf(found.Get()), u"a");
  // A already exists as a whatever the case, so the table is refused and the out pointer stays
  // empty.
  EXPECT_EQ(enums->Add(u"A", found.Out()), S_FALSE);
  EXPECT_FALSE(found);
}

TEST_F(LexicaClient, NullOutPointersAndIndexesOutOfRange) {
  TTree t;
  auto v = t.AddVariable(u"V", psDataTypeUnsigned, 0, 8, false);
  // Each null out pointer gives E_POINTER rather than a crash.
  EXPECT_EQ(t.root->get_Count(nullptr), E_POINTER);
  EXPECT_EQ(t.root->Add(nullptr), E_POINTER);
  EXPECT_EQ(t.root->get_Enums(nullptr), E_POINTER);
  EXPECT_EQ(t.symbol->get_Type(nullptr), E_POINTER);
  EXPECT_EQ(t.mux->get_MuxData(0, nullptr), E_POINTER);
  EXPECT_EQ(t.mux->get_DefaultData(0, nullptr), E_POINTER);
  EXPECT_EQ(v->get_DefaultValue(nullptr), E_POINTER);
  EXPECT_EQ(v->get_Factor(nullptr), E_POINTER);
  EXPECT_EQ(t.vars->Item(1, nullptr), E_POINTER);
  TRef<ISymbol> s;
  // Out of range (0 or 2 here) gives S_OK and no item; negative indexes too.
  EXPECT_EQ(t.root->Item(0, s.Out()), S_OK);
  EXPECT_FALSE(s);
  EXPECT_EQ(t.root->Item(2, s.Out()), S_OK);
  EXPECT_FALSE(s);
  EXPECT_EQ(t.root->Item(1, s.Out()), S_OK);
  EXPECT_TRUE(s);
  TRef<IVariable> none;
  EXPECT_EQ(t.vars->Item(-5, none.Out()), S_OK);
  EXPECT_FALSE(none);
  // Find matches V without regard to case.
  EXPECT_EQ(t.vars->Find(u"v", none.Out()), S_OK);
  EXPECT_EQ(none.Get(), v.Get());
  // 3 is no sort type.
  EXPECT_EQ(t.vars->Sort(static_cast<PsVariablesSortType>(3)), S_FALSE);
  TRef<ISignals> signals;
  t.root->get_Signals(signals.Out());
  TRef<ISignal> sig;
  VARIANT bad;
  VariantInit(&bad);
  bad.vt = VT_RECORD;
  // A record cannot serve as an index or a name.
  EXPECT_EQ(signals->Item(&bad, sig.Out()), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(signals->Item(nullptr, sig.Out()), E_POINTER);
  EXPECT_EQ(signals->Remove(nullptr), E_POINTER);
  TRef<IEnum> e;
  int32_t lo, hi;
  VARIANT_BOOL ok;
  TRef<IEnums> enums;
  t.root->get_Enums(enums.Out());
  enums->Add(u"T", e.Out());
  // An empty table reports no range through ok, while the call returns S_OK.
  EXPECT_EQ(e->GetOrdinalRange(1, &lo, &hi, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(e->GetOrdinalRange(1, nullptr, &hi, &ok), E_POINTER);
}

TEST_F(LexicaClient, RegistrationWritesAndRemovesTheClassKeys) {
  kelo::testing::TTempDir dir;
  ::setenv("KELO_REGISTRY_DIR", dir.Path().c_str(), 1);
  // KELO_REGISTRY_DIR, set above, sends the registry to the temporary folder, so registering
  // writes only there.
  ASSERT_EQ(Lexica().RegisterServer(), S_OK);
  kelo::platform::TRegistry reg;
  const std::string clsid = "Software\\Classes\\CLSID\\{61ED09F2-0A6B-4990-8908-F64FCA4B7374}";
  ASSERT_TRUE(reg.OpenKeyReadOnly(clsid));
  EXPECT_EQ(reg.ReadString("").value_or(""), "Symbols Object");
  ASSERT_TRUE(reg.OpenKeyReadOnly(clsid + "\\InprocServer32"));
  EXPECT_EQ(reg.ReadString("ThreadingModel").value_or(""), "Apartment");
  // The server key's default value names libLexica.so.
  EXPECT_NE(reg.ReadString("").value_or("").find("libLexica.so"), std::string::npos);
  // The program identifier leads back to the same class identifier.
  ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Classes\\DROXSymbols6.Symbols\\Clsid"));
  EXPECT_EQ(reg.ReadString("").value_or(""), "{61ED09F2-0A6B-4990-8908-F64FCA4B7374}");
  EXPECT_TRUE(reg.KeyExists("Software\\Classes\\TypeLib\\{696EA159-3899-4C50-9D6F-D8CF1765AD61}\\1.0"));
  EXPECT_TRUE(reg.KeyExists("Software\\Classes\\Interface\\{EB9F1F08-B194-43B5-96EF-6B98F3BC23DE}"));
  reg.CloseKey();
  // Unregistering removes the class, program identifier and interface keys; a second call also
  // returns S_OK.
  ASSERT_EQ(Lexica().UnregisterServer(), S_OK);
  kelo::platform::TRegistry after;
  EXPECT_FALSE(after.KeyExists(clsid));
  EXPECT_FALSE(after.KeyExists("Software\\Classes\\DROXSymbols6.Symbols"));
  EXPECT_FALSE(after.KeyExists("Software\\Classes\\Interface\\{EB9F1F08-B194-43B5-96EF-6B98F3BC23DE}"));
  EXPECT_EQ(Lexica().UnregisterServer(), S_OK) << "nothing left to remove";
  ::unsetenv("KELO_REGISTRY_DIR");
}

// ---- Every plain property through late binding, by name ----

namespace {

struct TProp {
  const char16_t* name;
  VARIANT value;     // put
  VARIANT expected;  // get afterwards (VT_EMPTY: the put is refused and `value` must not be read back)
  // A row expects S_OK from the put unless it says otherwise.
  HRESULT put = S_OK;
};

VARIANT BoolVariant(bool b) {
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_BOOL;
  r.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
  return r;
}

// Puts each value, then reads it back through the same id; even after a refused put the get must
// succeed.
void CheckProps(IDispatch* d, std::vector<TProp> props, const char* what) {
  for (auto& p : props) {
    const DISPID id = IdOf(d, p.name);
    // Names are ASCII, so each UTF-16 unit is narrowed for the failure message.
    const std::string name(p.name, p.name + std::char_traits<char16_t>::length(p.name));
    EXPECT_EQ(Call(d, id, DISPATCH_PROPERTYPUT, {p.value}, nullptr), p.put) << what << "." << name;
    VARIANT r;
    ASSERT_EQ(Call(d, id, DISPATCH_PROPERTYGET, {}, &r), S_OK) << what << "." << name;
    if (p.expected.vt == VT_EMPTY) {
      VariantClear(&r, Lexica().FreeString);
      continue;
    }
    ASSERT_EQ(r.vt, p.expected.vt) << what << "." << name;
    // A null BSTR is compared as the empty text.
    if (r.vt == VT_BSTR)
      EXPECT_EQ(std::u16string(r.bstrVal ? r.bstrVal : u""), std::u16string(p.expected.bstrVal)) << what << "." << name;
    else if (r.vt == VT_R8)
      EXPECT_EQ(r.dblVal, p.expected.dblVal) << what << "." << name;
    else
      EXPECT_EQ(r.lVal & (r.vt == VT_BOOL ? 0xFFFF : -1), p.expected.lVal & (r.vt == VT_BOOL ? 0xFFFF : -1))
          << what << "." << name;
    VariantClear(&r, Lexica().FreeString);
  }
}

// Count, Clear, _NewEnum and Parent of a collection, by name.
void CheckCollection(IDispatch* c, int count, IUnknown* parent, const char* what) {
  VARIANT r;
  ASSERT_EQ(Call(c, IdOf(c, u"Count"), DISPATCH_PROPERTYGET, {}, &r), S_OK) << what;
  EXPECT_EQ(r.lVal, count) << what;
  ASSERT_EQ(Call(c, IdOf(c, u"Parent"), DISPATCH_PROPERTYGET, {}, &r), S_OK) << what;
  EXPECT_EQ(Identity(r.pdispVal), Identity(parent)) << what;
  VariantClear(&r, Lexica().FreeString);
  ASSERT_EQ(Call(c, DISPID_NEWENUM, DISPATCH_PROPERTYGET, {}, &r), S_OK) << what;
  TRef<IUnknown> unk(r.punkVal);
  auto e = unk.As<IEnumVARIANT>(IID_IEnumVARIANT);
  ASSERT_TRUE(e) << what;
  // One slot more than expected shows that the enumerator hands out no extra item.
  std::vector<VARIANT> items(static_cast<size_t>(count) + 1);
  uint32_t fetched = 0;
  e->Next(static_cast<uint32_t>(items.size()), items.data(), &fetched);
  EXPECT_EQ(fetched, static_cast<uint32_t>(count)) << what;
  for (auto& item : items) VariantClear(&item, Lexica().FreeString);
  TRef<IEnumVARIANT> clone;
  EXPECT_EQ(e->Clone(clone.Out()), S_OK);
  // Clear runs last, so each collection passed in is empty afterwards.
  EXPECT_EQ(Call(c, IdOf(c, u"Clear"), DISPATCH_METHOD, {}, nullptr), S_OK) << what;
  ASSERT_EQ(Call(c, IdOf(c, u"Count"), DISPATCH_PROPERTYGET, {}, &r), S_OK) << what;
  EXPECT_EQ(r.lVal, 0) << what;
}

}  // namespace

TEST_F(LexicaClient, PlainPropertiesRoundTripThroughLateBinding) {
  // Zero-initialized, so its type is VT_EMPTY and the row's readback is skipped.
  const VARIANT none{};
  TTree t(psSymbolTypeStandard, 8);
  // Setting the root's BRS off decides what new CAN FD symbols get below; -2 decimal places is
  // refused and 3 stays.
  CheckProps(t.root.Get(),
             {{u"BRS", BoolVariant(false), BoolVariant(false)},
              {u"UniqueVariables", BoolVariant(true), BoolVariant(true)},
              {u"FloatDecimalPlaces", IntVariant(3), IntVariant(3)},
              {u"FloatDecimalPlaces", IntVariant(-2), IntVariant(3), S_FALSE},
              {u"DecimalSeparator", TextVariant(u","), TextVariant(u",")},
              {u"DecimalSeparator", TextVariant(u"."), TextVariant(u".")},
              {u"Title", TextVariant(u"Test set"), TextVariant(u"Test set")}},
             "Symbols");
  VARIANT r;
  // A tree that was never opened reports IsOpened false, and PathName still returns a string.
  ASSERT_EQ(Call(t.root.Get(), IdOf(t.root.Get(), u"IsOpened"), DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(r.boolVal, VARIANT_FALSE);
  ASSERT_EQ(Call(t.root.Get(), IdOf(t.root.Get(), u"PathName"), DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_BSTR);
  // New CAN FD symbols take the file's bit-rate switch default.
  TRef<ISymbol> fd;
  t.root->Add(fd.Out());
  fd->put_Type(psSymbolTypeFDStandard);
  VARIANT_BOOL brs = VARIANT_TRUE;
  fd->get_BRS(&brs);
  EXPECT_EQ(brs, VARIANT_FALSE);

  CheckProps(t.symbol.Get(),
             {{u"XferDirection", IntVariant(psXferSend), IntVariant(psXferSend)},
              {u"XferDirection", IntVariant(0), IntVariant(psXferSend), S_FALSE},
              {u"Comment", TextVariant(u"engine"), TextVariant(u"engine")}},
             "Symbol");
  // Timeout and MinInterval are refused while the symbol sends and stay 0; DisplayMode 3,
  // CycleTime -1 and a colour beyond 24 bits are refused.
  CheckProps(t.mux.Get(),
             {{u"Name", TextVariant(u"Mode1"), TextVariant(u"Mode1")},
              {u"DisplayMode", IntVariant(psDisplayValue), IntVariant(psDisplayValue)},
              {u"DisplayMode", IntVariant(3), IntVariant(psDisplayValue), S_FALSE},
              {u"CycleTime", IntVariant(100), IntVariant(100)},
              {u"CycleTime", IntVariant(-1), IntVariant(100), S_FALSE},
              {u"IsPaused", BoolVariant(true), BoolVariant(true)},
              {u"IsTraced", BoolVariant(true), BoolVariant(true)},
              {u"Timeout", IntVariant(50), IntVariant(0), S_FALSE},  // the symbol sends
              {u"MinInterval", IntVariant(5), IntVariant(0), S_FALSE},
              {u"RepetitionCount", IntVariant(3), IntVariant(3)},
              {u"StartDelay", IntVariant(20), IntVariant(20)},
              {u"Color", IntVariant(0xFF8000), IntVariant(0xFF8000)},
              {u"Color", IntVariant(0x1000000), IntVariant(0xFF8000), S_FALSE},
              {u"DLC", IntVariant(6), IntVariant(6)},
              {u"DataLength", IntVariant(7), IntVariant(7)}},
             "Multiplexer");
  // Once the symbol receives, Timeout and MinInterval are accepted and StartDelay is refused,
  // keeping 20.
  t.symbol->put_XferDirection(psXferReceive);
  CheckProps(t.mux.Get(),
             {{u"Timeout", IntVariant(50), IntVariant(50)},
              {u"Timeout", IntVariant(-5), IntVariant(50), S_FALSE},
              {u"MinInterval", IntVariant(5), IntVariant(5)},
              {u"StartDelay", IntVariant(30), IntVariant(20), S_FALSE}},
             "Multiplexer of a receive symbol");

  auto v = t.AddVariable(u"V", psDataTypeUnsigned, 8, 12, true);
  auto v2 = t.AddVariable(u"W", psDataTypeUnsigned, 0, 8, false);
  // MarkerChar keeps only its first character and LongName drops quotes; SPN -1 is accepted on
  // this classic symbol, where 190 was refused.
  CheckProps(v.Get(),
             {{u"MarkerChar", TextVariant(u"ab"), TextVariant(u"a")},
              {u"DisplayMode", IntVariant(psDisplayOff), IntVariant(psDisplayOff)},
              {u"Factor", DoubleVariant(0.25), DoubleVariant(0.25)},
              {u"Offset", DoubleVariant(-5), DoubleVariant(-5)},
              {u"Min", DoubleVariant(-5), DoubleVariant(-5)},
              {u"Max", DoubleVariant(1000), DoubleVariant(1000)},
              {u"IsTraced", BoolVariant(true), BoolVariant(true)},
              {u"IsMotorola", BoolVariant(false), BoolVariant(false)},
              {u"IsStandard", BoolVariant(true), BoolVariant(true)},
              {u"OutputFormat", IntVariant(psOutputHex), IntVariant(psOutputHex)},
              {u"OutputFormat", IntVariant(7), IntVariant(psOutputHex), S_FALSE},
              {u"FloatDecimalPlaces", IntVariant(2), IntVariant(2)},
              {u"LongName", TextVariant(u"A \"long\" name"), TextVariant(u"A long name")},
              {u"DataType", IntVariant(psDataTypeSigned), IntVariant(psDataTypeSigned)},
              {u"BitStart", IntVariant(20), IntVariant(20)},
              {u"BitCount", IntVariant(10), IntVariant(10)},
              {u"DefaultValue", DoubleVariant(7.5), DoubleVariant(7.5)},
              {u"SPN", IntVariant(-1), IntVariant(-1)},
              {u"Comment", TextVariant(u"c"), TextVariant(u"c")}},
             "Variable");
  int32_t n = -1;
  t.mux->get_VisibleVariablesCount(&n);
  // V's display was set off, which leaves W.
  EXPECT_EQ(n, 1) << "one variable is not displayed";
  EXPECT_EQ(t.vars->Sort(psVariablesSortTypeBitStart), S_OK);
  TRef<IVariable> first;
  t.vars->Item(1, first.Out());
  // W starts at bit 0, before V's 20.
  EXPECT_EQ(first.Get(), v2.Get()) << "sorted by bit start";
  CheckCollection(t.vars.Get(), 2, t.mux.Get(), "Variables");

  TRef<ISignals> signals;
  t.root->get_Signals(signals.Out());
  TRef<ISignal> sig;
  signals->Add(u"Rpm", sig.Out());
  TRef<IEnums> enums;
  t.root->get_Enums(enums.Out());
  TRef<IEnum> table;
  enums->Add(u"Rpm", table.Out());
  table->Add(0xFFFF, u"n/a");
  // The table name is found whatever the case and its own spelling is stored. With factor 0.5 and
  // 16 bits the top is 65535 times 0.5, 32767.5, so 40000 is refused; the timeout text n/a maps to
  // ordinal 0xFFFF, which reads back as 32767.5.
  CheckProps(sig.Get(),
             {{u"DataType", IntVariant(psDataTypeUnsigned), IntVariant(psDataTypeUnsigned)},
              {u"BitCount", IntVariant(16), IntVariant(16)},
              {u"Unit", TextVariant(u"1/min"), TextVariant(u"1/min")},
              {u"Factor", DoubleVariant(0.5), DoubleVariant(0.5)},
              {u"Offset", DoubleVariant(0), DoubleVariant(0)},
              {u"Min", DoubleVariant(0), DoubleVariant(0)},
              {u"Max", DoubleVariant(32767.5), DoubleVariant(32767.5)},
              {u"IsTraced", BoolVariant(true), BoolVariant(true)},
              {u"IsMotorola", BoolVariant(true), BoolVariant(true)},
              {u"OutputFormat", IntVariant(psOutputBin), IntVariant(psOutputBin)},
              {u"EnumName", TextVariant(u"rpm"), TextVariant(u"Rpm")},
              {u"FloatDecimalPlaces", IntVariant(1), IntVariant(1)},
              {u"LongName", TextVariant(u"Engine speed"), TextVariant(u"Engine speed")},
              {u"Timeout", IntVariant(250), IntVariant(250)},
              {u"DefaultValue", IntVariant(100), IntVariant(100)},
              {u"DefaultValue", IntVariant(40000), IntVariant(100), S_FALSE},
              {u"TimeoutValue", TextVariant(u"n/a"), DoubleVariant(32767.5)},
              {u"SPN", IntVariant(190), IntVariant(190)}},
             "Signal");
  EXPECT_EQ(sig->AddAttribute(u"Source", u"ECU", psAttributeTypeString), S_OK);
  sig->get_AttributeCount(&n);
  EXPECT_EQ(n, 1);
  TRef<IMessageSignals> placed;
  t.mux->get_Signals(placed.Out());
  TRef<IMessageSignal> ms;
  ASSERT_EQ(placed->Add(u"Rpm", ms.Out()), S_OK);
  // A timeout value of 1e9 is refused for the placement.
  CheckProps(ms.Get(),
             {{u"BitStart", IntVariant(32), IntVariant(32)},
              {u"OutputFormat", IntVariant(psOutputDec), IntVariant(psOutputDec)},
              {u"DefaultValue", DoubleVariant(12.5), DoubleVariant(12.5)},
              {u"TimeoutValue", DoubleVariant(1e9), none, S_FALSE},
              {u"Comment", TextVariant(u"placed"), TextVariant(u"placed")}},
             "MessageSignal");
  // The placed signal's start value lands in the multiplexer's default data (Motorola, 16 bits at 32).
  EXPECT_EQ(t.DefaultData(7)[4], 0x00);
  EXPECT_EQ(t.DefaultData(7)[5], 0x19);
  // A second Remove finds nothing to remove; the signal is placed again for the collection check.
  EXPECT_EQ(placed->Remove(ms.Get()), S_OK);
  EXPECT_EQ(placed->Remove(ms.Get()), S_FALSE);
  placed->Add(u"Rpm", ms.Out());
  CheckCollection(placed.Get(), 1, t.mux.Get(), "MessageSignals");
  CheckCollection(signals.Get(), 1, t.root.Get(), "Signals");

  // Bit-mask mode is accepted while the table holds no range; after that, ranges are refused.
  CheckProps(table.Get(), {{u"IsBitMaskMode", BoolVariant(true), BoolVariant(true)}}, "Enum");
  EXPECT_EQ(table->AddRange(1, 2, u"x", nullptr), S_FALSE) << "no ranges in bit-mask mode";
  int32_t lo = 0, hi = 0;
  VARIANT_BOOL ok = VARIANT_FALSE;
  // A single entry reports the same ordinal as the low and the high end of its range.
  EXPECT_EQ(table->FindOrdinalRange(u"n/a", &lo, &hi, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(lo, 0xFFFF);
  table->get_Count(&n);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(table->Clear(), S_OK);
  table->get_Count(&n);
  EXPECT_EQ(n, 0);
  CheckCollection(enums.Get(), 1, t.root.Get(), "Enums");

  // The multiplexer collection, and the symbol's view of its layout.
  TRef<IMultiplexers> muxes;
  t.symbol->get_Multiplexers(muxes.Out());
  TRef<IMultiplexer> found;
  EXPECT_EQ(t.symbol->GetMultiplexerByName(u"MODE1", found.Out()), S_OK);
  EXPECT_EQ(found.Get(), t.mux.Get());
  EXPECT_EQ(muxes->Find(u"mode1", found.Out()), S_OK);
  EXPECT_EQ(found.Get(), t.mux.Get());
  EXPECT_EQ(muxes->Item(1, found.Out()), S_OK);
  EXPECT_EQ(found.Get(), t.mux.Get());
  t.symbol->get_MuxLength(&n);
  // MuxLength -1 means the symbol has no switch field.
  EXPECT_EQ(n, -1);
  t.symbol->get_MuxMotorola(&ok);
  EXPECT_EQ(ok, VARIANT_FALSE);
  auto j = t.symbol.As<IJ1939Symbol>(IID_IJ1939Symbol);
  j->get_Multipacket(&ok);
  EXPECT_EQ(ok, VARIANT_FALSE);
  CheckCollection(muxes.Get(), 1, t.symbol.Get(), "Multiplexers");
  // The error record's position fields.
  TRef<IParseError> error;
  t.root->get_ParseError(error.Out());
  for (const char16_t* name : {u"Index", u"Length", u"Line", u"ErrorType"}) {
    ASSERT_EQ(Call(error.Get(), IdOf(error.Get(), name), DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(r.lVal, 0);
  }
  // The members of the file side: a missing file opens nothing, the text is there, a null stream
  // is refused.
  VARIANT_BOOL result = VARIANT_TRUE;
  // A missing file gives S_OK with result false; the encrypted open behaves the same.
  EXPECT_EQ(t.root->Open(u"/nonexistent.sym", &result), S_OK);
  EXPECT_EQ(result, VARIANT_FALSE);
  result = VARIANT_TRUE;
  EXPECT_EQ(t.root->OpenEncrypted(u"/nonexistent.sym", u"b", &result), S_OK);
  EXPECT_EQ(result, VARIANT_FALSE);
  TText text;
  EXPECT_EQ(t.root->get_AsString(text.Out()), S_OK);
  // AsString writes the tree as file text, starting with the format line.
  EXPECT_NE(text.Str().find(u"FormatVersion=6.0"), std::u16string::npos);
  EXPECT_EQ(t.symbol->Dump(nullptr), E_POINTER);
}

// Every collection keeps the same rules, whatever its items: Item gives no item (S_OK) for an
// index out of range or an unknown name and finds a name without regard to case; Remove takes an
// item once and refuses it (S_FALSE) after; an item that leaves (Remove, Clear) lives on detached.
TEST_F(LexicaClient, EveryCollectionKeepsTheSameItemAndRemoveRules) {
  TTree t;
  auto v = t.AddVariable(u"V", psDataTypeUnsigned, 0, 8, false);
  TRef<ISignals> signals;
  t.root->get_Signals(signals.Out());
  TRef<ISignal> sig;
  ASSERT_EQ(signals->Add(u"Speed", sig.Out()), S_OK);
  ASSERT_EQ(sig->put_DataType(psDataTypeUnsigned), S_OK);
  ASSERT_EQ(sig->put_BitCount(8), S_OK);
  TRef<IMessageSignals> placed;
  t.mux->get_Signals(placed.Out());
  TRef<IMessageSignal> ms;
  ASSERT_EQ(placed->Add(u"Speed", ms.Out()), S_OK);
  TRef<IEnums> enums;
  t.root->get_Enums(enums.Out());
  TRef<IEnum> table;
  ASSERT_EQ(enums->Add(u"Modes", table.Out()), S_OK);
  TRef<IVariables> virtuals;
  t.root->get_VirtualVariables(virtuals.Out());
  TRef<IVariable> vv;
  ASSERT_EQ(virtuals->Add(vv.Out()), S_OK);
  TRef<IMultiplexers> muxes;
  t.symbol->get_Multiplexers(muxes.Out());

  // DISPID 0 is the collection's Item; only the item's identity is kept, for comparison after its
  // reference is released.
  auto item_of = [](IDispatch* c, VARIANT index) {
    VARIANT r;
    EXPECT_EQ(Call(c, 0, DISPATCH_METHOD, {index}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_DISPATCH);
    IUnknown* id = Identity(r.pdispVal);
    VariantClear(&r, Lexica().FreeString);
    return id;
  };
  auto parent_of = [](IDispatch* item) {
    VARIANT r;
    EXPECT_EQ(Call(item, IdOf(item, u"Parent"), DISPATCH_PROPERTYGET, {}, &r), S_OK);
    IUnknown* id = Identity(r.pdispVal);
    VariantClear(&r, Lexica().FreeString);
    return id;
  };
  struct TCase {
    const char* what;
    IDispatch* collection;
    IDispatch* item;
    const char16_t* other_case_name;  // Item by name: a VARIANT index
    bool removable;
  };
  // (Placements before their signals: removing a signal removes its placements.)
  const TCase cases[] = {
      {"MessageSignals", placed.Get(), ms.Get(), u"SPEED", true},
      {"Signals", signals.Get(), sig.Get(), u"speed", true},
      {"Enums", enums.Get(), table.Get(), u"MODES", true},
      {"Variables", t.vars.Get(), v.Get(), nullptr, false},
      {"VirtualVariables", virtuals.Get(), vv.Get(), nullptr, false},
      {"Multiplexers", muxes.Get(), t.mux.Get(), nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(item_of(c.collection, IntVariant(1)), Identity(c.item));
    EXPECT_EQ(item_of(c.collection, IntVariant(0)), nullptr);
    EXPECT_EQ(item_of(c.collection, IntVariant(2)), nullptr);
    EXPECT_NE(parent_of(c.item), nullptr);
    if (c.other_case_name) {
      EXPECT_EQ(item_of(c.collection, TextVariant(c.other_case_name)), Identity(c.item));
      EXPECT_EQ(item_of(c.collection, TextVariant(u"NoSuchName")), nullptr);
      // Item reads a numeric text as an index, not as a name.
      EXPECT_EQ(item_of(c.collection, TextVariant(u"1")), Identity(c.item)) << "a text holding a number is an index";
    }
    if (c.removable) {
      VARIANT item;
      VariantInit(&item);
      item.vt = VT_DISPATCH;
      item.pdispVal = c.item;
      const DISPID remove = IdOf(c.collection, u"Remove");
      EXPECT_EQ(Call(c.collection, remove, DISPATCH_METHOD, {item}, nullptr), S_OK);
      EXPECT_EQ(Call(c.collection, remove, DISPATCH_METHOD, {item}, nullptr), S_FALSE) << "no longer held";
    } else {
      // Items that cannot be removed one at a time leave through Clear.
      EXPECT_EQ(Call(c.collection, IdOf(c.collection, u"Clear"), DISPATCH_METHOD, {}, nullptr), S_OK);
    }
    EXPECT_EQ(item_of(c.collection, IntVariant(1)), nullptr);
    // After leaving, the item's parent link is empty although the test still holds the item.
    EXPECT_EQ(parent_of(c.item), nullptr) << "the item lives on detached";
  }
  // The root's symbols follow the same rules.
  EXPECT_EQ(t.root->Clear(), S_OK);
  TRef<IDispatch> p;
  ASSERT_EQ(t.symbol->get_Parent(p.Out()), S_OK);
  // The root's Clear detaches the symbol the tree still holds.
  EXPECT_FALSE(p) << "a cleared symbol lives on detached";
}
