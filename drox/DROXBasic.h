/* libDROXBasic: the basic CAN driver library. Channels are the virtual hardware channels of droxd
 * (channel handle n = hardware n, 1..32). Every function returns a status (0 success) and catches
 * everything; nothing leaves the library as an exception. */
#ifndef KELO_DROXBASIC_H
#define KELO_DROXBASIC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DROXBASIC_ERROR_OK 0x00000u
#define DROXBASIC_ERROR_XMTFULL 0x00001u      /* transmit queue full */
#define DROXBASIC_ERROR_OVERRUN 0x00002u      /* the controller lost frames (in status messages) */
#define DROXBASIC_ERROR_BUSHEAVY 0x00008u     /* bus warning: an error counter reached 96 */
#define DROXBASIC_ERROR_BUSOFF 0x00010u
#define DROXBASIC_ERROR_QRCVEMPTY 0x00020u    /* no message waiting */
#define DROXBASIC_ERROR_QOVERRUN 0x00040u     /* the receive queue lost frames (in status messages) */
#define DROXBASIC_ERROR_NODRIVER 0x00200u     /* droxd cannot be reached or started */
#define DROXBASIC_ERROR_ILLHW 0x01400u        /* no such channel */
#define DROXBASIC_ERROR_ILLPARAMTYPE 0x04000u /* unknown parameter */
#define DROXBASIC_ERROR_ILLPARAMVAL 0x08000u  /* bad value or null pointer */
#define DROXBASIC_ERROR_INITIALIZE 0x4000000u /* the channel is not initialised */
#define DROXBASIC_ERROR_ILLOPERATION 0x8000000u /* e.g. initialising a channel twice */
#define DROXBASIC_ERROR_BUSPASSIVE 0x40000u   /* an error counter above 127 */

#define DROXBASIC_MESSAGE_STANDARD 0x00u
#define DROXBASIC_MESSAGE_RTR 0x01u
#define DROXBASIC_MESSAGE_EXTENDED 0x02u
#define DROXBASIC_MESSAGE_FD 0x04u
#define DROXBASIC_MESSAGE_BRS 0x08u
#define DROXBASIC_MESSAGE_ESI 0x10u
#define DROXBASIC_MESSAGE_STATUS 0x80u /* data bytes 0..3: status, big-endian: frames lost (QOVERRUN,
                                          OVERRUN) or the channel's new bus state (BUSHEAVY,
                                          BUSPASSIVE, BUSOFF; 0 when it recovered) */

#define DROXBASIC_PARAM_STATUS_MESSAGES 7u /* 4 bytes: 1 (default) status messages are queued, 0 not */
#define DROXBASIC_PARAM_QUEUE_CAPACITY 10u /* 4 bytes: receive queue capacity in frames */
#define DROXBASIC_PARAM_RECEIVE_WAIT 11u   /* 4 bytes: ms that CAN_Read and CAN_ReadFD wait for a frame
                                              when none is queued (0, the default: they do not wait) */

#define DROXBASIC_FILTER_STANDARD 0u
#define DROXBASIC_FILTER_EXTENDED 1u

typedef struct {
  uint32_t ID;
  uint8_t MSGTYPE;
  uint8_t LEN; /* 0..8 */
  uint8_t DATA[8];
} TDroxBasicMsg;

typedef struct {
  uint32_t ID;
  uint8_t MSGTYPE;
  uint8_t DLC; /* 0..15 */
  uint8_t DATA[64];
} TDroxBasicMsgFD;

typedef struct {
  uint32_t millis;
  uint16_t millis_overflow;
  uint16_t micros;
} TDroxBasicTimestamp;

typedef uint64_t TDroxBasicTimestampFD; /* µs */

/* Opens the channel for classic CAN with an SJA1000 bus-timing register word (BTR0 high byte);
 * the other three arguments are accepted for hardware without plug and play and ignored. */
uint32_t CAN_Initialize(uint16_t channel, uint16_t btr0btr1, uint8_t hw_type, uint32_t io_port, uint16_t interrupt);
/* Opens the channel for CAN FD with a text such as "f_clock_mhz=80, nom_brp=2, nom_tseg1=63, ...". */
uint32_t CAN_InitializeFD(uint16_t channel, const char* bitrate_fd);
uint32_t CAN_Uninitialize(uint16_t channel);
uint32_t CAN_Reset(uint16_t channel); /* empties the channel's receive queue */
uint32_t CAN_GetStatus(uint16_t channel); /* the bus state of the channel's controller: 0, BUSHEAVY,
                                            BUSPASSIVE or BUSOFF */
uint32_t CAN_Read(uint16_t channel, TDroxBasicMsg* msg, TDroxBasicTimestamp* timestamp);
uint32_t CAN_ReadFD(uint16_t channel, TDroxBasicMsgFD* msg, TDroxBasicTimestampFD* timestamp);
uint32_t CAN_Write(uint16_t channel, TDroxBasicMsg* msg);
uint32_t CAN_WriteFD(uint16_t channel, TDroxBasicMsgFD* msg);
/* The first call after initialisation narrows the open filter to the range; later calls add ranges. */
uint32_t CAN_FilterMessages(uint16_t channel, uint32_t from_id, uint32_t to_id, uint8_t mode);
uint32_t CAN_GetValue(uint16_t channel, uint8_t parameter, void* buffer, uint32_t buffer_length);
uint32_t CAN_SetValue(uint16_t channel, uint8_t parameter, void* buffer, uint32_t buffer_length);
/* Writes the text of an error into buffer (at most buffer_length bytes, NUL-terminated). */
uint32_t CAN_GetErrorText(uint32_t error, uint16_t language, char* buffer, uint32_t buffer_length);

#ifdef __cplusplus
}
#endif

#endif
