// The registry: keys, values, enumeration and the documented error codes.
#include "registry_store.h"
#include "win32_test_util.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every test starts from an empty registry and leaves one behind. The helpers open keys under
// HKEY_LOCAL_MACHINE and list subkeys by index.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The first registry use boots the machine, which seeds its own keys:
        // let that happen now, then start from an empty registry.
        DWORD n = 0;
        // Only the first use of the registry matters here; the subkey count it returns is thrown
        // away.
        RegQueryInfoKeyA(HKEY_CURRENT_USER, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr);
        // The reset runs after the boot, so the keys the boot seeded are gone before the test
        // begins.
        qvl::reg::Reset();
    }
    void TearDown() override { qvl::reg::Reset(); }

    // Opens a key below HKEY_LOCAL_MACHINE for reading. On failure the path is printed and the
    // test goes on. The handle is returned either way, and the caller closes it.
    static HKEY OpenKey(const char* path)
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key), (LSTATUS)ERROR_SUCCESS) << path;
        return key;
    }

    static std::vector<std::string> SubkeyNames(HKEY key)
    {
        std::vector<std::string> names;
        char name[64];
        for (DWORD i = 0;; ++i) {
            // The size is both input and output: on input it is the buffer size, on output the
            // name's length without its terminator. So it must be reset on every round.
            DWORD chars = sizeof name;
            LSTATUS r = RegEnumKeyExA(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
            if (r == (LSTATUS)ERROR_NO_MORE_ITEMS) break;
            EXPECT_EQ(r, (LSTATUS)ERROR_SUCCESS);
            // Any status other than success or the end stops the loop, so a failing key cannot
            // make it run forever.
            if (r != ERROR_SUCCESS) break;
            EXPECT_EQ(chars, std::strlen(name));
            names.emplace_back(name);
        }
        return names;
    }
};

TEST_F(RegistryTest, CreateOpenAndCloseFollowPathsWithoutCase)
{
    HKEY created = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum\\QVL", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &created, &disposition),
              (LSTATUS)ERROR_SUCCESS);
    // The first create reports REG_CREATED_NEW_KEY. The second, in lower case and with a trailing
    // backslash, opens the same key with REG_OPENED_EXISTING_KEY. This shows path matching ignores
    // case and a final separator.
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    HKEY again = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "system\\currentcontrolset\\enum\\qvl\\", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &again, &disposition),
              (LSTATUS)ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

    HKEY opened = OpenKey("System\\CurrentControlSet");
    HKEY child = nullptr;
    // Opens a path relative to an already opened key, again in a different case.
    EXPECT_EQ(RegOpenKeyExA(opened, "ENUM\\qvl", 0, KEY_READ, &child), (LSTATUS)ERROR_SUCCESS);
    HKEY same = nullptr;
    // A null subkey opens the key itself again, under a separate handle value.
    EXPECT_EQ(RegOpenKeyExA(child, nullptr, 0, KEY_READ, &same), (LSTATUS)ERROR_SUCCESS); // a new handle of itself
    EXPECT_NE(same, child);
    // Only one subkey is listed, spelled "Enum" as in the first create, even though later paths
    // spelled it "enum" and "ENUM".
    EXPECT_EQ(SubkeyNames(opened), std::vector<std::string>{"Enum"}); // keeps the spelling it was created with

    // The handle is preset to a non-null value, so the check below proves that a failed open
    // writes null.
    HKEY missing = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\Nowhere", 0, KEY_READ, &missing),
              (LSTATUS)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(missing, nullptr);

    for (HKEY key : {created, again, opened, child, same}) EXPECT_EQ(RegCloseKey(key), (LSTATUS)ERROR_SUCCESS);
    // Each of the five handles closes once. A second close of the same handle, and any later query
    // on it, give ERROR_INVALID_HANDLE.
    EXPECT_EQ(RegCloseKey(child), (LSTATUS)ERROR_INVALID_HANDLE); // closed already
    // Closing the root HKEY_LOCAL_MACHINE succeeds, and the root stays usable: the next call fails
    // only because of its null result pointer.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), (LSTATUS)ERROR_SUCCESS);
    DWORD n = 0;
    EXPECT_EQ(RegQueryInfoKeyA(child, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              (LSTATUS)ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM", 0, KEY_READ, nullptr), (LSTATUS)ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, EnumerationKeepsCreationOrderAndEndsWithNoMoreItems)
{
    const char* const names[] = {"PCI", "ACPI", "QVL", "Root"};
    // The subkeys are created in this order, which is not alphabetical, so the listing below shows
    // creation order.
    for (const char* name : names) ASSERT_EQ(qvl::reg::CreatePath(HKEY_LOCAL_MACHINE, std::string("E\\") + name), 0u);
    ASSERT_EQ(qvl::reg::SetString(HKEY_LOCAL_MACHINE, "E", "1", "second"), 0u);
    ASSERT_EQ(qvl::reg::SetString(HKEY_LOCAL_MACHINE, "E", "0", "first"), 0u);
    // Setting "1" again replaces its data but keeps its place, so values list as "1" and then "0",
    // even though "0" sorts first.
    ASSERT_EQ(qvl::reg::SetString(HKEY_LOCAL_MACHINE, "E", "1", "second again"), 0u); // keeps its place

    HKEY key = OpenKey("E");
    EXPECT_EQ(SubkeyNames(key), (std::vector<std::string>{"PCI", "ACPI", "QVL", "Root"}));

    char name[8];
    char data[32];
    DWORD type = 0;
    std::vector<std::pair<std::string, std::string>> values;
    for (DWORD i = 0;; ++i) {
        // Both sizes are input and output and are reset before each call.
        DWORD chars = sizeof name, bytes = sizeof data;
        LSTATUS r = RegEnumValueA(key, i, name, &chars, nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes);
        if (r == (LSTATUS)ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(r, (LSTATUS)ERROR_SUCCESS);
        EXPECT_EQ(type, REG_SZ);
        // For these strings the reported byte count includes the terminator. So "second again" (12
        // characters) comes back as 13 bytes and "first" as 6.
        values.emplace_back(name, std::string(data, bytes));
    }
    EXPECT_EQ(values, (std::vector<std::pair<std::string, std::string>>{{"1", std::string("second again\0", 13)},
                                                                        {"0", std::string("first\0", 6)}}));

    // A name buffer too small: ERROR_MORE_DATA; exactly the name and its
    // terminator fits.
    DWORD chars = 3;
    // "ACPI", at index 1, needs 4 characters plus a terminator. A 3-character buffer gives
    // ERROR_MORE_DATA, and a 5-character buffer fits exactly.
    EXPECT_EQ(RegEnumKeyExA(key, 1, name, &chars, nullptr, nullptr, nullptr, nullptr), (LSTATUS)ERROR_MORE_DATA);
    chars = 5;
    EXPECT_EQ(RegEnumKeyExA(key, 1, name, &chars, nullptr, nullptr, nullptr, nullptr), (LSTATUS)ERROR_SUCCESS);
    EXPECT_STREQ(name, "ACPI");
    // A data buffer too small: ERROR_MORE_DATA with the size needed.
    DWORD bytes = 4;
    chars = sizeof name;
    EXPECT_EQ(RegEnumValueA(key, 1, name, &chars, nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes),
              (LSTATUS)ERROR_MORE_DATA);
    EXPECT_EQ(bytes, 6u);
    RegCloseKey(key);
}

TEST_F(RegistryTest, ValuesComeBackAsSetWithTheirSizes)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "K", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              (LSTATUS)ERROR_SUCCESS);
    const DWORD dword = 0x12345678;
    const char unterminated[] = {'C', 'O', 'M', '7'};
    const BYTE binary[] = {0, 1, 2, 0xFF, 0};
    ASSERT_EQ(RegSetValueExA(key, "D", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), 4), (LSTATUS)0);
    // Four bytes with no terminator are stored as REG_SZ. The case below expects the same four
    // bytes back, with no terminator added.
    ASSERT_EQ(RegSetValueExA(key, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(unterminated), 4), (LSTATUS)0);
    // A null name sets the key's unnamed value, which the cases below read with the name "".
    ASSERT_EQ(RegSetValueExA(key, nullptr, 0, REG_BINARY, binary, sizeof binary), (LSTATUS)0);
    // Each string is stored with its terminator, followed by one more terminator: "a\0bc\0\0", 6
    // bytes.
    ASSERT_EQ(qvl::reg::SetMultiString(HKEY_LOCAL_MACHINE, "K", "M", {"a", "bc"}), 0u);

    struct Case {
        const char* name;
        DWORD type;
        std::vector<uint8_t> bytes;
    };
    // The names are in a different case from how they were set, so value lookup ignores case too.
    // The DWORD's expected bytes are its memory order on a little-endian host.
    const Case cases[] = {
        {"d", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
        {"portname", REG_SZ, {'C', 'O', 'M', '7'}}, // not terminated: returned as set
        {"", REG_BINARY, {0, 1, 2, 0xFF, 0}},
        {"M", REG_MULTI_SZ, {'a', 0, 'b', 'c', 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DWORD type = 0, bytes = 0;
        // With a null data buffer, the query reports only the type and the size needed.
        ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, nullptr, &bytes), (LSTATUS)ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(bytes, c.bytes.size());
        // The buffer is two bytes larger than needed and filled with 0xAA, so any write past the
        // reported size would show.
        std::vector<uint8_t> out(bytes + 2, 0xAA);
        bytes = static_cast<DWORD>(out.size());
        ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, out.data(), &bytes), (LSTATUS)ERROR_SUCCESS);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + bytes), c.bytes);
        EXPECT_EQ(out[bytes], 0xAA); // nothing written past the data
        // One byte short: ERROR_MORE_DATA, the size needed, the buffer untouched.
        std::fill(out.begin(), out.end(), 0xAA);
        // A buffer one byte short gives ERROR_MORE_DATA and the full size needed. out[0] still
        // holding 0xAA shows nothing was copied.
        bytes = static_cast<DWORD>(c.bytes.size() - 1);
        EXPECT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, out.data(), &bytes), (LSTATUS)ERROR_MORE_DATA);
        EXPECT_EQ(bytes, c.bytes.size());
        EXPECT_EQ(out[0], 0xAA);
    }
    DWORD bytes = 4;
    BYTE data[4];
    EXPECT_EQ(RegQueryValueExA(key, "Absent", nullptr, nullptr, data, &bytes), (LSTATUS)ERROR_FILE_NOT_FOUND);
    // A data buffer without a size pointer is an invalid parameter.
    EXPECT_EQ(RegQueryValueExA(key, "D", nullptr, nullptr, data, nullptr), (LSTATUS)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegDeleteValueA(key, "D"), (LSTATUS)ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(key, "D"), (LSTATUS)ERROR_FILE_NOT_FOUND);

    // The subkey count is preset to 9, so the expected 0 proves it was written. After "D" is
    // deleted, three values remain. The longest name is "PortName", 8 characters without a
    // terminator. The largest data is the multi-string's 6 bytes, beating the binary's 5 and
    // PortName's 4.
    DWORD subkeys = 9, values = 0, maxName = 0, maxData = 0;
    ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, &maxName, &maxData,
                               nullptr, nullptr),
              (LSTATUS)ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 0u);
    EXPECT_EQ(values, 3u);
    EXPECT_EQ(maxName, 8u); // "PortName"
    EXPECT_EQ(maxData, 6u);
    RegCloseKey(key);
}

TEST_F(RegistryTest, DeletedKeysAndResetInvalidateOpenHandles)
{
    // Creates the path A\B\C as needed and sets v in C.
    ASSERT_EQ(qvl::reg::SetDword(HKEY_LOCAL_MACHINE, "A\\B\\C", "v", 1), 0u);
    HKEY b = OpenKey("A\\B");
    HKEY c = OpenKey("A\\B\\C");
    // A key that still has a subkey cannot be deleted. C, a leaf, can be deleted relative to the
    // handle b, but only once.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "A\\B"), (LSTATUS)ERROR_ACCESS_DENIED); // has a subkey
    EXPECT_EQ(RegDeleteKeyA(b, "C"), (LSTATUS)ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(b, "C"), (LSTATUS)ERROR_FILE_NOT_FOUND);
    DWORD bytes = 0;
    // The handle c outlives its deleted key. Queries through it report ERROR_KEY_DELETED, but it
    // still closes successfully.
    EXPECT_EQ(RegQueryValueExA(c, "v", nullptr, nullptr, nullptr, &bytes), (LSTATUS)ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(c), (LSTATUS)ERROR_SUCCESS);

    qvl::reg::Reset();
    // The reset also invalidates b, whose key was not deleted directly, and removes A entirely.
    EXPECT_EQ(RegEnumKeyExA(b, 0, nullptr, &bytes, nullptr, nullptr, nullptr, nullptr), (LSTATUS)ERROR_KEY_DELETED);
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "A", 0, KEY_READ, &gone), (LSTATUS)ERROR_FILE_NOT_FOUND);
    RegCloseKey(b);
}

TEST_F(RegistryTest, ConcurrentWritersAndReadersSeeWholeValues)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread owns the key Stress\T<t>. Every round it creates or reopens that key, writes
        // the round number, and counts Stress's subkeys through a second handle.
        threads.emplace_back([t] {
            std::string path = "Stress\\T" + std::to_string(t);
            for (int i = 0; i < kRounds; ++i) {
                HKEY key = nullptr;
                if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                    nullptr) != ERROR_SUCCESS)
                    continue;
                DWORD v = static_cast<DWORD>(i), out = 0, bytes = sizeof out;
                RegSetValueExA(key, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
                HKEY shared = nullptr;
                RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Stress", 0, KEY_READ, &shared);
                DWORD subkeys = 0;
                RegQueryInfoKeyA(shared, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr);
                RegQueryValueExA(key, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(&out), &bytes);
                RegCloseKey(shared);
                RegCloseKey(key);
                // Only this thread writes its own v, so it must read back what it just wrote. The
                // subkey count can be anything from 1 to kThreads, since other threads may not
                // have created their keys yet. It is never 0, because this thread's key exists.
                if (out != v || subkeys == 0 || subkeys > kThreads) ADD_FAILURE() << out << " " << subkeys;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    HKEY stress = OpenKey("Stress");
    // Each key was created 200 times, yet exactly four subkeys remain, because creating an
    // existing path opens it.
    EXPECT_EQ(SubkeyNames(stress).size(), static_cast<size_t>(kThreads));
    RegCloseKey(stress);
}

} // namespace
