#include "core/secrets.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace lode::secrets {

namespace {

constexpr std::size_t kShortest = 8;

struct Known {
  std::mutex mu;
  std::vector<std::string> keys;
  std::vector<std::string> forms;  // longest first, so no form is cut by a shorter one
  std::atomic<bool> any{false};
};

Known& K() {
  // Never destroyed: a worker still running at exit may use it.
  static auto& k = *new Known();
  return k;
}

// Base64 without its padding: the padding may be cut or followed by anything.
std::string base64(std::string_view in) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
    out += abc[v & 63];
  }
  // Of a last partial group only the characters its own bits decide: what follows in the
  // header may change the rest.
  if (in.size() - i >= 1) out += abc[static_cast<unsigned char>(in[i]) >> 2];
  if (in.size() - i == 2)
    out += abc[((static_cast<unsigned char>(in[i]) & 3) << 4) | (static_cast<unsigned char>(in[i + 1]) >> 4)];
  return out;
}

}  // namespace

void remember(std::string_view key) {
  if (key.size() < kShortest) return;
  auto& k = K();
  std::lock_guard lk(k.mu);
  if (std::find(k.keys.begin(), k.keys.end(), key) != k.keys.end()) return;
  k.keys.emplace_back(key);
  std::string s(key);
  for (std::string form : {s, base64(s + ":"), base64(":" + s), base64(s)})
    if (form.size() >= kShortest && std::find(k.forms.begin(), k.forms.end(), form) == k.forms.end())
      k.forms.push_back(std::move(form));
  std::sort(k.forms.begin(), k.forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  k.any.store(true, std::memory_order_release);
}

std::string mask(std::string_view text) {
  std::string out(text);
  auto& k = K();
  if (!k.any.load(std::memory_order_acquire)) return out;
  std::lock_guard lk(k.mu);
  for (const auto& form : k.forms)
    for (auto at = out.find(form); at != std::string::npos; at = out.find(form, at + 3))
      out.replace(at, form.size(), "***");
  return out;
}

}  // namespace lode::secrets
