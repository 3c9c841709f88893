// Drives a Symbols object tree through late binding with arbitrary members, flags and arguments:
// no input may crash, leak or leave an object alive after the client released everything.
//   build/fuzz/fuzz/fuzz_lexica_dispatch -max_total_time=60   (its files go to a private folder in /tmp)
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "Lexica.Objects.h"

using namespace kelo::lexica;

namespace {

struct TInput {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  int32_t Int() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
    return static_cast<int32_t>(v);
  }
};

constexpr DISPID kIds[] = {-4, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                           23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 256, 257, 258, 259, 260, 262};
constexpr int32_t kInts[] = {0, 1, -1, 2, 7, 8, 9, 12, 15, 16, 24, 32, 63, 64, 65, 255, 256, 2047, 2048, 0x1FFFFFFF};

}  // namespace

// Save and Open take fuzzed file names: they run in a private folder of their own, never in the
// folder the fuzzer was started from.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/fuzz-lexica-dispatch-XXXXXX";
  if (!mkdtemp(folder) || chdir(folder) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TInput in{data, size};
  std::vector<IDispatch*> pool;
  {
    auto* root = new TSymbols();
    root->AddRef();
    pool.push_back(root);
  }
  std::deque<std::u16string> texts;  // stable: the arguments point into it
  int32_t refs[3] = {};
  TCANMessage msg{};
  for (int step = 0; step < 64 && in.n > 0; ++step) {
    IDispatch* target = pool[in.Byte() % pool.size()];
    const DISPID id = kIds[in.Byte() % std::size(kIds)];
    const uint8_t f = in.Byte();
    const uint16_t flags = f % 3 == 0 ? DISPATCH_METHOD : f % 3 == 1 ? DISPATCH_PROPERTYGET : DISPATCH_PROPERTYPUT;
    const uint32_t argc = in.Byte() % 6;
    std::vector<VARIANT> args(argc);
    for (auto& a : args) {
      VariantInit(&a);
      switch (in.Byte() % 9) {
        case 0: a.vt = VT_I4; a.lVal = kInts[in.Byte() % std::size(kInts)]; break;
        case 1: a.vt = VT_I4; a.lVal = in.Int(); break;
        case 2: a.vt = VT_R8; a.dblVal = static_cast<double>(in.Int()) / 16; break;
        case 3: {
          std::u16string t;
          for (uint8_t len = in.Byte() % 40; len > 0; --len) t.push_back(static_cast<char16_t>(in.Byte() | (in.Byte() % 4 == 0 ? 0xD800 : 0)));
          texts.push_back(t);
          a.vt = VT_BSTR;
          a.bstrVal = texts.back().data();
          break;
        }
        case 4: a.vt = VT_BOOL; a.boolVal = in.Byte() & 1 ? VARIANT_TRUE : VARIANT_FALSE; break;
        case 5: a.vt = VT_DISPATCH; a.pdispVal = pool[in.Byte() % pool.size()]; break;
        case 6: a.vt = VT_I4 | VT_BYREF; a.plVal = &refs[in.Byte() % 3]; break;
        case 7: a.vt = static_cast<uint16_t>(VT_RECORD | (in.Byte() & 1 ? VT_BYREF : 0)); a.rec.pvRecord = &msg; break;
        default: a.vt = VT_EMPTY; break;
      }
    }
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{args.data(), flags == DISPATCH_PROPERTYPUT ? &named : nullptr, argc,
                      flags == DISPATCH_PROPERTYPUT && argc > 0 ? 1u : 0u};
    VARIANT result;
    VariantInit(&result);
    uint32_t arg_err = 0;
    target->Invoke(id, IID_NULL, 0, flags, &params, &result, nullptr, &arg_err);
    if (result.vt == VT_DISPATCH && result.pdispVal && pool.size() < 64)
      pool.push_back(result.pdispVal);  // the reference moves into the pool
    else
      ClearVariant(result);
  }
  for (IDispatch* d : pool) d->Release();
  // An Open runs on the library's thread, which holds a reference to its Symbols object until the
  // reading ends: the objects are counted once that thread has let go (at most a few seconds).
  for (int waited = 0; ObjectCount().load() != 0 && waited < 5000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (ObjectCount().load() != 0) std::abort();  // a reference count went wrong
  return 0;
}
