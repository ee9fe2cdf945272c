#pragma once
// What the sign-in's own files share (oauth/signin.hpp is the module's face): the
// sign-in service's addresses, the scrubbing of a sign-in's secrets, and the code
// exchange the loopback listener ends with.
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "net/http.hpp"

namespace lode::oauth::signin_internal {

// The primary and the fallback base of the sign-in service, in that order; one that may
// not be used (an http override away from the loopback interface) as its error.
std::vector<Result<std::string>> bases();

// Removes any secret of this sign-in from a text that may reach a log, an error or an event.
std::string scrub(std::string text, const std::vector<std::string>& secrets);

// What a trader reads when no address of the sign-in service could be reached, by the last
// failure's kind: no network, or a service that did not answer. The transport's own text is
// for the log (see note_unreachable).
std::string unreachable_text(net::FailKind kind);
// Logs one address's transport failure, its secrets scrubbed.
void note_unreachable(const std::string& base, const std::string& raw, const std::vector<std::string>& secrets);

// Exchanges a browser's code for tokens at the sign-in service and stores them.
rt::awaitable<Status> exchange_and_store(std::string provider, std::string code, std::string verifier);

}  // namespace lode::oauth::signin_internal
