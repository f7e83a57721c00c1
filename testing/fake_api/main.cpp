// kelvane-fake-api: the tests' API server as a program, for trying things by hand.
//   kelvane-fake-api [--tls CERT KEY] [--port-file FILE] [--script FILE] [--langpacks FOLDER]
//                    [--accounts FILE [--dev-codes] [--no-wechat]] [--ai FIXTURE] PATH=FILE[@TYPE] ...
// serves each FILE at PATH with the given content type (bytes when none) on 127.0.0.1 with a free
// port, prints its address and one line per request (method, path and query, and the names of the
// cookies it carried), and runs until killed. Files are read again while it runs, so they can be
// written after the address is known.
//
// A script is a route table, one route a line, its fields separated by tabs:
//   METHOD  PATH-PATTERN  STATUS  BODY  [Header: value]...
// The pattern is a regular expression for the whole path (no query); a body of "-" is empty; the
// content type is JSON unless a Content-Type header says otherwise. Blank lines and lines starting
// with "#" are skipped. The first route that matches answers.
//
// With --accounts FILE, the account service answers below /api/ from the users of the fixture FILE
// (testing/fake_api/accounts.json is one), with its control routes below /_fake/; --dev-codes adds
// every code to its reply as "dev_code", and --no-wechat makes the WeChat QR code answer 501. The
// 25 stock avatars the build made are served below /api/avatars/.
//
// With --ai FIXTURE, the cloud image service answers below /api/ai/ from the fixture (a JSON object,
// see fake_ai_api.h; "{}" gives the defaults), with its control routes below /_fake/ai/; the turn
// "t1" has an event stream (fake_ai_events.h), misbehaving through POST /_fake/ai/events/mode.
//
// With --langpacks, the language-pack storage serves the files of FOLDER below /langpacks/v1/
// (with ETags and ranges), read again on every request.
#include <strings.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "fake_account_api.h"
#include "fake_ai_api.h"
#include "fake_ai_events.h"
#include "fake_api_server.h"
#include "fake_langpack_storage.h"

using namespace kelvane::test;

namespace {

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// Adds the routes of a script to `server`; false, naming the line, when one cannot be read.
bool loadScript(const std::string& file, FakeApiServer& server) {
  std::ifstream in(file);
  if (!in) {
    std::cerr << "kelvane-fake-api: cannot read " << file << "\n";
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    const std::vector<std::string> fields = splitTabs(line);
    int status = 0;
    if (fields.size() >= 4) {
      try {
        status = std::stoi(fields[2]);
      } catch (const std::exception&) {
        status = 0;
      }
    }
    if (status < 100 || status > 599) {
      std::cerr << file << ":" << number
                << ": expected METHOD<tab>PATTERN<tab>STATUS<tab>BODY[<tab>Header: value]...\n";
      return false;
    }
    FakeResponse response = FakeResponse::json(fields[3] == "-" ? std::string() : fields[3], status);
    for (std::size_t i = 4; i < fields.size(); ++i) {
      const std::size_t colon = fields[i].find(':');
      if (colon == std::string::npos || colon == 0) {
        std::cerr << file << ":" << number << ": a header is written \"Name: value\"\n";
        return false;
      }
      std::string name = fields[i].substr(0, colon);
      std::string value = fields[i].substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      if (strcasecmp(name.c_str(), "Content-Type") == 0)
        response.contentType = value;
      else
        response.headers.emplace_back(std::move(name), std::move(value));
    }
    server.route(fields[0], fields[1], [response](const FakeRequest&) { return response; });
  }
  return true;
}

// "; cookies a, b" for a request that carried cookies, the names only.
std::string cookieNames(const FakeRequest& request) {
  std::string names;
  for (const auto& [name, value] : requestCookies(request)) names += (names.empty() ? "" : ", ") + name;
  return names.empty() ? std::string() : "; cookies " + names;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<TlsFiles> tls;
  std::string portFile;
  std::vector<std::string> scripts;
  std::string langpacks;
  std::string accounts;
  std::optional<std::string> aiFixture;
  FakeAccountApi::Options accountOptions;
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
    } else if (argument == "--script" && i + 1 < argc) {
      scripts.push_back(argv[++i]);
    } else if (argument == "--langpacks" && i + 1 < argc) {
      langpacks = argv[++i];
    } else if (argument == "--ai" && i + 1 < argc) {
      aiFixture = argv[++i];
    } else if (argument == "--accounts" && i + 1 < argc) {
      accounts = argv[++i];
    } else if (argument == "--dev-codes") {
      accountOptions.devCodes = true;
    } else if (argument == "--no-wechat") {
      accountOptions.wechat = false;
    } else if (auto eq = argument.find('='); eq != std::string::npos && argument.front() == '/') {
      std::string file = argument.substr(eq + 1);
      std::string type;
      if (auto at = file.rfind('@'); at != std::string::npos) {
        type = file.substr(at + 1);
        file.resize(at);
      }
      routes.push_back({argument.substr(0, eq), file, type.empty() ? "application/octet-stream" : type, {}, false});
    } else {
      std::cerr << "usage: kelvane-fake-api [--tls CERT KEY] [--port-file FILE] [--script FILE] [--langpacks FOLDER] "
                   "[--accounts FILE [--dev-codes] [--no-wechat]] [--ai FIXTURE] /path=FILE[@TYPE] ...\n";
      return 2;
    }
  }
  FakeApiServer server(tls);
  if (!server.running()) {
    std::cerr << "kelvane-fake-api: cannot listen on 127.0.0.1\n";
    return 1;
  }
  for (const std::string& script : scripts)
    if (!loadScript(script, server)) return 2;
  std::optional<FakeLangPackStorage> storage;
  if (!langpacks.empty()) storage.emplace(server, langpacks);
  // Before the account service, whose control routes take every path below /_fake/.
  std::optional<FakeAIEvents> aiEvents;
  std::optional<FakeAIApi> aiService;
  if (aiFixture) {
    // Before the service, whose route takes every path below /api/ai/.
    aiEvents.emplace(server);
    aiEvents->setTurn("t1", FakeAIEvents::normalTurn("t1"));
    std::string fixture;
    if (!load(*aiFixture, fixture)) {
      std::cerr << "kelvane-fake-api: cannot read " << *aiFixture << "\n";
      return 2;
    }
    try {
      aiService.emplace(server, fixture);
    } catch (const std::invalid_argument& error) {
      std::cerr << "kelvane-fake-api: " << *aiFixture << ": " << error.what() << "\n";
      return 2;
    }
  }
  std::optional<FakeAccountApi> accountService;
  if (!accounts.empty()) {
    std::string fixture;
    if (!load(accounts, fixture)) {
      std::cerr << "kelvane-fake-api: cannot read " << accounts << "\n";
      return 2;
    }
    try {
      accountService.emplace(server, accountOptions, fixture);
    } catch (const std::invalid_argument& error) {
      std::cerr << "kelvane-fake-api: " << accounts << ": " << error.what() << "\n";
      return 2;
    }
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
      std::cout << requests[shown].method << " " << requests[shown].target << cookieNames(requests[shown]) << std::endl;
  }
}
