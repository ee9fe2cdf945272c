/*
 * Turns the page's update requests into coroutines that answer the reply when their work ends.
 * check() stores the release it finds in pending_ under the mutex, and download_and_install()
 * works on a copy of it.
 */
#include "desktop/updater.hpp"

#include <filesystem>
#include <functional>

#include "desktop/config.hpp"
#include "desktop/test_hooks.hpp"

namespace lode::desktop {

update::Settings Updater::settings() {
  update::Settings s;
  s.endpoint = LODESTONE_UPDATE_ENDPOINT;
  s.public_key = LODESTONE_UPDATE_PUBKEY;
  s.current_version = kVersion;
  s.roots = net::Roots::System;
  std::error_code ec;
  s.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Runs last, so the hook gets settings that are already filled in and can replace any of them.
  test_hooks().update_settings(s);
  return s;
}

void Updater::check(ReplyPtr r) {
  // The lambda captures nothing on purpose: parameters live in the coroutine frame, while captures
  // would die with the temporary closure after the first suspension.
  rt::spawn([](Updater* self, update::Settings s, ReplyPtr r) -> rt::awaitable<void> {
    auto res = co_await update::check(s);
    if (!res) co_return answer(r, res.error());
    if (!*res) co_return answer(r, Json(nullptr));
    {
      std::lock_guard lk(self->mu_);
      self->pending_ = **res;
    }
    const auto& rel = **res;
    answer(
        r,
        Json{
            {"version", rel.version}, {"currentVersion", s.current_version}, {"notes", rel.notes}, {"date", rel.date}});
  }(this, settings(), std::move(r)));
}

void Updater::download_and_install(ReplyPtr r) {
  std::optional<update::Release> rel;
  {
    std::lock_guard lk(mu_);
    // Copied, not moved: the lock is not held during the download, and a failed install can be
    // tried again without another check.
    rel = pending_;
  }
  if (!rel) return r->fail("no update to install: check first");
  rt::spawn([](Shell* shell, update::Settings s, update::Release rel, ReplyPtr r) -> rt::awaitable<void> {
    // A named callable: g++ 12 mishandles temporaries inside a co_await expression.
    std::function<void(std::uint64_t, std::uint64_t)> progress = [shell](std::uint64_t got, std::uint64_t total) {
      shell->emit("lodestone://update-progress", Json{{"received", got}, {"total", total}});
    };
    auto st = co_await update::download_and_install(s, rel, std::move(progress));
    if (!st) co_return answer(r, st.error());
    answer(r, Json(nullptr));
  }(&shell_, settings(), std::move(*rel), std::move(r)));
}

}  // namespace lode::desktop
