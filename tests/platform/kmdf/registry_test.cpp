// The kernel's registry calls on the process's registry: statuses of
// queries and assignments, the parameters and device keys, Zw reads by
// object name, the device map, and a failing key open.
#include "kmdf_fixture.h"

#include "registry_store.h"

namespace kmdftest {
namespace {

class RegistryTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        // The store is reset before the driver loads and the device is added with instance
        // VBC\TEST\VBC01000000, the path the device-key test writes under.
        qvl::reg::Reset();
        ASSERT_EQ(qvl::kmdf::test::LoadDriver("kmdftest", DriverEntry, &driver_), STATUS_SUCCESS);
        ASSERT_EQ(qvl::kmdf::test::AddDevice(driver_, {{"VBC\\TEST"}, "VBC\\TEST\\VBC01000000", nullptr, {}}, &device_),
                  STATUS_SUCCESS);
    }
    // The result points at text without copying it, so text must outlive it, as string literals
    // do.
    static UNICODE_STRING Name(const char16_t* text)
    {
        UNICODE_STRING s;
        RtlInitUnicodeString(&s, text);
        return s;
    }
};

TEST_F(RegistryTest, ParametersKeyIsCreatedAndULongsRoundTrip)
{
    WDFKEY key;
    ASSERT_EQ(WdfDriverOpenParametersRegistryKey(driver_, KEY_READ, WDF_NO_OBJECT_ATTRIBUTES, &key), STATUS_SUCCESS);
    UNICODE_STRING level = Name(u"DebugLevel");
    ULONG value = 7;
    // A missing value returns not found and leaves the output as it was, 7.
    EXPECT_EQ(WdfRegistryQueryULong(key, &level, &value), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(value, 7u);
    ASSERT_EQ(WdfRegistryAssignULong(key, &level, 3), STATUS_SUCCESS);
    EXPECT_EQ(WdfRegistryQueryULong(key, &level, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 3u);
    qvl::reg::Value stored;
    qvl::reg::Key raw;
    ASSERT_EQ(qvl::reg::Open(qvl::reg::Root(HKEY_LOCAL_MACHINE),
                             "SYSTEM\\CurrentControlSet\\Services\\kmdftest\\Parameters", &raw),
              ERROR_SUCCESS);
    // Stored as REG_DWORD under Services\kmdftest\Parameters and found by its lower-case name, so
    // value names match regardless of case.
    ASSERT_EQ(qvl::reg::Query(raw, "debuglevel", &stored), ERROR_SUCCESS);
    EXPECT_EQ(stored.type, REG_DWORD);
    ASSERT_EQ(qvl::reg::SetString(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\kmdftest\\Parameters",
                                  "Text", "abc"),
              ERROR_SUCCESS);
    UNICODE_STRING text = Name(u"Text");
    // A string value read as a ULONG returns a type mismatch.
    EXPECT_EQ(WdfRegistryQueryULong(key, &text, &value), STATUS_OBJECT_TYPE_MISMATCH);
    WdfRegistryClose(key);
}

TEST_F(RegistryTest, DeviceKeyStringsReportTheLengthNeeded)
{
    // PLUGPLAY_REGKEY_DEVICE opens the instance's Device Parameters key under Enum, where this
    // value is written.
    ASSERT_EQ(qvl::reg::SetString(HKEY_LOCAL_MACHINE,
                                  "SYSTEM\\CurrentControlSet\\Enum\\VBC\\TEST\\VBC01000000\\Device Parameters",
                                  "PortName", "COM7"),
              ERROR_SUCCESS);
    WDFKEY key;
    ASSERT_EQ(WdfDeviceOpenRegistryKey(device_, PLUGPLAY_REGKEY_DEVICE, KEY_READ, WDF_NO_OBJECT_ATTRIBUTES, &key),
              STATUS_SUCCESS);
    UNICODE_STRING port = Name(u"PortName");
    char16_t small[2];
    UNICODE_STRING value{0, sizeof small, small};
    USHORT needed = 0;
    // The two-unit buffer holds 4 bytes; "COM7" needs 8, four UTF-16 units with no terminator
    // counted.
    EXPECT_EQ(WdfRegistryQueryUnicodeString(key, &port, &needed, &value), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(needed, 8);
    char16_t room[8];
    value = {0, sizeof room, room};
    ASSERT_EQ(WdfRegistryQueryUnicodeString(key, &port, &needed, &value), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(value.Buffer, value.Length / 2), u"COM7");
    UNICODE_STRING missing = Name(u"Missing");
    EXPECT_EQ(WdfRegistryQueryUnicodeString(key, &missing, &needed, &value), STATUS_OBJECT_NAME_NOT_FOUND);
    WdfRegistryClose(key);
}

TEST_F(RegistryTest, ZwReadsPartialInformationByObjectName)
{
    const uint8_t blob[6] = {1, 2, 3, 4, 5, 6};
    qvl::reg::Key raw;
    ASSERT_EQ(qvl::reg::Create(qvl::reg::Root(HKEY_LOCAL_MACHINE), "HARDWARE\\RESOURCEMAP\\Test", &raw), ERROR_SUCCESS);
    ASSERT_EQ(qvl::reg::Set(raw, ".Translated", REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
    // A kernel path under \Registry\Machine names a key under HKEY_LOCAL_MACHINE.
    UNICODE_STRING path = Name(u"\\Registry\\Machine\\HARDWARE\\RESOURCEMAP\\Test");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    ASSERT_EQ(ZwOpenKey(&key, KEY_READ, &attributes), STATUS_SUCCESS);
    UNICODE_STRING value = Name(u".Translated");
    ULONG needed = 0;
    uint8_t buffer[32];
    // The partial-information header is three ULONGs, 12 bytes, before the data, so needed is 12 +
    // 6 = 18; 4 bytes cannot hold the header, while 14 holds it but not all the data, giving an
    // overflow.
    EXPECT_EQ(ZwQueryValueKey(key, &value, KeyValuePartialInformation, buffer, 4, &needed), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(needed, 12u + 6u);
    EXPECT_EQ(ZwQueryValueKey(key, &value, KeyValuePartialInformation, buffer, 14, &needed), STATUS_BUFFER_OVERFLOW);
    ASSERT_EQ(ZwQueryValueKey(key, &value, KeyValuePartialInformation, buffer, sizeof buffer, &needed), STATUS_SUCCESS);
    auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
    EXPECT_EQ(info->Type, REG_BINARY);
    EXPECT_EQ(info->DataLength, 6u);
    EXPECT_EQ(info->Data[5], 6);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
    UNICODE_STRING elsewhere = Name(u"\\Registry\\User\\X");
    InitializeObjectAttributes(&attributes, &elsewhere, 0, nullptr, nullptr);
    // A path under \Registry\User is not found.
    EXPECT_EQ(ZwOpenKey(&key, KEY_READ, &attributes), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(RegistryTest, DeviceMapValuesAreWrittenAndDeleted)
{
    const char16_t com[] = u"COM9";
    // RTL_REGISTRY_DEVICEMAP makes the path relative to HARDWARE\DEVICEMAP; the length, sizeof
    // com, counts the terminator, 10 bytes.
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_DEVICEMAP, u"SERIALCOMM", u"Serial0", REG_SZ,
                                    const_cast<char16_t*>(com), sizeof com),
              STATUS_SUCCESS);
    qvl::reg::Key raw;
    ASSERT_EQ(qvl::reg::Open(qvl::reg::Root(HKEY_LOCAL_MACHINE), "HARDWARE\\DEVICEMAP\\SERIALCOMM", &raw),
              ERROR_SUCCESS);
    qvl::reg::Value stored;
    ASSERT_EQ(qvl::reg::Query(raw, "Serial0", &stored), ERROR_SUCCESS);
    // The stored value reads back as narrow text.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(stored.data.data())), "COM9");
    EXPECT_EQ(RtlDeleteRegistryValue(RTL_REGISTRY_DEVICEMAP, u"SERIALCOMM", u"Serial0"), STATUS_SUCCESS);
    // Deleting a value that is already gone returns not found.
    EXPECT_EQ(RtlDeleteRegistryValue(RTL_REGISTRY_DEVICEMAP, u"SERIALCOMM", u"Serial0"), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(RegistryTest, KnobFailsTheNthKeyOpen)
{
    // The first key open succeeds and the second fails with STATUS_INSUFFICIENT_RESOURCES, setting
    // key to nullptr.
    qvl::kmdf::test::FailNthKeyOpen(2);
    WDFKEY key;
    ASSERT_EQ(WdfDriverOpenParametersRegistryKey(driver_, KEY_READ, WDF_NO_OBJECT_ATTRIBUTES, &key), STATUS_SUCCESS);
    WdfRegistryClose(key);
    EXPECT_EQ(WdfDriverOpenParametersRegistryKey(driver_, KEY_READ, WDF_NO_OBJECT_ATTRIBUTES, &key),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(key, nullptr);
}

} // namespace
} // namespace kmdftest
