// The module's factory configuration: the CAN 2.0 default configuration, as the module keeps it
// from the factory. Its app_version is the version of this program and its confignumber the
// module's ID; the checksum is made anew (tests/sim/SimConfigTextTest.cpp holds it equal to what the
// program makes of its own default).
#include <cstdio>

#include "Digest.h"
#include "SimConfigText.h"
#include "Version.h"

namespace kelo::sim {

namespace {

// The default configuration as written text. FactoryConfigText parses it, so its own LF endings
// and spacing never reach the output; Layout rewrites them as CR LF after a byte-order mark. The
// checksum_sha256=0 line in [end] is where the digest goes, and Set replaces the app_version and
// confignumber values in place. It stays within ReadConfigText's limits: signals=20 with
// [signal_0] to [signal_19], so every reference (0-19) names a signal. Three transmit messages,
// each with num_cansig=4, take the twelve CAN signal sections with one source each, giving 12 CAN
// signals.
constexpr const char* kFactoryText = R"([global]
format=1
app_version=0
boardtype=16
confignumber=0
canprotocol=0
bitrate=1
hl_protocol=0
vendorid=373
nodeid=1
nodeid_relative=0
co_default_brs=0
messages_t=3
messages_r=0
cansignals=12
signals=20
curvedefs=8
curves=8

[message_t_0]
enable=1
name=tempCh12
id=0x100
format=0
proto=0
channel=0
type=0
cycletime=300000
inhibit=0
brs=0
len=8
tx_rtr=0
num_cansig=4

[message_t_1]
enable=1
name=tempCh34
id=0x101
format=0
proto=0
channel=0
type=0
cycletime=300000
inhibit=0
brs=0
len=8
tx_rtr=0
num_cansig=4

[message_t_2]
enable=1
name=tempChRef
id=0x102
format=0
proto=0
channel=0
type=0
cycletime=300000
inhibit=0
brs=0
len=8
tx_rtr=0
num_cansig=4

[cansignal_0]
enable=1
msgid_idx=0
name=Variable0
bitpos=0
bitlen=16
bitorder=0
muxtype=0
muxval=0
datatype=1
direction=0
num_signals=1
sig_0=0.0625;0;0

[cansignal_1]
enable=1
msgid_idx=0
name=Variable1
bitpos=16
bitlen=16
bitorder=0
muxtype=0
muxval=0
datatype=1
direction=0
num_signals=1
sig_0=0.0625;0;1

[cansignal_2]
enable=1
msgid_idx=0
name=Variable2
bitpos=32
bitlen=16
bitorder=0
muxtype=0
muxval=0
datatype=1
direction=0
num_signals=1
sig_0=0.0625;0;5

[cansignal_3]
enable=1
msgid_idx=0
name=Variable3
bitpos=48
bitlen=16
bitorder=0
muxtype=0
muxval=0
datatype=1
direction=0
num_signals=1
sig_0=0.0625;0;6

[cansignal_4]
enable=1
msgid_idx=1
name=Variable0
bitpos=0
bitlen=16
bitorder=0
muxtype=0
muxval=0
datatype=1
direction=0
num_signals=1
sig_0=0.0625;0;10

[cansignal_5]
enable=1
msgid_idx=1
name=Variable1
bitpos=16
bitlen=16
bitorder=0
muxtype=0
muxval=0
datatype=1
direction=0
num_signals=1
sig_0=0.0625;0;11

[cansignal_6]
enable=1
msgid_idx=1
name=Variable2
bitpos=32
bitlen=16
bitorder=0
muxtype=0
muxval=0
datatype=1
direction=0
num_signals=1
sig_0=0.0625;0;15

[cansignal_7]
enable=1
msgid_idx=1
name=Variable3
bitpos=48
bitlen=16
bitorder=0
muxtype=0
muxval=0
datatype=1
direction=0
num_signals=1
sig_0=0.0625;0;16

[cansignal_8]
enable=1
msgid_idx=2
name=Variable0
bitpos=0
bitlen=16
bitorder=0
muxtype=0
muxval=0
datatype=1
direction=0
num_signals=1
sig_0=0.0625;0;2

[cansignal_9]
enable=1
msgid_idx=2
name=Variable1
bitpos=16
bitlen=16
bitorder=0
muxtype=0
muxval=0
datatype=1
direction=0
num_signals=1
sig_0=0.0625;0;7

[cansignal_10]
enable=1
msgid_idx=2
name=Variable2
bitpos=32
bitlen=16
bitorder=0
muxtype=0
muxval=0
datatype=1
direction=0
num_signals=1
sig_0=0.0625;0;12

[cansignal_11]
enable=1
msgid_idx=2
name=Variable3
bitpos=48
bitlen=16
bitorder=0
muxtype=0
muxval=0
datatype=1
direction=0
num_signals=1
sig_0=0.0625;0;17

[signal_0]
enable=1
name=temp1A
unit=
startup=65535
timeout=none

[signal_1]
enable=1
name=temp1B
unit=
startup=65535
timeout=none

[signal_2]
enable=1
name=temp1Ref
unit=
startup=65535
timeout=none

[signal_3]
enable=1
name=led1A
unit=
startup=65535
timeout=none

[signal_4]
enable=1
name=led1B
unit=
startup=65535
timeout=none

[signal_5]
enable=1
name=temp2A
unit=
startup=65535
timeout=none

[signal_6]
enable=1
name=temp2B
unit=
startup=65535
timeout=none

[signal_7]
enable=1
name=temp2Ref
unit=
startup=65535
timeout=none

[signal_8]
enable=1
name=led2A
unit=
startup=65535
timeout=none

[signal_9]
enable=1
name=led2B
unit=
startup=65535
timeout=none

[signal_10]
enable=1
name=temp3A
unit=
startup=65535
timeout=none

[signal_11]
enable=1
name=temp3B
unit=
startup=65535
timeout=none

[signal_12]
enable=1
name=temp3Ref
unit=
startup=65535
timeout=none

[signal_13]
enable=1
name=led3A
unit=
startup=65535
timeout=none

[signal_14]
enable=1
name=led3B
unit=
startup=65535
timeout=none

[signal_15]
enable=1
name=temp4A
unit=
startup=65535
timeout=none

[signal_16]
enable=1
name=temp4B
unit=
startup=65535
timeout=none

[signal_17]
enable=1
name=temp4Ref
unit=
startup=65535
timeout=none

[signal_18]
enable=1
name=led4A
unit=
startup=65535
timeout=none

[signal_19]
enable=1
name=led4B
unit=
startup=65535
timeout=none

[curvedef_0]
enable=1
name=LED Controlling 1
datapoints=9
point_0=-20;3
point_1=-20;0
point_2=5;0
point_3=5;1
point_4=75;1
point_5=75;2
point_6=150;2
point_7=150;4
point_8=100000;7
xaxis=-20;100000.13;9;Temperature
yaxis=0;7.0219325;9;LED Blink Mode

[curvedef_1]
enable=1
name=LED Controlling 2
datapoints=9
point_0=-20;3
point_1=-20;0
point_2=5;0
point_3=5;1
point_4=75;1
point_5=75;2
point_6=150;2
point_7=150;4
point_8=100000;7
xaxis=-20;100000.13;9;Temperature
yaxis=0;7.0219325;9;LED Blink Mode

[curvedef_2]
enable=1
name=LED Controlling 3
datapoints=9
point_0=-20;3
point_1=-20;0
point_2=5;0
point_3=5;1
point_4=75;1
point_5=75;2
point_6=150;2
point_7=150;4
point_8=100000;7
xaxis=-20;100000.13;9;Temperature
yaxis=0;7.0219325;9;LED Blink Mode

[curvedef_3]
enable=1
name=LED Controlling 4
datapoints=9
point_0=-20;3
point_1=-20;0
point_2=5;0
point_3=5;1
point_4=75;1
point_5=75;2
point_6=150;2
point_7=150;4
point_8=100000;7
xaxis=-20;100000.13;9;Temperature
yaxis=0;7.0219325;9;LED Blink Mode

[curvedef_4]
enable=1
name=LED Controlling 5
datapoints=9
point_0=-20;3
point_1=-20;0
point_2=5;0
point_3=5;1
point_4=75;1
point_5=75;2
point_6=150;2
point_7=150;4
point_8=100000;7
xaxis=-20;100000.13;9;Temperature
yaxis=0;7.0219325;9;LED Blink Mode

[curvedef_5]
enable=1
name=LED Controlling 6
datapoints=9
point_0=-20;3
point_1=-20;0
point_2=5;0
point_3=5;1
point_4=75;1
point_5=75;2
point_6=150;2
point_7=150;4
point_8=100000;7
xaxis=-20;100000.13;9;Temperature
yaxis=0;7.0219325;9;LED Blink Mode

[curvedef_6]
enable=1
name=LED Controlling 7
datapoints=9
point_0=-20;3
point_1=-20;0
point_2=5;0
point_3=5;1
point_4=75;1
point_5=75;2
point_6=150;2
point_7=150;4
point_8=100000;7
xaxis=-20;100000.13;9;Temperature
yaxis=0;7.0219325;9;LED Blink Mode

[curvedef_7]
enable=1
name=LED Controlling 8
datapoints=9
point_0=-20;3
point_1=-20;0
point_2=5;0
point_3=5;1
point_4=75;1
point_5=75;2
point_6=150;2
point_7=150;4
point_8=100000;7
xaxis=-20;100000.13;9;Temperature
yaxis=0;7.0219325;9;LED Blink Mode

[curve_0]
enable=1
curve_idx=0
input=0
output=3

[curve_1]
enable=1
curve_idx=1
input=1
output=4

[curve_2]
enable=1
curve_idx=2
input=5
output=8

[curve_3]
enable=1
curve_idx=3
input=6
output=9

[curve_4]
enable=1
curve_idx=4
input=10
output=13

[curve_5]
enable=1
curve_idx=5
input=11
output=14

[curve_6]
enable=1
curve_idx=6
input=15
output=18

[curve_7]
enable=1
curve_idx=7
input=16
output=19

[ko_sensor_0]
enable=1
sig_0=1;0;0
sig_1=1;0;1
sig_2=1;0;2
sig_3=1;0;3
sig_4=1;0;4

[ko_sensor_1]
enable=1
sig_0=1;0;5
sig_1=1;0;6
sig_2=1;0;7
sig_3=1;0;8
sig_4=1;0;9

[ko_sensor_2]
enable=1
sig_0=1;0;10
sig_1=1;0;11
sig_2=1;0;12
sig_3=1;0;13
sig_4=1;0;14

[ko_sensor_3]
enable=1
sig_0=1;0;15
sig_1=1;0;16
sig_2=1;0;17
sig_3=1;0;18
sig_4=1;0;19

[end]
checksum_sha256=0
)";

}  // namespace

// Builds a text that ReadConfigText accepts for board type 16. The version and module ID are set
// first, so the digest is computed over the finished content.
std::string FactoryConfigText(int module_id) {
  // Parsing gives the section form that Set and Layout work on.
  TConfigText text = TConfigText::Parse(kFactoryText);
  const auto v = platform::ProgramVersion();
  // Four ints with three dots take well under 64 bytes, so snprintf does not cut the version
  // short.
  char version[64];
  std::snprintf(version, sizeof version, "%d.%d.%d.%.3d", v.nMajor, v.nMinor, v.nRelease, v.nBuild);
  // Set finds the existing app_version line of [global] and replaces its value, so the line keeps
  // its place in the layout and no second app_version is added.
  text.Set("global", "app_version", version);
  // The ID is written as given; ReadConfigText later accepts 0-15 or 254 and refuses any other
  // value.
  text.Set("global", "confignumber", std::to_string(module_id));
  // Two layouts are needed. The inner one, with the checksum set to "0", is exactly what
  // ReadConfigText hashes, and the outer one writes that digest into the [end] checksum line. Any
  // change to the text after this point would require the digest to be made anew.
  return text.Layout(platform::Sha256Hex(text.Layout("0")));
}

}  // namespace kelo::sim
