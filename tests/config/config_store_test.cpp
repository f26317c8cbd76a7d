// The settings store against real files in a scratch folder. The requests of Init go to a closed
// loopback port here; the tests with the service stand-in are in config_service_test.cpp.

#include <windows.h>
#include <wincrypt.h>

#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <spdlog/details/os.h>

#include "config/config_manager.h"
#include "config/config_token.h"
#include "support/http_env.h"
#include "support/log_capture.h"
#include "test_files.h"

namespace {

// Parses the file without going through ConfigManager, so a test can check what is on disk
// independently of the store's own reading. The bytes are read first and parsed from memory.
// Schema validation is off, but a missing required element still makes the parser throw. An XML
// error gives null and, if asked for, its text in error; on success error is left untouched.
std::unique_ptr<Zavora> ParseFile(const std::wstring& path, std::string* error = nullptr) {
  std::istringstream in(test::ReadFileBytes(path));
  try {
    return ParseZavora(in, xml_schema::flags::dont_validate, xml_schema::properties());
  } catch (const xml_schema::exception& e) {
    if (error != nullptr) *error = e.what();
  }
  return nullptr;
}

// Takes the document type, so the same check serves a ConfigManager and a document parsed from
// disk. The expectations are non-fatal, so one run lists every field that differs.
void ExpectDefaults(const Zavora& d) {
  EXPECT_EQ(d.user().token(), "");
  EXPECT_EQ(d.conf().lang().src(), "jap");
  EXPECT_EQ(d.conf().lang().dst(), "chs");
  EXPECT_EQ(d.conf().region().left(), 0);
  EXPECT_EQ(d.conf().region().top(), 0);
  EXPECT_EQ(d.conf().region().right(), 0);
  EXPECT_EQ(d.conf().region().bottom(), 0);
  EXPECT_EQ(d.conf().engine(), "horizontal");
  EXPECT_EQ(d.conf().effect().size(), "middle");
  EXPECT_EQ(d.conf().effect().color(), "white");
  EXPECT_EQ(d.conf().shortcut().translate(), "ctrl+alt+t");
  EXPECT_EQ(d.conf().shortcut().region(), "ctrl+alt+r");
  EXPECT_FALSE(d.conf().tip());
}

// Returns the raw stored text, still protected. An empty token is written as <token/>, which has
// neither of the two tags searched for, so it gives the same empty string as a file without a
// token.
std::string TokenText(const std::string& file) {
  size_t begin = file.find("<token>");
  size_t end = file.find("</token>");
  if (begin == std::string::npos || end == std::string::npos) return std::string();
  // Skips the 7 characters of "<token>". In "<token>AB</token>" begin moves from 0 to 7 and end is
  // 9, which leaves the 2 characters "AB".
  begin += 7;
  return file.substr(begin, end - begin);
}

// Every value here differs from the one in ExpectDefaults, so a file that was silently replaced by
// the defaults cannot pass for one that was read. The token is in the clear, and the unknown
// <extra> comes after the last known element, where the parser ignores it.
const char kChanged[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<zavora><user><token>plain-token-123</token></user><conf>"
    "<lang><src>eng</src><dst>kor</dst></lang>"
    "<region><left>10</left><top>20</top><right>300</right><bottom>400</bottom></region>"
    "<engine>vertical</engine><effect><size>big</size><color>black</color></effect>"
    "<shortcut><translate>ctrl+alt+q</translate><region>ctrl+alt+w</region></shortcut>"
    "<tip>true</tip><extra>dropped</extra></conf></zavora>";

// The store always works in the scratch folder, and a second ConfigManager on the same folder
// plays the next start of the program. With the API closed, an Init that returns true shows that
// failed requests do not affect the local settings.
class ConfigStore : public ::testing::Test {
 protected:
  void SetUp() override { store_.SetFolder(dir_.path()); }
  std::wstring File() const { return dir_.File(L"zavora.xml"); }
  // Where this process writes the new document before it replaces the file.
  std::wstring Temp() const {
    // For process 1234 this gives zavora.xml.1234.tmp. It has to match the name Flush uses: with a
    // different name, the checks that no temp file remains would pass without testing anything.
    return File() + L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp";
  }

  test::ScratchDir dir_;
  test::LogCapture log_;
  test::ClosedApi api_;
  ConfigManager store_;
};

TEST_F(ConfigStore, FirstStartWritesTheDefaultDocument) {
  ASSERT_FALSE(test::FileExists(File()));
  ASSERT_TRUE(store_.Init());
  // Init tries to read before it writes, so a missing file leaves this line in the log even though
  // the start succeeds.
  EXPECT_TRUE(log_.Contains("OpenXML failed"));
  ExpectDefaults(store_);

  std::string error;
  auto onDisk = ParseFile(File(), &error);
  ASSERT_TRUE(onDisk != nullptr) << error;
  ExpectDefaults(*onDisk);
  // An empty token is stored as an empty element and not as protected bytes.
  EXPECT_NE(test::ReadFileBytes(File()).find("<token/>"), std::string::npos)
      << test::ReadFileBytes(File());

  ConfigManager again;
  again.SetFolder(dir_.path());
  ASSERT_TRUE(again.Init());
  ExpectDefaults(again);
  EXPECT_FALSE(test::FileExists(Temp()));
}

// The file is read into typed fields and written back from them, so whatever has no field, such as
// <extra>, is lost at the first Flush. The second store then shows that the protected token reads
// back as the same text.
TEST_F(ConfigStore, ReadsAFileWithValuesAndDropsUnknownElementsAtTheNextFlush) {
  ASSERT_TRUE(test::WriteFileBytes(File(), kChanged));
  ASSERT_TRUE(store_.Init());
  EXPECT_EQ(store_.user().token(), "plain-token-123");
  EXPECT_EQ(store_.conf().lang().src(), "eng");
  EXPECT_EQ(store_.conf().region().bottom(), 400);
  EXPECT_TRUE(store_.conf().tip());

  store_.Flush();
  std::string text = test::ReadFileBytes(File());
  EXPECT_EQ(text.find("extra"), std::string::npos) << text;
  // A token that was in the clear is stored protected from the next write on.
  EXPECT_EQ(text.find("plain-token-123"), std::string::npos) << text;

  ConfigManager again;
  again.SetFolder(dir_.path());
  ASSERT_TRUE(again.Init());
  EXPECT_EQ(again.user().token(), "plain-token-123");
  EXPECT_EQ(again.conf().shortcut().region(), "ctrl+alt+w");
}

// Each case must end with Init succeeding and the defaults both in memory and on disk. The number
// 25 is the length of <engine>vertical</engine>, which removes the element whole, and a replace of
// length 0 is an insertion. The parser takes elements in order and stops at the first one it does
// not expect, so <x/> in front of <lang> makes <lang> count as missing, while <extra> at the end
// does no harm.
TEST_F(ConfigStore, UnreadableFilesAreReplacedByTheDefaults) {
  const std::string full = kChanged;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"cut off", full.substr(0, full.size() / 2)},
      {"empty", ""},
      {"a missing element",
       std::string(kChanged).replace(full.find("<engine>vertical</engine>"), 25, "")},
      {"an unknown element before lang",
       std::string(kChanged).replace(full.find("<lang>"), 0, "<x/>")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    ASSERT_TRUE(test::WriteFileBytes(File(), c.bytes));
    ConfigManager store;
    store.SetFolder(dir_.path());
    ASSERT_TRUE(store.Init());
    EXPECT_TRUE(log_.Contains("deserialize xml failed with xml_schema::Exception, "));
    EXPECT_TRUE(log_.Contains("deserialize config failed, generate default"));
    ExpectDefaults(store);
    auto onDisk = ParseFile(File());
    ASSERT_TRUE(onDisk != nullptr);
    ExpectDefaults(*onDisk);
    // The file is closed again: another writer can replace it at once.
    EXPECT_TRUE(test::WriteFileBytes(File(), "x"));
  }
}

TEST_F(ConfigStore, TokenIsWrittenProtectedForTheCurrentUser) {
  ASSERT_TRUE(store_.Init());
  store_.user().token("secret-token-\xe4\xb8\xad");
  store_.Flush();

  std::string text = test::ReadFileBytes(File());
  EXPECT_EQ(text.find("secret-token"), std::string::npos) << text;
  std::string stored = TokenText(text);
  std::string bytes;
  ASSERT_TRUE(Base64Decode(stored, &bytes)) << stored;
  // The stored text is undone by hand with the system call, independently of UnprotectToken. No
  // extra entropy is passed, so the call succeeds only if the token was protected without any.
  DATA_BLOB in{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
  DATA_BLOB out{};
  ASSERT_TRUE(CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
  // The output is not zero-terminated, so its length has to come from cbData. The system allocates
  // the buffer and the caller releases it with LocalFree.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.pbData), out.cbData),
            "secret-token-\xe4\xb8\xad");
  LocalFree(out.pbData);

  ConfigManager again;
  again.SetFolder(dir_.path());
  ASSERT_TRUE(again.Init());
  EXPECT_EQ(again.user().token(), "secret-token-\xe4\xb8\xad");
}

// Text that fails either step, the Base64 decoding or the unprotecting, comes back unchanged,
// which keeps a clear-text token from an existing file usable. Empty stays empty in both
// directions.
TEST_F(ConfigStore, TokenTextThatDoesNotUnprotectIsTheTokenItself) {
  // Valid Base64, but not bytes protected for this user (as from another account's file).
  const char* texts[] = {"abcd", "QUJDRA==", "not base64!", "YWJj\n"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(UnprotectToken(text), text);
  }
  EXPECT_EQ(UnprotectToken(""), "");
  std::string stored;
  ASSERT_TRUE(ProtectToken("", &stored));
  EXPECT_EQ(stored, "");
}

// One byte "f" is 01100110: the first six bits, 25, give Z, the last two padded with zeros give 32
// or g, and two = fill the group. The row that starts with a zero byte needs the explicit length
// 3, since a plain C string would end at once.
TEST(ConfigToken, Base64Table) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {{"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
               {std::string("\0\xff\xfe", 3), "AP/+"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    std::string back;
    EXPECT_TRUE(Base64Decode(c.text, &back)) << c.text;
    EXPECT_EQ(back, c.bytes);
  }
  // The decoder is strict. It refuses empty text, incomplete groups, white space, misplaced
  // padding and anything after padding. "Zh==" fails because h leaves a non-zero bit that belongs
  // to no byte, so "f" has exactly one accepted spelling.
  const char* invalid[] = {"", "Zg=", "Zg", "Z===", "Zh==", "Zm9", "Zm 9v", "Zm9v\r\n", "=m9v",
                           "Zg==Zg=="};
  for (const char* text : invalid) {
    std::string back;
    EXPECT_FALSE(Base64Decode(text, &back)) << text;
  }
}

// A failed Flush must cost neither side anything: the old file stays byte for byte, and the
// changed values stay in memory for a later attempt.
TEST_F(ConfigStore, FlushThatCannotWriteLeavesTheFileAndKeepsTheValues) {
  ASSERT_TRUE(store_.Init());
  store_.conf().engine("vertical");
  store_.Flush();
  const std::string before = test::ReadFileBytes(File());
  // Makes sure the file really holds the earlier value, otherwise comparing against it below would
  // prove little.
  ASSERT_NE(before.find("vertical"), std::string::npos);

  // Something that is not a file where the new document goes.
  ASSERT_TRUE(CreateDirectoryW(Temp().c_str(), nullptr));
  store_.conf().engine("changed");
  store_.conf().region().left(77);
  log_.Clear();
  store_.Flush();
  EXPECT_TRUE(log_.Contains("[warning][ConfigManager::Flush] OpenXML for write failed"))
      << log_.Text();
  EXPECT_EQ(test::ReadFileBytes(File()), before);
  EXPECT_EQ(store_.conf().engine(), "changed");

  // With the obstacle gone, a plain Flush writes both pending changes without their being set
  // again.
  ASSERT_TRUE(RemoveDirectoryW(Temp().c_str()));
  store_.Flush();
  auto onDisk = ParseFile(File());
  ASSERT_TRUE(onDisk != nullptr);
  EXPECT_EQ(onDisk->conf().engine(), "changed");
  EXPECT_EQ(onDisk->conf().region().left(), 77);
}

// Here the temp file can be opened and the failure comes later, while the document is being
// written. The real file may be replaced only after the writer has finished, and the partial temp
// file has to be removed.
TEST_F(ConfigStore, FlushWhoseWriterFailsLeavesTheFile) {
  ASSERT_TRUE(store_.Init());
  store_.conf().engine("vertical");
  store_.Flush();
  const std::string before = test::ReadFileBytes(File());

  // Not UTF-8: the XML writer cannot encode it.
  store_.conf().engine("\xff\xfe");
  log_.Clear();
  store_.Flush();
  EXPECT_TRUE(log_.Contains("serialize xml failed")) << log_.Text();
  EXPECT_EQ(test::ReadFileBytes(File()), before);
  EXPECT_FALSE(test::FileExists(Temp()));
}

// The handles below share nothing, so a Flush that tried to open either name would fail and log
// it. An unchanged content and a log without "failed" together show that Flush touches only the
// temp file with its own process id.
TEST_F(ConfigStore, AnotherCopysTempFileIsLeftAlone) {
  ASSERT_TRUE(store_.Init());
  // Another running copy in the middle of its own write: "zavora.xml.tmp" held open without
  // sharing, as well as a temp file of another process id.
  const std::wstring others[] = {File() + L".tmp", File() + L".1.tmp"};
  const std::string theirs = "the other copy's half-written document";
  HANDLE held[2] = {};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(test::WriteFileBytes(others[i], theirs));
    held[i] = CreateFileW(others[i].c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held[i], INVALID_HANDLE_VALUE) << GetLastError();
  }
  store_.conf().engine("vertical");
  log_.Clear();
  store_.Flush();
  // The handles must be closed before the contents are compared, because they block reading as
  // well.
  for (HANDLE h : held) CloseHandle(h);
  EXPECT_FALSE(log_.Contains("failed")) << log_.Text();
  auto onDisk = ParseFile(File());
  ASSERT_TRUE(onDisk != nullptr);
  EXPECT_EQ(onDisk->conf().engine(), "vertical");
  for (const std::wstring& other : others) EXPECT_EQ(test::ReadFileBytes(other), theirs);
  EXPECT_FALSE(test::FileExists(Temp()));
}

// Reading and then writing both fail, and only then does Init return false. The object still holds
// the defaults, so its values can be read after the failure.
TEST_F(ConfigStore, InitFailsWhenTheFileCanNeitherBeReadNorWritten) {
  store_.SetFolder(dir_.File(L"no-such-folder"));
  EXPECT_FALSE(store_.Init());
  const std::string path = "no-such-folder\\zavora.xml";
  EXPECT_TRUE(log_.Contains("[error][ConfigManager::OpenXML] open file \"")) << log_.Text();
  // With the line end appended, the match must reach the end of the log line, so extra text after
  // the flag would fail it. The two expected paths also show that reading opens zavora.xml itself
  // while writing opens the temp name.
  const std::string eol = spdlog::details::os::default_eol;
  EXPECT_TRUE(log_.Contains(path + "\" failed, write false" + eol)) << log_.Text();
  EXPECT_TRUE(log_.Contains(path + "." + std::to_string(GetCurrentProcessId()) +
                            ".tmp\" failed, write true" + eol))
      << log_.Text();
  EXPECT_TRUE(log_.Contains("[warning][ConfigManager::Init] OpenXML failed"));
  EXPECT_TRUE(log_.Contains("[warning][ConfigManager::Init] OpenXML for write failed"));
  ExpectDefaults(store_);
}

TEST_F(ConfigStore, APathThatCannotBeBuiltFailsInit) {
  // Too long for PathAppendW.
  store_.SetFolder(dir_.path() + L"\\" + std::wstring(300, L'd'));
  EXPECT_FALSE(store_.Init());
  EXPECT_TRUE(log_.Contains("[error][ConfigManager::OpenXML] PathAppendW(\"")) << log_.Text();
  EXPECT_TRUE(log_.Contains("\", \"zavora.xml\") failed")) << log_.Text();
  EXPECT_TRUE(log_.Contains("[warning][ConfigManager::Init] OpenXML for write failed"));
}

// Both guards are held by one thread while Flush and the getters run. A lock that is not recursive
// would typically hang at the second Lock instead of failing an expectation. Init is not called,
// so Flush writes the values the object was constructed with and the server state is still empty.
TEST_F(ConfigStore, LockIsRecursive) {
  auto outer = store_.Lock();
  auto inner = store_.Lock();
  store_.Flush();
  EXPECT_TRUE(test::FileExists(File()));
  EXPECT_FALSE(store_.GetParagraphParse());
  EXPECT_EQ(store_.NoticeTitle(), "");
  EXPECT_EQ(store_.NoticeUrl(), "");
}

}  // namespace
