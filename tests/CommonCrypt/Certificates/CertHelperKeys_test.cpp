#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CertFixture.h"
#include "CommonCrypt/Certificates/CertHelper.h"
#include "CommonCrypt/Certificates/FileCertificate.h"

using namespace certtest;

namespace {

// Certificates only these tests need, made once for the test program: a
// P-384 key that expires soon and an Ed25519 key (a type no store can sign
// with).
std::string Extra(const std::string& name)
{
    static ScopedTempDir dir;
    static const bool made = [] {
        Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384", "-nodes", "-keyout",
                 dir.file("ec384short.key"), "-out", dir.file("ec384short.pem"), "-subj", "/CN=short P-384",
                 "-days", "10"});
        Openssl({"req", "-x509", "-newkey", "ed25519", "-nodes", "-keyout", dir.file("ed25519.key"), "-out",
                 dir.file("ed25519.pem"), "-subj", "/CN=ed25519", "-days", "30"});
        return true;
    }();
    (void)made;
    return dir.file(name);
}

// A file certificate from a PEM file, with its key file when given.
std::unique_ptr<CCertificate> FileCert(const std::string& pemPath, const std::string& keyPath = "")
{
    X509Ptr x509 = LoadPem(ReadFileBytes(pemPath));
    EXPECT_NE(nullptr, x509) << pemPath;
    long result = -1;
    std::unique_ptr<CCertificate> cert(
        new CFileCertificate(result, CERT_STORE_PEM_FILE_USER, x509.get(), pemPath, keyPath));
    EXPECT_EQ(0, result);
    return cert;
}

// A certificate never opened: every read of it fails.
std::unique_ptr<CCertificate> EmptyCert()
{
    long result = -1;
    std::unique_ptr<CCertificate> cert(new CFileCertificate(result, CERT_STORE_PEM_FILE_USER));
    EXPECT_EQ(0, result);
    return cert;
}

// --- Ordering -------------------------------------------------------------

// Nine certificates and the place each must take: EC before RSA before the
// unreadable ones, the larger key first, then the later expiry.
class SortCertListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const struct {
            const char* name;
            std::string pem;
            int rank;
        } table[] = {
            {"inter", Pki::File("inter.pem"), 0},  // EC 384, 1000 days
            {"ec384short", Extra("ec384short.pem"), 1},  // EC 384, 10 days
            {"leaf", Pki::File("leaf.pem"), 2},  // EC 256, 400 days
            {"odd", Pki::File("odd.pem"), 3},  // EC 256, 30 days
            {"root", Pki::File("root.pem"), 4},  // RSA 2048, 3650 days
            {"rsaleaf", Pki::File("rsaleaf.pem"), 5},  // RSA 2048, 30 days
            {"rsa1024", Pki::File("rsa1024.pem"), 6},  // RSA 1024, 30 days
            {"ed25519", Extra("ed25519.pem"), 7},  // properties cannot be read
            {"empty", "", 7},
        };
        for (const auto& row : table) {
            m_certs[row.name] = row.pem.empty() ? EmptyCert() : FileCert(row.pem);
            m_rank[m_certs[row.name].get()] = row.rank;
            m_name[m_certs[row.name].get()] = row.name;
        }
    }

    std::list<CCertificate*> List(const std::vector<std::string>& names)
    {
        std::list<CCertificate*> list;
        for (const std::string& name : names) {
            list.push_back(m_certs.at(name).get());
        }
        return list;
    }

    std::vector<int> Ranks(const std::list<CCertificate*>& list)
    {
        std::vector<int> ranks;
        for (CCertificate* cert : list) {
            ranks.push_back(m_rank.at(cert));
        }
        return ranks;
    }

    std::string Names(const std::list<CCertificate*>& list)
    {
        std::string text;
        for (CCertificate* cert : list) {
            text += m_name.at(cert) + " ";
        }
        return text;
    }

    std::map<std::string, std::unique_ptr<CCertificate>> m_certs;
    std::map<CCertificate*, int> m_rank;
    std::map<CCertificate*, std::string> m_name;
};

// Certificates of unknown or unreadable type used to compare equal to every
// certificate of another type, so the result depended on the starting
// order: [rsa, unreadable, ec] stayed as it was. Every starting order must
// now give the same result.
TEST_F(SortCertListTest, EveryStartingOrderSortsAlike)
{
    std::vector<std::string> names = {"ec384short", "leaf", "root", "rsa1024", "ed25519", "empty"};
    const std::vector<int> expected = {1, 2, 4, 6, 7, 7};
    std::sort(names.begin(), names.end());
    int orders = 0;
    do {
        std::list<CCertificate*> list = List(names);
        CCertHelper::SortCertList(list);
        ASSERT_EQ(expected, Ranks(list)) << Names(List(names)) << "-> " << Names(list);
        ++orders;
    } while (std::next_permutation(names.begin(), names.end()));
    EXPECT_EQ(720, orders);
}

// Lists longer than sixteen take std::sort's partitioning path, which reads
// past the range when the order is inconsistent.
TEST_F(SortCertListTest, LongListsComeOutInOrderWithNothingLostOrAdded)
{
    std::vector<CCertificate*> input;
    for (int copy = 0; copy < 4; ++copy) {
        for (const auto& entry : m_certs) {
            input.push_back(entry.second.get());
        }
    }
    for (unsigned int seed = 1; seed <= 10; ++seed) {
        std::shuffle(input.begin(), input.end(), std::mt19937(seed));
        std::list<CCertificate*> list(input.begin(), input.end());
        CCertHelper::SortCertList(list);
        std::vector<int> ranks = Ranks(list);
        EXPECT_TRUE(std::is_sorted(ranks.begin(), ranks.end())) << "seed " << seed << ": " << Names(list);
        std::vector<CCertificate*> sortedInput = input;
        std::vector<CCertificate*> output(list.begin(), list.end());
        std::sort(sortedInput.begin(), sortedInput.end());
        std::sort(output.begin(), output.end());
        EXPECT_EQ(sortedInput, output) << "seed " << seed;
    }

    // Short lists are left alone.
    std::list<CCertificate*> one = List({"empty"});
    CCertHelper::SortCertList(one);
    EXPECT_EQ(List({"empty"}), one);
}

}  // namespace
