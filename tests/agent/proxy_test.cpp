/* Proxy credentials: the Base64 decoder, the proxy loader and the key-container check. */
#include "agent_fixture.h"

#include <algorithm>
#include <stdlib.h>
#include <string.h>

#include "agent/settings.h"

namespace agent_test {
namespace {

TEST(Base64DecodeTest, DecodesPaddingWhiteSpaceAndRejectsBadInput) {
    struct Case {
        const char *text;
        int length;          /* -1: the text's own length */
        int capacity;
        int expectResult;
        const char *expectBytes;
    };
    const Case cases[] = {
        {"", -1, 8, 0, ""},
        {"TWFu", -1, 8, 3, "Man"},
        {"TWE=", -1, 8, 2, "Ma"},
        {"TQ==", -1, 8, 1, "M"},
        {"cGFzc3dvcmQ=", -1, 16, 8, "password"},
        /* Two groups, the second with two padding characters: 4 bytes; with one: 5. */
        {"YWJjZA==", -1, 16, 4, "abcd"},
        {"YWJjZGU=", -1, 16, 5, "abcde"},
        /* Decoding ends with the padded group. */
        {"TQ==TWFu", -1, 16, 1, "M"},
        {"  \t\r\nTWFu\r\n \v\f", -1, 8, 3, "Man"},
        {"TWFu", 2, 8, -1, nullptr},          /* length cut: not a multiple of 4 */
        {"TWFuTQ", -1, 16, -1, nullptr},      /* not a multiple of 4 */
        {"TW*u", -1, 8, -1, nullptr},         /* character outside the alphabet */
        {"TW\xc3\xa9", -1, 8, -1, nullptr},   /* byte above 127 */
        {"TW=u", -1, 8, -1, nullptr},         /* lone padding in third place */
        {"=WFu", -1, 8, -1, nullptr},
        {"TW u", -1, 8, -1, nullptr},         /* inner blank */
        {"TWFuTWFu", -1, 6, -1, nullptr},     /* capacity 6 < 7 */
        {"TWFuTWFu", -1, 7, 6, "ManMan"},     /* capacity exactly enough */
        {"-_8=", -1, 8, -1, nullptr},         /* URL-safe alphabet is not accepted */
        {"+/8=", -1, 8, 2, "\xfb\xff"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char out[32];
        memset(out, 0xCC, sizeof out);
        int result = Base64DecodeBuffer(out, c.capacity, c.text, c.length);
        EXPECT_EQ(c.expectResult, result);
        if (c.expectBytes != nullptr && result >= 0) {
            EXPECT_EQ(0, memcmp(out, c.expectBytes, static_cast<size_t>(result)));
            EXPECT_EQ(0xCC, out[result]) << "nothing written past the decoded bytes";
        }
    }
    EXPECT_EQ(0, Base64DecodeBuffer(nullptr, 0, nullptr, -1));
}

TEST(Base64DecodeTest, ProxyPasswordTexts) {
    struct Case {
        const char *stored;
        const char *expect;
    };
    const Case cases[] = {
        {"c2VjcmV0", "secret"}, {" c2VjcmV0\n", "secret"}, {"", ""}, {"c2Vjc*V0", ""}, {"abc", ""}, {nullptr, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(null)");
        char *password = DecodeProxyPassword(c.stored);
        ASSERT_NE(nullptr, password);
        EXPECT_STREQ(c.expect, password);
        free(password);
    }
}

const char kProvider[] = "Microsoft Base Cryptographic Provider v1.0";

/* Whether the default key container holds both key pairs, asked through the
 * cryptographic API. */
bool DefaultContainerHasBothPairs() {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextA(&provider, nullptr, kProvider, PROV_RSA_FULL, 0)) return false;
    bool both = true;
    for (DWORD pairKind : {static_cast<DWORD>(AT_SIGNATURE), static_cast<DWORD>(AT_KEYEXCHANGE)}) {
        HCRYPTKEY key = 0;
        if (CryptGetUserKey(provider, pairKind, &key)) {
            CryptDestroyKey(key);
        } else {
            both = false;
        }
    }
    CryptReleaseContext(provider, 0);
    return both;
}

/* What tells the signature pair of the default container from any other: on the
 * stand-in its key file, elsewhere its exported public half. */
std::string SignaturePair(const vt_test::ScratchRoot &root) {
#ifdef WINAPI_STANDIN
    return vt_test::ReadWholeFile(root.path() + "/crypto/user/Default/signature.pem");
#else
    (void)root;
    std::string blob;
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextA(&provider, nullptr, kProvider, PROV_RSA_FULL, 0)) return blob;
    HCRYPTKEY key = 0;
    if (CryptGetUserKey(provider, AT_SIGNATURE, &key)) {
        DWORD size = 0;
        if (CryptExportKey(key, 0, PUBLICKEYBLOB, 0, nullptr, &size)) {
            blob.resize(size);
            if (!CryptExportKey(key, 0, PUBLICKEYBLOB, 0, reinterpret_cast<BYTE *>(&blob[0]), &size)) blob.clear();
            blob.resize(blob.empty() ? 0 : size);
        }
        CryptDestroyKey(key);
    }
    CryptReleaseContext(provider, 0);
    return blob;
#endif
}

class ProxyTest : public AgentTest {};

TEST_F(ProxyTest, EnabledProxyIsReadAndThePasswordNeverLogged) {
    WriteHive(CompleteAgentHive()
                  .SetText(AGENT_KEY, "ProxyEnabled", "YES")
                  .SetText(AGENT_KEY, "ProxyServerName", "proxy.corp.local:3128")
                  .SetText(AGENT_KEY, "ProxyUserName", "svc-agent")
                  .SetText(AGENT_KEY, "ProxyPassword", "c2VjcmV0"));
    ASSERT_EQ(0, InitializeAgentParameters());

    EXPECT_STREQ("proxy.corp.local:3128", gv_proxyServerName);
    EXPECT_STREQ("svc-agent", gv_proxyUserName);
    EXPECT_STREQ("secret", gv_proxyPassword);
    /* Absent by-pass list: null, not the initial "<local>". */
    EXPECT_EQ(nullptr, gv_proxyByPass);

    const std::string text = log_.Text();
    EXPECT_EQ(std::string::npos, text.find("secret"));
    EXPECT_EQ(std::string::npos, text.find("c2VjcmV0"));

    std::vector<std::string> debug = log_.Messages("DEBUG");
    std::vector<std::string> expectedDebug = {
        "Cryptographic client Ok\r\n",
        "Password from registry: ********\n",
        "Encrypted password is: ********\n",
        "Decrypted password is: ********\n",
    };
    auto first = std::find(debug.begin(), debug.end(), expectedDebug[0]);
    ASSERT_NE(debug.end(), first) << log_.Text();
    EXPECT_EQ(expectedDebug, std::vector<std::string>(first, first + 4));

    std::vector<std::string> info = log_.Messages("INFO");
    const std::string stars = "*********************************************************** \n";
    std::vector<std::string> expectedInfo = {
        stars,
        "Proxy Server Name -> proxy.corp.local:3128 \n",
        "Proxy UserName    -> svc-agent \n",
        "Proxy ByPass List -> (null) \n",
        stars,
    };
    ASSERT_GE(info.size(), 5u);
    EXPECT_EQ(expectedInfo, std::vector<std::string>(info.begin(), info.begin() + 5));

    /* The check made the default container with both key pairs. */
    EXPECT_TRUE(DefaultContainerHasBothPairs());
#ifdef WINAPI_STANDIN
    EXPECT_TRUE(vt_test::PathExists(root_.path() + "/crypto/user/Default/signature.pem"));
    EXPECT_TRUE(vt_test::PathExists(root_.path() + "/crypto/user/Default/exchange.pem"));
#endif
}

TEST_F(ProxyTest, DisabledProxyReadsNothing) {
    WriteHive(CompleteAgentHive()
                  .SetText(AGENT_KEY, "ProxyEnabled", "no")
                  .SetText(AGENT_KEY, "ProxyServerName", "proxy.corp.local:3128")
                  .SetText(AGENT_KEY, "ProxyPassword", "c2VjcmV0"));
    ASSERT_EQ(0, InitializeAgentParameters());
    EXPECT_EQ(nullptr, gv_proxyServerName);
    EXPECT_STREQ("", gv_proxyPassword);
    EXPECT_STREQ("<local>", gv_proxyByPass);
    EXPECT_STREQ("no", gv_proxyEnabled);
#ifdef WINAPI_STANDIN
    /* No key container was made (a real machine's may exist from before). */
    EXPECT_FALSE(vt_test::PathExists(root_.path() + "/crypto"));
#endif
}

TEST_F(ProxyTest, AbsentProxyEnabledMeansNo) {
    WriteHive(CompleteAgentHive().Remove(AGENT_KEY, "ProxyEnabled"));
    ASSERT_EQ(0, InitializeAgentParameters());
    EXPECT_STREQ("NO", gv_proxyEnabled);
}

TEST_F(ProxyTest, CryptographicCheckReusesExistingKeys) {
    WriteHive(Hive());
    ASSERT_EQ(1, CheckCryptographicClient());
    EXPECT_TRUE(DefaultContainerHasBothPairs());
    const std::string first = SignaturePair(root_);
#ifdef WINAPI_STANDIN
    ASSERT_NE(std::string::npos, first.find("-----BEGIN PRIVATE KEY-----"));
#else
    ASSERT_FALSE(first.empty());
#endif
    ASSERT_EQ(1, CheckCryptographicClient());
    EXPECT_EQ(first, SignaturePair(root_));
}

TEST_F(ProxyTest, UnreadableKeyFailsTheCheck) {
#ifndef WINAPI_STANDIN
    GTEST_SKIP() << "spoils the stand-in's key file; a real key store has no file to spoil";
#endif
    WriteHive(Hive());
    ASSERT_EQ(1, CheckCryptographicClient());
    vt_test::WriteWholeFile(root_.path() + "/crypto/user/Default/exchange.pem", "not a key\n");
    EXPECT_EQ(0, CheckCryptographicClient());
}

}  // namespace
}  // namespace agent_test
