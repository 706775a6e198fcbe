// Any message body: decoding never crashes, and what decodes encodes again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "domain/cashctl_messages.h"
#include "domain/json_mapping.h"
#include "domain/money_setting.h"
#include "domain/request_info.h"
#include "domain/status_records.h"
#include "interfaces/operations/status_cash.h"

namespace {

template <class T>
void roundTrip(std::string_view body) {
    T record{};
    // The outcome is not looked at: whatever a refused body leaves in `record` has to encode and
    // decode again as well.
    json::Decode(body, record);
    const std::string text = json::Encode(record);
    T again{};
    if (!json::Decode(text, again).Ok()) __builtin_trap();  // our own output must decode
    // The text is dropped; the call is here so that a crash in it shows up.
    json::GoString(record);
}

}  // namespace

// Each input goes through all seven record types, whichever it resembles, so one input exercises
// several decoders.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    roundTrip<RequestInfoOnly>(body);
    roundTrip<RequestStatusCash>(body);
    roundTrip<InStatus>(body);
    roundTrip<NoticeStatus>(body);
    roundTrip<ResultStatus>(body);
    roundTrip<MoneySetting>(body);
    roundTrip<StatusCash>(body);
    return 0;
}
