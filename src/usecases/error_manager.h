#pragma once

// Error numbers to the code and text that results carry in errorCode and errorDetail.
// The table is built once by the constructor and only read afterwards: any thread may
// call GetErrorInfo at any time without a lock.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Error numbers the operations raise themselves.
inline constexpr int64_t kErrorNoAnswer = 42;   // "KRMYE042": a peer did not answer in time
inline constexpr int64_t kErrorInternal = 999;  // "KORMY999": the request cannot be carried out

// One row of the error table. `Convert`, when not empty, replaces the code.
struct ErrorInfo {
    int64_t ErrorTypeCode = 0;
    std::string ErrorCode;
    std::string Convert;
    std::string ErrorDetail;
};

struct ErrorCodeDetail {
    std::string ErrCode;
    std::string ErrDetail;
};

class ErrorTable {
  public:
    virtual ~ErrorTable() = default;
    // A number without a row (70, say) gives two empty strings.
    virtual ErrorCodeDetail GetErrorInfo(int64_t errorTypeCode) const = 0;
};

// The 75 rows in search order.
std::vector<ErrorInfo> createErrorInfoTbl();

std::unique_ptr<ErrorTable> NewErrorManager();
