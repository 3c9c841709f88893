# Prints what python3-canmatrix reads of a CANdb (.dbc) or symbol (.sym) file as one JSON
# document: the frames with identifier, extended flag and length, and their signals with start bit
# (CANdb numbering), length, byte order, sign, factor, offset and value table.
import json
import logging
import sys

logging.disable(logging.CRITICAL)
import canmatrix.formats  # noqa: E402

path = sys.argv[1]
matrices = canmatrix.formats.loadp(path)
frames = []
for matrix in matrices.values():
    for frame in matrix.frames:
        signals = []
        for s in frame.signals:
            signals.append({
                "name": s.name,
                "start": s.get_startbit(bit_numbering=1),
                "length": int(s.size),
                "motorola": not s.is_little_endian,
                "signed": bool(s.is_signed),
                "factor": float(s.factor),
                "offset": float(s.offset),
                "unit": s.unit or "",
                "values": {str(int(k)): str(v) for k, v in s.values.items()},
            })
        frames.append({
            "name": frame.name,
            "id": frame.arbitration_id.id,
            "extended": bool(frame.arbitration_id.extended),
            "length": int(frame.size),
            "signals": signals,
        })
print(json.dumps({"frames": frames}))
