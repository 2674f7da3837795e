/*
 * Turns failures into C++ exceptions while keeping a status code per thread. gxError builds a
 * gx::Exception, whose constructor composes the message through format, and hands it to gx::error,
 * which records the code and throws. The recorded code outlives the catch until gxSetErrStatus or
 * another error replaces it.
 */
#include "gycore/error.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {
thread_local int g_err_status = 0;

struct StatusName {
    int code;
    const char* text;
};

const StatusName kStatusNames[] = {
    {GX_ERR_OK, "No Error"},
    {GX_ERR_INNER_FAILED, "Backtrace"},
    {GX_ERR_GENERAL, "Unspecified error"},
    {GX_ERR_INTERNAL, "Internal error"},
    {GX_ERR_NO_MEMORY, "Insufficient memory"},
    {GX_ERR_BAD_ARG, "Bad argument"},
    {GX_ERR_BAD_FUNC, "Unsupported function"},
    {GX_ERR_NO_CONV, "Iterations do not converge"},
    {GX_ERR_AUTO_TRACE, "Autotrace call"},
    {GX_ERR_BAD_STEP, "Image step is wrong"},
    {GX_ERR_DIV_BY_ZERO, "Division by zero occured"},
    {GX_ERR_BAD_IMAGE, "Bad image header"},
    {GX_ERR_BAD_DEPTH, "Input image depth is not supported by function"},
    {GX_ERR_BAD_CHANNELS, "Bad number of channels"},
    {GX_ERR_COI_UNSUPPORTED, "Input COI is not supported"},
    {GX_ERR_NULL_POINTER, "Null pointer"},
    {GX_ERR_VEC_LENGTH, "Incorrect vector length"},
    {GX_ERR_FILTER_STRUCT, "Incorrect filter structure content"},
    {GX_ERR_KERNEL_STRUCT, "Incorrect transform kernel content"},
    {GX_ERR_FILTER_OFFSET, "Incorrect filter offset value"},
    {GX_ERR_BAD_SIZE, "Incorrect size of input array"},
    {GX_ERR_DIV_BY_ZERO2, "Division by zero occured"},
    {GX_ERR_INPLACE_UNSUPPORTED, "In-place operation is not supported"},
    {GX_ERR_OBJECT_NOT_FOUND, "Requested object was not found"},
    {GX_ERR_UNMATCHED_FORMATS, "Formats of input arguments do not match"},
    {GX_ERR_BAD_FLAG, "Bad flag (parameter or structure field)"},
    {GX_ERR_BAD_POINT, "Bad parameter of type GxPoint"},
    {GX_ERR_BAD_MASK, "Bad type of mask argument"},
    {GX_ERR_UNMATCHED_SIZES, "Sizes of input arguments do not match"},
    {GX_ERR_UNSUPPORTED_FORMAT, "Unsupported format or combination of formats"},
    {GX_ERR_OUT_OF_RANGE, "One of arguments' values is out of range"},
    {GX_ERR_PARSE_ERROR, "Parsing error"},
    {GX_ERR_NOT_IMPLEMENTED, "The function/feature is not implemented"},
    {GX_ERR_BAD_MEM_BLOCK, "Memory block has been corrupted"},
    {GX_ERR_ASSERT, "Assertion failed"},
};
} // namespace

// Searches the table linearly, so a code without an entry yields "Unknown error". The result
// points to a string literal, which the caller must not free.
const char* gxErrorStr(int status) {
    for (const StatusName& s : kStatusNames)
        if (s.code == status) return s.text;
    return "Unknown error";
}

int gxGetErrStatus() {
    return g_err_status;
}
void gxSetErrStatus(int status) {
    g_err_status = status;
}

// Null strings become empty ones, since std::string cannot be built from a null pointer. Control
// leaves by exception, not by return.
void gxError(int status, const char* func_name, const char* err_msg, const char* file_name,
             int line) {
    gx::error(gx::Exception(status, err_msg ? err_msg : "", func_name ? func_name : "",
                            file_name ? file_name : "", line));
}

namespace gx {

// Leaves msg empty, as formatMessage is not run here.
Exception::Exception() : code(0), line(0) {}

Exception::Exception(int code_, const std::string& err_, const std::string& func_,
                     const std::string& file_, int line_)
    : code(code_), err(err_), func(func_), file(file_), line(line_) {
    formatMessage();
}

void Exception::formatMessage() {
    if (func.empty())
        msg = format("%s:%d: error: (%d) %s\n", file.c_str(), line, code, err.c_str());
    else
        msg = format("%s:%d: error: (%d) %s in function %s\n", file.c_str(), line, code,
                     err.c_str(), func.c_str());
}

void error(const Exception& exc) {
    // Must precede the throw, after which nothing here runs.
    g_err_status = exc.code;
    throw exc;
}

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // The measuring pass consumes its argument list, so it works on a copy and leaves args for the
    // real write.
    va_copy(copy, args);
    int len = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    // A negative length means a formatting error; like zero, it returns an empty string.
    if (len > 0) {
        // One extra byte holds the terminator: "%d" with 42 measures 2, needs 3 bytes, and assigns
        // 2 characters.
        std::vector<char> buf((size_t)len + 1);
        std::vsnprintf(buf.data(), buf.size(), fmt, args);
        out.assign(buf.data(), (size_t)len);
    }
    va_end(args);
    return out;
}

} // namespace gx
