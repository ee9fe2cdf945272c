#pragma once
// A private Secret Service for the tests: its own D-Bus daemon and an unlocked
// gnome-keyring in a temporary folder, started once per test process and stopped at exit;
// until then the process's session bus is one where nothing answers.
// Each process has its own, so tests that share item names run safely in parallel and a
// developer's real keyring is never touched.
#include <string>

namespace keyringtest {

// A session bus address where nothing listens. Every test program sets it before its
// first test and its child processes inherit it, so a test that has not started the
// private keyring reaches no keychain at all, never the one of the person running it.
const char* no_bus();

// Starts the keyring on first use and points this process's session bus at it. Returns
// an empty text when it is up, else why it could not start (the caller skips).
const std::string& ensure();

// Locks the keyring's login collection, as a screen locker would.
bool lock();
// Unlocks it again with its password, without a prompt.
bool unlock();

// Stops the keyring daemon where it stands (SIGSTOP): the bus takes every call and nothing
// answers, as with a keyring that hangs. answer_again() lets it go on.
bool stop_answering();
bool answer_again();

}  // namespace keyringtest
