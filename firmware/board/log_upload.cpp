// The event-log upload scheduler: decides when an upload starts and prepares its job; the
// transfer itself is the network layer's. It also adopts a changed log switch from the
// register block and ends logging once the configured lifetime has passed.
#include <cstring>

#include "board/board_time.h"
#include "board/cpu_cost.h"
#include "board/debug.h"
#include "board/event_log.h"
#include "board/heap.h"
#include "board/register_block.h"
#include "board/sram_map.h"
#include "chip.h"
#include "net/iap.h"
#include "net/net_info.h"

uint8_t Log_upload_flag;
uint8_t Log_upload_state;
uint32_t test_tick;
uint32_t log_upload_tick;
uint32_t Log_switch_tick;
uint32_t Log_close_tick;
uint32_t close_hour;

namespace {
// GBK: "IAP日志数据上报处理中..." (a log upload is being handled)
const char TEXT_IAP_LOG_BUSY[] = "IAP\xc8\xd5\xd6\xbe\xca\xfd\xbe\xdd\xc9\xcf\xb1\xa8\xb4\xa6\xc0\xed\xd6\xd0...";

// A changed switch word (server command) takes effect here.
void log_switch_adopt(void) {
    const uint32_t reg = Register_Get_Log_Switch();
    if (reg == SYS_Log_Switch) return;
    Dbg_Println(DBG_BIT_SYS_STATUS, "TFTP LOG Change,SRAM:%08X--SYS_Log_Switch:%08X", unsigned(reg),
                unsigned(SYS_Log_Switch));
    const uint32_t old = SYS_Log_Switch;
    SYS_Log_Switch = reg;
    LOG_LogicInfo_DebugRecord("TFTP LOG Change,SRAM:%08X--SYS_Log_Switch:%08X", unsigned(reg), unsigned(old));
}

// One day more of logging; past the lifetime, logging stops until the switch word is set
// again.
void log_lifetime_step(void) {
    close_hour = Register_Get_Log_Hours() + 24u;
    Register_Write_DW(close_hour, Register_TFTPUploadTime_OFFSET);
    if (close_hour >= tftp_log.Time) {
        SYS_Log_Switch = 0;
        Dbg_Println(DBG_BIT_SYS_STATUS, "TFTP LOG OverTime Stop Report!!!!");
        Register_Write_DW(0, Register_TFTPStatus_OFFSET);
    }
}

// 1 when the pass must end here (nothing pending).
uint8_t log_pending_check(void) {
    Dbg_Println(DBG_BIT_SYS_STATUS, "TFTP Log start....\r\n");
    const uint32_t r = SRAM_Get_TFTP_READ_Log_Address();
    const uint32_t w = Get_Log_Current_Address();
    if (w == r) return 1;
    const uint32_t pending = Log_Pending_Bytes(w, r);
    if (pending >= TFTP_LOG_Exceed_Size || Time_Passed(SysTick_1s, log_upload_tick, TFTP_LOG_Exceed_Time)) {
        Log_upload_flag = 1;
        Log_upload_state = 1;
        // The log server's address is looked up afresh before the upload.
        server_info.dns_sta = 0;
        Dbg_Println(DBG_BIT_SYS_STATUS, "TFTP LOG DomainName resolving... pending:%u", unsigned(pending));
    }
    return 0;
}

void log_upload_give_up(void) {
    Log_upload_flag = 0;
    Log_upload_state = 0;
}

void log_upload_prepare(void) {
    const uint32_t r = SRAM_Get_TFTP_READ_Log_Address();
    const uint32_t w = Get_Log_Current_Address();
    IAPVarTypeStruct *job = IAPVarTypeStruct_Ptr;
    if (job != nullptr && IAP_Get_IapState(job) == IAPSTART) {
        switch (IAP_Get_IapType(job)) {
        case IAPTFTPLOG: Dbg_Println(DBG_BIT_SYS_STATUS, "%s", TEXT_IAP_LOG_BUSY); break;
        case IAPTFTPREAD: Dbg_Println(DBG_BIT_SYS_STATUS, "IAP cloud upgrade in progress..."); break;
        case IAPTFTPWRITE: Dbg_Println(DBG_BIT_SYS_STATUS, "IAP LAN upgrade in progress..."); break;
        default: Dbg_Println(DBG_BIT_SYS_STATUS, "IAP Error : %X", unsigned(IAP_Get_IapType(job))); break;
        }
        log_upload_give_up();
        return;
    }
    if (job == nullptr) {
        log_upload_tick = SysTick_1s;
        job = static_cast<IAPVarTypeStruct *>(Heap_Malloc(IAP_JOB_SIZE));
        if (job == nullptr) {
            Dbg_Println(DBG_BIT_SYS_STATUS, "TFTP LOG no memory for the upload job");
            log_upload_give_up();
            return;
        }
        std::memset(job, 0, IAP_JOB_SIZE);
        IAPVarTypeStruct_Ptr = job;
    }
    IAP_Set_IapType(job, IAPTFTPLOG);
    IAP_Set_IapState(job, IAPSTART);
    job->FlashWriteAddress = w;
    Dbg_Println(DBG_BIT_SYS_STATUS, "log_addrs:%08X log_addrs1:%08X", unsigned(r), unsigned(w));
    SRAM_Set_SD_LOG_READ_Start_Address(r);
    SRAM_Set_SD_LOG_READ_End_Address(w);
    log_upload_give_up();
}
} // namespace

uint32_t Log_Pending_Bytes(uint32_t w, uint32_t r) {
    if (w > r) return w - r;
    if (w < r) return (SRAM_LOG_DATA_End_Addr - r) + (w - SRAM_LOG_DATA_Start_Addr);
    return 0;
}

void KZR_NETUpload_Logging_Task(void) {
    CPU_CHARGE(CPU_COST_TASK);
    if (Time_Passed(SysTick_1s, Log_switch_tick, LOG_SWITCH_CHECK_S)) {
        Log_switch_tick = SysTick_1s;
        log_switch_adopt();
    }
    if (Time_Passed(SysTick_1s, Log_close_tick, LOG_LIFETIME_STEP_S)) {
        Log_close_tick = SysTick_1s;
        log_lifetime_step();
    }
    if (Time_Reached(SysTick_1s, test_tick, LOG_PENDING_CHECK_S)) {
        test_tick = SysTick_1s;
        if (log_pending_check() != 0) return;
    }
    if (Log_upload_flag != 0) {
        if (Log_upload_state == 1) {
            Log_upload_state = 2;
        } else if (Log_upload_state == 2) {
            log_upload_prepare();
        }
    }
}
