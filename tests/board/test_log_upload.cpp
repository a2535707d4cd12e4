// The event-log upload scheduler: pending bytes, the start of an upload and the
// preparation of its job, the adoption of a changed log switch and the log lifetime.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board/board_time.h"
#include "board/event_log.h"
#include "board/heap.h"
#include "board/register_block.h"
#include "board/spi_sram.h"
#include "board/sram_map.h"
#include "board_fixture.h"
#include "net/iap.h"
#include "net/net_info.h"

namespace {

class LogUpload : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(board_with_memories());
        drop_job();
        Log_upload_flag = Log_upload_state = 0;
        test_tick = log_upload_tick = Log_switch_tick = Log_close_tick = close_hour = 0;
        SysTick_1s = 0;
        SYS_Log_Switch = SYS_LOG_SWITCH_DEFAULT;
        Register_Write_DW(SYS_LOG_SWITCH_DEFAULT, Register_TFTPStatus_OFFSET);
        Register_Write_DW(0, Register_TFTPUploadTime_OFFSET);
        tftp_log.Time = 720;
        server_info.dns_sta = 5;
        LOG_Pointers_Reset();
    }
    void TearDown() override {
        drop_job();
        for (void *p : hog) Heap_Free(p);
        hog.clear();
    }
    static void drop_job() {
        Heap_Free(IAPVarTypeStruct_Ptr);
        IAPVarTypeStruct_Ptr = nullptr;
    }
    static void pointers(uint32_t w, uint32_t r) {
        SRAM_Write_DW(w, SRAM_LOG_Current_Addr);
        SRAM_Write_DW(r, SRAM_LOG_TFTP_Read_Addr);
    }
    // Runs the task at a given second.
    static void pass_at(uint32_t s) {
        SysTick_1s = s;
        KZR_NETUpload_Logging_Task();
    }
    // Takes every heap block an upload job would fit in.
    void exhaust_heap() {
        while (void *p = Heap_Malloc(IAP_JOB_SIZE)) hog.push_back(p);
    }
    std::vector<void *> hog;
};

// Pending bytes between the TFTP read pointer and the write pointer, across the ring end.
TEST_F(LogUpload, PendingBytesFollowPointerOrderAcrossTheRingEnd) {
    struct Case {
        uint32_t w, r, pending;
    };
    const Case cases[] = {
        {0x091100, 0x090100, 0x1000},
        {0x090100, 0x2FFF00, 0xFF},
        {0x090200, 0x2FFF00, 0x1FF},
        {0x123456, 0x123456, 0},
    };
    for (Case c : cases) EXPECT_EQ(Log_Pending_Bytes(c.w, c.r), c.pending) << std::hex << c.w << " " << c.r;
}

// At the 300-second check an upload starts when 4096 bytes wait, or any bytes after more
// than 7200 s; it restarts the name look-ups so the log server is resolved afresh.
TEST_F(LogUpload, PendingCheckStartsUploadOnSizeOrAge) {
    struct Case {
        const char *what;
        uint32_t w, r, at;
        bool starts;
    };
    const Case cases[] = {
        {"4096 bytes", 0x091100, 0x090100, 300, true},
        {"4095 bytes", 0x0910FF, 0x090100, 300, false},
        {"0xFF bytes across the end, early", 0x090100, 0x2FFF00, 300, false},
        {"0xFF bytes across the end, after 7200 s", 0x090100, 0x2FFF00, 7201, true},
        {"nothing pending, after 7200 s", 0x0A0000, 0x0A0000, 7201, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        pointers(c.w, c.r);
        test_tick = c.at - LOG_PENDING_CHECK_S;
        pass_at(c.at);
        EXPECT_EQ(Log_upload_flag, c.starts ? 1 : 0);
        EXPECT_EQ(server_info.dns_sta, c.starts ? 0 : 5);
    }
}

// The pass after the check prepares the job: type log upload, running, window from the
// read to the write pointer. A job record that is not running is reused, its other bits kept.
TEST_F(LogUpload, UploadJobIsPreparedOnePassAfterTheStart) {
    for (bool reuse : {false, true}) {
        SCOPED_TRACE(reuse ? "job record reused" : "job record allocated");
        SetUp();
        IAPVarTypeStruct *old = nullptr;
        if (reuse) {
            old = static_cast<IAPVarTypeStruct *>(Heap_Malloc(IAP_JOB_SIZE));
            ASSERT_NE(old, nullptr);
            std::memset(old, 0, IAP_JOB_SIZE);
            IAP_Set_IapType(old, IAPTFTPREAD);
            IAP_Set_IapState(old, IAPFINISH);
            IAP_Set_IapFileType(old, DATATYPE_CONFIG);
            IAP_Set_TftpStart(old, TFTPREADSTART);
            IAPVarTypeStruct_Ptr = old;
        }
        pointers(0x0A1000, 0x0A0000);
        pass_at(300);
        ASSERT_EQ(Log_upload_flag, 1);
        EXPECT_EQ(Log_upload_state, 2);
        if (!reuse) EXPECT_EQ(IAPVarTypeStruct_Ptr, nullptr) << "no job in the pass of the check";
        pass_at(301);
        IAPVarTypeStruct *job = IAPVarTypeStruct_Ptr;
        ASSERT_NE(job, nullptr);
        if (reuse) {
            EXPECT_EQ(job, old);
            EXPECT_EQ(IAP_Get_IapFileType(job), DATATYPE_CONFIG);
            EXPECT_EQ(IAP_Get_TftpStart(job), TFTPREADSTART);
            EXPECT_EQ(log_upload_tick, 0u);
        } else {
            EXPECT_EQ(log_upload_tick, 301u);
        }
        EXPECT_EQ(IAP_Get_IapType(job), IAPTFTPLOG);
        EXPECT_EQ(IAP_Get_IapState(job), IAPSTART);
        EXPECT_EQ(job->FlashWriteAddress, 0x0A1000u);
        EXPECT_EQ(SRAM_Get_SD_LOG_READ_Start_Address(), 0x0A0000u);
        EXPECT_EQ(SRAM_Get_SD_LOG_READ_End_Address(), 0x0A1000u);
        EXPECT_EQ(Log_upload_flag, 0);
        EXPECT_EQ(Log_upload_state, 0);
    }
}

// A running transfer, or a heap without room for the job, gives up the attempt; the next
// 300-second check tries again.
TEST_F(LogUpload, RunningJobOrFullHeapPostponesUploadToTheNextCheck) {
    for (bool running : {true, false}) {
        SCOPED_TRACE(running ? "another transfer running" : "heap exhausted");
        SetUp();
        IAPVarTypeStruct *other = nullptr;
        if (running) {
            other = static_cast<IAPVarTypeStruct *>(Heap_Malloc(IAP_JOB_SIZE));
            ASSERT_NE(other, nullptr);
            std::memset(other, 0, IAP_JOB_SIZE);
            IAP_Set_IapType(other, IAPTFTPREAD);
            IAP_Set_IapState(other, IAPSTART);
            IAPVarTypeStruct_Ptr = other;
        } else {
            exhaust_heap();
        }
        pointers(0x0A1000, 0x0A0000);
        pass_at(300);
        pass_at(301);
        pass_at(302);
        EXPECT_EQ(Log_upload_flag, 0);
        EXPECT_EQ(IAPVarTypeStruct_Ptr, other);
        if (running) EXPECT_EQ(IAP_Get_IapType(other), IAPTFTPREAD);

        pass_at(599);
        EXPECT_EQ(Log_upload_flag, 0) << "no retry before the next check";
        if (running) IAP_Set_IapState(other, IAPFINISH);
        else TearDown();
        pass_at(600);
        pass_at(601);
        pass_at(602);
        ASSERT_NE(IAPVarTypeStruct_Ptr, nullptr);
        EXPECT_EQ(IAP_Get_IapType(IAPVarTypeStruct_Ptr), IAPTFTPLOG);
        EXPECT_EQ(IAP_Get_IapState(IAPVarTypeStruct_Ptr), IAPSTART);
    }
}

// A switch word written into the register block (the server's log settings) is taken over
// once more than 15 s have passed since the last look.
TEST_F(LogUpload, ChangedSwitchWordIsAdoptedAfterFifteenSeconds) {
    Register_Write_DW(0x3B, Register_TFTPStatus_OFFSET);
    pass_at(15);
    EXPECT_EQ(SYS_Log_Switch, SYS_LOG_SWITCH_DEFAULT);
    pass_at(16);
    EXPECT_EQ(SYS_Log_Switch, 0x3Bu);
    Register_Write_DW(0x7F, Register_TFTPStatus_OFFSET);
    pass_at(31);
    EXPECT_EQ(SYS_Log_Switch, 0x3Bu);
    pass_at(32);
    EXPECT_EQ(SYS_Log_Switch, 0x7Fu);
}

// Every 24 hours the counted hours grow by 24; at the lifetime logging switches off, in RAM
// and in the register word. The lifetime comes from register 0x182 (0 or above 720 -> 720).
TEST_F(LogUpload, LifetimeStepEndsLoggingWhenTheHoursReachTheLifetime) {
    struct Case {
        const char *what;
        uint16_t reg_lifetime;
        uint32_t hours_before;
        bool stops;
    };
    const Case cases[] = {
        {"lifetime 24 h, first step", 24, 0, true},
        {"lifetime 48 h, first step", 48, 0, false},
        {"lifetime 48 h, second step", 48, 24, true},
        {"lifetime register 0: 720 h", 0, 0, false},
        {"lifetime register 721: 720 h", 721, 0, false},
        {"lifetime register 0: 720 h reached", 0, 696, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        SRAM_Write_Word(c.reg_lifetime, SRAM_Register_Start_Addr + Register_TFTPLOGTime_OFFSET);
        TFTP_LOG_Time_Load();
        Register_Write_DW(c.hours_before, Register_TFTPUploadTime_OFFSET);
        pass_at(86400);
        EXPECT_EQ(SYS_Log_Switch, SYS_LOG_SWITCH_DEFAULT) << "not before more than 86400 s";
        pass_at(86401);
        EXPECT_EQ(Register_Get_Log_Hours(), c.hours_before + 24);
        EXPECT_EQ(SYS_Log_Switch, c.stops ? 0u : SYS_LOG_SWITCH_DEFAULT);
        EXPECT_EQ(Register_Get_Log_Switch(), c.stops ? 0u : SYS_LOG_SWITCH_DEFAULT);
        LOG_Device_Online_Record(1, 2, 1);
        EXPECT_EQ(Get_Log_Current_Address() == SRAM_LOG_DATA_Start_Addr, c.stops) << "records after the step";
    }
}

} // namespace
