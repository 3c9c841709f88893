// The public contract of libLexica.so, the symbol-file library: an in-process component library
// with the objects, interfaces, members, member order and identifiers of an Automation server.
// Clients include this header only and load the library at run time:
//
//   void* h = dlopen(".../libLexica.so", RTLD_NOW);
//   auto get = reinterpret_cast<kelo::lexica::TDllGetClassObject>(dlsym(h, "DllGetClassObject"));
//   IClassFactory* f; get(&CLSID_Symbols, &IID_IClassFactory, (void**)&f);
//   ISymbols* s; f->CreateInstance(nullptr, IID_ISymbols, (void**)&s); f->Release();
//   ... s->Release();
//
// The contract:
// - Every interface is a pure virtual class whose function table begins with QueryInterface,
//   AddRef and Release; the dispatch interfaces go on with GetTypeInfoCount, GetTypeInfo,
//   GetIDsOfNames and Invoke, then the members of the interface in their order (base interface
//   first). There are no virtual destructors: objects die by Release.
// - Every member returns a 32-bit status (HRESULT): S_OK (0) on success, S_FALSE (1) when a value
//   was refused by a rule of the model and the object is unchanged, negative values on failure
//   (E_POINTER for a null out-parameter, E_INVALIDARG for a text that is no valid UTF-16 string,
//   E_NOINTERFACE for an unknown interface identifier, E_NOTIMPL for members that the library does
//   not offer yet). A member never throws. Results come through the last parameter.
// - An out-pointer receives null, 0, an empty text or false before anything else happens, so a
//   failed call leaves nothing to free.
// - Texts are UTF-16 strings (BSTR). Texts the library returns are allocated by the library and
//   freed by the caller with LexicaFreeString; a null BSTR is the empty text. Texts the caller
//   passes in stay the caller's: a null-terminated UTF-16 string (null is the empty text).
// - Booleans are VARIANT_BOOL: VARIANT_TRUE (-1) and VARIANT_FALSE (0); the library takes any
//   value other than 0 as true.
// - Interface pointers returned by the library carry one reference for the caller. Objects
//   returned by the collections are objects of the tree: the tree keeps them while it holds them;
//   an object the tree drops (Clear, Remove) stays valid as long as the caller holds it, detached
//   (Parent and Symbols give null).
// - Collection indexes count from 1 (Item, IEnum.GetOrdinal, IVariable.Attribute); an index out
//   of range gives no object (or 0, an empty text) and S_OK.
// - Late binding: GetIDsOfNames maps member names (without regard to case) to the dispatch
//   identifiers below; Invoke calls a member by its identifier with arguments in VARIANTs (in
//   DISPPARAMS order: the last argument first), converting numbers, texts and Booleans into each
//   other as Automation does. Out-parameters in the middle of a member (MessageKeys,
//   GetOrdinalRange, FindOrdinalRange) are passed as VT_BYREF variants; a TCANMessage travels as
//   VT_RECORD with pvRecord pointing at it.
//
// Threads: an object and its whole tree are used from one thread at a time. The library keeps no
// lock around the objects; reference counts and the library's object count are atomic.
#pragma once

#include <cstdint>
#include <cstring>

namespace kelo::lexica {

using HRESULT = int32_t;
using DISPID = int32_t;
using LCID = uint32_t;
using VARIANT_BOOL = int16_t;
using OLECHAR = char16_t;
using BSTR = OLECHAR*;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Status codes.
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = static_cast<HRESULT>(0x80020001u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
inline constexpr HRESULT DISP_E_NONAMEDARGS = static_cast<HRESULT>(0x80020007u);
inline constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);
inline constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);
inline constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);

inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// Identifiers of the platform's own interfaces.
inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IEnumVARIANT{0x00020404, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_ISequentialStream{0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3A}};
inline constexpr IID IID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// The type library DROXSymbols6, version 1.0, locale 1033, "Drox Symbols Library".
inline constexpr GUID LIBID_DROXSymbols6{0x696EA159, 0x3899, 0x4C50, {0x9D, 0x6F, 0xD8, 0xCF, 0x17, 0x65, 0xAD, 0x61}};
// The one creatable class, "Symbols Object", program identifier DROXSymbols6.Symbols.
inline constexpr CLSID CLSID_Symbols{0x61ED09F2, 0x0A6B, 0x4990, {0x89, 0x08, 0xF6, 0x4F, 0xCA, 0x4B, 0x73, 0x74}};

inline constexpr IID IID_ISymItem{0x189B506E, 0x8A1F, 0x4A6F, {0xBE, 0x96, 0x7F, 0x3A, 0x2D, 0x25, 0x74, 0x46}};
inline constexpr IID IID_ISymbols{0xEB9F1F08, 0xB194, 0x43B5, {0x96, 0xEF, 0x6B, 0x98, 0xF3, 0xBC, 0x23, 0xDE}};
inline constexpr IID IID_IParseError{0x3891D580, 0xC6CA, 0x45E7, {0xA4, 0x95, 0x6A, 0x31, 0x9A, 0xE5, 0xC7, 0xCB}};
inline constexpr IID IID_ISymbol{0xABD20802, 0xB7BE, 0x4E7D, {0xA2, 0xC9, 0x52, 0x00, 0xC8, 0x7F, 0xF9, 0x2E}};
inline constexpr IID IID_IJ1939Symbol{0xB21715A5, 0x5955, 0x4ECD, {0xA1, 0x90, 0xC5, 0xAF, 0xD8, 0xED, 0x32, 0x06}};
inline constexpr IID IID_IMultiplexers{0x4BA8B5E4, 0xD5F6, 0x4F4D, {0x8D, 0xF2, 0xC8, 0xDA, 0x98, 0x0B, 0x9A, 0xF5}};
inline constexpr IID IID_IMultiplexer{0xF0D0197D, 0x1F21, 0x4F10, {0x94, 0x1D, 0xE9, 0x23, 0xF3, 0x82, 0xC5, 0x22}};
inline constexpr IID IID__Multiplexer{0xF817012C, 0xDF92, 0x49E1, {0xB3, 0xD7, 0x5F, 0xCE, 0x92, 0x12, 0x1E, 0x62}};
inline constexpr IID IID_IVariables{0x44340158, 0xFE3B, 0x4AB8, {0xA8, 0xBA, 0xB1, 0x6E, 0x23, 0xA1, 0x58, 0x33}};
inline constexpr IID IID_IVariable{0x40158685, 0x3AC4, 0x4383, {0xBD, 0x66, 0x34, 0xD3, 0x68, 0xFC, 0xF6, 0xBC}};
inline constexpr IID IID_IJ1939Variable{0xDE285EEC, 0xC21D, 0x4256, {0xAD, 0x58, 0xE7, 0x42, 0x98, 0xBA, 0x49, 0xE6}};
inline constexpr IID IID_ISignals{0x0E54DC42, 0x7DA2, 0x4E26, {0xA4, 0x11, 0x6C, 0x62, 0xC9, 0x9F, 0xA2, 0x41}};
inline constexpr IID IID_ISignal{0x79F8C792, 0x2E98, 0x45AD, {0x98, 0x57, 0x63, 0xBA, 0xE7, 0x8B, 0x9D, 0xDA}};
inline constexpr IID IID_IJ1939Signal{0xEAA8FAAD, 0x844B, 0x43B3, {0x84, 0x58, 0x14, 0x1D, 0xC7, 0xED, 0x3F, 0xE3}};
inline constexpr IID IID_IMessageSignals{0x8E9326ED, 0x7007, 0x467C, {0xA3, 0x1F, 0xB4, 0x16, 0x43, 0x42, 0x08, 0x55}};
inline constexpr IID IID_IMessageSignal{0x58D6C697, 0xCA25, 0x4139, {0x9D, 0x27, 0x6E, 0xCB, 0x24, 0xEB, 0x1A, 0x77}};
inline constexpr IID IID_IEnums{0x421BC976, 0x9CD3, 0x41F4, {0x80, 0x07, 0xCD, 0x0C, 0xD4, 0x08, 0x91, 0x13}};
inline constexpr IID IID__Enums{0xAA3AE006, 0x4854, 0x42C2, {0xA4, 0x7F, 0xA6, 0xF7, 0x1A, 0x24, 0xE1, 0x9D}};
inline constexpr IID IID_IEnum{0x6150FD76, 0x52ED, 0x4189, {0x89, 0x9D, 0xB3, 0xFF, 0x47, 0xBB, 0x8C, 0x0E}};

// Enumerations of the type library.
enum PsXferDirection : int32_t { psXferSend = 1, psXferReceive = 2, psXferBidirectional = 3 };
enum PsDisplayMode : int32_t { psDisplayOff = 0, psDisplayValue = 1, psDisplayAll = 2 };
enum PsDataType : int32_t {
  psDataTypeNone = 0,
  psDataTypeBit = 1,
  psDataTypeChar = 2,
  psDataTypeString = 3,
  psDataTypeSigned = 4,
  psDataTypeUnsigned = 5,
  psDataTypeFloat = 6,
  psDataTypeEnum = 7,
  psDataTypeDouble = 8,
  psDataTypeRaw = 9
};
enum PsOutputFormat : int32_t { psOutputDec = 0, psOutputHex = 1, psOutputBin = 2 };
enum PsAttributeType : int32_t { psAttributeTypeInt = 1, psAttributeTypeFloat = 2, psAttributeTypeString = 3 };
enum PsVariablesSortType : int32_t { psVariablesSortTypeBitStart = 0 };
enum PsSymbolType : int32_t {
  psSymbolTypeStandard = 0,    // 11-bit standard CAN-ID
  psSymbolTypeExtended = 1,    // 29-bit extended CAN-ID
  psSymbolTypeJ1939PG = 2,     // J1939 parameter group (extended CAN-ID)
  psSymbolTypeFDStandard = 3,  // CAN FD with 11-bit standard CAN-ID
  psSymbolTypeFDExtended = 4   // CAN FD with 29-bit extended CAN-ID
};
enum PsJ1939SymbolMask : int32_t {  // flags
  psJ1939SymbolMaskPriority = 1,
  psJ1939SymbolMaskPGN = 2,
  psJ1939SymbolMaskDA = 4,
  psJ1939SymbolMaskSA = 8
};

// One CAN frame: MsgType bit 0 remote frame, bit 1 extended identifier; DataLo holds data bytes
// 0 to 3 (byte 0 in the low byte), DataHi bytes 4 to 7.
struct TCANMessage {
  int32_t CanId;
  int32_t DLC;
  int32_t MsgType;
  int32_t DataLo;
  int32_t DataHi;
};

// VARIANT: a value of one of the kinds below, for late binding.
enum VARENUM : uint16_t {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_RECORD = 36,  // pvRecord: a TCANMessage
  VT_BYREF = 0x4000
};

struct IUnknown;
struct IDispatch;

struct VARIANT {
  uint16_t vt;
  uint16_t wReserved1;
  uint16_t wReserved2;
  uint16_t wReserved3;
  union {
    int64_t llVal;
    uint64_t ullVal;
    int32_t lVal;
    uint32_t ulVal;
    int16_t iVal;
    uint16_t uiVal;
    int8_t cVal;
    uint8_t bVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    HRESULT scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    // VT_BYREF | kind
    int32_t* plVal;
    int16_t* piVal;
    int64_t* pllVal;
    double* pdblVal;
    VARIANT_BOOL* pboolVal;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    VARIANT* pvarVal;
    void* byref;
    struct {
      void* pvRecord;
      void* pRecInfo;  // unused, null
    } rec;
  };
};

struct DISPPARAMS {
  VARIANT* rgvarg;              // the arguments, last one first
  DISPID* rgdispidNamedArgs;    // only DISPID_PROPERTYPUT, for a property put
  uint32_t cArgs;
  uint32_t cNamedArgs;
};

struct EXCEPINFO {  // never filled: members report through their status
  uint16_t wCode;
  uint16_t wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  uint32_t dwHelpContext;
  void* pvReserved;
  void* pfnDeferredFillIn;
  HRESULT scode;
};

inline constexpr uint16_t DISPATCH_METHOD = 1;
inline constexpr uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr uint16_t DISPATCH_PROPERTYPUT = 4;
inline constexpr uint16_t DISPATCH_PROPERTYPUTREF = 8;
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr DISPID DISPID_NEWENUM = -4;

// ---- Platform interfaces --------------------------------------------------------------------

struct IUnknown {
  virtual HRESULT QueryInterface(const IID& riid, void** ppvObject) = 0;
  virtual uint32_t AddRef() = 0;   // the new count
  virtual uint32_t Release() = 0;  // the new count; the object is gone at 0

 protected:
  ~IUnknown() = default;
};

struct IDispatch : IUnknown {
  // No type information is offered: the count is 0 and GetTypeInfo gives DISP_E_BADINDEX.
  virtual HRESULT GetTypeInfoCount(uint32_t* pctinfo) = 0;
  virtual HRESULT GetTypeInfo(uint32_t iTInfo, LCID lcid, void** ppTInfo) = 0;
  // The first name is a member; further names (parameter names) are not known (DISPID_UNKNOWN,
  // DISP_E_UNKNOWNNAME).
  virtual HRESULT GetIDsOfNames(const IID& riid, const OLECHAR* const* rgszNames, uint32_t cNames, LCID lcid,
                                DISPID* rgDispId) = 0;
  virtual HRESULT Invoke(DISPID dispIdMember, const IID& riid, LCID lcid, uint16_t wFlags, DISPPARAMS* pDispParams,
                         VARIANT* pVarResult, EXCEPINFO* pExcepInfo, uint32_t* puArgErr) = 0;

 protected:
  ~IDispatch() = default;
};

struct IClassFactory : IUnknown {
  // pUnkOuter must be null (CLASS_E_NOAGGREGATION otherwise). Every call makes a new object.
  virtual HRESULT CreateInstance(IUnknown* pUnkOuter, const IID& riid, void** ppvObject) = 0;
  // A non-zero fLock keeps the library loaded (DllCanUnloadNow S_FALSE) until the matching unlock.
  virtual HRESULT LockServer(int32_t fLock) = 0;

 protected:
  ~IClassFactory() = default;
};

// The standard variant enumerator of _NewEnum: items in list order, as VT_DISPATCH variants.
struct IEnumVARIANT : IUnknown {
  virtual HRESULT Next(uint32_t celt, VARIANT* rgVar, uint32_t* pCeltFetched) = 0;  // S_FALSE: fewer than celt
  virtual HRESULT Skip(uint32_t celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumVARIANT** ppEnum) = 0;

 protected:
  ~IEnumVARIANT() = default;
};

// The stream object that the Dump members append to.
struct ISequentialStream : IUnknown {
  virtual HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) = 0;
  virtual HRESULT Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) = 0;

 protected:
  ~ISequentialStream() = default;
};

// ---- The library's interfaces, members in table order (dispatch identifiers in brackets) -----

struct ISymbols;
struct IParseError;
struct ISymbol;
struct IMultiplexers;
struct IMultiplexer;
struct IVariables;
struct IVariable;
struct ISignals;
struct ISignal;
struct IMessageSignals;
struct IMessageSignal;
struct IEnums;
struct IEnum;

// The common base of the objects below the root.
struct ISymItem : IDispatch {
  virtual HRESULT get_Name(BSTR* Value) = 0;  // [1]
  // Dots and double quotes are removed, blanks trimmed, the result cut to 32 characters. An empty
  // result, a name a sibling uses (without regard to case) and "rtr" are refused.
  virtual HRESULT put_Name(const OLECHAR* Value) = 0;
  virtual HRESULT get_Comment(BSTR* Value) = 0;        // [2]
  virtual HRESULT put_Comment(const OLECHAR* Value) = 0;  // CR and LF removed, trimmed
  virtual HRESULT get_Parent(IDispatch** Value) = 0;   // [3] the owner, null when detached
  virtual HRESULT get_Symbols(ISymbols** Value) = 0;   // [4] the root, null when detached

 protected:
  ~ISymItem() = default;
};

// "Dispatch interface for Symbols object": the root, the symbol list and the file-wide settings.
struct ISymbols : IDispatch {
  virtual HRESULT Parse(const OLECHAR* Text, VARIANT_BOOL* Result) = 0;  // [1]
  virtual HRESULT get_MuxChar(BSTR* Value) = 0;                          // [2]
  virtual HRESULT put_MuxChar(const OLECHAR* Value) = 0;  // first character; passed on to symbols and multiplexers
  virtual HRESULT Open(const OLECHAR* sFile, VARIANT_BOOL* Result) = 0;  // [3]
  virtual HRESULT get_IsOpened(VARIANT_BOOL* Value) = 0;                 // [4]
  virtual HRESULT get_ParseError(IParseError** Value) = 0;               // [5]
  virtual HRESULT get_Title(BSTR* Value) = 0;                            // [6]
  virtual HRESULT put_Title(const OLECHAR* Value) = 0;  // empty: the localized "Untitled"
  virtual HRESULT Save(const OLECHAR* sFile, VARIANT_BOOL* Result) = 0;  // [7]
  virtual HRESULT get_DecimalSeparator(BSTR* Value) = 0;                 // [8] one value for the library
  virtual HRESULT put_DecimalSeparator(const OLECHAR* Value) = 0;        // "." or ","
  virtual HRESULT get_PathName(BSTR* Value) = 0;                         // [9]
  virtual HRESULT get_MacroKeys(int32_t Key, BSTR* Value) = 0;           // [10] F2..F12, format below 5.0
  virtual HRESULT get_Count(int32_t* Value) = 0;                         // [11]
  virtual HRESULT Clear() = 0;                                           // [12]
  virtual HRESULT Add(ISymbol** Result) = 0;                             // [13]
  virtual HRESULT Item(int32_t Index, ISymbol** Result) = 0;             // [14] 1..Count
  virtual HRESULT get_MessageKeys(int32_t Index, TCANMessage* Msg, VARIANT_BOOL* Result) = 0;  // [15]
  virtual HRESULT get__NewEnum(IUnknown** Value) = 0;                    // [-4] an IEnumVARIANT
  virtual HRESULT get_Enums(IEnums** Value) = 0;                         // [16]
  virtual HRESULT get_Signals(ISignals** Value) = 0;                     // [17]
  virtual HRESULT get_UniqueVariables(VARIANT_BOOL* Value) = 0;          // [18]
  virtual HRESULT put_UniqueVariables(VARIANT_BOOL Value) = 0;
  virtual HRESULT SetMessageKey(int32_t Index, const TCANMessage* Msg, VARIANT_BOOL* Result) = 0;  // [19]
  virtual HRESULT SetMacroKey(int32_t Index, const OLECHAR* bstrMacro, VARIANT_BOOL* Result) = 0;  // [20]
  virtual HRESULT get_FloatDecimalPlaces(int32_t* Value) = 0;            // [21] -1 = not set, else 0..15
  virtual HRESULT put_FloatDecimalPlaces(int32_t Value) = 0;
  virtual HRESULT get_FormatVersion(int32_t* Value) = 0;                 // [22] major * 256 + minor
  virtual HRESULT put_FormatVersion(int32_t Value) = 0;
  virtual HRESULT get_VirtualVariables(IVariables** Value) = 0;          // [23]
  virtual HRESULT OpenEncrypted(const OLECHAR* sFile, const OLECHAR* sPassphrase, VARIANT_BOOL* Result) = 0;  // [24]
  virtual HRESULT SaveEncrypted(const OLECHAR* sFile, const OLECHAR* sPassphrase, VARIANT_BOOL* Result) = 0;  // [25]
  virtual HRESULT get_Language(int32_t* Value) = 0;                      // [26] 9 English, 7 German
  virtual HRESULT put_Language(int32_t Value) = 0;
  virtual HRESULT get_CanIdMask(int32_t* Value) = 0;                     // [27]
  virtual HRESULT put_CanIdMask(int32_t Value) = 0;  // above 1FFFFFFFh (unsigned) stored as 1FFFFFFFh
  virtual HRESULT Find(const OLECHAR* Value, ISymbol** Result) = 0;      // [28]
  virtual HRESULT get_Comment(BSTR* Value) = 0;                          // [29]
  virtual HRESULT put_Comment(const OLECHAR* Value) = 0;
  virtual HRESULT get_BRS(VARIANT_BOOL* Value) = 0;                      // [30]
  virtual HRESULT put_BRS(VARIANT_BOOL Value) = 0;
  virtual HRESULT get_AsString(BSTR* Value) = 0;                         // [31]

 protected:
  ~ISymbols() = default;
};

// "Error Information for Symbols object": the outcome of the last open, parse or save.
struct IParseError : IDispatch {
  virtual HRESULT get_ErrorType(int32_t* Value) = 0;   // [1]
  virtual HRESULT get_Index(int32_t* Value) = 0;       // [2]
  virtual HRESULT get_Length(int32_t* Value) = 0;      // [3]
  virtual HRESULT get_Description(BSTR* Value) = 0;    // [4] "Error %.3d: %s" in the root's language
  virtual HRESULT get_Line(int32_t* Value) = 0;        // [5]

 protected:
  ~IParseError() = default;
};

// "Dispatch interface for Symbol object": one CAN frame definition.
struct ISymbol : ISymItem {
  virtual HRESULT get_XferDirection(PsXferDirection* Value) = 0;  // [10]
  virtual HRESULT put_XferDirection(PsXferDirection Value) = 0;
  virtual HRESULT get_CanId(int32_t* Value) = 0;                  // [11] FFFFFFFFh (-1) = not set
  virtual HRESULT put_CanId(int32_t Value) = 0;
  virtual HRESULT get_CanIdHi(int32_t* Value) = 0;                // [12]
  virtual HRESULT put_CanIdHi(int32_t Value) = 0;
  virtual HRESULT get_Multiplexers(IMultiplexers** Value) = 0;    // [13]
  virtual HRESULT FindMultiplexer(int32_t ID, int32_t MsgType, int32_t Length, int32_t DataLo, int32_t DataHi,
                                  IMultiplexer** Result) = 0;     // [14]
  virtual HRESULT GetMultiplexerByName(const OLECHAR* Value, IMultiplexer** Result) = 0;  // [15]
  virtual HRESULT get_MuxLength(int32_t* Value) = 0;              // [16] -1 = not set
  virtual HRESULT get_MuxStart(int32_t* Value) = 0;               // [17] -1 = not set
  virtual HRESULT get_IsExtended(VARIANT_BOOL* Value) = 0;        // [18]
  virtual HRESULT put_IsExtended(VARIANT_BOOL Value) = 0;
  virtual HRESULT Dump(ISequentialStream* stream) = 0;            // [19]
  virtual HRESULT get_MuxMotorola(VARIANT_BOOL* Value) = 0;       // [20]
  virtual HRESULT get_Type(PsSymbolType* Value) = 0;              // [21]
  virtual HRESULT put_Type(PsSymbolType Value) = 0;
  virtual HRESULT get_BRS(VARIANT_BOOL* Value) = 0;               // [22] CAN FD types only
  virtual HRESULT put_BRS(VARIANT_BOOL Value) = 0;

 protected:
  ~ISymbol() = default;
};

// "Dispatch interface for J1939Symbol object": the parts of a J1939 identifier.
struct IJ1939Symbol : ISymbol {
  virtual HRESULT get_PGN(int32_t* Value) = 0;                 // [256]
  virtual HRESULT put_PGN(int32_t Value) = 0;
  virtual HRESULT get_Priority(int32_t* Value) = 0;            // [257]
  virtual HRESULT put_Priority(int32_t Value) = 0;
  virtual HRESULT get_DestinationAddress(int32_t* Value) = 0;  // [258]
  virtual HRESULT put_DestinationAddress(int32_t Value) = 0;
  virtual HRESULT get_SourceAddress(int32_t* Value) = 0;       // [259]
  virtual HRESULT put_SourceAddress(int32_t Value) = 0;
  virtual HRESULT get_Multipacket(VARIANT_BOOL* Value) = 0;    // [260]
  virtual HRESULT put_Multipacket(VARIANT_BOOL Value) = 0;
  virtual HRESULT get_J1939Mask(PsJ1939SymbolMask* Value) = 0;  // [262]
  virtual HRESULT put_J1939Mask(PsJ1939SymbolMask Value) = 0;

 protected:
  ~IJ1939Symbol() = default;
};

// "Dispatch interface for Multiplexers collection".
struct IMultiplexers : IDispatch {
  virtual HRESULT Item(int32_t Index, IMultiplexer** Result) = 0;  // [0]
  virtual HRESULT get_Parent(IDispatch** Value) = 0;               // [1]
  virtual HRESULT get_Count(int32_t* Value) = 0;                   // [2]
  virtual HRESULT Clear() = 0;                                     // [3]
  virtual HRESULT Add(IMultiplexer** Result) = 0;                  // [4]
  virtual HRESULT get__NewEnum(IUnknown** Value) = 0;              // [-4]
  virtual HRESULT Find(const OLECHAR* Value, IMultiplexer** Result) = 0;  // [5]

 protected:
  ~IMultiplexers() = default;
};

// "Dispatch interface for Multiplexer object": one variant of the frame's data.
struct IMultiplexer : ISymItem {
  virtual HRESULT get_MuxData(int32_t Index, int32_t* Value) = 0;  // [10] byte 0..7 of the switch frame
  virtual HRESULT get_MuxLength(int32_t* Value) = 0;               // [11]
  virtual HRESULT put_MuxLength(int32_t Value) = 0;  // 1..64, only while the symbol has none
  virtual HRESULT get_MuxStart(int32_t* Value) = 0;                // [12]
  virtual HRESULT put_MuxStart(int32_t Value) = 0;   // 0..63, only while the symbol has none
  virtual HRESULT get_DisplayMode(PsDisplayMode* Value) = 0;       // [13]
  virtual HRESULT put_DisplayMode(PsDisplayMode Value) = 0;
  virtual HRESULT get_Variables(IVariables** Value) = 0;           // [14]
  virtual HRESULT get_Signals(IMessageSignals** Value) = 0;        // [15]
  virtual HRESULT get_DLC(int32_t* Value) = 0;                     // [16] -1 = not set
  virtual HRESULT put_DLC(int32_t Value) = 0;
  virtual HRESULT get_DataLength(int32_t* Value) = 0;              // [17] bytes, -1 = not set
  virtual HRESULT put_DataLength(int32_t Value) = 0;
  virtual HRESULT get_CycleTime(int32_t* Value) = 0;               // [18] ms
  virtual HRESULT put_CycleTime(int32_t Value) = 0;
  virtual HRESULT get_Timeout(int32_t* Value) = 0;                 // [19] ms
  virtual HRESULT put_Timeout(int32_t Value) = 0;
  virtual HRESULT get_IsTraced(VARIANT_BOOL* Value) = 0;           // [20]
  virtual HRESULT put_IsTraced(VARIANT_BOOL Value) = 0;
  virtual HRESULT get_VisibleVariablesCount(int32_t* Value) = 0;   // [21]
  virtual HRESULT Dump(ISequentialStream* stream) = 0;             // [22]
  virtual HRESULT get_DefaultData(int32_t Index, int32_t* Value) = 0;  // [23] byte Index, 0 outside
  virtual HRESULT get_MuxValue(int32_t* Value) = 0;                // [24] -1 when it does not fit
  virtual HRESULT put_MuxValue(int32_t Value) = 0;
  virtual HRESULT get_IsPaused(VARIANT_BOOL* Value) = 0;           // [25]
  virtual HRESULT put_IsPaused(VARIANT_BOOL Value) = 0;
  virtual HRESULT get_IsMotorola(VARIANT_BOOL* Value) = 0;         // [26] byte order of the switch
  virtual HRESULT put_IsMotorola(VARIANT_BOOL Value) = 0;
  virtual HRESULT get_Color(int32_t* Value) = 0;                   // [27] -1 = not set, else 0..FFFFFFh
  virtual HRESULT put_Color(int32_t Value) = 0;
  virtual HRESULT get_MinInterval(int32_t* Value) = 0;             // [28] ms
  virtual HRESULT put_MinInterval(int32_t Value) = 0;
  virtual HRESULT get_RepetitionCount(int32_t* Value) = 0;         // [29]
  virtual HRESULT put_RepetitionCount(int32_t Value) = 0;
  virtual HRESULT get_StartDelay(int32_t* Value) = 0;              // [30] ms
  virtual HRESULT put_StartDelay(int32_t Value) = 0;

 protected:
  ~IMultiplexer() = default;
};

// The 64-bit view of a multiplexer (no dispatch).
struct _Multiplexer : IUnknown {
  virtual HRESULT get_MuxValue(int64_t* Value) = 0;    // [2]
  virtual HRESULT put_MuxValue(int64_t Value) = 0;
  virtual HRESULT get_DefDataSize(int32_t* Value) = 0;  // [3] bytes of the default data

 protected:
  ~_Multiplexer() = default;
};

// "Dispatch interface for Variables collection".
struct IVariables : IDispatch {
  virtual HRESULT Item(int32_t Index, IVariable** Result) = 0;     // [0]
  virtual HRESULT get_Parent(IDispatch** Value) = 0;               // [1]
  virtual HRESULT get_Count(int32_t* Value) = 0;                   // [2]
  virtual HRESULT Clear() = 0;                                     // [3]
  virtual HRESULT Add(IVariable** Result) = 0;                     // [4]
  virtual HRESULT get__NewEnum(IUnknown** Value) = 0;              // [-4]
  virtual HRESULT Find(const OLECHAR* Value, IVariable** Result) = 0;  // [5]
  virtual HRESULT Sort(PsVariablesSortType SortType) = 0;          // [6]

 protected:
  ~IVariables() = default;
};

// "Dispatch interface for Variable object": a bit field of a multiplexer.
struct IVariable : ISymItem {
  virtual HRESULT get_Unit(BSTR* Value) = 0;                  // [10]
  virtual HRESULT put_Unit(const OLECHAR* Value) = 0;         // cut to 16 (format 5.0 on) or 10 characters
  virtual HRESULT get_DataType(PsDataType* Value) = 0;        // [11]
  virtual HRESULT put_DataType(PsDataType Value) = 0;
  virtual HRESULT get_MarkerChar(BSTR* Value) = 0;            // [12]
  virtual HRESULT put_MarkerChar(const OLECHAR* Value) = 0;
  virtual HRESULT get_DisplayMode(PsDisplayMode* Value) = 0;  // [13]
  virtual HRESULT put_DisplayMode(PsDisplayMode Value) = 0;
  virtual HRESULT get_Factor(double* Value) = 0;              // [14]
  virtual HRESULT put_Factor(double Value) = 0;
  virtual HRESULT get_Offset(double* Value) = 0;              // [15]
  virtual HRESULT put_Offset(double Value) = 0;
  virtual HRESULT get_BitCount(int32_t* Value) = 0;           // [16]
  virtual HRESULT put_BitCount(int32_t Value) = 0;
  virtual HRESULT get_BitStart(int32_t* Value) = 0;           // [17]
  virtual HRESULT put_BitStart(int32_t Value) = 0;
  virtual HRESULT get_IsTraced(VARIANT_BOOL* Value) = 0;      // [18]
  virtual HRESULT put_IsTraced(VARIANT_BOOL Value) = 0;
  virtual HRESULT get_IsMotorola(VARIANT_BOOL* Value) = 0;    // [19]
  virtual HRESULT put_IsMotorola(VARIANT_BOOL Value) = 0;
  virtual HRESULT get_OutputFormat(PsOutputFormat* Value) = 0;  // [20]
  virtual HRESULT put_OutputFormat(PsOutputFormat Value) = 0;
  virtual HRESULT Dump(ISequentialStream* stream) = 0;        // [21]
  virtual HRESULT get_DefaultValue(VARIANT* Value) = 0;       // [22] the start value (physical)
  virtual HRESULT put_DefaultValue(const VARIANT* Value) = 0;
  virtual HRESULT get_IsStandard(VARIANT_BOOL* Value) = 0;    // [23]
  virtual HRESULT put_IsStandard(VARIANT_BOOL Value) = 0;
  virtual HRESULT get_EnumName(BSTR* Value) = 0;              // [24]
  virtual HRESULT put_EnumName(const OLECHAR* Value) = 0;     // a table of the root's Enums, or empty
  virtual HRESULT get_Min(double* Value) = 0;                 // [25]
  virtual HRESULT put_Min(double Value) = 0;
  virtual HRESULT get_Max(double* Value) = 0;                 // [26]
  virtual HRESULT put_Max(double Value) = 0;
  virtual HRESULT get_FloatDecimalPlaces(int32_t* Value) = 0;  // [27]
  virtual HRESULT put_FloatDecimalPlaces(int32_t Value) = 0;
  virtual HRESULT get_LongName(BSTR* Value) = 0;              // [28]
  virtual HRESULT put_LongName(const OLECHAR* Value) = 0;     // at most 128 characters
  virtual HRESULT get_AttributeCount(int32_t* Value) = 0;     // [32]
  virtual HRESULT get_Attribute(int32_t Index, BSTR* Value) = 0;  // [33] "name=value", 1..Count
  virtual HRESULT AddAttribute(const OLECHAR* Name, const OLECHAR* Value, PsAttributeType Type) = 0;  // [34]

 protected:
  ~IVariable() = default;
};

// "Dispatch interface for J1939Variable object".
struct IJ1939Variable : IVariable {
  virtual HRESULT get_SPN(int32_t* Value) = 0;  // [256] -1 = not set
  virtual HRESULT put_SPN(int32_t Value) = 0;

 protected:
  ~IJ1939Variable() = default;
};

// "Dispatch interface for Signals collection": the global signals (format 6.0 and later).
struct ISignals : IDispatch {
  virtual HRESULT Item(const VARIANT* Index, ISignal** Result) = 0;  // [0] number or name
  virtual HRESULT get_Parent(IDispatch** Value) = 0;                 // [1]
  virtual HRESULT get_Count(int32_t* Value) = 0;                     // [2]
  virtual HRESULT Clear() = 0;                                       // [3]
  virtual HRESULT Add(const OLECHAR* szName, ISignal** Result) = 0;  // [4]
  virtual HRESULT Remove(ISignal* pSignal) = 0;                      // [5]
  virtual HRESULT get__NewEnum(IUnknown** Value) = 0;                // [-4]

 protected:
  ~ISignals() = default;
};

// "Dispatch interface for Signal object": a globally defined signal.
struct ISignal : ISymItem {
  virtual HRESULT get_Unit(BSTR* Value) = 0;                  // [10]
  virtual HRESULT put_Unit(const OLECHAR* Value) = 0;
  virtual HRESULT get_DataType(PsDataType* Value) = 0;        // [11]
  virtual HRESULT put_DataType(PsDataType Value) = 0;
  virtual HRESULT get_Factor(double* Value) = 0;              // [12]
  virtual HRESULT put_Factor(double Value) = 0;
  virtual HRESULT get_Offset(double* Value) = 0;              // [13]
  virtual HRESULT put_Offset(double Value) = 0;
  virtual HRESULT get_BitCount(int32_t* Value) = 0;           // [14]
  virtual HRESULT put_BitCount(int32_t Value) = 0;
  virtual HRESULT get_IsTraced(VARIANT_BOOL* Value) = 0;      // [15]
  virtual HRESULT put_IsTraced(VARIANT_BOOL Value) = 0;
  virtual HRESULT get_IsMotorola(VARIANT_BOOL* Value) = 0;    // [16]
  virtual HRESULT put_IsMotorola(VARIANT_BOOL Value) = 0;
  virtual HRESULT get_OutputFormat(PsOutputFormat* Value) = 0;  // [17]
  virtual HRESULT put_OutputFormat(PsOutputFormat Value) = 0;
  virtual HRESULT Dump(ISequentialStream* stream) = 0;        // [18]
  virtual HRESULT get_DefaultValue(VARIANT* Value) = 0;       // [19]
  virtual HRESULT put_DefaultValue(const VARIANT* Value) = 0;
  virtual HRESULT get_EnumName(BSTR* Value) = 0;              // [20]
  virtual HRESULT put_EnumName(const OLECHAR* Value) = 0;
  virtual HRESULT get_Min(double* Value) = 0;                 // [21]
  virtual HRESULT put_Min(double Value) = 0;
  virtual HRESULT get_Max(double* Value) = 0;                 // [22]
  virtual HRESULT put_Max(double Value) = 0;
  virtual HRESULT get_FloatDecimalPlaces(int32_t* Value) = 0;  // [23]
  virtual HRESULT put_FloatDecimalPlaces(int32_t Value) = 0;
  virtual HRESULT get_LongName(BSTR* Value) = 0;              // [24]
  virtual HRESULT put_LongName(const OLECHAR* Value) = 0;
  virtual HRESULT get_Timeout(int32_t* Value) = 0;            // [26] ms
  virtual HRESULT put_Timeout(int32_t Value) = 0;
  virtual HRESULT get_AttributeCount(int32_t* Value) = 0;     // [32]
  virtual HRESULT get_Attribute(int32_t Index, BSTR* Value) = 0;  // [33]
  virtual HRESULT AddAttribute(const OLECHAR* Name, const OLECHAR* Value, PsAttributeType Type) = 0;  // [34]
  virtual HRESULT get_TimeoutValue(VARIANT* Value) = 0;       // [27]
  virtual HRESULT put_TimeoutValue(const VARIANT* Value) = 0;

 protected:
  ~ISignal() = default;
};

// "Dispatch interface for J1939Signal object".
struct IJ1939Signal : ISignal {
  virtual HRESULT get_SPN(int32_t* Value) = 0;  // [256]
  virtual HRESULT put_SPN(int32_t Value) = 0;

 protected:
  ~IJ1939Signal() = default;
};

// "Dispatch interface for MessageSignals collection": the signals placed into a multiplexer.
struct IMessageSignals : IDispatch {
  virtual HRESULT Item(const VARIANT* Index, IMessageSignal** Result) = 0;  // [0]
  virtual HRESULT get_Parent(IDispatch** Value) = 0;                        // [1]
  virtual HRESULT get_Count(int32_t* Value) = 0;                            // [2]
  virtual HRESULT Clear() = 0;                                              // [3]
  virtual HRESULT Add(const OLECHAR* szName, IMessageSignal** Result) = 0;  // [4] a global signal's name
  virtual HRESULT Remove(IMessageSignal* pSignal) = 0;                      // [5]
  virtual HRESULT get__NewEnum(IUnknown** Value) = 0;                       // [-4]

 protected:
  ~IMessageSignals() = default;
};

// "Dispatch interface for MessageSignal object": a global signal at a bit start.
struct IMessageSignal : ISymItem {
  virtual HRESULT get_Signal(ISignal** Value) = 0;               // [10]
  virtual HRESULT get_BitStart(int32_t* Value) = 0;              // [11]
  virtual HRESULT put_BitStart(int32_t Value) = 0;
  virtual HRESULT get_DefaultValue(VARIANT* Value) = 0;          // [12]
  virtual HRESULT put_DefaultValue(const VARIANT* Value) = 0;
  virtual HRESULT get_OutputFormat(PsOutputFormat* Value) = 0;   // [13]
  virtual HRESULT put_OutputFormat(PsOutputFormat Value) = 0;
  virtual HRESULT get_TimeoutValue(VARIANT* Value) = 0;          // [14]
  virtual HRESULT put_TimeoutValue(const VARIANT* Value) = 0;

 protected:
  ~IMessageSignal() = default;
};

// "Dispatch interface for Enums collection": the value tables.
struct IEnums : IDispatch {
  virtual HRESULT Item(const VARIANT* Index, IEnum** Result) = 0;  // [0]
  virtual HRESULT get_Parent(IDispatch** Value) = 0;               // [1]
  virtual HRESULT get_Count(int32_t* Value) = 0;                   // [2]
  virtual HRESULT Clear() = 0;                                     // [3]
  virtual HRESULT Add(const OLECHAR* szName, IEnum** Result) = 0;  // [4]
  virtual HRESULT Remove(IEnum* pEnum) = 0;                        // [5]
  virtual HRESULT get__NewEnum(IUnknown** Value) = 0;              // [-4]
  virtual HRESULT FindIdentical(IEnum* pEnum, IEnum** Result) = 0;  // [6]

 protected:
  ~IEnums() = default;
};

// The sorting view of the Enums collection.
struct _Enums : IDispatch {
  virtual HRESULT SortValues() = 0;  // [0] the values of every table by ordinal
  virtual HRESULT AlphaSort() = 0;   // [1] the tables by name

 protected:
  ~_Enums() = default;
};

// "Dispatch interface for Enum object": a named value table.
struct IEnum : ISymItem {
  virtual HRESULT get_Count(int32_t* Value) = 0;                                    // [10]
  virtual HRESULT Clear() = 0;                                                      // [11]
  virtual HRESULT Add(int32_t ordinal, const OLECHAR* Value) = 0;                   // [12]
  virtual HRESULT GetOrdinal(int32_t Index, int32_t* Result) = 0;                   // [13] 1..Count
  virtual HRESULT GetValue(int32_t Index, BSTR* Result) = 0;                        // [14]
  virtual HRESULT FindOrdinal(const OLECHAR* Value, int32_t* Result) = 0;           // [15] S_FALSE: none
  virtual HRESULT FindValue(int32_t ordinal, BSTR* Result) = 0;                     // [16]
  virtual HRESULT Dump(ISequentialStream* stream) = 0;                              // [17]
  virtual HRESULT AddEx(int32_t ordinal, const OLECHAR* bstrValue, const OLECHAR* bstrComment) = 0;  // [18]
  virtual HRESULT GetComment(int32_t Index, BSTR* Result) = 0;                      // [19]
  virtual HRESULT get_IsBitMaskMode(VARIANT_BOOL* Value) = 0;                       // [20]
  virtual HRESULT put_IsBitMaskMode(VARIANT_BOOL Value) = 0;
  virtual HRESULT AddRange(int32_t Min, int32_t Max, const OLECHAR* bstrValue, const OLECHAR* bstrComment) = 0;  // [32]
  virtual HRESULT GetOrdinalRange(int32_t Index, int32_t* Min, int32_t* Max, VARIANT_BOOL* Result) = 0;    // [33]
  virtual HRESULT FindOrdinalRange(const OLECHAR* Value, int32_t* Min, int32_t* Max, VARIANT_BOOL* Result) = 0;  // [34]
  virtual HRESULT get_HashCode(int32_t* Value) = 0;                                 // [35]

 protected:
  ~IEnum() = default;
};

// ---- Exports of libLexica.so ------------------------------------------------------------------

using TDllGetClassObject = HRESULT (*)(const CLSID* rclsid, const IID* riid, void** ppv);
using TDllCanUnloadNow = HRESULT (*)();       // S_OK when no object and no lock is left, else S_FALSE
using TDllRegisterServer = HRESULT (*)();     // writes the class keys into the registry store
using TDllUnregisterServer = HRESULT (*)();   // removes them
using TLexicaFreeString = void (*)(BSTR s);   // frees a text the library returned; null is allowed

inline constexpr const char* kLexicaLibraryName = "libLexica.so";  // the library loaded as Lexica.dll elsewhere

// The length in characters of a text the library returned (stored before the characters).
inline uint32_t LexicaStringLength(const OLECHAR* s) {
  if (!s) return 0;
  uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<const char*>(s) - sizeof(uint32_t), sizeof bytes);
  return bytes / sizeof(OLECHAR);
}

inline void VariantInit(VARIANT* v) { std::memset(v, 0, sizeof *v); }

// Frees what a VARIANT the library returned holds (a text, a reference) and empties it.
inline void VariantClear(VARIANT* v, TLexicaFreeString free_string) {
  if (v->vt == VT_BSTR && free_string) free_string(v->bstrVal);
  if ((v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) && v->punkVal) v->punkVal->Release();
  VariantInit(v);
}

}  // namespace kelo::lexica
