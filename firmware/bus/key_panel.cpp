/*
 * Drives a wall key panel whose whole state lives in a record in SRAM: the working entries copy
 * that record into two shared buffers, change the copy and store it back. Creation fills in the
 * record and the function numbers by which the port and the action engine reach this code. A
 * received frame is checked, matched to a panel by address and turned into pending key events or
 * an acknowledgement. Output control changes a wanted indicator state without sending anything;
 * the polling function later sees the difference, sends the frame, repeats it and finally declares
 * the panel offline. Changes made to the copy are lost if an entry returns before storing it, and
 * several early returns rely on that.
 */
#include "bus/key_panel.h"

#include <cstring>

#include "board/checksum.h"
#include "board/cpu_cost.h"
#include "board/debug.h"
#include "board/event_log.h"
#include "board/spi_sram.h"
#include "board/uart.h"
#include "bus/dev_fun.h"
#include "bus/port_tasks.h"
#include "chip.h"
#include "logic/dev_action.h"
#include "logic/logic_file.h"
#include "net/room_state.h"

namespace {

// GBK: "不是触摸开关的数据，" (not a touch panel's frame)
const char TEXT_NOT_PANEL[] = "\xb2\xbb\xca\xc7\xb4\xa5\xc3\xfe\xbf\xaa\xb9\xd8\xb5\xc4\xca\xfd\xbe\xdd\xa3\xac"
                              "DevAdd:%d,len:%d";
// GBK: "开关地址匹配上 " (the panel's address matches)
const char TEXT_ADDR_MATCH[] = "\xbf\xaa\xb9\xd8\xb5\xd8\xd6\xb7\xc6\xa5\xc5\xe4\xc9\xcf DevAdd:%d,len:%d";
// GBK: "%d多联开关 回路:%d 多联下标:%d" (multi-press key, loop, press number)
const char TEXT_MULTI[] = "%d\xb6\xe0\xc1\xaa\xbf\xaa\xb9\xd8 \xbb\xd8\xc2\xb7:%d \xb6\xe0\xc1\xaa\xcf\xc2\xb1\xea:%d";
// GBK: "开关动作清空：%d" (key event consumed)
const char TEXT_CONSUMED[] = "\xbf\xaa\xb9\xd8\xb6\xaf\xd7\xf7\xc7\xe5\xbf\xd5\xa3\xba%d";

// data_len in the header counts the header itself as well as the private data, so the sum is what
// panel_read compares with.
constexpr uint16_t SWI_DATA_LEN = DEV_HEADER_LEN + RS485_SWI_INFO_LEN;

// The copy of the record being worked on. The driver's entries never run inside one
// another (all in the main loop, none calls another), and a copy on the stack would take
// a sixth of the 2 KB stack.
Device_Public_Information_G hdr_buf;
RS485_SWI_INFO swi_buf;

// The record at rec when it is a whole, valid key panel record: a record whose check byte
// fails, or that is not this family's, is left alone.
bool panel_read(uint32_t rec, Device_Public_Information_G *h, RS485_SWI_INFO *swi, const char *who) {
    if (rec == 0) return false;
    if (Device_Data_Check(rec) != 0) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "%s: panel record %08X invalid, left alone", who, unsigned(rec));
        return false;
    }
    // Type and length are compared only after the check byte has passed, so they come from an
    // intact header. The length test keeps a record of another layout from being read as
    // RS485_SWI_INFO.
    Dev_Header_Read(rec, h);
    if (h->type != DEV_RS485_SWT || h->data_len != SWI_DATA_LEN) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "%s: record %08X is no key panel", who, unsigned(rec));
        return false;
    }
    Dev_Record_Read(rec, h, reinterpret_cast<uint8_t *>(swi), RS485_SWI_INFO_LEN);
    return true;
}

// Stores header and private data together. Callers that hit a refusal skip this call, which leaves
// the record as it was.
void panel_write(uint32_t rec, Device_Public_Information_G *h, const RS485_SWI_INFO *swi) {
    Dev_Record_Write(rec, h, reinterpret_cast<const uint8_t *>(swi), RS485_SWI_INFO_LEN);
}

// The count comes from the record and is used as an index limit, so it is capped at the 32 entries
// of the state arrays.
uint8_t outputs_of(const RS485_SWI_INFO &swi) {
    return swi.SwtOutputValidNum > SWI_OUTPUTS_MAX ? uint8_t(SWI_OUTPUTS_MAX) : swi.SwtOutputValidNum;
}

// Reports a line state once per change. The reported value is remembered only in the copy, so the
// caller must store the record afterwards or the same change is reported again.
void fault_state(const Device_Public_Information_G *h, RS485_SWI_INFO *swi) {
    if (swi->DevOfflineLast != swi->DevOffline) {
        swi->DevOfflineLast = swi->DevOffline;
        Write_Device_Fault_State(h->type, h->addr, In_ErrFun_LineState, swi->DevOffline);
    }
}

} // namespace

uint8_t Swi_Led_Frame_Build(uint8_t addr, const uint8_t *states, uint8_t n, uint8_t *out) {
    if (n > SWI_OUTPUTS_MAX) n = SWI_OUTPUTS_MAX;
    // Up to 16 indicators still take 2 bytes, giving a 5-byte frame. With 20 indicators it is (20
    // + 7) / 8 = 3 bytes: the sum lands in out[5] and the length returned is 6.
    uint8_t bytes = n <= 16 ? 2 : uint8_t((n + 7) / 8);
    out[0] = addr;
    out[1] = SWI_CMD_LED;
    std::memset(out + 2, 0, bytes);
    CPU_CHARGE(CPU_COST_FILL_BYTE * bytes + CPU_COST_SCAN_ITEM * n);
    for (uint8_t i = 0; i < n; i++) {
        // Any nonzero state counts as on. Indicator 10 becomes bit 2 of out[3].
        if (states[i] != 0) out[2 + i / 8] = uint8_t(out[2 + i / 8] | (1u << (i % 8)));
    }
    uint8_t len = uint8_t(bytes + 2);
    out[len] = SOR_CRC(out, len);
    return uint8_t(len + 1);
}

void KZR_485_Dev_Touch_Switch_Init(Device_Public_Information_G *hdr, RS485_SWI_INFO *swi) {
    hdr->polling_cf = DEV_FUN_ID_SWI_POLLING;
    hdr->processing_cf = DEV_FUN_ID_SWI_PROCESSING;
    // The send count has to start full: with 0 the first change would go straight to the offline
    // branch of the polling function without a frame being sent.
    swi->SwtRelayLedCtrlCnt = hdr->retry_num;
    swi->SwitchInitFlag = 1;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "Touch switch addr:%d port:%d keys:%d indicators:%d", hdr->addr, hdr->port,
                swi->SwtInputValidNum, swi->SwtOutputValidNum);
}

uint32_t TQM_RS485_Switch_Create(const Key_Panel_Decl *decl) {
    if (decl->port != Polling_Port && decl->port != Active_Port) return 0;
    Device_Public_Information_G &h = hdr_buf;
    RS485_SWI_INFO &swi = swi_buf;
    // The shared buffers still hold the record handled last, so both are cleared before the new
    // panel is filled in.
    std::memset(&h, 0, sizeof h);
    std::memset(&swi, 0, sizeof swi);
    h.type = DEV_RS485_SWT;
    h.addr = decl->addr;
    h.port = decl->port;
    h.baud = decl->baud;
    h.retry_num = decl->retry_num;
    h.wait_time = decl->wait_time;
    h.Protocol = decl->version;
    // The limit is applied to the 16-bit value before narrowing: 260 declared keys become 32,
    // whereas narrowing first would give 4.
    swi.SwtInputValidNum = uint8_t(decl->input_num > SWI_KEYS_MAX ? SWI_KEYS_MAX : decl->input_num);
    swi.SwtOutputValidNum = uint8_t(decl->output_num > SWI_OUTPUTS_MAX ? SWI_OUTPUTS_MAX : decl->output_num);
    h.DevFunInfo.Dev_Input_Type_Get = DEV_FUN_ID_SWI_INTYPE_GET;
    h.DevFunInfo.Dev_Output_Ctrl = DEV_FUN_ID_SWI_OUTPUT_CTRL;
    h.DevFunInfo.Dev_Output_Loop_State_Get = DEV_FUN_ID_SWI_LOOP_STATE;
    // Panels with these key counts light one indicator from the start (their layout puts a
    // locator LED there).
    switch (swi.SwtInputValidNum) {
    // The key count serves as the index, so 5 keys light DevSendBuf[5], the sixth indicator. It
    // reaches the panel only if the declared indicator count is above that index, since polling
    // looks no further.
    case 5:
    case 6:
    case 8:
    case 25: swi.DevSendBuf[swi.SwtInputValidNum] = 1; break;
    default: break;
    }
    // Any other protocol version leaves polling_cf and processing_cf at 0 in the header passed on
    // for creation.
    if (h.Protocol == 1) KZR_485_Dev_Touch_Switch_Init(&h, &swi);
    return KZR_Bus_Device_Create(&h, reinterpret_cast<const uint8_t *>(&swi), RS485_SWI_INFO_LEN);
}

void TQM_RS485_Switch_For_Logic_Init(LOGICFILE_DEVICE_INFO *dev, const uint8_t *payload, uint16_t len) {
    (void)payload;
    (void)len;
    Key_Panel_Decl d;
    d.port = dev->port;
    d.addr = dev->addr;
    d.baud = dev->baud;
    d.retry_num = dev->retry;
    d.wait_time = dev->writ_time;
    d.version = dev->version;
    d.input_num = dev->input_num;
    d.output_num = dev->output_num;
    (void)TQM_RS485_Switch_Create(&d);
}

uint8_t TQM_Rs485_Touch_Swi_Check(uint32_t rec, uint32_t frame_addr, uint16_t len) {
    CPU_CHARGE(CPU_COST_TASK);
    // The length is tested before the copy because f holds just 10 bytes.
    if (len > SWI_FRAME_MAX) return 1;
    uint8_t f[SWI_FRAME_MAX];
    if (len > 0) SRAM_DMA_Read_Buff(f, len, frame_addr);
    // The minimum length is tested first, so f[1] and f[len - 1] are looked at only when the read
    // has filled them. The last byte must equal the sum of those before it.
    if (len < SWI_FRAME_MIN || (f[1] != SWI_CMD_KEYS && f[1] != SWI_CMD_LED) ||
        f[len - 1] != SOR_CRC(f, uint8_t(len - 1))) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, TEXT_NOT_PANEL, len > 0 ? f[0] : 0, len);
        return 1;
    }
    Device_Public_Information_G &h = hdr_buf;
    Dev_Header_Read(rec, &h);
    uint32_t target = rec;
    if (f[0] == h.addr) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, TEXT_ADDR_MATCH, f[0], len);
    } else if (h.port != Active_Port) {
        // The POLL port hears only the panel it polled: a frame naming another address there
        // is no key press of a panel on the ACTIVE line.
        return 1;
    } else {
        // On the ACTIVE line the frame may come from a panel other than the one at rec, so the
        // sender's record is looked up by its address.
        target = Find_AllDevice_List_Information2(Active_Port, DEV_RS485_SWT, f[0]);
        if (target == 0) return 1;
    }
    RS485_SWI_INFO &swi = swi_buf;
    // This reloads h from the target record; from here on the header is that of the panel that
    // sent the frame, not necessarily that of rec.
    if (!panel_read(target, &h, &swi, "TQM_Rs485_Touch_Swi_Check")) return 1;
    TQM_Touch_Rs485_Swi_Pro(&h, f, &swi, len);
    LOG_Device_COMM_Control_Reply_Record(h.port, h.baud, f, len);
    panel_write(target, &h, &swi);
    return 0;
}

void TQM_Touch_Rs485_Swi_Pro(Device_Public_Information_G *hdr, const uint8_t *frame, RS485_SWI_INFO *swi,
                             uint16_t len) {
    if (len < SWI_FRAME_MIN || len > SWI_FRAME_MAX) return;
    // Tested before DevOffline is cleared below, so coming back online is logged once and not for
    // each frame.
    if (swi->DevOffline == 1) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "Dev_TouchSwitch LogInfo_Device_Online...........");
        LOG_Device_Online_Record(DEV_RS485_SWT, hdr->addr, 1);
    }
    KZR_Communication_Record(&swi->comm_record, KZR_COMM_OPT_REPLY, 1);
    swi->DevSendCnt = 0;
    swi->DevOffline = 0;
    if (swi->DevOfflineLast != 0) {
        swi->DevOfflineLast = 0;
        Write_Device_Fault_State(hdr->type, hdr->addr, In_ErrFun_LineState, 0);
    }
    uint8_t keys = swi->SwtInputValidNum > SWI_KEYS_MAX ? uint8_t(SWI_KEYS_MAX) : swi->SwtInputValidNum;
    // Address, command and sum take 3 bytes and each remaining byte carries 4 keys: 5 bytes cover
    // 8 keys, 10 bytes cover 28. Keys beyond the frame's data are not examined.
    const uint8_t in_frame = uint8_t(4 * (len - 3));
    if (in_frame < keys) keys = in_frame;
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "Touch switch keys handled:%d", keys);
    if (frame[1] == SWI_CMD_KEYS) {
        bool any = false;
        CPU_CHARGE(CPU_COST_SCAN_ITEM * keys);
        for (uint8_t k = 0; k < keys; k++) {
            // Key index 5 sits in frame[3], shifted right by 2; a byte of 0x08 there gives 2, a
            // release.
            uint8_t e = uint8_t((frame[2 + k / 4] >> (2 * (k % 4))) & 3u);
            // A key reported as idle keeps its earlier pending event, which waits for
            // Dev_Swi_InType_Get.
            if (e == SWI_KEY_NONE) continue;
            if (e == SWI_KEY_PRESS) {
                Dbg_Println(DBG_BIT_DEVICE_STATUS, "switch%d Dev%02X KeyPress Coord:%d", k + 1, hdr->addr, hdr->DevCoord);
            } else if (e == SWI_KEY_RELEASE) {
                Dbg_Println(DBG_BIT_DEVICE_STATUS, "switch%d Dev%02X KeyRelease Coord:%d", k + 1, hdr->addr,
                            hdr->DevCoord);
            } else {
                Dbg_Println(DBG_BIT_DEVICE_STATUS, "switch%d Dev%02X KeyHold  Coord:%d", k + 1, hdr->addr, hdr->DevCoord);
            }
            // There is one slot per key, so a newer event replaces an unconsumed one: a press
            // followed by a release leaves the release.
            swi->DevReadBuf[k] = e;
            DevActionGlobal.Devi = uint8_t(hdr->DevCoord);
            Udp_Addtion_Roomstate(hdr->type, hdr->addr, k, e);
            any = true;
        }
        if (any) DevActionGlobal.People_Flag = 1;
    } else if (frame[1] == SWI_CMD_LED) {
        // The acknowledgement ends the repeats and refills the send count for the next change.
        swi->SwtRelayLedCtrlFlag = 0;
        swi->SwtRelayLedCtrlCnt = hdr->retry_num;
    }
}

// Sends DevSendBuf_last, so the polling function must have copied the wanted states there first.
void TQM_Touch_Switch_ctrl(const Device_Public_Information_G *hdr, const RS485_SWI_INFO *swi) {
    uint8_t out[SWI_LED_FRAME_MAX];
    uint8_t len = Swi_Led_Frame_Build(hdr->addr, swi->DevSendBuf_last, outputs_of(*swi), out);
    MCU485_SendString(hdr->port, out, len);
    LOG_Device_COMM_Send_Control_Record(hdr->port, hdr->baud, out, len);
}

uint8_t TQM_Touch_SwitchCycleDis(uint32_t rec) {
    CPU_CHARGE(CPU_COST_TASK);
    Device_Public_Information_G &h = hdr_buf;
    RS485_SWI_INFO &swi = swi_buf;
    if (!panel_read(rec, &h, &swi, "TQM_Touch_SwitchCycleDis")) return 0;
    const uint8_t n = outputs_of(swi);
    // A panel without indicators has no backlight either.
    if (n > 0) {
        const uint8_t bl = uint8_t(n - 1);
        // The backlight is worked out afresh at each turn from the room's power and sleep state,
        // which overrides whatever output control left in that entry.
        const bool off = DevAction_EleState_Get() == EleState_Off || DevActionGlobal.SleepMode_State == 1;
        swi.DevSendBuf[bl] = off ? 0 : 1;
        if (swi.SwitchInitFlag == 1) {
            swi.SwitchInitFlag = 0;
            // Setting the last state to the opposite of the wanted one forces a difference, so a
            // new panel gets a first frame even when all its indicators are off.
            swi.DevSendBuf_last[bl] = swi.DevSendBuf[bl] ? 0 : 1;
        }
    }
    CPU_CHARGE(CPU_COST_COMPARE_BYTE * n);
    if (std::memcmp(swi.DevSendBuf, swi.DevSendBuf_last, n) != 0) {
        swi.SwtRelayLedCtrlFlag = 1;
        // Once copied, the difference is gone at the next turn; from then on the flag alone keeps
        // the frame repeating.
        std::memcpy(swi.DevSendBuf_last, swi.DevSendBuf, n);
    }
    // An idle turn ends without storing the record, which spares the SRAM write.
    if (swi.SwtRelayLedCtrlFlag != 1) return 0;
    uint8_t result = 0;
    // With retry_num 3 the frame goes out at counts 3, 2 and 1; the fourth turn without an
    // acknowledgement finds 0 and gives up.
    if (swi.SwtRelayLedCtrlCnt > 0) {
        swi.SwtRelayLedCtrlCnt--;
        TQM_Touch_Switch_ctrl(&h, &swi);
        result = 1;
    } else {
        // retry_num frames went unacknowledged: the change is dropped and the panel is offline
        // until it is heard again.
        swi.SwtRelayLedCtrlCnt = h.retry_num;
        swi.SwtRelayLedCtrlFlag = 0;
        if (swi.DevOffline != 1) {
            Dbg_Println(DBG_BIT_DEVICE_STATUS, "Dev_TouchSwitch LogInfo_Device_Offline.....");
            LOG_Device_Online_Record(DEV_RS485_SWT, h.addr, 2);
        }
        swi.DevOffline = 1;
        DevActionGlobal.OffLineDevType = h.type;
        DevActionGlobal.OffLineDevAddr = h.addr;
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "TouchSwitch Offline,type:%d addr:%d", h.type, h.addr);
        fault_state(&h, &swi);
    }
    KZR_Communication_Record(&swi.comm_record, KZR_COMM_OPT_SEND, 0);
    panel_write(rec, &h, &swi);
    return result;
}

uint8_t Dev_Swi_InType_Get(uint32_t rec, uint16_t key, uint16_t event) {
    CPU_CHARGE(CPU_COST_TASK);
    if (key >= SWI_KEY_EVENT_KEYS_MAX) return 0;
    Device_Public_Information_G &h = hdr_buf;
    RS485_SWI_INFO &swi = swi_buf;
    if (!panel_read(rec, &h, &swi, "Dev_Swi_InType_Get")) return 0;
    uint8_t &number = swi.MultiNumber[key];
    const uint8_t valid = swi.MultiValidNo[key];
    // Keys without multi-press actions keep their number unchanged. With at most 126 presses the
    // result, 2 * 126 + 1 = 253, fits in 8 bits.
    if (valid >= 1 && valid <= 126) {
        number = uint8_t(number + 1);
        // The press number wraps to 1: with 3 actions it runs 1, 2, 3, 1.
        if (number > valid) number = 1;
    }
    if (swi.DevReadBuf[key] != event) return 0; // the step is not kept
    // Clearing the slot lets an event be consumed only once; the stepped press number is stored
    // along with it.
    swi.DevReadBuf[key] = SWI_KEY_NONE;
    if (number != 0) Dbg_Println(DBG_BIT_DEVICE_STATUS, TEXT_MULTI, h.addr, key, number);
    // Number 0 gives 1, number 2 gives 5. The result is odd and so never mistaken for the 0 that
    // means no event.
    const uint8_t result = uint8_t(2 * number + 1);
    Dbg_Println(DBG_BIT_DEVICE_STATUS, TEXT_CONSUMED, result);
    panel_write(rec, &h, &swi);
    return result;
}

void Dev_Swi_Output_Ctrl(uint32_t in_rec, uint16_t in_loop, uint32_t rec, uint16_t indicator, uint16_t ctrl) {
    (void)in_rec;
    (void)in_loop;
    CPU_CHARGE(CPU_COST_TASK);
    Device_Public_Information_G &h = hdr_buf;
    RS485_SWI_INFO &swi = swi_buf;
    if (!panel_read(rec, &h, &swi, "Dev_Swi_Output_Ctrl")) return;
    const uint8_t n = outputs_of(swi);
    if (indicator >= n) return;
    const bool backlight = indicator == n - 1;
    uint8_t state = swi.DevSendBuf[indicator];
    // Only the low byte selects the way, so 0x0102 acts as 2; the high byte is ignored.
    switch (ctrl & 0xFFu) {
    case 0x01:
        state = 1;
        // The sleep flags change even if the indicator already has the wanted state. They must,
        // because polling derives the backlight from SleepMode_State and would otherwise undo the
        // command.
        if (backlight) {
            DevActionGlobal.SleepMode_State = 0;
            DevActionGlobal.SleepLight_State = 1;
        }
        break;
    case 0x02:
        state = 0;
        if (backlight) {
            DevActionGlobal.SleepMode_State = 1;
            DevActionGlobal.SleepLight_State = 0;
        }
        break;
    case 0x04:
        // A toggle leaves the sleep flags alone, on the backlight too.
        state = swi.DevSendBuf[indicator] == 1 ? 0 : 1;
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "Touch switch indicator %d toggled to %d", indicator, state);
        break;
    default: return;
    }
    if (state == swi.DevSendBuf[indicator]) return;
    // No frame is sent here; the new state waits in the record until polling finds that it differs
    // from DevSendBuf_last.
    swi.DevSendBuf[indicator] = state;
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "DevSendBuf loop:%d,start:%d\r\n", indicator, state);
    if (h.port == Active_Port) KZR_Active_Set_List_Addr(rec);
    panel_write(rec, &h, &swi);
}

uint16_t Dev_Swi_Loop_State(uint32_t rec, uint16_t indicator) {
    if (rec == 0) return 0;
    // Only the wanted states up to the indicator count are read.
    constexpr uint16_t first = __builtin_offsetof(RS485_SWI_INFO, DevSendBuf);
    constexpr uint16_t count_at = __builtin_offsetof(RS485_SWI_INFO, SwtOutputValidNum);
    // One read covers both arrays and the count behind them: 32 + 32 + 3 = 67 bytes. It relies on
    // DevSendBuf standing before SwtOutputValidNum in the structure, and it leaves the shared
    // buffers untouched.
    uint8_t b[count_at - first + 1];
    SRAM_DMA_Read_Buff(b, sizeof b, rec + DEV_HEADER_LEN + first);
    uint8_t n = b[count_at - first];
    if (n > SWI_OUTPUTS_MAX) n = SWI_OUTPUTS_MAX;
    if (indicator >= n) return 0;
    return b[indicator] != 0 ? 1 : 2;
}

// Reads the single flag byte directly, so rec must be the address of a panel record. A new panel
// reads as online until a change goes unacknowledged, as creation leaves the flag at 0.
uint8_t Get_Switch_Online_Status(uint32_t rec) {
    uint8_t offline = SRAM_Read_Byte(rec + DEV_HEADER_LEN + __builtin_offsetof(RS485_SWI_INFO, DevOffline));
    return offline ? 2 : 1;
}
