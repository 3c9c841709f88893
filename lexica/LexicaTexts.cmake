# Puts the generated table of Lexica's named texts into Lexica's own namespace, so that the
# static core links into programs that carry the suite's table too (cmake -DIN=... -DOUT=... -P).
file(READ ${IN} text)
string(REPLACE "namespace kelo::localization {" "namespace kelo::lexica::texts {\nusing localization::TBuiltinText;" text "${text}")
string(REPLACE "}  // namespace kelo::localization" "}  // namespace kelo::lexica::texts" text "${text}")
file(WRITE ${OUT}.tmp "${text}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
