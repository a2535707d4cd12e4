// The transfer job record (IAPVarTypeStruct): one firmware or logic-file download, or one
// event-log upload, at a time. It comes from the heap (171 bytes, cleared) and its address
// stands in IAPVarTypeStruct_Ptr, NULL when there is no job.
#pragma once

#include <cstdint>

#define IAP_JOB_SIZE 171u
#define IAP_FILE_NAME_MAX 128u

enum IAP_FileType_E : uint8_t { DATATYPE_IAP = 0, DATATYPE_CONFIG = 1, DATATYPE_UNDEFINED = 2 };
enum IAP_TftpStart_E : uint8_t { TFTPSTART_NONE = 0, TFTPWRITESTART = 1, TFTPREADSTART = 2, TFTPWRITEJOURNAL = 3 };
enum IAP_State_E : uint8_t { IAPIDLE = 0, IAPSTART = 1, IAPFINISH = 2 };
enum IAP_Type_E : uint8_t { IAPTYPE_NONE = 0, IAPTFTPWRITE = 1, IAPTFTPREAD = 2, IAPTFTPLOG = 3 };

struct __attribute__((packed)) IAPVarTypeStruct {
    // IapFileType bits 0-1, TftpStart bits 2-3, IapState bits 4-5, IapType bits 6-7: use
    // the accessors below.
    uint8_t IapFlags;
    uint8_t NewIapFlag;     // 1: check and write wait for the separate check command
    uint8_t IapErrFlag;     // 1 after an error
    uint8_t IapPercent;     // DATA packets received (wraps)
    uint8_t FtpFileNameLen; // at most 128
    uint8_t FtpFileName[IAP_FILE_NAME_MAX];
    uint8_t Md5[16];        // expected MD5 of the staged file
    uint16_t TFTP_Port;
    uint16_t BlockSize;     // 512-byte blocks of the file
    uint16_t Write_Block;
    uint32_t FlashWriteAddress; // SRAM address of the next block; at the end, the end of the data
    uint32_t TotalCount;
    uint32_t WriteCount;
    uint32_t processing_tick;   // SysTick_1ms of the last sign of progress
};
static_assert(sizeof(IAPVarTypeStruct) == IAP_JOB_SIZE, "IAPVarTypeStruct layout");

extern IAPVarTypeStruct *IAPVarTypeStruct_Ptr;

#define IAP_FILETYPE_POS 0
#define IAP_TFTPSTART_POS 2
#define IAP_STATE_POS 4
#define IAP_TYPE_POS 6

inline uint8_t IAP_Field_Get(const IAPVarTypeStruct *job, unsigned pos) { return uint8_t((job->IapFlags >> pos) & 3u); }
inline void IAP_Field_Set(IAPVarTypeStruct *job, unsigned pos, uint8_t v) {
    job->IapFlags = uint8_t((job->IapFlags & ~(3u << pos)) | ((v & 3u) << pos));
}

inline uint8_t IAP_Get_IapFileType(const IAPVarTypeStruct *job) { return IAP_Field_Get(job, IAP_FILETYPE_POS); }
inline uint8_t IAP_Get_TftpStart(const IAPVarTypeStruct *job) { return IAP_Field_Get(job, IAP_TFTPSTART_POS); }
inline uint8_t IAP_Get_IapState(const IAPVarTypeStruct *job) { return IAP_Field_Get(job, IAP_STATE_POS); }
inline uint8_t IAP_Get_IapType(const IAPVarTypeStruct *job) { return IAP_Field_Get(job, IAP_TYPE_POS); }
inline void IAP_Set_IapFileType(IAPVarTypeStruct *job, uint8_t v) { IAP_Field_Set(job, IAP_FILETYPE_POS, v); }
inline void IAP_Set_TftpStart(IAPVarTypeStruct *job, uint8_t v) { IAP_Field_Set(job, IAP_TFTPSTART_POS, v); }
inline void IAP_Set_IapState(IAPVarTypeStruct *job, uint8_t v) { IAP_Field_Set(job, IAP_STATE_POS, v); }
inline void IAP_Set_IapType(IAPVarTypeStruct *job, uint8_t v) { IAP_Field_Set(job, IAP_TYPE_POS, v); }

// After the reset that ends a download: the success reply to the requester on the main
// socket; the library's send result (0 accepted). Until the hand-over is built they refuse
// (non-zero), so the UDP layer's start gives up after its attempts.
uint8_t Udp_Internal_ReplyIAP(void);   // LAN download (0x0A)
uint8_t Cloud_Internal_ReplyIAP(void); // download from a server (0x68)
// Check the staged file and write it to flash (0xB3); reset into the launcher (0xB4).
uint8_t Udp_Internal_KZRIAPCheck_Process(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port);
uint8_t Udp_Internal_KZRIAPJUMP_Process(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port);
