#pragma once

// "request_change_system_operation" on the system connection: the terminal's system
// operation mode is recorded and published; in mode 1 (verification) the log writer
// switches to its verify file, in any other mode back to the normal one. The client is
// answered first.
//
// Threading: requests run on the system connection's handler threads; the log writer and
// the status store lock themselves.

#include <memory>

#include "domain/service_messages.h"
#include "interfaces/notice_sender.h"
#include "interfaces/request_handler.h"
#include "usecases/status_store.h"

class ChangeSystemOperation : public RequestHandler {
  public:
    // The references must outlive the operation; `sysNoticeSend` publishes on the system
    // connection.
    ChangeSystemOperation(MqttRepository& sysMqtt, LoggerRepository& logger,
                                   SystemLogEvents& syslogMng, StatusStore& korMoneyNoticeManager,
                                   NoticeSender& sysNoticeSend);

  private:
    void Handle(const KorContext& ctx, const std::string& body) override;

    StatusStore& korMoneyNoticeManager_;
    NoticeSender& noticeSend_;
};

std::unique_ptr<ChangeSystemOperation> NewRequestChangeSystemOperation(
    MqttRepository& sysMqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
    StatusStore& korMoneyNoticeManager, NoticeSender& sysNoticeSend);
