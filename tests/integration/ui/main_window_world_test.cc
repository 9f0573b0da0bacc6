// The main window's workflows against the lab's router, UPnP gateway and DDNS
// server on loopback and a real quarno-ftpd, with a fake screen.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

#include "core/netprobe.h"
#include "core/settings.h"
#include "ftpctl/ftp_server.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/service_manager.h"
#include "support/lab_simulator.h"
#include "support/temp_xdg.h"
#include "ui/main_window.h"
#include "ui/real_capabilities.h"
#include "unit/ui/fakes.h"

namespace quarno::ui {
namespace {

using namespace std::chrono_literals;

constexpr char kMacText[] = "02:00:00:1A:2B:3C";
constexpr char kSuffix[] = ".quarno.ralmek.co.kr";

// A TCP connection to 127.0.0.1:port; -1 when refused.
int Connect(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// What arrives within `wait` ("" when the peer closed or nothing came).
std::string Receive(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return {};
  char buffer[512];
  const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// The FTP greeting on `port`, trying for a while (the daemon opens it on its
// own loop after the option set arrived).
std::string FtpGreeting(uint16_t port) {
  for (int i = 0; i < 60; ++i) {
    const int fd = Connect(port);
    if (fd >= 0) {
      std::string greeting = Receive(fd, 2000ms);
      close(fd);
      return greeting;
    }
    std::this_thread::sleep_for(50ms);
  }
  return {};
}

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

std::string HttpGet(const std::string& port, const std::string& path) {
  return Shell("curl -s --noproxy '*' --max-time 5 'http://127.0.0.1:" + port + path + "'");
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class MainWindowWorldTest : public ::testing::Test {
 protected:
  // Seeds for the simulators, set by a test before Start().
  std::vector<std::string> ddns_args, igd_args;
  std::string ddns_records = "{}";
  std::string igd_mappings = "[]";

  void SetUp() override { setenv("QUARNO_FTPD_LISTEN", "127.0.0.1", 1); }
  void TearDown() override {
    // What the programs wrote, so a failure seen once in CI can be read there.
    if (HasFailure()) {
      std::cerr << "FTP server " << (manager->Query(ftpctl::kFtpServiceName) ==
                                             platform::ServiceState::kRunning
                                         ? "running"
                                         : "not running")
                << "\n";
      for (const auto& entry : std::filesystem::recursive_directory_iterator(xdg.root())) {
        if (entry.is_regular_file() && entry.path().filename().string().find("_log") != std::string::npos)
          std::cerr << "==== " << entry.path().string() << "\n"
                    << std::ifstream(entry.path()).rdbuf() << "\n";
      }
    }
    if (dlg) dlg->Runner().WaitIdle();
    dlg.reset();
    world.reset();
    platform::StopAndWait(*manager, ftpctl::kFtpServiceName, 5s);
    unsetenv("QUARNO_FTPD_LISTEN");
  }

  // Simulators, the FTP daemon with an admin port only, and the window.
  void Start(bool ftp_server_running = false) {
    WriteFile(xdg.root() + "/ddns.json", "{\"records\": " + ddns_records + ", \"requests\": []}");
    WriteFile(xdg.root() + "/igd.json", "{\"mappings\": " + igd_mappings + ", \"requests\": []}");
    ddns = std::make_unique<quarno::test::LabSimulator>("ddns_sim.py", "127.0.0.3", ddns_args,
                                                        xdg.root() + "/ddns.json");
    igd = std::make_unique<quarno::test::LabSimulator>("igd_sim.py", "127.0.0.2", igd_args,
                                                       xdg.root() + "/igd.json");
    router = std::make_unique<quarno::test::LabSimulator>(
        "router_sim.py", "127.0.0.2", std::vector<std::string>{}, xdg.root() + "/router.json");
    // The initialization sequence has made the home folder by now.
    ASSERT_TRUE(platform::MakeDirs(platform::HomeFolder()));
    admin_port = PickFreePort(30000, 35000);
    ASSERT_TRUE(platform::ReplaceFile(ftpctl::FtpConfigFilePath(),
                                      ftpctl::MinimalFtpServerConfig(admin_port), 0600));
    ASSERT_TRUE(ftpctl::StartFtpService(*manager, QUARNO_FTPD_PROGRAM, 10s));
    for (int i = 0; i < 100 && IsPortFree(admin_port); ++i) std::this_thread::sleep_for(20ms);

    WorldOptions options;
    options.ddns_host = "127.0.0.3";
    options.ddns_port = ddns->port();
    options.router_port = router->port();
    options.ssdp_port = igd->ssdp_port();
    options.ssdp_timeout = 2s;
    options.http_listen_address = "127.0.0.1";
    options.firewall_root = xdg.root();
    world = std::make_unique<RealWorld>(sink, view, options);
    dlg = std::make_unique<CQuarnoUIDlg>(view, timers, sink, world->Capabilities(), autostart);
    auto& facts = dlg->Facts();
    facts.gateway = "127.0.0.2";
    facts.local_address = "127.0.0.1";
    facts.mac = {0x02, 0x00, 0x00, 0x1A, 0x2B, 0x3C};
    facts.admin_port = admin_port;
    facts.ftp_server_running = ftp_server_running;
    facts.program_folder = xdg.root();
    dlg->OnInitDialog();
    dlg->OnMessage({WM_TIMER, kTimerStartServices, 0});
    Settle();
  }

  // Lets the running workflow end and hands the window what it was posted.
  void Settle() {
    dlg->Runner().WaitIdle();
    while (auto m = sink.Wait(200ms)) dlg->OnMessage(*m);
  }
  // "myhome" for me@example.com on a port the program picks, as a user clicks it.
  void RegisterMyhomeOnAnAutomaticPort() {
    view.SetText(Surface::kMain, ctl::kName, "myhome");
    view.SetText(Surface::kMain, ctl::kEmail, "me@example.com");
    view.SetChecked(Surface::kMain, ctl::kAutoPort, true);
    dlg->OnRegisterClicked();
    Settle();
  }

  void StoreRegistration(const std::string& ftp, const std::string& http) {
    ASSERT_TRUE(WriteRegistration("myhome", "me@example.com", ftp, http));
    std::filesystem::create_directories(xdg.root() + "/share/Photos");
    ASSERT_TRUE(WriteAccount("ftpuser", "secret", xdg.root() + "/share/Photos", "UTF-8"));
  }
  std::string Record(const std::string& name, const std::string& email, const std::string& ftp,
                     const std::string& http) {
    return "{\"" + std::string(kMacText) + "\": {\"domain\": \"" + name + kSuffix +
           "\", \"email\": \"" + email + "\", \"ftp_port\": \"" + ftp + "\", \"http_port\": \"" +
           http + "\"}}";
  }
  static std::string MappingJson(const std::string& port, const std::string& client,
                                 const std::string& description) {
    return "{\"external_port\": \"" + port + "\", \"protocol\": \"TCP\", \"internal_port\": \"" +
           port + "\", \"internal_client\": \"" + client +
           "\", \"enabled\": \"1\", \"description\": \"" + description + "\"}";
  }
  std::string Stored(const char* name) {
    std::string value;
    ReadSetting(name, value);
    return value;
  }

  quarno::test::TempXdg xdg;
  std::unique_ptr<platform::ServiceManager> manager = platform::MakeServiceManager();
  std::unique_ptr<quarno::test::LabSimulator> ddns, igd, router;
  uint16_t admin_port = 0;
  test::FakeView view;
  test::ManualTimers timers;
  QueueSink sink;
  test::FakeAutoStart autostart;
  std::unique_ptr<RealWorld> world;
  std::unique_ptr<CQuarnoUIDlg> dlg;
};

TEST_F(MainWindowWorldTest, FirstRegistrationAccountAndExit) {
  Start();
  EXPECT_EQ(dlg->StatusText(), "미등록");
  EXPECT_TRUE(view.messages.empty());
  EXPECT_TRUE(view.tray);

  RegisterMyhomeOnAnAutomaticPort();
  ASSERT_EQ(dlg->StatusText(), "등록됨") << ::testing::PrintToString(view.messages);
  EXPECT_EQ(view.messages, std::vector<std::string>{"Quarno 계정이 등록되었습니다."});
  const std::string ftp_port = dlg->FtpPortText();
  const std::string http_port = dlg->HttpPortText();
  EXPECT_EQ(view.At(ctl::kPort), ftp_port);
  EXPECT_GE(std::stoi(ftp_port), 35001);
  EXPECT_LE(std::stoi(ftp_port), 65534);
  EXPECT_NE(ddns->State().find("\"ftp_port\": \"" + ftp_port + "\""), std::string::npos);
  EXPECT_NE(igd->State().find("\"description\": \"Quarno_Server_FTP\""), std::string::npos);
  EXPECT_NE(igd->State().find("\"external_port\": \"" + http_port + "\""), std::string::npos);
  EXPECT_NE(router->State().find("myhome"), std::string::npos);
  EXPECT_EQ(Stored(setting::kFtpPort), ftp_port);
  EXPECT_EQ(Stored(setting::kHttpPort), http_port);
  EXPECT_EQ(FtpGreeting(static_cast<uint16_t>(std::stoi(ftp_port))).substr(0, 3), "220");
  EXPECT_EQ(HttpGet(http_port, "/ftp_charset"), "EUC-KR");

  // The account, in UTF-8: the HTTP server reports the charset it applied.
  const std::string folder = xdg.root() + "/share/Photos";
  std::filesystem::create_directories(folder);
  WriteFile(folder + "/hello.txt", "hi");
  view.SetText(Surface::kMain, ctl::kFtpUser, "ftpuser");
  view.SetText(Surface::kMain, ctl::kFtpPassword, "secret");
  view.SetText(Surface::kMain, ctl::kSharedFolder, folder);
  view.Select(Surface::kMain, ctl::kCharset, 1);
  dlg->OnCharsetChanged();
  view.messages.clear();
  dlg->OnApplyClicked();
  Settle();
  EXPECT_EQ(view.messages, std::vector<std::string>{"사용자 설정을 저장하였습니다."});
  EXPECT_EQ(Stored(setting::kFtpCharset), "UTF-8");
  EXPECT_EQ(HttpGet(http_port, "/ftp_charset"), "UTF-8");
  const std::string listing =
      Shell("curl -s --noproxy '*' --max-time 5 'ftp://ftpuser:secret@127.0.0.1:" + ftp_port +
            "/Photos/'");
  EXPECT_NE(listing.find("hello.txt"), std::string::npos) << listing;

  // A connected user: the warning answered No changes nothing, Yes applies.
  const int user = Connect(static_cast<uint16_t>(std::stoi(ftp_port)));
  ASSERT_GE(user, 0);
  EXPECT_EQ(Receive(user, 2000ms).substr(0, 3), "220");
  for (int i = 0; i < 40 && view.rows.empty(); ++i) {
    if (auto m = sink.Wait(100ms)) dlg->OnMessage(*m);
  }
  ASSERT_EQ(view.rows.size(), 1u);
  EXPECT_EQ(view.rows[0].cells[0], " 1");
  EXPECT_EQ(view.rows[0].cells[1], "127.0.0.1");

  view.SetText(Surface::kMain, ctl::kFtpUser, "another");
  view.answers = {Answer::kNo};
  dlg->OnApplyClicked();
  Settle();
  ASSERT_EQ(view.questions.size(), 1u);
  EXPECT_EQ(
      view.questions[0],
      "현재 1명의 사용자가 접속 중입니다.\r\n설정을 변경하면 기존 연결이 끊어집니다.\r\n\r\n ☞ "
      "계속하시겠습니까?");
  EXPECT_EQ(Stored(setting::kFtpUser), "ftpuser");
  EXPECT_TRUE(dlg->FtpOnline());

  view.answers = {Answer::kYes};
  dlg->OnApplyClicked();
  Settle();
  EXPECT_EQ(Stored(setting::kFtpUser), "another");
  // Going offline logged the user out.
  std::string rest;
  for (int i = 0; i < 20; ++i) {
    const std::string got = Receive(user, 200ms);
    if (got.empty()) break;
    rest += got;
  }
  close(user);

  // Keep-alive on the admin connection.
  dlg->OnMessage({WM_TIMER, kTimerKeepAlive, 0});
  Settle();
  EXPECT_EQ(view.exit_code, std::nullopt);

  // Exit: the link goes, the servers go offline, the FTP service stops.
  ASSERT_TRUE(std::filesystem::is_symlink(platform::HomeFolder() + "/Photos"));
  dlg->OnCommand(kCmdTrayExit);
  Settle();
  EXPECT_EQ(view.exit_code, 0);
  EXPECT_FALSE(
      std::filesystem::exists(std::filesystem::symlink_status(platform::HomeFolder() + "/Photos")));
  EXPECT_EQ(Connect(static_cast<uint16_t>(std::stoi(http_port))), -1);
  EXPECT_FALSE(view.tray);
  EXPECT_TRUE(platform::WaitForServiceState(*manager, ftpctl::kFtpServiceName,
                                            platform::ServiceState::kStopped, 5s));
}

TEST_F(MainWindowWorldTest, NameOfAnotherPcAndMalformedNameFailAtTheFirstAttempt) {
  ddns_records =
      "{\"02:00:00:99:99:99\": {\"domain\": \"taken.quarno.ralmek.co.kr\", \"email\": "
      "\"x@example.com\", \"ftp_port\": \"2121\", \"http_port\": \"40000\"}}";
  Start();
  for (const auto& [name, status] :
       {std::pair<std::string, std::string>{"taken", "다른 사용자가 사용중인 Quarno 주소입니다."},
        {"my home", "입력 파라미터 오류입니다."}}) {
    const std::size_t before = Count(ddns->State(), "\"action\": \"register\"");
    view.history.clear();
    view.SetText(Surface::kMain, ctl::kName, name);
    view.SetText(Surface::kMain, ctl::kEmail, "me@example.com");
    view.SetText(Surface::kMain, ctl::kPort, std::to_string(PickFreePort(35001, 65535)));
    dlg->OnRegisterClicked();
    Settle();
    EXPECT_EQ(Count(ddns->State(), "\"action\": \"register\""), before + 1) << name;
    const auto history = view.history[{Surface::kMain, drawn::kRegistrationStatus}];
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0], status);
    EXPECT_EQ(history[1], "등록실패");
    EXPECT_FALSE(dlg->HttpRunning());
  }
  // The other PC's record was left alone.
  EXPECT_NE(ddns->State().find("taken.quarno.ralmek.co.kr"), std::string::npos);
  EXPECT_EQ(Count(igd->State(), "\"description\""), 0u);
}

TEST_F(MainWindowWorldTest, FiveAttemptsWhenTheServerNeverConfirmsBothPorts) {
  ddns_args = {"--register-answer", "good;0;1"};
  Start();
  RegisterMyhomeOnAnAutomaticPort();
  EXPECT_EQ(Count(ddns->State(), "\"action\": \"register\""), 5u);
  EXPECT_EQ(Count(ddns->State(), "\"action\": \"delete\""), 1u);
  EXPECT_EQ(dlg->StatusText(), "등록실패");
  EXPECT_EQ(view.messages, std::vector<std::string>{"DDNS 서버 등록에 실패했습니다."});
  // Every attempt took its mappings back.
  EXPECT_EQ(Count(igd->State(), "\"description\""), 0u);
}

TEST_F(MainWindowWorldTest, TwoPieceAnswerCountsAsAccepted) {
  ddns_args = {"--register-answer", "good;2121"};
  Start();
  RegisterMyhomeOnAnAutomaticPort();
  EXPECT_EQ(Count(ddns->State(), "\"action\": \"register\""), 1u);
  EXPECT_EQ(dlg->StatusText(), "등록됨");
}

TEST_F(MainWindowWorldTest, StartUpWithThisPcsMappingBringsTheServersBack) {
  const std::string ftp = std::to_string(PickFreePort(35001, 50000));
  const std::string http = std::to_string(PickFreePort(50001, 65535));
  StoreRegistration(ftp, http);
  ddns_records = Record("myhome", "me@example.com", ftp, http);
  igd_mappings = "[" + MappingJson(ftp, "127.0.0.1", "Quarno_Server_FTP") + ", " +
                 MappingJson(http, "127.0.0.1", "Quarno_Server_HTTP") + "]";
  Start();
  EXPECT_EQ(dlg->StatusText(), "등록됨");
  EXPECT_EQ(view.At(ctl::kName), "myhome");
  EXPECT_EQ(view.At(ctl::kFtpUser), "ftpuser");
  EXPECT_EQ(FtpGreeting(static_cast<uint16_t>(std::stoi(ftp))).substr(0, 3), "220");
  EXPECT_EQ(HttpGet(http, "/ftp_charset"), "UTF-8");
  EXPECT_TRUE(std::filesystem::is_symlink(platform::HomeFolder() + "/Photos"));
  EXPECT_NE(router->State().find("ddns_requests"), std::string::npos);
  EXPECT_TRUE(view.messages.empty()) << ::testing::PrintToString(view.messages);
}

TEST_F(MainWindowWorldTest, StartUpWithTheHttpPortTakenRegistersAgain) {
  const std::string ftp = std::to_string(PickFreePort(35001, 50000));
  // Another program holds the stored HTTP port.
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t length = sizeof addr;
  getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &length);
  const std::string http = std::to_string(ntohs(addr.sin_port));
  StoreRegistration(ftp, http);
  ddns_records = Record("myhome", "me@example.com", ftp, http);
  igd_mappings = "[" + MappingJson(ftp, "127.0.0.1", "Quarno_Server_FTP") + ", " +
                 MappingJson(http, "127.0.0.1", "Quarno_Server_HTTP") + "]";
  Start();
  close(holder);
  EXPECT_EQ(dlg->StatusText(), "등록됨");
  const std::string renewed = Stored(setting::kHttpPort);
  EXPECT_NE(renewed, http);
  EXPECT_NE(ddns->State().find("\"http_port\": \"" + renewed + "\""), std::string::npos);
  EXPECT_EQ(igd->State().find("\"external_port\": \"" + http + "\""), std::string::npos);
  EXPECT_EQ(HttpGet(renewed, "/ftp_charset"), "UTF-8");
}

TEST_F(MainWindowWorldTest, OtherPcDeleteAndRegisterToThisPc) {
  ddns_records = Record("friend", "friend@example.com", "2200", "40600");
  igd_mappings = "[" + MappingJson("2200", "127.0.0.8", "Quarno_Server_FTP") + "]";
  Start();
  EXPECT_EQ(dlg->StatusText(), "다른 PC에서 등록됨");
  EXPECT_EQ(view.At(ctl::kName), "friend");
  EXPECT_TRUE(view.IsShown(ctl::kRegisterToThisPc));

  // Register to this PC: the old record goes, a new one names this PC.
  view.SetText(Surface::kMain, ctl::kEmail, "friend@example.com");
  const std::string port = std::to_string(PickFreePort(35001, 65535));
  view.SetText(Surface::kMain, ctl::kPort, port);
  dlg->OnRegisterToThisPcClicked();
  Settle();
  EXPECT_EQ(view.messages.back(), "현재PC등록에 성공했습니다");
  EXPECT_EQ(dlg->StatusText(), "등록됨");
  EXPECT_NE(ddns->State().find("\"ftp_port\": \"" + port + "\""), std::string::npos);
  EXPECT_EQ(igd->State().find("127.0.0.8"), std::string::npos);
  EXPECT_NE(igd->State().find("\"external_port\": \"" + port + "\""), std::string::npos);
}

TEST_F(MainWindowWorldTest, DeleteTheExistingAccountOfAnotherPc) {
  ddns_records = Record("friend", "friend@example.com", "2200", "40600");
  igd_mappings = "[" + MappingJson("2200", "127.0.0.8", "Quarno_Server_FTP") + "]";
  Start();
  view.SetText(Surface::kMain, ctl::kEmail, "wrong@example.com");
  dlg->OnDeleteAccountClicked();
  Settle();
  EXPECT_EQ(view.messages.back(), "기존계정 삭제에 실패했습니다");
  view.SetText(Surface::kMain, ctl::kEmail, "friend@example.com");
  dlg->OnDeleteAccountClicked();
  Settle();
  EXPECT_EQ(view.messages.back(), "기존계정 삭제에 성공했습니다");
  EXPECT_EQ(dlg->StatusText(), "미등록");
  EXPECT_NE(ddns->State().find("\"records\": {}"), std::string::npos);
  EXPECT_EQ(Count(igd->State(), "\"description\""), 0u);
}

TEST_F(MainWindowWorldTest, NoGatewayAnswerIsStartUpErrorThree) {
  igd_args = {"--ssdp-silent"};
  Start();
  EXPECT_EQ(view.messages,
            std::vector<std::string>{"Ralmek 공유기에 설정된 UPNP 포트 포워드 리스트를 가져오지 "
                                     "못했습니다.\r\n\r\n ☞ 공유기의 UPNP 설정이 실행 중인지 "
                                     "확인 하시기 바랍니다."});
  EXPECT_EQ(view.exit_code, 0);
}

}  // namespace
}  // namespace quarno::ui
