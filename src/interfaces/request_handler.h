#pragma once

#include <mutex>
#include <string>

#include "domain/handler/logger_repository.h"
#include "domain/handler/mqtt_repository.h"
#include "domain/json_mapping.h"
#include "domain/kor_context.h"
#include "domain/request_info.h"
#include "domain/topics.h"
#include "interfaces/service_component.h"
#include "pkg/lib/log_text.h"
#include "usecases/error_manager.h"
#include "usecases/syslog_manager.h"
#include "usecases/unit_admission.h"

// A client result that failed with `error`, under the client's own header.
template <class Result>
Result FailedResult(const ::RequestInfo& header, const ErrorCodeDetail& error) {
    Result result;
    result.RequestInfo = header;
    result.Result = false;
    result.ErrorCode = error.ErrCode;
    result.ErrorDetail = error.ErrDetail;
    return result;
}

// The fixed texts and numbers of one client operation.
struct RequestHandlerLabels {
    std::string RequestName;     // "request_status_cash"
    std::string ResultName;      // "result_status_cash"
    std::string Label;           // Japanese name of the request in the trace lines
    std::string DecodeErrorTag;  // "statusCash recvRequest"
    int64_t SuccessEvent = 0;    // system-log events
    int64_t FailureEvent = 0;
    std::string ContextName;  // when the context is not named after the request topic
};

// What every client request handler shares: its request topic and subscription, the
// START/END trace lines around each request, the handling of undecodable bodies and the
// publication of results with their system-log events.
//
// Threading: Start, Stop and ControlService may be called from any thread. Handle runs on
// the bus adapter's dispatch thread of each message, so several requests may be handled at
// once; derived handlers keep shared per-operation data behind a lock (see LastRequest).
class RequestHandler : public ServiceComponent {
  public:
    RequestHandler(const RequestHandler&) = delete;
    RequestHandler& operator=(const RequestHandler&) = delete;

    void Start() override;
    void Stop() override;

    const std::string& RequestTopic() const;
    const std::string& ResultTopic() const;

  protected:
    RequestHandler(MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslog,
                   RequestHandlerLabels labels);

    // One request, between its START and END lines; `body` is the raw message.
    virtual void Handle(const KorContext& ctx, const std::string& body) = 0;

    // Decodes a request into `out`. An undecodable body raises the failure event, logs the
    // decoder's error and returns false: the caller answers nothing.
    template <class T>
    bool DecodeRequest(const KorContext& ctx, const std::string& body, T& out) {
        const json::DecodeResult decoded = json::Decode(body, out);
        if (decoded.Ok()) {
            logger_.Debug("【{}】- RequestID {}", ctx.GetUniqueKey(),
                          lib::Escaped(out.RequestInfo.RequestId));
            return true;
        }
        syslog_.NoticeSystemLog(labels_.FailureEvent, "", kSyslogLogData);
        logger_.Error("{} json.Unmarshal:{}", labels_.DecodeErrorTag, decoded.error);
        return false;
    }

    // Publishes a result on the result topic with the success event.
    template <class T>
    void PublishResult(const T& result) {
        publishText(json::Encode(result), labels_.SuccessEvent);
    }
    // The same for a result already encoded.
    void PublishResultText(std::string text) { publishText(std::move(text), labels_.SuccessEvent); }
    // Publishes a failure result on the result topic with the failure event.
    template <class T>
    void PublishFailureResult(const T& result) {
        publishText(json::Encode(result), labels_.FailureEvent);
    }

    // A money request enters the unit's admission; when it is not admitted, `refusal` (the
    // busy answer under the request's own header) is published and nothing else happens.
    template <class Result>
    std::optional<UnitAdmission::Ticket> AdmitToUnit(
        const KorContext& ctx, UnitAdmission& admission, UnitOperation operation,
        UnitAdmission::Entry entry, const std::string& cashControlId, const Result& refusal) {
        std::optional<UnitAdmission::Ticket> ticket =
            admission.Enter(ctx, operation, entry, cashControlId);
        if (!ticket) PublishFailureResult(refusal);
        return ticket;
    }

    // A step the unit never answered (its send timed out): the step's wait ends first, so
    // the client's next step may follow the moment it hears; then the client hears
    // `noAnswer` under its own header.
    template <class Result>
    void AnswerUnanswered(const KorContext& ctx, UnitAdmission& admission, UnitOperation operation,
                          const ::RequestInfo& header, const ErrorCodeDetail& noAnswer) {
        admission.StepAnswered(operation);
        logger_.Warn("【{}】{} 応答なし RequestID {}", ctx.GetUniqueKey(),
                     UnitOperationName(operation), lib::Escaped(header.RequestId));
        PublishFailureResult(FailedResult<Result>(header, noAnswer));
    }

    LoggerRepository& Logger() { return logger_; }
    SystemLogEvents& Syslog() { return syslog_; }

  private:
    void receive(const std::string& body);
    void publishText(std::string text, int64_t event);

    MqttRepository& mqtt_;
    LoggerRepository& logger_;
    SystemLogEvents& syslog_;
    const RequestHandlerLabels labels_;
    const std::string requestTopic_;
    const std::string resultTopic_;
};

// The last decoded request of a multi-step operation: later peer results take their header
// from it. Stored whole under its own small lock, only after decoding succeeded.
template <class T>
class LastRequest {
  public:
    void Store(const T& request) {
        std::lock_guard lock(mutex_);
        request_ = request;
    }
    T Load() const {
        std::lock_guard lock(mutex_);
        return request_;
    }

  private:
    mutable std::mutex mutex_;
    T request_{};
};
