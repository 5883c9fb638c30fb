#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Common/ExtensibleStats.h"
#include "include/ResultCodes.h"
#include "support/HexText.h"

namespace {

class ExtensibleStatsTest : public ::testing::Test {
protected:
    ExtensibleStatsTest() : stats(result) {}
    long result = -1;
    CExtensibleStats stats;
};

TEST_F(ExtensibleStatsTest, ConstructorReportsSuccessAndStartsEmpty)
{
    EXPECT_EQ(result, 0);
    unsigned char* data = reinterpret_cast<unsigned char*>(1);
    unsigned int length = 99;
    EXPECT_EQ(stats.GetSerialized(data, length), 0);
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(stats.ContainsStat(1, 2, 3));
    EXPECT_EQ(stats.getStat(1, 2, 3), 0u);
}

TEST_F(ExtensibleStatsTest, SerialisesOneRecordByteExact)
{
    stats.SetUserVisibleStat(2, 3, 5);
    unsigned char* data = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(stats.GetSerialized(data, length), 0);
    ASSERT_EQ(length, 16u);
    EXPECT_EQ(hextext::ToHex(data, length, true), "03000201000000000500000000000000");
}

TEST_F(ExtensibleStatsTest, SerialisesInAscendingKeyOrder)
{
    stats.SetUserVisibleStat(9, 1, 0x1122334455667788ULL);
    stats.AddStat(0x10, 0x0201, 7);
    stats.SetUserVisibleStat(2, 3, 1);
    unsigned char* data = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(stats.GetSerialized(data, length), 0);
    ASSERT_EQ(length, 48u);
    EXPECT_EQ(hextext::ToHex(data, length, true),
              "01021000000000000700000000000000"  // 0x00100201
              "03000201000000000100000000000000"  // 0x01020003
              "01000901000000008877665544332211");  // 0x01090001
}

TEST_F(ExtensibleStatsTest, SixtyFourRecordsFitASixtyFifthIsRefused)
{
    for (StatType t = 0; t < 64; ++t) {
        stats.AddStat(1, t, t);
    }
    unsigned char* data = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(stats.GetSerialized(data, length), 0);
    EXPECT_EQ(length, 1024u);

    stats.AddStat(1, 64, 1);
    length = 77;
    EXPECT_EQ(stats.GetSerialized(data, length), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);
}

TEST_F(ExtensibleStatsTest, RoundTripThroughSerialisedForm)
{
    stats.AddStat(1, 2, 3);
    stats.AddUserVisibleStat(7, 21, ~0ULL);
    stats.SetUserVisibleStat(7, 22, 42);
    unsigned char* data = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(stats.GetSerialized(data, length), 0);
    std::vector<unsigned char> copy(data, data + length);

    long rc = -1;
    CExtensibleStats other(rc);
    ASSERT_EQ(other.DeSerialize(copy.data(), static_cast<unsigned int>(copy.size())), 0);
    EXPECT_EQ(other.getStat(0, 1, 2), 3u);
    EXPECT_EQ(other.getStat(1, 7, 21), ~0ULL);
    EXPECT_EQ(other.getStat(1, 7, 22), 42u);
}

TEST_F(ExtensibleStatsTest, DeSerializeRefusesPartialRecordsAndChangesNothing)
{
    stats.SetUserVisibleStat(1, 1, 11);
    // A heap block of exactly the claimed length, so a reader that walks past
    // the last whole record trips the sanitizer.
    for (unsigned int len : {1u, 15u, 17u, 20u, 31u}) {
        std::unique_ptr<unsigned char[]> buf(new unsigned char[len]);
        std::memset(buf.get(), 0xAB, len);
        EXPECT_EQ(stats.DeSerialize(buf.get(), len), GLOBAL_ERROR_BAD_PARAMETER) << len;
    }
    EXPECT_EQ(stats.DeSerialize(nullptr, 16), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(stats.DeSerialize(nullptr, 0), GLOBAL_ERROR_BAD_PARAMETER);

    unsigned char empty[1] = {0};
    EXPECT_EQ(stats.DeSerialize(empty, 0), 0);

    unsigned char* data = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(stats.GetSerialized(data, length), 0);
    EXPECT_EQ(hextext::ToHex(data, length, true), "01000101000000000b00000000000000");
}

TEST_F(ExtensibleStatsTest, DeSerializeMergesAndLaterDuplicateWins)
{
    stats.SetUserVisibleStat(1, 1, 11);
    stats.SetUserVisibleStat(1, 2, 12);
    // Two records for key 0x01010002 (the later wins), reserved bytes ignored.
    const unsigned char records[] = {
        0x02, 0x00, 0x01, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x05, 0, 0, 0, 0, 0, 0, 0,
        0x02, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x06, 0, 0, 0, 0, 0, 0, 0,
        0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0x80,
    };
    std::vector<unsigned char> buf(records, records + sizeof(records));
    ASSERT_EQ(stats.DeSerialize(buf.data(), static_cast<unsigned int>(buf.size())), 0);
    EXPECT_EQ(stats.getStat(1, 1, 1), 11u);
    EXPECT_EQ(stats.getStat(1, 1, 2), 6u);
    EXPECT_EQ(stats.getStat(0, 0, 9), 0x8000000000000001ULL);
}

// Maps of every small size, filled and merged in scrambled order, against a
// std::map holding the same counters: every key present, and the keys just
// around each of them, must read the same, also after some are removed.
// The sizes pass the 64 counters a map indexes for its readers.
TEST(ExtensibleStatsLookup, AgreesWithAnOrderedMapForEverySizeAndOrder)
{
    for (unsigned int size = 0; size <= 70; ++size) {
        long rc = -1;
        CExtensibleStats stats(rc);
        std::map<uint32_t, unsigned long long> reference;
        // Keys 3 apart, so that the neighbours of each key are absent.
        auto keyOf = [](unsigned int i) { return static_cast<StatType>(10 + 3 * i); };
        for (unsigned int n = 0; n < size; ++n) {
            unsigned int i = (n * 7 + 3) % size;  // scrambled, each once
            stats.SetUserVisibleStat(1, keyOf(i), 100 + i);
            reference[CExtensibleStats::MakeKey(1, 1, keyOf(i))] = 100 + i;
        }
        // Records in descending order and every other one twice: the merge
        // may not rely on sorted input, and the later duplicate wins.
        std::vector<unsigned char> records;
        // One 16-byte wire record (key, 4 reserved bytes, counter), also
        // noted in the reference.
        auto addRecord = [&](uint32_t key, uint64_t value) {
            unsigned char record[16] = {};
            memcpy(record, &key, 4);
            memcpy(record + 8, &value, 8);
            records.insert(records.end(), record, record + 16);
            reference[key] = value;
        };
        for (unsigned int i = size + 2; i-- > 0;) {
            for (int copy = 0; copy < (i % 2 == 0 ? 2 : 1); ++copy) {
                addRecord(CExtensibleStats::MakeKey(1, 1, keyOf(i)), 5000 + i + copy);
            }
        }
        ASSERT_EQ(0, stats.DeSerialize(records.data(), static_cast<unsigned int>(records.size())));
        // Then as a sender sends them, ascending, over a map that holds most
        // of the keys already, plus a few below them all and above them.
        records.clear();
        for (unsigned int i = 0; i < size + 4; ++i) {
            addRecord(CExtensibleStats::MakeKey(1, 1, static_cast<StatType>(keyOf(i) - 9)), 9000 + i);
        }
        ASSERT_EQ(0, stats.DeSerialize(records.data(), static_cast<unsigned int>(records.size())));

        auto readsAgree = [&] {
            for (unsigned int i = 0; i < size + 4; ++i) {
                for (int delta = -1; delta <= 1; ++delta) {
                    StatType type = static_cast<StatType>(keyOf(i) + delta);
                    auto found = reference.find(CExtensibleStats::MakeKey(1, 1, type));
                    bool present = found != reference.end();
                    EXPECT_EQ(present, stats.ContainsStat(1, 1, type)) << size << " " << type;
                    EXPECT_EQ(present ? found->second : 0u, stats.getStat(1, 1, type)) << size << " " << type;
                }
            }
        };
        readsAgree();
        for (unsigned int i = 0; i < size + 2; i += 3) {
            stats.RemoveStat(1, 1, keyOf(i));
            reference.erase(CExtensibleStats::MakeKey(1, 1, keyOf(i)));
        }
        readsAgree();
        if (reference.size() > CExtensibleStats::MAX_RECORDS) {
            continue;
        }
        unsigned char* data = nullptr;
        unsigned int length = 0;
        ASSERT_EQ(0, stats.GetSerialized(data, length));
        ASSERT_EQ(reference.size() * 16, length);
        size_t at = 0;
        for (const auto& entry : reference) {
            uint32_t key = 0;
            memcpy(&key, data + at, 4);
            EXPECT_EQ(entry.first, key) << size;
            at += 16;
        }
    }
}

// The keys of a serialised map, in the order written.
std::vector<uint32_t> KeysOf(const unsigned char* data, unsigned int length)
{
    std::vector<uint32_t> keys;
    for (unsigned int at = 0; at + 16 <= length; at += 16) {
        uint32_t key = 0;
        memcpy(&key, data + at, 4);
        keys.push_back(key);
    }
    return keys;
}

// A map past the 64 counters a message carries is copied, shrunk and
// cleared like a small one, and a serialised copy is a snapshot: changing
// the map afterwards leaves its bytes alone.
TEST(ExtensibleStatsLookup, LargeMapsCopyShrinkAndClear)
{
    long rc = -1;
    CExtensibleStats large(rc);
    for (unsigned int i = 70; i-- > 0;) {  // descending: every add lands before the others
        large.AddStat(2, static_cast<StatType>(i), 1000 + i);
    }
    CExtensibleStats copy(rc);
    copy.SetUserVisibleStat(1, 1, 1);
    copy = large;
    EXPECT_FALSE(copy.ContainsStat(1, 1, 1));
    for (unsigned int i = 0; i < 70; ++i) {
        EXPECT_EQ(copy.getStat(0, 2, static_cast<StatType>(i)), 1000u + i) << i;
    }
    unsigned char* data = nullptr;
    unsigned int length = 0;
    EXPECT_EQ(copy.GetSerialized(data, length), GLOBAL_ERROR_BAD_PARAMETER);
    for (unsigned int i = 0; i < 6; ++i) {
        copy.RemoveStat(0, 2, static_cast<StatType>(i * 11));
    }
    ASSERT_EQ(copy.GetSerialized(data, length), 0);
    ASSERT_EQ(length, 1024u);
    std::vector<uint32_t> keys = KeysOf(data, length);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(copy.getStat(0, 2, 12), 1012u);
    EXPECT_FALSE(copy.ContainsStat(0, 2, 11));

    const std::string before = hextext::ToHex(data, length, true);
    copy.AddStat(0, 1, 5);  // before every key held, after the buffer was handed out
    copy.AddStat(2, 12, 1);
    EXPECT_EQ(hextext::ToHex(data, length, true), before);

    large.Clear();
    EXPECT_FALSE(large.ContainsStat(0, 2, 69));
    large.SetUserVisibleStat(9, 1, 3);
    large.AddStat(0, 4, 2);
    large.SetUserVisibleStat(5, 1, 4);
    ASSERT_EQ(large.GetSerialized(data, length), 0);
    EXPECT_EQ(KeysOf(data, length), (std::vector<uint32_t>{0x00000004, 0x01050001, 0x01090001}));
    EXPECT_EQ(large.getStat(1, 5, 1), 4u);
    EXPECT_EQ(large.getStat(0, 0, 4), 2u);
}

// Records as a sender writes them, from (key, value) pairs in the given order.
std::vector<unsigned char> RecordsOf(const std::vector<std::pair<uint32_t, uint64_t>>& counters)
{
    std::vector<unsigned char> records;
    for (const auto& counter : counters) {
        unsigned char record[16] = {};
        memcpy(record, &counter.first, 4);
        memset(record + 4, 0xEE, 4);  // reserved: ignored on read
        memcpy(record + 8, &counter.second, 8);
        records.insert(records.end(), record, record + 16);
    }
    return records;
}

// A map filled by a whole message (the receiving side's every map), then
// changed, serialised and changed again, reads like a std::map through all
// of it: the fill, the reads after a sort and the adds after it each take
// their own path.
TEST(ExtensibleStatsLookup, MapFilledByAMessageThenChangedAgreesWithAnOrderedMap)
{
    for (unsigned int size = 0; size <= 66; ++size) {
        for (bool duplicate : {false, true}) {
            long rc = -1;
            CExtensibleStats stats(rc);
            std::map<uint32_t, unsigned long long> reference;
            auto keyOf = [](unsigned int i) {
                return CExtensibleStats::MakeKey(1, 2, static_cast<StatType>(8 + 4 * i));
            };
            std::vector<std::pair<uint32_t, uint64_t>> sent;
            for (unsigned int i = 0; i < size; ++i) {
                sent.emplace_back(keyOf(i), 700 + i);
                if (duplicate && i == size / 2) {
                    sent.emplace_back(keyOf(i), 900 + i);  // ascending but not strictly: the later wins
                }
            }
            for (const auto& counter : sent) {
                reference[counter.first] = counter.second;
            }
            std::vector<unsigned char> records = RecordsOf(sent);
            ASSERT_EQ(0, stats.DeSerialize(records.empty() ? &records.emplace_back() : records.data(),
                                           static_cast<unsigned int>(sent.size() * 16)));

            auto readsAgree = [&](const char* when) {
                for (unsigned int i = 0; i < size + 3; ++i) {
                    for (uint32_t key : {keyOf(i) - 2, keyOf(i)}) {
                        StatType type = static_cast<StatType>(key & 0xFFFF);
                        auto found = reference.find(key);
                        bool present = found != reference.end();
                        EXPECT_EQ(present, stats.ContainsStat(1, 2, type)) << when << size << " " << type;
                        EXPECT_EQ(present ? found->second : 0u, stats.getStat(1, 2, type))
                            << when << size << " " << type;
                    }
                }
            };
            auto serialisesAsReference = [&](const char* when) {
                unsigned char* data = nullptr;
                unsigned int length = 0;
                if (reference.size() > CExtensibleStats::MAX_RECORDS) {
                    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, stats.GetSerialized(data, length));
                    return;
                }
                ASSERT_EQ(0, stats.GetSerialized(data, length)) << when << size;
                std::vector<std::pair<uint32_t, uint64_t>> expected(reference.begin(), reference.end());
                std::vector<unsigned char> expectedRecords = RecordsOf(expected);
                for (size_t at = 4; at < expectedRecords.size(); at += 16) {
                    memset(&expectedRecords[at], 0, 4);
                }
                EXPECT_EQ(hextext::ToHex(expectedRecords.data(),
                                         static_cast<unsigned int>(expectedRecords.size()), true),
                          hextext::ToHex(data, length, true))
                    << when << size;
            };
            readsAgree("filled ");

            // Between, below and above the held keys, out of order; and a
            // held one set again.
            for (uint32_t key : {keyOf(size + 1) - 2, keyOf(0) - 2, keyOf(size / 2) - 2, keyOf(size / 3)}) {
                stats.SetUserVisibleStat(2, static_cast<StatType>(key & 0xFFFF), key + 1);
                reference[key] = key + 1;
            }
            readsAgree("added ");
            serialisesAsReference("added ");
            readsAgree("serialised ");
            stats.SetUserVisibleStat(2, static_cast<StatType>(keyOf(size + 2)), 5);
            reference[keyOf(size + 2)] = 5;
            stats.AddUserVisibleStat(2, static_cast<StatType>(keyOf(1) - 2), 1);
            reference[keyOf(1) - 2] += 1;
            readsAgree("added after ");
            serialisesAsReference("added after ");
        }
    }
}

// A second message over a map filled by a first: wherever the held keys and
// the sent ones part (within a pair of records or across, at the start or
// past the end), every sent value is taken, every other one kept, and the
// map serialises as the merged reference.
TEST(ExtensibleStatsLookup, SecondMessageMergesWhereverTheKeysPart)
{
    struct Case {
        std::vector<uint32_t> held;
        std::vector<uint32_t> sent;
    };
    const Case cases[] = {
        {{1, 3, 4}, {1, 2, 3, 4}},
        {{1, 2, 3, 4}, {1, 2, 3, 4}},
        {{1, 2}, {1, 2, 3}},
        {{2, 3}, {1, 2, 3}},
        {{1, 2, 5, 6}, {1, 2, 3, 4, 5, 6}},
        {{1, 2, 3}, {1, 2, 4, 5}},
        {{1, 2, 3, 4, 5}, {1, 2}},
        {{}, {1, 2}},
    };
    for (const Case& c : cases) {
        long rc = -1;
        CExtensibleStats stats(rc);
        std::map<uint32_t, unsigned long long> reference;
        std::vector<std::pair<uint32_t, uint64_t>> first;
        for (uint32_t key : c.held) {
            first.emplace_back(key, 100 + key);
            reference[key] = 100 + key;
        }
        std::vector<unsigned char> records = RecordsOf(first);
        if (!records.empty()) {
            ASSERT_EQ(0, stats.DeSerialize(records.data(), static_cast<unsigned int>(records.size())));
        }
        std::vector<std::pair<uint32_t, uint64_t>> second;
        for (uint32_t key : c.sent) {
            second.emplace_back(key, 200 + key);
            reference[key] = 200 + key;
        }
        records = RecordsOf(second);
        ASSERT_EQ(0, stats.DeSerialize(records.data(), static_cast<unsigned int>(records.size())));

        std::vector<std::pair<uint32_t, uint64_t>> merged(reference.begin(), reference.end());
        std::vector<unsigned char> expected = RecordsOf(merged);
        for (size_t at = 4; at < expected.size(); at += 16) {
            memset(&expected[at], 0, 4);
        }
        unsigned char* data = nullptr;
        unsigned int length = 0;
        ASSERT_EQ(0, stats.GetSerialized(data, length));
        EXPECT_EQ(hextext::ToHex(expected.data(), static_cast<unsigned int>(expected.size()), true),
                  hextext::ToHex(data, length, true))
            << c.held.size() << " held, " << c.sent.size() << " sent";
    }
}

TEST_F(ExtensibleStatsTest, AddSetRemoveAndWrap)
{
    stats.AddUserVisibleStat(7, 3, 10);
    stats.AddUserVisibleStat(7, 3, 10);
    EXPECT_EQ(stats.getStat(1, 7, 3), 20u);
    stats.SetUserVisibleStat(7, 3, 4);
    EXPECT_EQ(stats.getStat(1, 7, 3), 4u);
    EXPECT_FALSE(stats.ContainsStat(0, 7, 3));

    stats.AddStat(5, 6, ~0ULL);
    stats.AddStat(5, 6, 2);
    EXPECT_EQ(stats.getStat(0, 5, 6), 1u);

    stats.RemoveStat(1, 7, 3);
    EXPECT_FALSE(stats.ContainsStat(1, 7, 3));
    stats.RemoveStat(1, 7, 3);  // absent: nothing happens
    EXPECT_TRUE(stats.ContainsStat(0, 5, 6));
    stats.Clear();
    EXPECT_FALSE(stats.ContainsStat(0, 5, 6));
}

TEST_F(ExtensibleStatsTest, AggregateSumsCategoryOneIntoTotals)
{
    stats.SetUserVisibleStat(1, 3, 10);
    stats.SetUserVisibleStat(2, 3, 32);
    stats.SetUserVisibleStat(2, 4, 5);
    stats.AddStat(1, 3, 999);  // category 0: not summed
    // A stale total is replaced, and a type found only in category 2 gets 0.
    const unsigned char stale[] = {
        0x03, 0x00, 0x07, 0x02, 0, 0, 0, 0, 0xE8, 0x03, 0, 0, 0, 0, 0, 0,  // 2/7/3 = 1000
        0x09, 0x00, 0x01, 0x02, 0, 0, 0, 0, 0x04, 0,    0, 0, 0, 0, 0, 0,  // 2/1/9 = 4
    };
    std::vector<unsigned char> buf(stale, stale + sizeof(stale));
    ASSERT_EQ(stats.DeSerialize(buf.data(), static_cast<unsigned int>(buf.size())), 0);

    stats.Aggregate();
    EXPECT_EQ(stats.getStat(2, 7, 3), 42u);
    EXPECT_EQ(stats.getStat(2, 7, 4), 5u);
    EXPECT_TRUE(stats.ContainsStat(2, 7, 9));
    EXPECT_EQ(stats.getStat(2, 7, 9), 0u);
    EXPECT_EQ(stats.getStat(2, 1, 9), 4u);  // other counters unchanged
    EXPECT_EQ(stats.getStat(0, 1, 3), 999u);

    stats.Aggregate();
    EXPECT_EQ(stats.getStat(2, 7, 3), 42u);
    EXPECT_EQ(stats.getStat(2, 7, 4), 5u);
}

TEST_F(ExtensibleStatsTest, AssignmentCopiesCountersAndSelfAssignIsHarmless)
{
    stats.SetUserVisibleStat(7, 21, 8);
    long rc;
    CExtensibleStats other(rc);
    other.AddStat(1, 1, 1);
    other = stats;
    EXPECT_EQ(other.getStat(1, 7, 21), 8u);
    EXPECT_FALSE(other.ContainsStat(0, 1, 1));

    CExtensibleStats& self = other;
    other = self;
    EXPECT_EQ(other.getStat(1, 7, 21), 8u);

    // Each object serialises into its own buffer.
    unsigned char* a = nullptr;
    unsigned char* b = nullptr;
    unsigned int la = 0, lb = 0;
    ASSERT_EQ(stats.GetSerialized(a, la), 0);
    ASSERT_EQ(other.GetSerialized(b, lb), 0);
    EXPECT_NE(a, b);
}

}  // namespace
