#!/usr/bin/env python3
"""Decodes CAN frames through a CANdb file with canmatrix, for the simulated module's tests.

usage: decode_dbc.py FILE.dbc FRAMES
FRAMES holds one frame a line: "<id decimal> <0|1 extended> <data hex>".
Prints one JSON line per frame: {"id", "signals": {name: {"raw", "phys", "signed", "float",
"start", "length", "intel", "factor", "offset", "na"}}}; "na" is the text of the signal's value
table for the raw value, when it has one.
"""
import json
import sys

import canmatrix
import canmatrix.formats


def main():
    db = canmatrix.formats.loadp_flat(sys.argv[1])
    with open(sys.argv[2]) as frames:
        for line in frames:
            parts = line.split()
            if len(parts) != 3:
                continue
            can_id, extended, data = int(parts[0]), parts[1] == "1", bytes.fromhex(parts[2])
            frame = db.frame_by_id(canmatrix.ArbitrationId(can_id, extended=extended))
            out = {"id": can_id, "signals": {}}
            if frame is None:
                print(json.dumps(out))
                continue
            decoded = frame.decode(data)
            for name, value in decoded.items():
                s = value.signal
                raw = int(value.raw_value)
                out["signals"][name] = {
                    "raw": raw,
                    "phys": float(value.phys_value) if not isinstance(value.phys_value, str) else None,
                    "signed": bool(s.is_signed),
                    "float": bool(s.is_float),
                    "start": int(s.start_bit),
                    "length": int(s.size),
                    "intel": bool(s.is_little_endian),
                    "factor": float(s.factor),
                    "offset": float(s.offset),
                    "na": s.values.get(raw) if s.values else None,
                }
            print(json.dumps(out))


if __name__ == "__main__":
    main()
