// libFuzzer target: any input is parsed as a storage and every node read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "test_persist_walk.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int code = persist_walk::parseAndWalk(std::string((const char*)data, size)).code;
    if (code != 0 && code != GX_ERR_PARSE_ERROR) __builtin_trap();
    return 0;
}
