// The plain model and the object tree of the interface, each made from the other: the interface's
// objects (Lexica.Objects.h) and the plain model (sym/) hold the same file.
#pragma once

#include "sym/SymFile.h"

namespace kelo::lexica {
class TSymbols;
}

namespace kelo::lexica::sym {

// The model of what `root` holds.
TSymFile ModelOf(const TSymbols& root);
// Fills `root` (cleared by the caller) with the model's content and file-wide settings. Names
// are taken as the model holds them; a value table or signal that a name does not find is none.
void FillObjects(const TSymFile& file, TSymbols& root);
// The same with the model's texts and lists moved into the objects (the model is left to be freed).
void FillObjects(TSymFile&& file, TSymbols& root);

}  // namespace kelo::lexica::sym
