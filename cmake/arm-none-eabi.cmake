# Cross build for the Cortex-M0 with Debian's arm-none-eabi toolchain and picolibc.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# -fstack-usage and -fcallgraph-info=su write each object's frames and calls beside it, for
# the worst-case stack check of tools/stack_check.py.
set(KZ_CM0_FLAGS "-mcpu=cortex-m0 -mthumb -ffunction-sections -fdata-sections --specs=picolibc.specs -fstack-usage -fcallgraph-info=su")
set(CMAKE_C_FLAGS_INIT "${KZ_CM0_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${KZ_CM0_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "${KZ_CM0_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--gc-sections")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
