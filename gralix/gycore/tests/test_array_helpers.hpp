// Helpers shared by the array and matrix tests.
#pragma once

#include <functional>

#include "gycore/error.h"

// Code of the gx::Exception that f raises, 0 when it returns normally.
inline int errorCode(const std::function<void()>& f) {
    try {
        f();
    } catch (const gx::Exception& e) {
        return e.code;
    }
    return 0;
}
