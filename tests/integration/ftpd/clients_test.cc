// Real FTP clients against the server: curl, lftp and Python's ftplib.
#include <filesystem>

#include "core/settings.h"
#include "ftpd_fixture.h"

namespace fs = std::filesystem;

TEST_F(FtpdTest, CurlListsDownloadsAndUploadsBinaryFiles) {
  std::string data = RandomBytes(3 << 20, 1);
  WriteFile(share_ + "/blob.bin", data);
  RunResult list = RunShell("curl -sS --list-only " + FtpUrl("/"));
  ASSERT_EQ(list.exit_code, 0) << list.output;
  EXPECT_EQ(list.output.substr(0, 6), "DISK_E");
  EXPECT_EQ(list.output.find("readme"), std::string::npos);

  RunResult get = RunShell("curl -sS -o " + xdg_->root() + "/got.bin " + FtpUrl("/DISK_E/blob.bin"));
  ASSERT_EQ(get.exit_code, 0) << get.output;
  EXPECT_TRUE(ReadFile(xdg_->root() + "/got.bin") == data);
  RunResult active = RunShell("curl -sS -P 127.0.0.1 -o " + xdg_->root() + "/got2.bin " + FtpUrl("/DISK_E/blob.bin"));
  ASSERT_EQ(active.exit_code, 0) << active.output;
  EXPECT_TRUE(ReadFile(xdg_->root() + "/got2.bin") == data);

  RunResult put = RunShell("curl -sS -T " + share_ + "/blob.bin " + FtpUrl("/DISK_E/copy.bin"));
  ASSERT_EQ(put.exit_code, 0) << put.output;
  EXPECT_TRUE(ReadFile(share_ + "/copy.bin") == data);

  RunResult wrong = RunShell("curl -sS --list-only ftp://ftp:bad@127.0.0.1:" + std::to_string(ftp_port_) + "/");
  EXPECT_EQ(wrong.exit_code, 67) << wrong.output;  // login denied
}

TEST_F(FtpdTest, LftpWithKoreanNamesInUtf8) {
  fs::create_directories(share_ + "/사진");
  std::string data = RandomBytes(100000, 2);
  WriteFile(share_ + "/사진/가족 여행.jpg", data);
  WriteFile(xdg_->root() + "/업로드.bin", data + "tail");
  RunResult r = Lftp("cd /DISK_E/사진; cls -1; get \"가족 여행.jpg\" -o " + xdg_->root() + "/down.jpg; put " +
                     xdg_->root() + "/업로드.bin; mkdir 새폴더; cls -1");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("가족 여행.jpg"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("새폴더"), std::string::npos) << r.output;
  EXPECT_TRUE(ReadFile(xdg_->root() + "/down.jpg") == data);
  EXPECT_TRUE(ReadFile(share_ + "/사진/업로드.bin") == data + "tail");
  EXPECT_TRUE(fs::is_directory(share_ + "/사진/새폴더"));
}

TEST_F(FtpdTest, Cp949NamesWhenTheCharsetSettingIsEucKr) {
  ASSERT_TRUE(quarno::WriteSetting(quarno::setting::kFtpCharset, "EUC-KR"));
  WriteFile(share_ + "/한글.txt", "korean");
  RunResult r = Python(R"(
f = login('cp949')
f.cwd('/DISK_E')
assert f.nlst() == ['한글.txt'], f.nlst()
raw = []
f.encoding = 'latin-1'
f.retrlines('NLST', raw.append)
assert raw[0].encode('latin-1') == '한글.txt'.encode('cp949'), raw
f.encoding = 'cp949'
out = []
f.retrbinary('RETR 한글.txt', out.append)
assert b''.join(out) == b'korean'
import io
f.storbinary('STOR 업로드.txt', io.BytesIO(b'up'))
assert open(SHARE + '/업로드.txt', 'rb').read() == b'up'
assert f.pwd() == '/DISK_E'
# A UTF-8 name is not valid CP949 here.
f.encoding = 'latin-1'
refused(f.sendcmd, 'CWD \x80abc')
f.quit()
g = login('utf-8')
assert g.sendcmd('OPTS UTF8 ON').startswith('200')
g.cwd('/DISK_E')
assert sorted(g.nlst()) == ['업로드.txt', '한글.txt'], g.nlst()
g.quit()
)");
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST_F(FtpdTest, InterruptedUploadResumesWithRestAndAppe) {
  std::string data = RandomBytes(2 << 20, 3);
  WriteFile(xdg_->root() + "/src.bin", data);
  RunResult r = Python(R"(
data = open(OUTSIDE + '/../src.bin', 'rb').read()
half = len(data) // 2
f = login()
f.cwd('/DISK_E')
f.voidcmd('TYPE I')
conn = f.transfercmd('STOR big.bin')
conn.sendall(data[:half])
conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b'\x01\x00\x00\x00\x00\x00\x00\x00')
conn.close()
try:
    f.voidresp()
except ftplib.all_errors:
    pass
f.quit()
time.sleep(0.2)
got = os.path.getsize(SHARE + '/big.bin')
assert 0 < got <= half, got
f = login()
f.cwd('/DISK_E')
assert f.size('big.bin') == got
import io
f.storbinary('STOR big.bin', io.BytesIO(data[got:]), rest=got)
assert open(SHARE + '/big.bin', 'rb').read() == data
# download resume
out = []
f.retrbinary('RETR big.bin', out.append, rest=half)
assert b''.join(out) == data[half:]
f.storbinary('APPE big.bin', io.BytesIO(b'+more'))
assert open(SHARE + '/big.bin', 'rb').read() == data + b'+more'
refused(f.sendcmd, 'REST x')
# A client that walks away from a download, or aborts it, leaves the server serving.
with open(SHARE + '/huge.bin', 'wb') as h:
    h.truncate(256 << 20)
for i in range(3):
    conn = f.transfercmd('RETR huge.bin')
    conn.recv(1000)
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b'\x01\x00\x00\x00\x00\x00\x00\x00')
    conn.close()
    refused(f.voidresp, code='426')
conn = f.transfercmd('RETR big.bin')
conn.recv(1000)
assert f.abort()[:3] in ('426', '226')
assert f.getresp().startswith('226')  # the 426 for the transfer is followed by 226 for ABOR
conn.close()
assert f.size('big.bin') == len(data) + 5
f.quit()
)");
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST_F(FtpdTest, RenameDeleteDirectoriesAndFacts) {
  WriteFile(share_ + "/a.txt", "line1\nline2\n");
  RunResult r = Python(R"(
f = login()
f.cwd('DISK_E')
assert f.pwd() == '/DISK_E'
f.mkd('d')
f.rename('a.txt', 'd/b.txt')
assert os.path.exists(SHARE + '/d/b.txt') and not os.path.exists(SHARE + '/a.txt')
refused(f.rename, 'nothere', 'x')
f.cwd('d')
facts = dict(f.mlsd())
assert facts['b.txt']['type'] == 'file' and facts['b.txt']['size'] == '12', facts
assert 'r' in facts['b.txt']['perm'] and 'w' in facts['b.txt']['perm']
assert f.sendcmd('MDTM b.txt').startswith('213 ')
assert f.sendcmd('MLST b.txt').startswith('250-')
lines = []
f.retrlines('RETR b.txt', lines.append)
assert lines == ['line1', 'line2'], lines
import io
f.storlines('STOR crlf.txt', io.BytesIO(b'x\ny\n'))
assert open(SHARE + '/d/crlf.txt', 'rb').read() == b'x\ny\n'
refused(f.rmd, '/DISK_E/d')  # not empty
f.delete('b.txt')
f.delete('crlf.txt')
f.cwd('..')
f.rmd('d')
assert os.listdir(SHARE) == []
assert f.sendcmd('CDUP').startswith('250')
assert f.pwd() == '/'
assert f.sendcmd('SYST') == '215 UNIX Type: L8'
assert 'UTF8' in f.sendcmd('FEAT')
f.quit()
)");
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST_F(FtpdTest, HomeIsListOnlyWhileTheShareIsWritable) {
  WriteFile(home_ + "/readme.txt", "home file");
  WriteFile(share_ + "/s.txt", "share file");
  RunResult r = Python(R"(
import io
f = login()
assert sorted(f.nlst()) == ['DISK_E', 'readme.txt'], f.nlst()
assert f.pwd() == '/'
refused(f.retrbinary, 'RETR readme.txt', print)
refused(f.storbinary, 'STOR x.txt', io.BytesIO(b'x'))
refused(f.mkd, 'newdir')
refused(f.delete, 'readme.txt')
refused(f.rename, 'readme.txt', 'r2.txt')
refused(f.rmd, 'DISK_E')
refused(f.delete, 'DISK_E')
refused(f.rename, 'DISK_E', 'X')
refused(f.rename, 'DISK_E/s.txt', 'moved.txt')  # into the home: no write right there
refused(f.storbinary, 'STOR DISK_E', io.BytesIO(b'x'))
f.storbinary('STOR DISK_E/new.txt', io.BytesIO(b'ok'))
f.quit()
)");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(ReadFile(home_ + "/readme.txt"), "home file");
  EXPECT_EQ(ReadFile(share_ + "/new.txt"), "ok");
  EXPECT_TRUE(fs::is_symlink(home_ + "/DISK_E"));
  EXPECT_FALSE(fs::exists(home_ + "/x.txt"));
}
