// Checks that every cross-built dependency links statically and works on Windows.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Lean: the full windows.h declares msxml's DOMDocument, which the XSD runtime's unqualified
// use of Xerces' DOMDocument then finds ambiguous.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <wincrypt.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <clipper.hpp>
#include <fmt/format.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xsd/cxx/xml/string.hxx>

#include "smoke.hxx"

namespace {

TEST(Curl, UsesSchannelAsItsOnlyTlsBackend) {
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK);
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    ASSERT_NE(info, nullptr);
    // ssl_version is null in a curl built without TLS, so this check has to come before the
    // substring match.
    ASSERT_NE(info->ssl_version, nullptr);
    EXPECT_THAT(info->ssl_version, testing::HasSubstr("Schannel"));
    EXPECT_NE(info->features & CURL_VERSION_SSL, 0);
    EXPECT_NE(info->libz_version, nullptr);

    bool https = false;
    // The protocol list ends with a null pointer and carries no count.
    for (const char* const* p = info->protocols; *p != nullptr; ++p) {
        https = https || std::strcmp(*p, "https") == 0;
    }
    EXPECT_TRUE(https);

    const curl_ssl_backend** backends = nullptr;
    // Called only for the list it stores in backends; NONE selects nothing, so the result is
    // ignored. The list is null-terminated, so a null second entry proves that Schannel is the
    // single backend.
    curl_global_sslset(CURLSSLBACKEND_NONE, nullptr, &backends);
    ASSERT_NE(backends, nullptr);
    ASSERT_NE(backends[0], nullptr);
    EXPECT_EQ(backends[0]->id, CURLSSLBACKEND_SCHANNEL);
    EXPECT_EQ(backends[1], nullptr);

    CURL* easy = curl_easy_init();
    ASSERT_NE(easy, nullptr);
    curl_easy_cleanup(easy);
    curl_global_cleanup();
}

// Curl may deliver a body in several pieces without a terminating NUL, so each piece is appended
// by length. Returning any other number than the bytes received makes curl abort the transfer with
// a write error.
size_t AppendBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Adds a PEM certificate to the machine's trusted roots. Windows' chain engine reads the roots
// once per process, so this runs in a process of its own before the tests.
bool TrustRoot(const std::string& pem_path) {
    std::ifstream in(pem_path, std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DWORD size = 0;
    // The first call has no buffer and only reports the decoded size; the second fills der. A
    // length of 0 means that the string is NUL-terminated.
    if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                              nullptr)) {
        return false;
    }
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size,
                              nullptr, nullptr)) {
        return false;
    }
    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                    CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
    if (root == nullptr) return false;
    // Replacing an existing entry lets the setup step be repeated on the same machine without
    // failing. The result is kept so that the store is closed on success and failure alike.
    const BOOL added = CertAddEncodedCertificateToStore(
        root, X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(root, 0);
    return added != FALSE;
}

// run.sh starts two HTTPS servers on loopback, each with a certificate for "localhost" only:
// one from a test CA that an earlier process added to the system roots (--trust-root), one
// from a test CA that Windows does not trust.
TEST(Curl, VerifiesPeerAndHostByDefault) {
    const char* trusted_port = std::getenv("DEPS_SMOKE_TRUSTED_PORT");
    const char* untrusted_port = std::getenv("DEPS_SMOKE_UNTRUSTED_PORT");
    const char* untrusted_ca = std::getenv("DEPS_SMOKE_UNTRUSTED_CA");
    // Without the servers and the CA file there is nothing to connect to, so the test is skipped,
    // not failed.
    if (trusted_port == nullptr || untrusted_port == nullptr || untrusted_ca == nullptr) {
        GTEST_SKIP() << "run through tests/deps/run.sh";
    }

    const struct {
        const char* host;
        const char* port;
        const char* ca_info;
        CURLcode expected;
    } cases[] = {
        {"localhost", trusted_port, nullptr, CURLE_OK},
        {"127.0.0.1", trusted_port, nullptr, CURLE_PEER_FAILED_VERIFICATION},
        {"localhost", untrusted_port, nullptr, CURLE_PEER_FAILED_VERIFICATION},
        {"localhost", untrusted_port, untrusted_ca, CURLE_OK},
        {"127.0.0.1", untrusted_port, untrusted_ca, CURLE_PEER_FAILED_VERIFICATION},
    };
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK);
    for (const auto& c : cases) {
        const std::string url = fmt::format("https://{}:{}/", c.host, c.port);
        std::string body;
        CURL* easy = curl_easy_init();
        ASSERT_NE(easy, nullptr);
        // No option here touches peer or host verification; setting one would stop the test from
        // covering the defaults.
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, AppendBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
        // curl_easy_setopt is variadic and reads these values as long, so the L suffix matters.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 10000L);
        // Left unset for a null ca_info, so that the system roots decide.
        if (c.ca_info != nullptr) curl_easy_setopt(easy, CURLOPT_CAINFO, c.ca_info);
        const CURLcode rc = curl_easy_perform(easy);
        EXPECT_EQ(rc, c.expected) << url << (c.ca_info ? " with CAINFO: " : ": ")
                                  << curl_easy_strerror(rc);
        // A connection refused during verification never gets as far as an HTTP response, so
        // status and body are checked only for the successful rows.
        if (c.expected == CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            EXPECT_EQ(status, 200);
            EXPECT_EQ(body, "hello");
        }
        curl_easy_cleanup(easy);
    }
    curl_global_cleanup();
}

// Returns an empty string if hashing fails, which can't equal a 64-digit digest. The width of 2
// keeps leading zeros: byte 10 becomes "0a", not "a".
std::string Sha256Hex(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1) return {};
    std::string hex;
    for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
    return hex;
}

TEST(Crypto, Sha256OfKnownInputs) {
    const struct {
        const char* input;
        const char* digest;
    } cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    for (const auto& c : cases) EXPECT_EQ(Sha256Hex(c.input), c.digest) << c.input;
}

TEST(Crypto, RandBytesFillsTheBuffer) {
    // Both buffers start zeroed, so a generator that reports success without writing leaves them
    // equal and fails the comparison.
    unsigned char a[32] = {};
    unsigned char b[32] = {};
    ASSERT_EQ(RAND_bytes(a, sizeof a), 1);
    ASSERT_EQ(RAND_bytes(b, sizeof b), 1);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

TEST(OpenCv, ResizeGivesTheRequestedSize) {
    // Mat takes rows then columns, but Size takes width then height: 10 rows by 20 columns become
    // 5 rows by 40 columns. A single colour survives interpolation unchanged, so any pixel of the
    // result can be checked exactly.
    cv::Mat src(10, 20, CV_8UC3, cv::Scalar(10, 20, 30));
    cv::Mat dst;
    cv::resize(src, dst, cv::Size(40, 5), 0, 0, cv::INTER_LINEAR);
    EXPECT_EQ(dst.cols, 40);
    EXPECT_EQ(dst.rows, 5);
    EXPECT_EQ(dst.type(), CV_8UC3);
    EXPECT_EQ(dst.at<cv::Vec3b>(2, 30), cv::Vec3b(10, 20, 30));
}

TEST(OpenCv, RunsItsLoopsOnOpenMp) {
    const std::string info = cv::getBuildInformation();
    const auto at = info.find("Parallel framework:");
    ASSERT_NE(at, std::string::npos);
    // The search is cut at the end of the line, so OpenMP named elsewhere in the build information
    // doesn't count.
    EXPECT_THAT(info.substr(at, info.find('\n', at) - at), testing::HasSubstr("OpenMP"));
    EXPECT_GE(cv::getNumThreads(), 1);
    // This setting is global and stays in force for tests that run later in the process.
    cv::setNumThreads(2);
    EXPECT_EQ(cv::getNumThreads(), 2);

    cv::Mat mask = cv::Mat::zeros(50, 50, CV_8UC1);
    // The filled rectangle covers columns 10 to 29 and rows 10 to 19. The contour runs through the
    // outermost pixel positions, so the box measures 19 by 9, not 20 by 10. Comparing the area
    // avoids depending on which side is called width.
    cv::rectangle(mask, cv::Rect(10, 10, 20, 10), cv::Scalar(255), cv::FILLED);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    ASSERT_EQ(contours.size(), 1u);
    cv::RotatedRect box = cv::minAreaRect(contours[0]);
    EXPECT_FLOAT_EQ(box.size.area(), 19.0f * 9.0f);
}

TEST(Xerces, InitialisesAndParsesADocument) {
    using namespace xercesc;
    // Must precede any other Xerces use. The inner block destroys the parser, the input and the
    // strings before Terminate shuts the library down.
    ASSERT_NO_THROW(XMLPlatformUtils::Initialize());
    {
        const std::string xml = "<?xml version=\"1.0\"?><settings lang=\"zh\"><a/></settings>";
        // The source reads straight from xml without taking ownership, so the string has to
        // outlive the parse.
        MemBufInputSource input(reinterpret_cast<const XMLByte*>(xml.data()), xml.size(),
                                "settings");
        XercesDOMParser parser;
        parser.parse(input);
        ASSERT_EQ(parser.getErrorCount(), 0u);
        // The document belongs to the parser, so root is valid only while parser lives.
        DOMElement* root = parser.getDocument()->getDocumentElement();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(xsd::cxx::xml::transcode<char>(root->getTagName()), "settings");
        xsd::cxx::xml::string name("lang");
        EXPECT_EQ(xsd::cxx::xml::transcode<char>(root->getAttribute(name.c_str())), "zh");
    }
    XMLPlatformUtils::Terminate();
}

TEST(Xsd, TreeTypesRoundTripThroughXml) {
    xercesc::XMLPlatformUtils::Initialize();
    {
        std::istringstream in(
            "<?xml version=\"1.0\"?><smoke><name>\xe4\xb8\xad x</name><count>7</count></smoke>");
        // The test initialises Xerces itself, hence dont_initialize here and in the write below.
        // The tree must be gone before Terminate, which the inner block ensures.
        std::unique_ptr<smoke_t> doc =
            smoke(in, xml_schema::flags::dont_initialize | xml_schema::flags::dont_validate);
        EXPECT_EQ(doc->name(), "\xe4\xb8\xad x");
        EXPECT_EQ(doc->count(), 7);

        doc->count(8);
        std::ostringstream out;
        // The same function name reads or writes depending on its arguments. The changed count
        // proves that the output comes from the tree and not from the input text.
        smoke(out, *doc, xml_schema::namespace_infomap(), "UTF-8",
              xml_schema::flags::dont_initialize);
        const std::string xml = out.str();
        EXPECT_THAT(xml, testing::StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\""));
        EXPECT_THAT(xml, testing::HasSubstr("<count>8</count>"));
        EXPECT_THAT(xml, testing::HasSubstr("<name>\xe4\xb8\xad x</name>"));
    }
    xercesc::XMLPlatformUtils::Terminate();
}

TEST(Clipper, OffsetGrowsASquare) {
    ClipperLib::Path square{{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    ClipperLib::ClipperOffset offset;
    // Mitred joins keep the corners square, so growing by 10 on each side gives 120 by 120;
    // rounded corners would give a smaller area.
    offset.AddPath(square, ClipperLib::jtMiter, ClipperLib::etClosedPolygon);
    ClipperLib::Paths grown;
    offset.Execute(grown, 10.0);
    ASSERT_EQ(grown.size(), 1u);
    EXPECT_DOUBLE_EQ(ClipperLib::Area(grown[0]), 120.0 * 120.0);
}

TEST(Spdlog, WritesFormattedLinesToAFile) {
    const auto path = std::filesystem::temp_directory_path() / "deps_smoke_spdlog.log";
    // The file sink appends by default, so a file left by an interrupted run would spoil the exact
    // comparison.
    std::filesystem::remove(path);
    {
        auto logger = spdlog::basic_logger_mt("smoke", path.string());
        logger->set_pattern("[%L] %v");
        logger->info("value {} hex {:x}", 42, 255);
        logger->flush();
        // The registry holds a second reference to the logger. Dropping it lets the end of the
        // block release the last one and close the file, which Windows requires before the file
        // can be deleted.
        spdlog::drop("smoke");
    }
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Binary reading keeps the Windows line ending visible. The pattern turns the info level into
    // I, and 255 is formatted as ff.
    EXPECT_EQ(text, "[I] value 42 hex ff\r\n");
    in.close();
    std::filesystem::remove(path);
}

TEST(Json, ParsesAndDumps) {
    auto doc = nlohmann::json::parse(R"({"a":[1,2],"b":"\u4e2d"})");
    EXPECT_EQ(doc["a"][1].get<int>(), 2);
    EXPECT_EQ(doc["b"].get<std::string>(), "\xe4\xb8\xad");
    EXPECT_EQ(doc.dump(), "{\"a\":[1,2],\"b\":\"\xe4\xb8\xad\"}");
}

class Counter {
public:
    virtual ~Counter() = default;
    virtual int Next(int step) = 0;
};

class MockCounter : public Counter {
public:
    MOCK_METHOD(int, Next, (int step), (override));
};

TEST(Gmock, MocksAVirtualMethod) {
    MockCounter counter;
    // Exactly one call with 3 is expected; the mock checks this when it is destroyed. Calling
    // through the base reference goes through virtual dispatch.
    EXPECT_CALL(counter, Next(3)).WillOnce(testing::Return(7));
    Counter& base = counter;
    EXPECT_EQ(base.Next(3), 7);
}

}  // namespace

int main(int argc, char** argv) {
    // Handled before the test framework starts, so this process only installs the certificate and
    // reports the result as its exit code. With the path missing, argc is 2 and the tests run
    // instead.
    if (argc == 3 && std::string(argv[1]) == "--trust-root") return TrustRoot(argv[2]) ? 0 : 1;
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
