#pragma once
// What the sign-in's own files share (oauth/signin.hpp is the module's face): the
// sign-in service's addresses, the scrubbing of a sign-in's secrets, and the code
// exchange the loopback listener ends with.
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace lode::oauth::signin_internal {

// The primary and the fallback base of the sign-in service, in that order; one that may
// not be used (an http override away from the loopback interface) as its error.
std::vector<Result<std::string>> bases();

// Removes any secret of this sign-in from a text that may reach a log, an error or an event.
std::string scrub(std::string text, const std::vector<std::string>& secrets);

// Exchanges a browser's code for tokens at the sign-in service and stores them.
rt::awaitable<Status> exchange_and_store(std::string provider, std::string code, std::string verifier);

}  // namespace lode::oauth::signin_internal
