// Start-up and the main loop. The launcher starts the firmware here; after start-up one
// endless loop calls the fixed task list, and every periodic task paces itself on
// SysTick_1ms. The only ways out are resets.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "board/board_time.h"
#include "board/cpu_cost.h"
#include "board/debug.h"
#include "board/event_log.h"
#include "board/mult_io.h"
#include "board/register_block.h"
#include "board/rtc.h"
#include "board/snapshot.h"
#include "board/spi_flash.h"
#include "board/spi_sram.h"
#include "board/sram_map.h"
#include "startup.h"
#include "board/uart.h"
#include "board/watchdog.h"
#include "build_config.h"
#include "bus/port_tasks.h"
#include "chip.h"
#include "launcher.h"
#include "local/nor_dev.h"
#include "logic/action_task.h"
#include "logic/dev_dly.h"
#include "logic/dev_action.h"
#include "logic/logic_file.h"
#include "net/net_info.h"
#include "net/net_task.h"
#include "net/room_state.h"
#include "net_lib.h"

uint32_t ProjectCode = 1001;
uint8_t Versions[4];
uint8_t MACAddr[6] = {0x84, 0xC2, 0xE4, 0x00, 0x00, 0x01}; // built-in default; bytes 2..5 may be replaced

namespace {

// GBK texts naming the kind of reset.
const char TEXT_RESET_SOFTWARE[] = "\xc8\xed\xbc\xfe\xb8\xb4\xce\xbb";         // software reset
const char TEXT_RESET_POWER_ON[] = "\xc9\xcf\xb5\xe7\xb8\xb4\xce\xbb";         // power-on reset
const char TEXT_RESET_MANUAL[] = "\xca\xd6\xb6\xaf\xb8\xb4\xce\xbb";           // manual reset
const char TEXT_RESET_WAKE_UP[] = "\xbb\xbd\xd0\xd1\xb8\xb4\xce\xbb";          // wake-up reset
const char TEXT_RESET_WATCHDOG[] = "\xbf\xb4\xc3\xc5\xb9\xb7\xb8\xb4\xce\xbb"; // watchdog reset

const char LAUNCHER_V047[] = "Launcher_R9G_V04.7";
const char LAUNCHER_V048[] = "Launcher_R9G_V04.8";
constexpr uint32_t LAUNCHER_COMPARED_CHARS = 18;

void print_reset_kind(uint32_t reason) {
    switch (reason) {
    case RESET_REASON_SOFTWARE: Dbg_Println(DBG_BIT_SYS_STATUS, "%s", TEXT_RESET_SOFTWARE); break;
    case RESET_REASON_POWER_ON: Dbg_Println(DBG_BIT_SYS_STATUS, "%s", TEXT_RESET_POWER_ON); break;
    case RESET_REASON_MANUAL: Dbg_Println(DBG_BIT_SYS_STATUS, "%s", TEXT_RESET_MANUAL); break;
    case RESET_REASON_WAKE_UP: Dbg_Println(DBG_BIT_SYS_STATUS, "%s", TEXT_RESET_WAKE_UP); break;
    case RESET_REASON_WATCHDOG_KNOWN:
    case RESET_REASON_WATCHDOG_OTHER: Dbg_Println(DBG_BIT_SYS_STATUS, "%s", TEXT_RESET_WATCHDOG); break;
    default: break;
    }
}

void systick_init(void) {
    R32_SYSTICK_LOAD = 3199; // 32 MHz / 3200: one interrupt every 100 us
    R32_SCB_SHPR3 = (uint32_t(R32_SCB_SHPR3) & 0x00FFFFFFu) | 0xC0000000u; // lowest priority
    R32_SYSTICK_VAL = 0;
    R32_SYSTICK_CTRL = SYSTICK_CTRL_CLKSOURCE | SYSTICK_CTRL_TICKINT | SYSTICK_CTRL_ENABLE;
}

void uart_ier_write_all(uint8_t v) {
    R8_UART0_IER = v;
    R8_UART1_IER = v;
    R8_UART2_IER = v;
    R8_UART3_IER = v;
}

// A start-up fact that goes to the debug text and into the event log as a text record.
void print_and_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void print_and_log(const char *fmt, ...) {
    char text[96];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    CPU_CHARGE(CPU_Cost_Format(n));
    Dbg_Println(DBG_BIT_SYS_STATUS, "%s", text);
    LOG_LogicInfo_DebugRecord("%s", text);
}

} // namespace

uint32_t Reset_Reason_Decide(uint8_t f, uint8_t g, const char *launcher_text) {
    if (f == LAUNCHER_FLAG_SOFTWARE) return RESET_REASON_SOFTWARE;
    if (f == LAUNCHER_FLAG_POWER_ON) return RESET_REASON_POWER_ON;
    if (f == LAUNCHER_FLAG_MANUAL) return RESET_REASON_MANUAL;
    if (f == LAUNCHER_FLAG_WAKE_UP) return RESET_REASON_WAKE_UP;
    if (g == 3 || (f == 2 && g == 2)) {
        CPU_CHARGE(CPU_COST_COMPARE_BYTE * 2 * LAUNCHER_COMPARED_CHARS);
        if (std::strncmp(launcher_text, LAUNCHER_V047, LAUNCHER_COMPARED_CHARS) == 0 ||
            std::strncmp(launcher_text, LAUNCHER_V048, LAUNCHER_COMPARED_CHARS) == 0) {
            return RESET_REASON_WATCHDOG_KNOWN;
        }
        return RESET_REASON_WATCHDOG_OTHER;
    }
    return RESET_REASON_INVALID_FLAGS;
}

void Environment_Variable_Init(void) {
    // The launcher's version text, always terminated, and its copy for the PC tool.
    char launcher[44];
    std::memset(launcher, 0, sizeof launcher);
    for (uint32_t i = 0; i < LAUNCHER_VERSION_TEXT_LEN / 4; i++) {
        uint32_t w = Chip_Flash_Read_DW(LAUNCHER_VERSION_TEXT_ADDR + 4 * i);
        std::memcpy(launcher + 4 * i, &w, 4);
    }

    // The launcher's flags say how the unit was reset. After a power-on the SRAM holds
    // noise, the log's control block too: the log is emptied before this start writes its
    // first record into it.
    uint8_t f = SRAM_Read_Byte(SRAM_Launcher_Flag_F_Addr);
    uint8_t g = SRAM_Read_Byte(SRAM_Launcher_Flag_G_Addr);
    uint32_t reason = Reset_Reason_Decide(f, g, launcher);
    LOG_PowerOn_Check(reason);

    SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(launcher), LAUNCHER_VERSION_TEXT_LEN, SRAM_Launcher_Version_Addr);
    print_and_log("Launcher Version:%s", launcher);
    LOG_LogicInfo_DebugRecord("APP Version:%s", APP_Version_Text);

    Dbg_Println(DBG_BIT_SYS_STATUS, "SRAM_LOG_Start_Address:%08X", unsigned(SRAM_Read_DW(SRAM_LOG_Current_Addr)));
    Dbg_Println(DBG_BIT_SYS_STATUS, "SRAM_TFTP_LOG_READ_Address:%08X", unsigned(SRAM_Read_DW(SRAM_LOG_TFTP_Read_Addr)));
    Dbg_Println(DBG_BIT_SYS_STATUS, "SRAM_FLASH_LOG_READ_Address:%08X", unsigned(SRAM_Read_DW(SRAM_LOG_Flash_Read_Addr)));
    Dbg_Println(DBG_BIT_SYS_STATUS, "Debug Switch:%08X", unsigned(SRAM_Read_DW(SRAM_Launcher_Debug_Addr)));

    SRAM_Write_DW(reason, SRAM_Reset_Reason_Addr);
    print_reset_kind(reason);
    if (reason == RESET_REASON_INVALID_FLAGS) {
        // The flags cannot be trusted, nor can the log they sit beside: empty it.
        LOG_Pointers_Reset();
        SRAM_Write_DW(0, SRAM_Launcher_Debug_Addr);
        Dbg_Println(DBG_BIT_SYS_STATUS, "LOG Flag Error!%02x %02x", f, g);
    }

    // Consume the launcher flags (0x090018..0x09001C all become 0).
    SRAM_Write_DW(0, SRAM_Launcher_Flag_F_Addr);
    SRAM_Write_DW(0, SRAM_Launcher_Flag_G_Addr);

    Read_Flash_Register_Data();
    TFTP_LOG_Time_Load();

    // Project details from the logic file.
    uint8_t item[40];
    if (Read_LogicFile_Information(1, item) == 0) {
        item[32] = 0;
        print_and_log("Author:%s", reinterpret_cast<const char *>(item));
    }
    if (Read_LogicFile_Information(2, item) == 0) {
        print_and_log("Tool Version:%d-%d-%d-%d", item[0], item[1], item[2], item[3]);
    }
    if (Read_LogicFile_Information(3, item) == 0) {
        print_and_log("Release Time:%d-%d-%d %d:%d:%d", (item[0] << 8) | item[1], item[2], item[3],
                    item[4], item[5], item[6]);
    }
    if (Read_LogicFile_Information(4, item) == 0) {
        item[32] = 0;
        print_and_log("Hotel Name:%s", reinterpret_cast<const char *>(item));
    }
    if (Read_LogicFile_Information(6, item) == 0) {
        item[32] = 0;
        print_and_log("Hotel Group:%s", reinterpret_cast<const char *>(item));
    }
    if (Read_LogicFile_Information(7, item) == 0) {
        item[32] = 0;
        print_and_log("Room Type:%s", reinterpret_cast<const char *>(item));
    }

    // Project code: the logic file's wins over the saved one.
    bool save_registers = false;
    ProjectCode = Register_Get_ProjectCode();
    if (Read_LogicFile_Information(5, item) == 0) {
        uint32_t code = uint32_t(item[0]) | (uint32_t(item[1]) << 8) | (uint32_t(item[2]) << 16) |
                        (uint32_t(item[3]) << 24);
        if (code != ProjectCode) {
            Dbg_Println(DBG_BIT_SYS_STATUS, "Logic file project code %u differs from saved %u", unsigned(code),
                        unsigned(ProjectCode));
            ProjectCode = code;
            Register_Write_DW(code, Register_ProjectCode_OFFSET);
            save_registers = true;
        }
    } else if (ProjectCode == 0xFFFFFFFFu) {
        Dbg_Println(DBG_BIT_SYS_STATUS, "No project code saved, default used");
        ProjectCode = 1182;
    }

    // Configuration version: the logic file's wins over the saved one.
    uint8_t stored_version[4];
    Register_Get_ConfigVersion(stored_version);
    if (Read_LogicFile_Information(8, item) == 0) {
        if (std::memcmp(item, stored_version, 3) == 0) {
            std::memcpy(Versions, stored_version, 3);
        } else {
            Dbg_Println(DBG_BIT_SYS_STATUS, "Logic file version differs from saved");
            uint8_t v[4] = {item[0], item[1], item[2], 0};
            SRAM_Write_Buff(v, 4, SRAM_Register_Start_Addr + Register_ConfigVersion_OFFSET);
            std::memcpy(Versions, v, 3);
            save_registers = true;
        }
    }

    // The event-log switch returns to its built-in value at every start.
    Register_Write_DW(SYS_Log_Switch, Register_TFTPStatus_OFFSET);

    // The server device-control batch is empty.
    SRAM_Write_DW(SRAM_DevCtrl_Records_Addr, SRAM_DevCtrl_Batch_Addr);

    Register_Get_MAC_Tail(MACAddr + 2); // an erased block keeps the built-in address

    if (save_registers) Retain_Flash_Register_Data();

    Dbg_Println(DBG_BIT_SYS_STATUS, "ProjectCode:%d", int(ProjectCode));
    Dbg_Println(DBG_BIT_SYS_STATUS, "Versions:%02X.%02X.%02X.%02X", Versions[3], Versions[2], Versions[1], Versions[0]);
    Dbg_Println(DBG_BIT_SYS_STATUS, "MACAddr:%02X.%02X.%02X.%02X.%02X.%02X", MACAddr[0], MACAddr[1], MACAddr[2],
                MACAddr[3], MACAddr[4], MACAddr[5]);

    // Both report rings start empty, in-flight pointers included.
    Udp_RoomState_Ring_Reset();
    DevFault_Ring_Reset();
    Udp_PowerChange_Block_Clear();
    // After a power-on (or flags that cannot be trusted) the relay image and the relay bits
    // last reported are noise: all relays start off and reported, so the first relay scan
    // reports only what really changes.
    if (reason == RESET_REASON_POWER_ON || reason == RESET_REASON_INVALID_FLAGS) {
        const uint8_t off[3] = {0, 0, 0};
        SRAM_Write_Buff(off, 3, SRAM_BUS_N7IO_State_Addr);
        SRAM_Write_Buff(off, 3, SRAM_Relay_Reported_Addr);
    }
}

// A fault ends in a watchdog reset: the launcher then restarts the firmware. A fault during
// start-up, before the watchdog is enabled, enables it here so that the unit does not halt
// in the handler until someone cycles its power.
extern "C" void HardFault_Handler(void) {
    Dbg_Println(DBG_BIT_SYS_STATUS, "HardFault_Handler...\r\n");
    // The code the fault interrupted never runs again: a record it was building is lost.
    BUFF_TAKE_OVER(Temp_Flash_Buff);
    LOG_LogicInfo_DebugRecord("HardFault_Handler");
    if (!WDT_Enabled()) WDT_Init();
    for (;;) {
        __WFI();
    }
}

void Main_Loop_Pass(void) {
    CPU_CHARGE(CPU_COST_MAIN_PASS);
    WDT_Feed();
    NetWork_Task();
    CH57xNET_MainTask();
    if (CH57xNET_QueryGlobalInt() != 0) CH57xNET_HandleGlobalInt();
    RTC_TASK();
    Multipexing_IO_Task();
    UART0_RECEIVE();
    UART1_RECEIVE();
    UART2_RECEIVE();
    UART3_RECEIVE();
    KZR_BUS485Port_ModeTask();
    KZR_PollPort_ModeTask();
    KZR_ActivePort_ModeTask();
    KZR_Nor_Dev_ModeTask();
    Data_Receiving_Process();
    KZR_DevAction_Task();
    KZR_DevDly_Task();
    KZR_NETUpload_Logging_Task();
    TempPrompt_Fun_Task();
    LOG_Save_Global_Parameters();
}

int main(void) {
    SystemInit();
    PWR_UnitModCfg(ENABLE, UNIT_SYS_HSE);
    mDelaymS(3);
    SetSysClock(CLK_SOURCE_HSE_32MHz);
    systick_init();

    uart_ier_write_all(RB_IER_RESET);
    SPI_SRAM_Init();
    Flash_Init();
    uart_ier_write_all(0);

    UART_Rings_Init();
    USART_INIT(USART_1, 512000);
    Multipexing_IO_Init();

    Dbg_Switch = 0x1F;
    Dbg_Println(DBG_BIT_SYS_STATUS, "KZY_Nx_APP Start %s...\r\n", APP_Version_Text);

    Environment_Variable_Init();
    KZR_DevAction_AllData_Init();

    Dbg_Switch = Dbg_Switch_Run;
    WDT_Init();

    for (;;) {
        Main_Loop_Pass();
    }
}
