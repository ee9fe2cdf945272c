// fake_release: the llama-server release downloads and the model hub's file list and
// downloads for org/name (m-Q4_K_M.gguf, m-Q8_0.gguf), for driving lodestone-cli by hand
// (--release-url=URL --release-sha256=HEX --hub-url=URL). The archive's llama-server runs
// the fake_llama_server program lying beside this one.
// Prints its base URL, then the SHA-256 of the archive it serves; serves until standard
// input closes. --mode=symlink|dotdot|device|no-exe serves a broken archive instead.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "fakes/release_fake.hpp"

int main(int argc, char** argv) {
  std::string mode = "good";
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--mode=", 7) == 0) mode = argv[i] + 7;
  auto self = std::filesystem::read_symlink("/proc/self/exe");
  std::string server = (self.parent_path() / "fake_llama_server").string();
  std::string script = "#!/bin/sh\nexec '" + server + "' \"$@\"\n";
  fakes::ReleaseFake fake(fakes::make_tar_gz(fakes::release_layout(mode, script)));
  const std::string q4(3 * 1024 * 1024 + 11, 'q'), q8(6 * 1024 * 1024 + 3, 'e');
  fake.server().on("GET", "/api/models/org/name/tree/main", [&](const fakes::Req&) {
    fakes::Json list = fakes::Json::array();
    list.push_back({{"type", "file"}, {"path", "m-Q4_K_M.gguf"}, {"size", q4.size()}});
    list.push_back({{"type", "file"}, {"path", "m-Q8_0.gguf"}, {"size", q8.size()}});
    return fakes::Resp::json(list);
  });
  auto chunks = [](const std::string& body) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < body.size(); i += 256 * 1024) out.push_back(body.substr(i, 256 * 1024));
    return out;
  };
  fake.server().on("GET", "/org/name/resolve/main/m-Q4_K_M.gguf",
                   [&](const fakes::Req&) { return fakes::Resp::stream(chunks(q4)); });
  fake.server().on("GET", "/org/name/resolve/main/m-Q8_0.gguf",
                   [&](const fakes::Req&) { return fakes::Resp::stream(chunks(q8)); });
  std::printf("%s\n%s\n", fake.url().c_str(), fake.digest().c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {}
  return 0;
}
