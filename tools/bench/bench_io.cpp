// Figures of the bus I/O module's views and the service device on the in-process host board:
// the SPI SRAM traffic and the time of one 5 ms pass of the local list holding the service
// device and both views over a known bus I/O module, with nothing to do and with an input
// and an output change. Prints `name value unit`.
#include <cstdio>
#include <cstring>
#include <vector>

#include "board/debug.h"
#include "board/spi_flash.h"
#include "board/spi_sram.h"
#include "bus/dev_list.h"
#include "devices/bus_io.h"
#include "host_board.h"
#include "local/lv_input.h"
#include "local/lv_output.h"
#include "local/nor_dev.h"
#include "local/service.h"
#include "port_run.h"

namespace {

struct Pass {
    double spi_bytes, time_us;
};

Pass measure() {
    uint64_t s0 = hb_spi_byte_count(), t0 = hb_now_ns();
    KZR_Nor_Dev_Polling_Task();
    return Pass{double(hb_spi_byte_count() - s0), double(hb_now_ns() - t0) / 1000.0};
}

} // namespace

int main() {
    hb_config cfg;
    hb_config_defaults(&cfg);
    if (hb_init(&cfg) != 0) return 1;
    SPI_SRAM_Init();
    Flash_Init();
    Dbg_Switch = 0;
    Ports_Start(0, 0);
    Ports_List_Begin(3);
    LOGICFILE_DEVICE_INFO d;
    std::memset(&d, 0, sizeof d);
    d.type = Dev_BUS_N7IO;
    d.port = Bus_port;
    KZR_BUS_NXIO_For_Logic_Init(&d, nullptr, 0);
    Ports_List_Begin(1);
    Ports_List_Begin(2);
    Ports_List_Begin(0);
    LOGICFILE_DEVICE_INFO svc;
    std::memset(&svc, 0, sizeof svc);
    svc.type = Dev_Host_Service;
    KZR_Nor_Dev_Service_For_Logic_Init(&svc, nullptr, 0);
    LOGICFILE_DEVICE_INFO in;
    std::memset(&in, 0, sizeof in);
    in.type = Dev_Host_LVinput;
    in.addr = 1;
    in.input_num = 4;
    std::vector<uint8_t> payload(LOGICFILE_DEVICE_INFO_LEN + 16, 0);
    std::memcpy(payload.data(), &in, LOGICFILE_DEVICE_INFO_LEN);
    for (int i = 0; i < 4; i++) {
        payload[LOGICFILE_DEVICE_INFO_LEN + 4 * i] = 3;
        payload[LOGICFILE_DEVICE_INFO_LEN + 4 * i + 1] = 2;
        payload[LOGICFILE_DEVICE_INFO_LEN + 4 * i + 2] = 2;
    }
    KZR_BUS_NXIO_DI_For_Logic_Init(&in, payload.data(), uint16_t(payload.size()));
    KZR_Nor_Dev_LVoutput_Init(2);
    NorDevInfoGlobal.NorDeviceNum = 3;

    // The module's states are known; the first passes take them over.
    const uint32_t io = Find_AllDevice_List_Information(N7IOTYPE, 0);
    Device_Public_Information_G h;
    BUS_N7IO_INFO m;
    BUS_N7IO_Record_Read(io, &h, &m);
    m.DI_Init_flag = 1;
    BUS_N7IO_Record_Write(io, &h, &m);
    for (int k = 0; k < 3; k++) {
        KZR_Nor_Dev_Polling_Task();
        hb_spend(5000000);
    }
    Pass idle = measure();
    // A contact closes and an output is switched: both views write both records.
    BUS_N7IO_Record_Read(io, &h, &m);
    m.DI_Start[0] = 1;
    BUS_N7IO_Record_Write(io, &h, &m);
    TQM_LVoutput_Control_State(0, 0, Find_AllDevice_List_Information(Dev_Host_LVoutput, 2), 0, 1);
    Pass busy = measure();
    std::printf("local_poll_pass_spi %.0f bytes\n", idle.spi_bytes);
    std::printf("local_poll_pass_time %.0f us\n", idle.time_us);
    std::printf("local_poll_pass_changed_spi %.0f bytes\n", busy.spi_bytes);
    std::printf("local_poll_pass_changed_time %.0f us\n", busy.time_us);
    return 0;
}
