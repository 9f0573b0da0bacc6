// Exact bytes of the registration server's requests.
#include <gtest/gtest.h>

#include "ddns/ddns_manager.h"

namespace quarno {
namespace {

const platform::MacAddress kMac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

TEST(DdnsRequest, RegistrationOfHomeIsByteExact) {
  CDDNS_Manager ddns;
  const std::string body = ddns.RegisterBody("user@example.com", "home", kMac, 21, 80);
  EXPECT_EQ(body,
            "action=register&domain=home.quarno.ralmek.co.kr&account=home:"
            "&hinfo=00:1A:2B:3C:4D:5E&model=QUARNO_PC_SERVER&ftp_ext_port=21:1&http_port=80"
            "&option=0&email=user@example.com");
  EXPECT_EQ(ddns.ComposeRequest(body),
            "POST /quarno_ddns/ddns_main.php HTTP/1.1\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            "Accept-Encoding: gzip, deflate\r\n"
            "User-Agent: Ralmek DDNS client 1.0\r\n"
            "Host: ddns.ralmek.co.kr\r\n"
            "Authorization: Basic Tq7mRw2LxK9vNc4HbZ8sYp3D\r\n"
            "Content-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST(DdnsRequest, DeleteAndLookupBodies) {
  DdnsOptions options;
  options.domain_suffix = "example.test";
  options.host_header = "ddns.example.test";
  CDDNS_Manager ddns(options);
  EXPECT_EQ(ddns.DeleteBody("a@b.c", "home", kMac),
            "action=delete&hinfo=00:1A:2B:3C:4D:5E&domain=home.example.test&email=a@b.c"
            "&account=home:");
  EXPECT_EQ(ddns.GetByMacBody(kMac), "action=get_by_mac&hinfo=00:1A:2B:3C:4D:5E");
  EXPECT_NE(ddns.RequestHeader().find("\r\nHost: ddns.example.test\r\n"), std::string::npos);
  // The header block ends with one CR LF; the blank line comes with Content-Length.
  const std::string& header = ddns.RequestHeader();
  EXPECT_EQ(header.substr(header.size() - 32), "Basic Tq7mRw2LxK9vNc4HbZ8sYp3D\r\n");
  EXPECT_EQ(header.find("\r\n\r\n"), std::string::npos);
}

TEST(DdnsRequest, ValuesThatWouldBreakTheFormAreEncoded) {
  CDDNS_Manager ddns;
  const std::string body = ddns.RegisterBody("a+b&c=d@x.y", "my home#1%", kMac, 2121, 8080);
  EXPECT_NE(body.find("&domain=my%20home%231%25.quarno"), std::string::npos) << body;
  EXPECT_NE(body.find("&account=my%20home%231%25:&"), std::string::npos) << body;
  EXPECT_NE(body.find("&email=a%2Bb%26c%3Dd@x.y"), std::string::npos) << body;
  // Content-Length counts the bytes as sent (encoded, UTF-8).
  const std::string korean = ddns.RegisterBody("k@x.y", "집", kMac, 21, 80);
  EXPECT_NE(korean.find("domain=%EC%A7%91."), std::string::npos) << korean;
  const std::string request = ddns.ComposeRequest(korean);
  EXPECT_NE(request.find("Content-Length: " + std::to_string(korean.size()) + "\r\n\r\n"),
            std::string::npos);
}

TEST(PercentEncode, PlainValuesStayByteIdentical) {
  EXPECT_EQ(PercentEncode("Abc-1.2_x@mail.example.com:21"), "Abc-1.2_x@mail.example.com:21");
  EXPECT_EQ(PercentEncode(""), "");
  EXPECT_EQ(PercentEncode("a b&c=d+e%f#g/h?"), "a%20b%26c%3Dd%2Be%25f%23g%2Fh%3F");
  EXPECT_EQ(PercentEncode(std::string("\0\xff", 2)), "%00%FF");
}

}  // namespace
}  // namespace quarno
