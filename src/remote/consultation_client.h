#ifndef CORVANE_REMOTE_CONSULTATION_CLIENT_H_
#define CORVANE_REMOTE_CONSULTATION_CLIENT_H_

#include "core/context.h"
#include "core/result.h"
#include "remote/protocol.h"

namespace corvane::remote {

// What the local web service needs of the consultation service: one
// consultation per call. Implementations are safe for concurrent calls.
class RemoteConsultationClient {
 public:
  virtual ~RemoteConsultationClient() = default;

  // Sends the request. On success *response is the service's reply. A reply
  // that was received but refused (a service error object, a non-2xx
  // status) fills *response and returns the error as well; on every other
  // error *response is left empty. ctx cancels the exchange.
  virtual Status Consult(const Context& ctx, const ConsultationRequest& request,
                         ConsultationResponse* response) = 0;
};

}  // namespace corvane::remote

#endif  // CORVANE_REMOTE_CONSULTATION_CLIENT_H_
