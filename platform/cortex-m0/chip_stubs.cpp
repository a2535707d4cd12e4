// Stand-ins for the chip's peripheral library in the Cortex-M0 image. The image proves
// that the firmware fits the chip; it is not flashed, so these calls do nothing. The core
// instructions (interrupt mask, wait for interrupt) are the real ones.
#include "chip.h"
#include "net_lib.h"

extern "C" {
void SystemInit(void) {}
void SetSysClock(SYS_CLKTypeDef sc) {
    (void)sc;
}
void PWR_UnitModCfg(FunctionalState s, uint8_t unit) {
    (void)s;
    (void)unit;
}
// Returns at once, so a wait built on it takes no time in this image.
void mDelaymS(uint16_t ms) {
    (void)ms;
}
void mDelayuS(uint16_t us) {
    (void)us;
}
// Enables nothing, so the external interrupts in the vector table are not switched on through this
// call.
void NVIC_EnableIRQ(IRQn_Type irq) {
    (void)irq;
}
void NVIC_DisableIRQ(IRQn_Type irq) {
    (void)irq;
}
// A mask of 1 holds off the interrupts with configurable priority, 0 lets them in again; NMI and
// HardFault run regardless. The memory clobber keeps the compiler from moving memory accesses
// across the change, which would let shared data slip out of a guarded section.
void __set_PRIMASK(uint32_t mask) {
    __asm volatile("msr primask, %0" : : "r"(mask) : "memory");
}
// Lets a caller save the mask and later restore it through __set_PRIMASK, so a guarded section
// inside another does not open interrupts too early.
uint32_t __get_PRIMASK(void) {
    uint32_t m;
    __asm volatile("mrs %0, primask" : "=r"(m));
    return m;
}
// Volatile keeps the compiler from dropping an instruction that has no visible effect.
void __NOP(void) {
    __asm volatile("nop");
}
// A pending enabled interrupt wakes the core even while PRIMASK is set; its handler then runs only
// once the mask is cleared.
void __WFI(void) {
    __asm volatile("wfi");
}
void WWDG_ResetCfg(FunctionalState s) {
    (void)s;
}
void GPIOA_ModeCfg(uint32_t pins, GPIOModeTypeDef mode) {
    (void)pins;
    (void)mode;
}
void GPIOB_ModeCfg(uint32_t pins, GPIOModeTypeDef mode) {
    (void)pins;
    (void)mode;
}
void GPIOA_SetBits(uint32_t pins) {
    (void)pins;
}
void GPIOB_SetBits(uint32_t pins) {
    (void)pins;
}
void GPIOA_ResetBits(uint32_t pins) {
    (void)pins;
}
void GPIOB_ResetBits(uint32_t pins) {
    (void)pins;
}
// Every pin reads low, even after GPIOA_SetBits.
uint32_t GPIOA_ReadPortPin(uint32_t pins) {
    (void)pins;
    return 0;
}
uint32_t GPIOB_ReadPortPin(uint32_t pins) {
    (void)pins;
    return 0;
}
void GPIOPinRemap(FunctionalState s, uint16_t perph) {
    (void)s;
    (void)perph;
}
void SPI0_MasterDefInit(void) {}
void SPI0_DataMode(ModeBitOrderTypeDef m) {
    (void)m;
}
void SPI0_MasterSendByte(uint8_t d) {
    (void)d;
}
uint8_t SPI0_MasterRecvByte(void) {
    return 0;
}
void SPI0_MasterTrans(const uint8_t *buf, uint16_t len) {
    (void)buf;
    (void)len;
}
// The buffer is left untouched, so the caller finds whatever it held before the call;
// SPI0_MasterDMARecv does the same.
void SPI0_MasterRecv(uint8_t *buf, uint16_t len) {
    (void)buf;
    (void)len;
}
void SPI0_MasterDMATrans(const uint8_t *buf, uint16_t len) {
    (void)buf;
    (void)len;
}
void SPI0_MasterDMARecv(uint8_t *buf, uint16_t len) {
    (void)buf;
    (void)len;
}
void UART0_BaudRateCfg(uint32_t baud) {
    (void)baud;
}
void UART1_BaudRateCfg(uint32_t baud) {
    (void)baud;
}
void UART2_BaudRateCfg(uint32_t baud) {
    (void)baud;
}
void UART3_BaudRateCfg(uint32_t baud) {
    (void)baud;
}
void UART0_ByteTrigCfg(UARTByteTRIGTypeDef b) {
    (void)b;
}
void UART1_ByteTrigCfg(UARTByteTRIGTypeDef b) {
    (void)b;
}
void UART2_ByteTrigCfg(UARTByteTRIGTypeDef b) {
    (void)b;
}
void UART3_ByteTrigCfg(UARTByteTRIGTypeDef b) {
    (void)b;
}
void UART0_INTCfg(FunctionalState s, uint8_t ier_bits) {
    (void)s;
    (void)ier_bits;
}
void UART1_INTCfg(FunctionalState s, uint8_t ier_bits) {
    (void)s;
    (void)ier_bits;
}
void UART2_INTCfg(FunctionalState s, uint8_t ier_bits) {
    (void)s;
    (void)ier_bits;
}
void UART3_INTCfg(FunctionalState s, uint8_t ier_bits) {
    (void)s;
    (void)ier_bits;
}
void UART0_Reset(void) {}
void UART1_Reset(void) {}
void UART2_Reset(void) {}
void UART3_Reset(void) {}
void UART0_CLR_RXFIFO(void) {}
void UART1_CLR_RXFIFO(void) {}
void UART2_CLR_RXFIFO(void) {}
void UART3_CLR_RXFIFO(void) {}
void UART0_CLR_TXFIFO(void) {}
void UART1_CLR_TXFIFO(void) {}
void UART2_CLR_TXFIFO(void) {}
void UART3_CLR_TXFIFO(void) {}
void TMR0_TimerInit(uint32_t cycles) {
    (void)cycles;
}
void TMR0_ITCfg(FunctionalState s, uint8_t flag) {
    (void)s;
    (void)flag;
}
void TMR0_ClearITFlag(uint8_t flag) {
    (void)flag;
}
// A real read, since flash is memory-mapped. The address must be a multiple of 4: the Cortex-M0
// takes a HardFault on an unaligned word access.
uint32_t Chip_Flash_Read_DW(uint32_t addr) {
    return *reinterpret_cast<volatile const uint32_t *>(uintptr_t(addr));
}
// Callers rely on this not returning, so it spins in place of the reset.
[[noreturn]] void SYS_ResetExecute(void) {
    for (;;) {
    }
}

// The network library: it takes the firmware's pools (they count in the image's RAM) and
// answers as a library that started but never sees a cable.
NET_LIB_INFO CH57xInf;
// The pointer itself is volatile, so the store in CH57xNET_ConfigLIB must be made although nothing
// reads it. That keeps the configuration, and the pools it points to, referenced in the image.
static const NET_LIB_CONFIG *volatile net_pools;
// Returns the header's own constant, so a comparison of library and header versions matches.
uint8_t CH57xNET_GetVer(void) { return CH57xNET_LIB_VER; }
void CH57xNET_ConfigLIB(const NET_LIB_CONFIG *cfg) { net_pools = cfg; }
uint8_t CH57xNET_Init(const uint8_t ip[4], const uint8_t gateway[4], const uint8_t mask[4], const uint8_t mac[6]) {
    (void)ip;
    (void)gateway;
    (void)mask;
    (void)mac;
    return NET_ERR_SUCCESS;
}
void CH57xNET_ConfigKeepLive(const NET_KEEPALIVE_CONFIG *cfg) { (void)cfg; }
void CH57xNET_OpenMac(void) {}
void CH57xNET_CloseMac(void) {}
uint8_t CH57xNET_GetPHYStatus(void) { return PHY_DISCONN; }
// Reports success but never calls cb, so no address is ever delivered.
uint8_t CH57xNET_DHCPStart(NET_DHCP_CALLBACK cb) {
    (void)cb;
    return NET_ERR_SUCCESS;
}
uint8_t CH57xNET_DHCPStop(void) { return NET_ERR_SUCCESS; }
// Each call hands out socket 0, so two sockets opened one after the other share the same number.
uint8_t CH57xNET_SocketCreat(uint8_t *sock_id, const NET_SOCKET_PARAM *param) {
    (void)param;
    *sock_id = 0;
    return NET_ERR_SUCCESS;
}
uint8_t CH57xNET_SocketClose(uint8_t sock, uint8_t mode) {
    (void)sock;
    (void)mode;
    return NET_ERR_SUCCESS;
}
// Fails without touching *len, so the result, not the length, tells the caller that nothing went
// out. CH57xNET_SocketSend behaves the same.
uint8_t CH57xNET_SocketUdpSendTo(uint8_t sock, const uint8_t *buf, uint32_t *len, const uint8_t ip[4], uint16_t port) {
    (void)sock;
    (void)buf;
    (void)len;
    (void)ip;
    (void)port;
    return NET_ERR_STATE;
}
uint8_t CH57xNET_SocketSend(uint8_t sock, const uint8_t *buf, uint32_t *len) {
    (void)sock;
    (void)buf;
    (void)len;
    return NET_ERR_STATE;
}
uint32_t CH57xNET_SocketRecvLen(uint8_t sock) {
    (void)sock;
    return 0;
}
// The length is cleared as well as the error returned, so a caller that looks only at *len also
// sees no data.
uint8_t CH57xNET_SocketRecv(uint8_t sock, uint8_t *buf, uint32_t *len) {
    (void)sock;
    (void)buf;
    *len = 0;
    return NET_ERR_STATE;
}
// This and the two queries below report no event, so code that waits for a socket interrupt finds
// none.
uint8_t CH57xNET_GetGlobalInt(void) { return 0; }
uint8_t CH57xNET_QueryGlobalInt(void) { return 0; }
uint8_t CH57xNET_GetSocketInt(uint8_t sock) {
    (void)sock;
    return 0;
}
void CH57xNET_MainTask(void) {}
void CH57xNET_TimeIsr(uint16_t period_ms) { (void)period_ms; }
void CH57xNET_ETHIsr(void) {}
}
