#pragma once
// The stand-in agent's side of the IKEv2 authentication it relays to the
// API: steps (for StandInAgent::Do) that write one user-authentication
// request (message 24), built in the agent's process under the session key
// of the exchange before, and take the API's answer.
//
//   agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED)
//        .Do("thumbprint", peers::ikev2::Relay(USERAUTHTYPE_CERT_THUMBPRINT,
//                                               peers::ikev2::ThumbprintRequest(),
//                                               peers::ikev2::FailureStatus(0xFE3D001A)))
//        .Do("no second answer", peers::ikev2::NoFurtherAnswer(500));
//
// Every answer must be of the request's kind; a second answer to one
// request is caught by NoFurtherAnswer (or the next Relay's check).

#include <functional>
#include <string>

#include "Common/TLV/UserAuthenticationTlv.h"
#include "peers/StandInAgent.h"

namespace peers {
namespace ikev2 {

// Fills the request after its kind is set; a non-zero result fails the step.
using Fill = std::function<long(UserAuthenticationTlv&)>;
// Looks at the answer (already known to be of the right kind): empty when right.
using AnswerCheck = std::function<std::string(const UserAuthenticationTlv&)>;

// Writes the request, takes the API's one answer within the agent's limit
// and checks its kind and content. The answer's status, where the kind has
// one, is reported to the test as "ikev2status" with the kind and the code.
StandInAgent::Step Relay(USERAUTHTYPE kind, Fill fill, AnswerCheck check = AnswerCheck());
// Writes the request and takes no answer: one the user answers later, or
// never, as an attempt the API cancels leaves it.
StandInAgent::Step Request(USERAUTHTYPE kind, Fill fill);
// No user-authentication message arrives for the given time.
StandInAgent::Step NoFurtherAnswer(int milliseconds);

// Answer checks.
// A status answer (or failure answer) with exactly this code.
AnswerCheck Status(long expected);
// The aggregate-auth answer's document contains the text.
AnswerCheck AggAuthDocumentContains(const std::string& text);
// The EAP answer carries these credentials.
AnswerCheck EapCredentials(const std::string& identity, const std::string& password);

}  // namespace ikev2
}  // namespace peers
