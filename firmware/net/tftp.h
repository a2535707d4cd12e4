// Firmware and logic-file downloads over TFTP: the download requests, the TFTP connection
// record, the TFTP task and the receive callbacks of socket slots 1 (command, port 69) and
// 2 (transfer, port 65535). Until downloads are built the requests answer 1 (ignored), the
// task does nothing and no socket of slots 1 and 2 is opened.
#pragma once

#include <cstdint>

#define TFTP_DATA_LEN_MAX 517u
#define TFTP_CONNECTION_SIZE 560u

struct __attribute__((packed)) tftp_connection_args {
    uint8_t op; // 2 once a write request has been answered
    uint8_t data[TFTP_DATA_LEN_MAX];
    uint32_t data_len;
    uint8_t to_ip[4];
    int32_t to_port;
    int32_t block;
    int32_t tot_bytes;
    uint64_t last_time;
    uint8_t retry_num;
    uint8_t reserved[TFTP_CONNECTION_SIZE - 1 - TFTP_DATA_LEN_MAX - 4 - 4 - 4 - 4 - 4 - 8 - 1];
};
static_assert(sizeof(tftp_connection_args) == TFTP_CONNECTION_SIZE, "tftp_connection_args layout");

extern tftp_connection_args *tftp_args; // heap record of the running transfer, NULL when none
extern uint8_t Udp_IAP_sta;             // TFTP task state; cleared at every UDP layer start
extern uint32_t Udp_Internal_tick;      // 10-ms stamp shared with the UDP layer

// Download requests (data, length, source IP, source port).
uint8_t Udp_Internal_IAP(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port);          // 0x0A
uint8_t UDP_CLOUD_IAP_Cmd(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port);         // 0x68
uint8_t Udp_Internal_Subgroup(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port);     // 0xA2
uint8_t Udp_Internal_KZRIAP(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port);       // 0xB2
uint8_t Udp_Internal_KZRIAP_Logic(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port); // 0xB5

void Internal_TFTP_Task(void);
void UDPSocket2_AppCallBack(uint8_t sock, uint32_t ip, uint16_t port, uint8_t *buf, uint32_t len);
void UDPSocket3_AppCallBack(uint8_t sock, uint32_t ip, uint16_t port, uint8_t *buf, uint32_t len);
