#pragma once

// The pending scrutiny-start requests of the cash-control link (reply_control_map.h): each
// caller receives exactly one value, the device's answer or an error text.

#include "domain/cashctl_messages.h"
#include "interfaces/links/reply_control_map.h"

using ScrutinyReply = ControlReply<ResultScrutinyStart>;
using ScrutinyReplyQueue = ReplyQueue<ResultScrutinyStart>;
using RecvControlMap = ControlMap<ResultScrutinyStart>;
