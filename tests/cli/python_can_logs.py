#!/usr/bin/python3
"""Log files through python-can, a reader and writer that nobody here wrote.

  python_can_logs.py read FILE          one line per frame: "ID EXT FD BRS DATA" (hex), or "error"
  python_can_logs.py write TRUTH OUT    the frames of a simulator's truth log written as OUT.log
                                        (CanutilsLogWriter) and OUT.asc (ASCWriter)
"""
import json
import sys

import can


def read(path):
    reader = can.ASCReader(path) if path.endswith(".asc") else can.CanutilsLogReader(path)
    for msg in reader:
        if msg.is_error_frame:
            print("error")
            continue
        print("%X %d %d %d %s" % (msg.arbitration_id, msg.is_extended_id, msg.is_fd, msg.bitrate_switch,
                                  bytes(msg.data).hex().upper()))


def write(truth, out):
    frames = []
    with open(truth) as f:
        for line in f:
            t = json.loads(line)
            frames.append(can.Message(timestamp=1765000000 + t["t_us"] / 1e6, arbitration_id=t["id"],
                                      is_extended_id=t["extended"], is_fd=t["fd"], bitrate_switch=t["brs"],
                                      data=bytes.fromhex(t["data"]), channel=0))
    for writer in (can.CanutilsLogWriter(out + ".log"), can.ASCWriter(out + ".asc")):
        for m in frames:
            writer.on_message_received(m)
        writer.stop()


if __name__ == "__main__":
    if sys.argv[1] == "read":
        read(sys.argv[2])
    else:
        write(sys.argv[2], sys.argv[3])
