/* Linkora: the module communication library. Runs the module configuration protocol on one CAN
 * channel: detects modules, reads numbered blocks from a module and transmits a configuration.
 *
 * One communication context per process. Every long operation runs on a worker thread of its own;
 * the export that starts it returns at once, the caller polls GetStatus until it no longer returns
 * 1 and fetches the result with GetResultData. Nothing that one side allocates is freed by the
 * other; no exception leaves an export. */
#ifndef KELO_LINKORA_H
#define KELO_LINKORA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Status values read by GetStatus. */
#define LINKORA_STATUS_BUSY 1
#define LINKORA_STATUS_DONE 0
#define LINKORA_STATUS_NO_DATA (-1)
#define LINKORA_STATUS_NO_CONTEXT (-2)
#define LINKORA_STATUS_SEND_FAILED (-4)
#define LINKORA_STATUS_NOT_FOUND (-5)

/* Why the current or last operation ended as it did, read by GetStatusReason (an addition of this
 * platform: callers that do not bind it lose nothing, and the status values stay as they are). */
#define LINKORA_REASON_NONE 0
#define LINKORA_REASON_BUS_OFF 1        /* the bus is off: no frame can be sent */
#define LINKORA_REASON_MODULE_BUSY 2    /* the module answered "busy" (it is receiving another transfer) */
#define LINKORA_REASON_REFUSED 3        /* the module refused or aborted the transfer */
#define LINKORA_REASON_ANSWER_LOST 4    /* a frame was not answered in time */
#define LINKORA_REASON_NO_MODULE 5      /* no module with this ID answered the identify broadcast */
#define LINKORA_REASON_DRIVER_GONE 6    /* the CAN driver went away (droxd stopped or restarted) */
#define LINKORA_REASON_CLIENT_GONE 7    /* the client, net or hardware was removed by another program */
#define LINKORA_REASON_DAMAGED 8        /* the file read arrived incomplete or with a wrong CRC-32 */
#define LINKORA_REASON_DOUBLE_ID 9      /* more than one module answered with this ID */
#define LINKORA_REASON_NO_ANSWER 10     /* the module answered the identify broadcast, then nothing */

/* Binding mode 1: a channel of libDROXBasic. Bitrate: hexadecimal bus-timing register value, or the
 * CAN FD initialisation text when isFD. Returns 0 bound, 1 bound as classic CAN at 500 kbit/s after
 * the FD initialisation failed, -1 channel or filter failed, -3 libDROXBasic missing, -4 a function
 * of it missing. */
int32_t InitZORP(uint16_t Channel, const char* Bitrate, uint8_t isFD, uint8_t ownCanConnect, uint32_t bufferSize);
/* Binding mode 2: a client the caller has connected to a hardware and net of droxd. Returns 0 bound
 * (with Hardware or Net 0: a context that sends and receives nothing), -1 otherwise. */
int32_t InitZORPEx(const char* DeviceName, uint8_t Client, uint8_t Hardware, uint8_t Net, const char* Bitrate,
                   uint8_t isFD, uint8_t ownCanConnect, uint32_t bufferSize);
int32_t DeinitZORP(void);
/* waitTime: listening time in ms. 1 started, -2 no context. */
int32_t DetectModules(int32_t waitTime);
/* waitTime: tick period in ms; Timeout: enables the 3000 ms answer time-outs of the protocol.
 * 1 started, -1 readConfpos >= 255, -2 no context. */
int32_t ReadConfig(int32_t userModulID, int32_t readConfpos, int32_t waitTime, uint8_t Timeout);
int32_t ReadfailureCode(int32_t userModulID, int32_t waitTime, uint8_t Timeout);
int32_t ReadFirmwareInfo(int32_t userModulID, int32_t waitTime, uint8_t Timeout);
int32_t ReadBaseboardInfo(int32_t userModulID, int32_t waitTime, uint8_t Timeout);
/* Copies the lSize bytes of pFilebuf and sends them to the module. Returns the status at return. */
int32_t SendConfig(int32_t userModulID, const uint8_t* pFilebuf, uint32_t lSize, int32_t waitTime, uint8_t Timeout);
/* The status of the current or last operation; writes the progress 0..100. */
int32_t GetStatus(uint32_t* progressPosition);
/* The reason of the current or last operation (LINKORA_REASON_...); 0 while it runs, after a success
 * and without a context. */
int32_t GetStatusReason(void);
/* pBuffer null: writes the capacity of the result buffer to lSize. Otherwise copies at most *lSize
 * bytes and writes the data length. 0 done, -1 no valid result, -2 no context. */
int32_t GetResultData(uint8_t* pBuffer, uint32_t* lSize);

#ifdef __cplusplus
}
#endif

#endif
