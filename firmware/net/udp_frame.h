// The UDP frame of the server and PC-tool protocol, its builders, the frame-number counter
// and the receive path of the main socket with its command dispatcher.
//
// Frame (little-endian): AA 55, length u16 (the whole frame), tag "T3SA", command, frame
// number u16, project code (low 16 bits), MAC bytes 4 and 5, payload, CRC-16/MODBUS over all
// bytes before it, low byte first.
#pragma once

#include <cstdint>

#define HEAD_LEN 15u
#define UDP_FRAME_MIN_LEN 17u // header and CRC
#define NET_REV_LEN 530u      // longest frame
#define RECE_BUF_LEN 536u     // receive buffer shared by all sockets
#define LOCAL_COMM_Port 3341u // the port every frame names, whatever the socket's local port
#define UDP_FRAME_NO_UNNUMBERED 0xFFFFu // registration and search reply

#define UDP_REGISTER_LEN 104u
#define UDP_HEART_LEN 29u
#define UDP_SEARCH_LEN 28u
#define UDP_SEARCH_REPLY_LEN 60u
#define UDP_SYSTEM_INFO_LEN 466u
#define UDP_IAP_REQUEST_LEN 41u

enum UDP_CMD_E : uint8_t {
    Search_Cmd = 0x01,
    Heart_Cmd = 0x02,
    In_QueryTime_Cmd = 0x08,
    IAP_Cmd = 0x0A,
    In_Set_RoomRent_Cmd = 0x0C,
    In_RoomState_Cmd = 0x0E,
    In_DevCtr_Cmd = 0x0F,
    In_SingleAirCtrl_Cmd = 0x13,
    In_ReadRegister_Cmd = 0x30,
    In_WriteRegister_Cmd = 0x31,
    In_Get_RoomRent_Cmd = 0x32,
    In_Reboot_Reason_Cmd = 0x33,
    In_PeriodicReport_Cmd = 0x34,
    In_Power_Change_Cmd = 0x35,
    In_DevState_Cmd = 0x36,
    CLOUD_IAP_Cmd = 0x68,
    In_SeriaNet_Cmd = 0x70,
    In_SeriaNetReported_Cmd = 0x71,
    Subgroup_Cmd = 0xA2,
    In_Read_MCUSystem_Cmd = 0xB1,
    In_KZRIAP_Cmd = 0xB2,
    In_KZRIAPCheck_Cmd = 0xB3,
    In_KZRIAPJump_Cmd = 0xB4,
    In_KZRIAPLogic_Cmd = 0xB5,
    In_KZRIAPPlan_Cmd = 0xB6,
    In_KZRPCTest_Cmd = 0xD1,
    In_KZRPCTestDevice_Cmd = 0xD3,
    In_KZRTFTPDomainName_Cmd = 0xD9,
    In_KZRTFTPDataRead_Cmd = 0xDA,
    In_KZRDayNightTimeSet_Cmd = 0xDB,
};

// Handler results.
#define UDP_RESULT_DONE 0u
#define UDP_RESULT_CRC_ERROR 0xF0u

// A command handler: the datagram, its length, its source address and port. Handlers read
// only within len bytes; those that test the CRC test it before they use any field.
typedef uint8_t (*UDP_Cmd_Handler)(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port);

extern uint8_t SocketRecvBuf[RECE_BUF_LEN];

// ---------------------------------------------------------------- builders
// A large frame is built in Global_Large_Buff: UDP_Large_Frame takes the buffer and clears
// len bytes; UDP_Large_Frame_Send sends the frame and gives the buffer back (a builder that
// ends without sending gives it back with UDP_Large_Frame_Drop). Nothing called in between
// may use the buffer.
uint8_t *UDP_Large_Frame(uint16_t len);
uint8_t UDP_Large_Frame_Send(uint16_t len, const uint8_t ip[4], uint16_t port, bool started_here);
void UDP_Large_Frame_Drop(void);
void UDP_Add_Header(uint8_t *buf, uint8_t cmd, uint16_t len, uint16_t frame_no); // bytes 0..14
void UDP_Add_Mac(uint8_t *dst);         // the six MAC bytes
void UDP_Add_Port(uint8_t *dst);        // 0x0D 0x0D
void UDP_ADD_SoftwareVer(uint8_t *dst); // the version text in a 20-byte field
// The frame number of a new frame the unit starts: 0x8000..0xFFFD step up, anything else
// (0xFFFE among them) becomes 0x8000.
uint16_t UDP_Frame_No_Next(void);
// 1 when the stored CRC (last two bytes) matches the bytes before it.
uint8_t UDP_Frame_CRC_OK(const uint8_t *data, uint16_t len);
// Sends a built frame (CRC appended here) on the main socket: the library's result. A frame
// the unit started on its own is also written to the event log.
uint8_t UDP_Frame_Send(uint8_t *buf, uint16_t len, const uint8_t ip[4], uint16_t port, bool started_here);

// ---------------------------------------------------------------- receive path
void UDPSocket1_AppCallBack(uint8_t sock, uint32_t ip, uint16_t port, uint8_t *buf, uint32_t len);
// Checks a datagram where it enters and dispatches it; see the command table in the source.
void Udp_Internal_Analysis(const uint8_t *data, uint32_t len, const uint8_t ip[4], uint16_t port);

// ---------------------------------------------------------------- frames of this module
// The 17-byte acknowledgement (bare header, cmd, frame number) to ip:port.
uint8_t Udp_Internal_Process_Ack(uint8_t cmd, uint16_t frame_no, const uint8_t ip[4], uint16_t port);
uint8_t UDP_Search_Ack(void); // registration to the server
uint8_t UDP_Heart_Send(void); // heartbeat to the server
uint8_t Udp_Internal_Read_MCU_System_SendAck(const uint8_t ip[4], uint16_t port, uint16_t frame_no);

// Handlers of 0x01 and 0xB1.
uint8_t Udp_Internal_Search(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port);
uint8_t Udp_Internal_Read_MCU_System_Process(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port);
