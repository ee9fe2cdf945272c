#pragma once
// Self-update: ask the product's update endpoint for the latest release, check that it is
// newer and signed by the packaged key (minisign, Ed25519), download it and replace the
// executable in one rename. The desktop shell supplies the endpoint and key it was built
// with; nothing here reads the environment.
//
// The manifest at {endpoint}:
//   {"version": "0.2.6", "notes": "...", "pub_date": "2026-01-02T03:04:05Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": BASE64}}}
// where the signature is the base64 text of the package's whole .minisig file. The
// package is the new executable itself.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "net/tls.hpp"

namespace lode::update {

inline constexpr const char* kTarget = "linux-x86_64";
inline constexpr std::uint64_t kPackageCap = 512ull * 1024 * 1024;

struct Settings {
  std::string endpoint;              // https URL ending in /updates/latest.json
  std::string public_key;            // base64 of the two-line minisign public-key file (152 characters)
  std::string current_version;       // this build's version
  std::filesystem::path executable;  // the file an update replaces
  net::Roots roots = net::Roots::System;
  // Tests only: accept plain http to 127.0.0.1 for the fake update server.
  bool allow_loopback_http = false;
};

struct Release {
  std::string version;
  std::string notes;
  std::string date;
  std::string url;
  std::string signature;  // base64 of the .minisig file
};

struct PublicKey {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, 32> key{};
};

// Strict base64 (standard alphabet, padding required where due, no white space).
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Reads the packaged key: base64 of "untrusted comment: ...\n" + base64("Ed" keyid pk).
Result<PublicKey> parse_public_key(std::string_view packaged);

// Checks `data` against a .minisig file given as base64 text: the key id must match, the
// signature (plain or BLAKE2b-prehashed) must verify, and so must the global signature
// over the trusted comment.
Status verify(const PublicKey& key, std::string_view data, std::string_view signature_b64);

// Compares dotted versions with an optional "-pre" part (a pre-release sorts before its
// release). nullopt when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Reads a manifest; nullopt when its version is not newer than `current`.
Result<std::optional<Release>> parse_manifest(std::string_view body, std::string_view current);

// True when a new file can be created beside `executable` (and so renamed over it).
bool install_dir_writable(const std::filesystem::path& executable);

// Asks the endpoint. nullopt ("no update") when the release is not newer or the install
// folder is not writable.
rt::awaitable<Result<std::optional<Release>>> check(Settings s);

// Downloads the package, verifies it, and replaces the executable in one rename.
// `progress` gets (received, total or 0) from the HTTP thread.
rt::awaitable<Status> download_and_install(Settings s, Release r,
                                           std::function<void(std::uint64_t, std::uint64_t)> progress = {});

// Verifies `package` and writes it over `executable` through a temp file beside it.
Status install_package(const Settings& s, const Release& r, std::string_view package);

}  // namespace lode::update
