// The CAN protocol of a project, of the holder's selection and of the bit-rate pages.
#pragma once

namespace kelo::platform {

enum class TCanProtocol { cpCanClassic, cpCanFD };

inline const char* CanProtocolText(TCanProtocol p) { return p == TCanProtocol::cpCanFD ? "CAN FD" : "CAN 2.0"; }

}  // namespace kelo::platform
