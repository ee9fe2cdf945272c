// A stand-in llama-server: reads the command line as the runtime writes it, listens on
// --host/--port and answers /health (503 twice, then 200) and chat completions.
// FAKE_LLAMA_MODE: "exit" (ends at once), "never-healthy" (503 forever), "crash-after-ready"
// (ends shortly after its first 200), "hf" (with -hf, grows a *.incomplete file under
// $HF_HOME's blobs folder of the repository).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

// Plays the server process for tests that launch one, handling one connection at a time on a
// single thread. The mode is read once, before the socket exists, so "exit" ends with status 1
// without listening. One counter of health requests, whoever sends them, decides when the server
// counts as ready, while chat completions get their fixed reply from the start. The loop ends only
// through the crash mode.
int main(int argc, char** argv) {
  std::string host = "127.0.0.1", model, hf;
  int port = 0;
  // The bound makes sure a flag has a value after it; a flag in last place is ignored.
  for (int i = 1; i + 1 < argc; ++i) {
    std::string a = argv[i];
    if (a == "--host")
      host = argv[++i];
    else if (a == "--port")
      port = std::atoi(argv[++i]);
    else if (a == "-m")
      model = argv[++i];
    else if (a == "-hf")
      hf = argv[++i];
    else if (a == "--n-gpu-layers")
      ++i;
  }
  std::printf("fake llama-server: model=%s hf=%s port=%d\n", model.c_str(), hf.c_str(), port);
  std::fflush(stdout);
  const char* m = std::getenv("FAKE_LLAMA_MODE");
  std::string mode = m ? m : "";
  if (mode == "exit") {
    std::fprintf(stderr, "error: failed to load model\n");
    return 1;
  }
  if (!hf.empty() && std::getenv("HF_HOME")) {
    // "org/name:Q4" gives the repository "org/name" and the folder "models--org--name". Without a
    // colon the whole text is the repository.
    std::string repo = hf.substr(0, hf.find(':'));
    std::string dir = "models--";
    for (char c : repo) dir += c == '/' ? std::string("--") : std::string(1, c);
    auto blobs = std::filesystem::path(std::getenv("HF_HOME")) / "hub" / dir / "blobs";
    std::filesystem::create_directories(blobs);
    // The temporary stream closes at the end of this statement, so the 1000 bytes are written
    // before the server starts to listen.
    std::ofstream(blobs / "abc.incomplete") << std::string(1000, 'x');
  }
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Lets a restarted server take the port while old connections on it still linger.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
    std::perror("bind");
    return 1;
  }
  int health_calls = 0;
  for (;;) {
    int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    char buf[8192];
    // A single read is enough, as only the start of the request line is looked at. A failed or
    // empty read gives an empty request and a 404.
    ssize_t n = ::read(c, buf, sizeof buf - 1);
    std::string req(buf, n > 0 ? static_cast<size_t>(n) : 0);
    std::string status = "404 Not Found", body = "{}";
    bool ready = false;
    if (req.rfind("GET /health", 0) == 0) {
      ++health_calls;
      // Requests 1 and 2 get 503, and the third is the first to get 200.
      ready = mode != "never-healthy" && health_calls > 2;
      status = ready ? "200 OK" : "503 Service Unavailable";
      body = ready ? R"({"status":"ok"})" : R"({"error":"loading model"})";
    } else if (req.rfind("POST /v1/chat/completions", 0) == 0) {
      status = "200 OK";
      body = R"({"choices":[{"message":{"role":"assistant","content":"hello from the local model"}}]})";
    }
    std::string out = "HTTP/1.1 " + status +
                      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body;
    (void)!::write(c, out.data(), out.size());
    ::close(c);
    // The reply has been written and the connection closed by now, so the client can see the 200
    // before the process ends with status 3.
    if (ready && mode == "crash-after-ready") {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      std::fprintf(stderr, "fake llama-server: crashed\n");
      return 3;
    }
  }
}
