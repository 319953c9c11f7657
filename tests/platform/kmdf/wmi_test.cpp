// WMI: registered instances answer queries through the machine's table; a
// buffer under the provider's minimum is refused without a call; strings go
// in as a length and characters or ask for the size they need.
#include "kmdf_fixture.h"

namespace kmdftest {
namespace {

// Names the data block both when the instance registers and when it is queried.
const GUID kBlock = {0x11223344u, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
std::atomic<int> g_queries{0};

// Writes the name as a two-byte byte-length followed by its characters: "COM3" needs 2 + 8 = 10
// bytes, and used reports that size when the buffer is short.
NTSTATUS QueryName(WDFWMIINSTANCE, ULONG size, PVOID buffer, PULONG used)
{
    ++g_queries;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"COM3");
    return WDF_WMI_BUFFER_APPEND_STRING(buffer, size, &name, used);
}

using WmiTest = DriverTest;

TEST_F(WmiTest, RegisteredInstancesAnswerQueriesAboveTheMinimum)
{
    Start();
    // g_queries is file-wide, so it is zeroed after Start to count only this test's queries.
    g_queries = 0;
    WDF_WMI_PROVIDER_CONFIG provider;
    WDF_WMI_PROVIDER_CONFIG_INIT(&provider, &kBlock);
    provider.MinInstanceBufferSize = 8;
    WDF_WMI_INSTANCE_CONFIG config;
    WDF_WMI_INSTANCE_CONFIG_INIT_PROVIDER(&config, nullptr);
    config.ProviderConfig = &provider;
    config.Register = TRUE;
    config.EvtWmiInstanceQueryInstance = QueryName;
    WDFWMIINSTANCE instance;
    ASSERT_EQ(WdfWmiInstanceCreate(device_, &config, WDF_NO_OBJECT_ATTRIBUTES, &instance), STATUS_SUCCESS);
    EXPECT_EQ(WdfWmiInstanceGetDevice(instance), device_);
    // Four bytes fall below the provider's minimum of 8, so the framework answers with the minimum
    // and never calls QueryName; eight bytes reach QueryName, which asks for 10; sixteen succeed
    // with the length field 8 and 'C' at offset 2.
    std::vector<uint8_t> small(4);
    ULONG used = 0;
    EXPECT_EQ(qvl::kmdf::test::WmiQuery(kBlock, 0, small, &used), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(used, 8u);
    EXPECT_EQ(g_queries.load(), 0) << "refused before the driver";
    std::vector<uint8_t> exact(8);
    EXPECT_EQ(qvl::kmdf::test::WmiQuery(kBlock, 0, exact, &used), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(used, 10u) << "two bytes of length and four characters";
    std::vector<uint8_t> room(16);
    ASSERT_EQ(qvl::kmdf::test::WmiQuery(kBlock, 0, room, &used), STATUS_SUCCESS);
    EXPECT_EQ(used, 10u);
    EXPECT_EQ(room[0], 8);
    EXPECT_EQ(room[2], 'C');
    // Only instance 0 is registered, so index 1 is not found.
    EXPECT_EQ(qvl::kmdf::test::WmiQuery(kBlock, 1, room, &used), STATUS_OBJECT_NAME_NOT_FOUND);
    // Unloading takes the device and its registered instance with it, so the same query afterwards
    // finds nothing.
    EXPECT_EQ(qvl::kmdf::test::UnloadDriver(driver_), "");
    driver_ = nullptr;
    EXPECT_EQ(qvl::kmdf::test::WmiQuery(kBlock, 0, room, &used), STATUS_OBJECT_NAME_NOT_FOUND)
        << "gone with its device";
}

} // namespace
} // namespace kmdftest
