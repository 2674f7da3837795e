// Errors of the Gralix layer: status codes, gxError and gx::Exception.
#pragma once

#include <exception>
#include <string>

enum {
    GX_ERR_OK = 0,
    GX_ERR_INNER_FAILED = -1,
    GX_ERR_GENERAL = -2,
    GX_ERR_INTERNAL = -3,
    GX_ERR_NO_MEMORY = -4,
    GX_ERR_BAD_ARG = -5,
    GX_ERR_BAD_FUNC = -6,
    GX_ERR_NO_CONV = -7,
    GX_ERR_AUTO_TRACE = -8,
    GX_ERR_BAD_STEP = -13,
    GX_ERR_DIV_BY_ZERO = -20,
    GX_ERR_BAD_IMAGE = -21,
    GX_ERR_BAD_DEPTH = -22,
    GX_ERR_BAD_CHANNELS = -23,
    GX_ERR_COI_UNSUPPORTED = -24,
    GX_ERR_NULL_POINTER = -27,
    GX_ERR_VEC_LENGTH = -28,
    GX_ERR_FILTER_STRUCT = -29,
    GX_ERR_KERNEL_STRUCT = -30,
    GX_ERR_FILTER_OFFSET = -31,
    GX_ERR_BAD_SIZE = -201,
    GX_ERR_DIV_BY_ZERO2 = -202,
    GX_ERR_INPLACE_UNSUPPORTED = -203,
    GX_ERR_OBJECT_NOT_FOUND = -204,
    GX_ERR_UNMATCHED_FORMATS = -205,
    GX_ERR_BAD_FLAG = -206,
    GX_ERR_BAD_POINT = -207,
    GX_ERR_BAD_MASK = -208,
    GX_ERR_UNMATCHED_SIZES = -209,
    GX_ERR_UNSUPPORTED_FORMAT = -210,
    GX_ERR_OUT_OF_RANGE = -211,
    GX_ERR_PARSE_ERROR = -212,
    GX_ERR_NOT_IMPLEMENTED = -213,
    GX_ERR_BAD_MEM_BLOCK = -214,
    GX_ERR_ASSERT = -215,
};

// Name of a status code ("Bad argument", ...); "Unknown error" for others.
const char* gxErrorStr(int status);

// Records the status (see gxGetErrStatus) and raises gx::Exception.
[[noreturn]] void gxError(int status, const char* func_name, const char* err_msg,
                          const char* file_name, int line);
int gxGetErrStatus();
void gxSetErrStatus(int status);

namespace gx {

class Exception : public std::exception {
  public:
    Exception();
    Exception(int code, const std::string& err, const std::string& func, const std::string& file,
              int line);
    const char* what() const noexcept override { return msg.c_str(); }
    void formatMessage();

    std::string msg;  // the whole formatted message
    int code;         // status code
    std::string err;  // message text or the failed condition
    std::string func; // function name, may be empty
    std::string file;
    int line;
};

// Records the exception's code as the error status and throws it.
[[noreturn]] void error(const Exception& exc);

// printf-style formatting into a string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace gx

#define GX_Error(code, msg) gx::error(gx::Exception(code, msg, __func__, __FILE__, __LINE__))
#define GX_Error_(code, args)                                                                      \
    gx::error(gx::Exception(code, gx::format args, __func__, __FILE__, __LINE__))
#define GX_Assert(expr)                                                                            \
    do {                                                                                           \
        if (!(expr)) GX_Error(GX_ERR_ASSERT, #expr);                                               \
    } while (0)
#define GX_ERROR(status, msg) gxError((status), __func__, (msg), __FILE__, __LINE__)
