// kelvane-fake-api: the tests' API server as a program, for trying the updater by hand.
//   kelvane-fake-api [--tls CERT KEY] [--port-file FILE] PATH=FILE[@TYPE] ...
// serves each FILE at PATH with the given content type (bytes when none) on 127.0.0.1 with a free
// port, prints its address and one line per request, and runs until killed. Files are read again
// while it runs, so they can be written after the address is known.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "fake_api_server.h"

using namespace kelvane::test;

int main(int argc, char** argv) {
  std::optional<TlsFiles> tls;
  std::string portFile;
  struct Route {
    std::string path, file, type, content;
    bool served = false;
  };
  std::vector<Route> routes;
  auto load = [](const std::string& file, std::string& content) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::stringstream read;
    read << in.rdbuf();
    content = read.str();
    return true;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--tls" && i + 2 < argc) {
      tls = TlsFiles{argv[i + 1], argv[i + 2]};
      i += 2;
    } else if (argument == "--port-file" && i + 1 < argc) {
      portFile = argv[++i];
    } else if (auto eq = argument.find('='); eq != std::string::npos && argument.front() == '/') {
      std::string file = argument.substr(eq + 1);
      std::string type;
      if (auto at = file.rfind('@'); at != std::string::npos) {
        type = file.substr(at + 1);
        file.resize(at);
      }
      routes.push_back({argument.substr(0, eq), file, type.empty() ? "application/octet-stream" : type, {}, false});
    } else {
      std::cerr << "usage: kelvane-fake-api [--tls CERT KEY] [--port-file FILE] /path=FILE[@TYPE] ...\n";
      return 2;
    }
  }
  FakeApiServer server(tls);
  if (!server.running()) {
    std::cerr << "kelvane-fake-api: cannot listen on 127.0.0.1\n";
    return 1;
  }
  std::cout << server.baseUrl() << std::endl;
  if (!portFile.empty()) std::ofstream(portFile) << server.baseUrl() << "\n";
  std::size_t shown = 0;
  for (;;) {
    for (Route& route : routes) {
      std::string content;
      if (!load(route.file, content)) {
        if (route.served) server.clear(route.path);
        route.served = false;
      } else if (!route.served || content != route.content) {
        route.served = true;
        route.content = content;
        server.set(route.path, FakeResponse::bytes(content, route.type));
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto requests = server.requests();
    for (; shown < requests.size(); ++shown)
      std::cout << requests[shown].method << " " << requests[shown].target << std::endl;
  }
}
