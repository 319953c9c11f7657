// The process's in-memory registry (registry_store.h).
#include "registry_store.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace qvl::reg {

// A key in the tree. name keeps the spelling given at creation, and roots have an empty name.
// deleted is set by MarkDeleted and checked by Usable. subkeys and values keep creation order and
// are searched linearly without regard to case.
struct Node {
    std::string name;
    bool deleted = false;
    std::vector<Key> subkeys;
    std::vector<std::pair<std::string, Value>> values;
};

namespace {

// One lock guards the whole tree: registry calls are short.
std::mutex g_lock;

// The word of the first predefined handle; Root maps word w to slot w - kFirstRoot.
constexpr ULONG_PTR kFirstRoot = 0x80000000u;
constexpr size_t kRootCount = 6; // HKEY_CLASSES_ROOT .. HKEY_CURRENT_CONFIG

// Root slots live in a function-local static array and are filled lazily by RootLocked. Callers
// must hold g_lock.
Key* Roots()
{
    static Key roots[kRootCount];
    return roots;
}

Key RootLocked(size_t slot)
{
    Key& root = Roots()[slot];
    // A slot is empty before its first use and again after Reset; in both cases it gets a fresh
    // empty node here.
    if (root == nullptr) root = std::make_shared<Node>();
    return root;
}

// Case folding covers ASCII only: "Software" matches "SOFTWARE", while bytes outside A to Z must
// match exactly.
bool SameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// The views point into path, which must outlive them; Delete relies on this to find where the last
// name starts.
std::vector<std::string_view> SplitPath(std::string_view path)
{
    std::vector<std::string_view> names;
    size_t start = 0;
    // The <= lets a final empty piece be examined. Empty names are skipped, so "A\\\\B\\" gives
    // "A" and "B", and an empty path gives no names at all.
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) names.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

std::vector<Key>::iterator FindSubkey(Node& node, std::string_view name)
{
    return std::find_if(node.subkeys.begin(), node.subkeys.end(),
                        [&](const Key& k) { return SameName(k->name, name); });
}

auto FindValue(Node& node, std::string_view name)
{
    return std::find_if(node.values.begin(), node.values.end(), [&](const auto& v) { return SameName(v.first, name); });
}

// Marks the whole subtree, so handles held on any descendant fail too. It does not unlink the
// node; that is left to the caller.
void MarkDeleted(Node& node)
{
    node.deleted = true;
    for (const Key& sub : node.subkeys) MarkDeleted(*sub);
}

// A null key gives ERROR_INVALID_HANDLE, which is how a non-predefined HKEY passed to the seeding
// helpers fails.
DWORD Usable(const Key& key)
{
    if (key == nullptr) return ERROR_INVALID_HANDLE;
    return key->deleted ? ERROR_KEY_DELETED : ERROR_SUCCESS;
}

// Walks the path from key; with create, adds the missing keys.
DWORD Walk(const Key& from, std::string_view path, bool create, Key* out, bool* created)
{
    // Only the start key is checked. Deletion unlinks a node from its parent and Reset clears the
    // roots, so every node reachable from a live key is itself live.
    if (DWORD error = Usable(from)) return error;
    Key node = from;
    bool made = false;
    for (std::string_view name : SplitPath(path)) {
        auto it = FindSubkey(*node, name);
        if (it != node->subkeys.end()) {
            node = *it;
            // made is reset at each existing key, so only the last name decides the result. With A
            // present, "A\\B" reports created when B is new and not created when B already exists.
            // An empty path returns from itself with created false.
            made = false;
            continue;
        }
        if (!create) return ERROR_FILE_NOT_FOUND;
        auto child = std::make_shared<Node>();
        child->name = std::string(name);
        node->subkeys.push_back(child);
        node = child;
        made = true;
    }
    // On failure, out and created keep their old contents.
    if (out) *out = node;
    if (created) *created = made;
    return ERROR_SUCCESS;
}

} // namespace

Key Root(HKEY predefined)
{
    auto word = reinterpret_cast<ULONG_PTR>(predefined);
    // Words outside the six-slot range give null, as does kFirstRoot + 4, whose slot is never
    // filled.
    if (word < kFirstRoot || word >= kFirstRoot + kRootCount || word == kFirstRoot + 4) return nullptr;
    // The lock is needed because RootLocked may create the root node.
    std::lock_guard<std::mutex> lock(g_lock);
    return RootLocked(word - kFirstRoot);
}

DWORD Open(const Key& from, std::string_view path, Key* out)
{
    std::lock_guard<std::mutex> lock(g_lock);
    return Walk(from, path, false, out, nullptr);
}

DWORD Create(const Key& from, std::string_view path, Key* out, bool* created)
{
    std::lock_guard<std::mutex> lock(g_lock);
    return Walk(from, path, true, out, created);
}

DWORD Delete(const Key& from, std::string_view path, bool withSubkeys)
{
    // Splitting touches only the path, so it is done before taking the lock.
    std::vector<std::string_view> names = SplitPath(path);
    // A path with no names refers to the start key itself, which is refused.
    if (names.empty()) return ERROR_ACCESS_DENIED;
    std::string_view last = names.back();
    // Everything before the last name is the parent path. For "A\\B\\C" the last name starts at
    // offset 5, giving "A\\B\\", whose trailing separator SplitPath ignores.
    std::string_view parentPath = path.substr(0, static_cast<size_t>(last.data() - path.data()));
    std::lock_guard<std::mutex> lock(g_lock);
    Key parent;
    if (DWORD error = Walk(from, parentPath, false, &parent, nullptr)) return error;
    auto it = FindSubkey(*parent, last);
    if (it == parent->subkeys.end()) return ERROR_FILE_NOT_FOUND;
    if (!withSubkeys && !(*it)->subkeys.empty()) return ERROR_ACCESS_DENIED;
    // Marking comes before the erase because erasing may drop the last reference to the node.
    MarkDeleted(**it);
    parent->subkeys.erase(it);
    return ERROR_SUCCESS;
}

DWORD SubkeyAt(const Key& key, DWORD index, std::string* name)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (DWORD error = Usable(key)) return error;
    if (index >= key->subkeys.size()) return ERROR_NO_MORE_ITEMS;
    if (name) *name = key->subkeys[index]->name;
    return ERROR_SUCCESS;
}

DWORD ValueAt(const Key& key, DWORD index, std::string* name, Value* value)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (DWORD error = Usable(key)) return error;
    if (index >= key->values.size()) return ERROR_NO_MORE_ITEMS;
    if (name) *name = key->values[index].first;
    // The value is copied out under the lock, so the caller's copy is unaffected by later changes.
    if (value) *value = key->values[index].second;
    return ERROR_SUCCESS;
}

DWORD Query(const Key& key, std::string_view name, Value* value)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (DWORD error = Usable(key)) return error;
    auto it = FindValue(*key, name);
    if (it == key->values.end()) return ERROR_FILE_NOT_FOUND;
    if (value) *value = it->second;
    return ERROR_SUCCESS;
}

DWORD Set(const Key& key, std::string_view name, DWORD type, const void* data, size_t bytes)
{
    // A null pointer is allowed only with zero bytes, which stores an empty value.
    if (data == nullptr && bytes != 0) return ERROR_INVALID_PARAMETER;
    Value value;
    value.type = type;
    // The copy is made before locking, so the allocation happens outside the lock.
    if (bytes != 0) value.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
    std::lock_guard<std::mutex> lock(g_lock);
    if (DWORD error = Usable(key)) return error;
    auto it = FindValue(*key, name);
    // An existing value keeps its place and its name's spelling; only type and data are replaced.
    // Setting "path" over "Path" therefore leaves the name "Path".
    if (it != key->values.end())
        it->second = std::move(value);
    else
        key->values.emplace_back(std::string(name), std::move(value));
    return ERROR_SUCCESS;
}

DWORD DeleteValue(const Key& key, std::string_view name)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (DWORD error = Usable(key)) return error;
    auto it = FindValue(*key, name);
    if (it == key->values.end()) return ERROR_FILE_NOT_FOUND;
    // Erasing shifts later values down, so the ValueAt indexes past this one change.
    key->values.erase(it);
    return ERROR_SUCCESS;
}

DWORD Info(const Key& key, KeyInfo* info)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (DWORD error = Usable(key)) return error;
    KeyInfo result;
    result.subkeys = static_cast<DWORD>(key->subkeys.size());
    // Lengths count characters without the terminator; a key with nothing under it gives all
    // zeros.
    for (const Key& sub : key->subkeys)
        result.maxSubkeyChars = std::max(result.maxSubkeyChars, static_cast<DWORD>(sub->name.size()));
    result.values = static_cast<DWORD>(key->values.size());
    for (const auto& [name, value] : key->values) {
        result.maxValueNameChars = std::max(result.maxValueNameChars, static_cast<DWORD>(name.size()));
        result.maxValueBytes = std::max(result.maxValueBytes, static_cast<DWORD>(value.data.size()));
    }
    if (info) *info = result;
    return ERROR_SUCCESS;
}

void Reset()
{
    std::lock_guard<std::mutex> lock(g_lock);
    // Each old tree is marked deleted so that held keys fail with ERROR_KEY_DELETED. The nulled
    // slots get new empty roots on the next Root call.
    for (size_t i = 0; i < kRootCount; ++i) {
        Key& root = Roots()[i];
        if (root) MarkDeleted(*root);
        root = nullptr;
    }
}

namespace {

DWORD SetAt(HKEY root, std::string_view path, std::string_view name, DWORD type, const std::vector<uint8_t>& bytes)
{
    Key key;
    // Create and Set each take the lock separately. A non-predefined root gives a null Key, which
    // Create rejects with ERROR_INVALID_HANDLE. Root here does not run the boot hook that KeyOf in
    // the Win32 layer runs.
    if (DWORD error = Create(Root(root), path, &key)) return error;
    return Set(key, name, type, bytes.data(), bytes.size());
}

// Appends the text and its terminator, so "abc" becomes 4 bytes.
void AppendText(std::vector<uint8_t>& bytes, std::string_view text)
{
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
}

} // namespace

DWORD SetString(HKEY root, std::string_view path, std::string_view name, std::string_view text)
{
    std::vector<uint8_t> bytes;
    AppendText(bytes, text);
    return SetAt(root, path, name, REG_SZ, bytes);
}

DWORD SetDword(HKEY root, std::string_view path, std::string_view name, DWORD value)
{
    std::vector<uint8_t> bytes(sizeof value);
    // The DWORD is stored as its 4 bytes in host byte order.
    std::memcpy(bytes.data(), &value, sizeof value);
    return SetAt(root, path, name, REG_DWORD, bytes);
}

DWORD SetMultiString(HKEY root, std::string_view path, std::string_view name, const std::vector<std::string>& texts)
{
    std::vector<uint8_t> bytes;
    // {"a", "bc"} gives a, 0, b, c, 0 and then the final 0, for 6 bytes in all. An empty list
    // stores a single 0 byte.
    for (const std::string& text : texts) AppendText(bytes, text);
    bytes.push_back(0);
    return SetAt(root, path, name, REG_MULTI_SZ, bytes);
}

// Passes no output key, so this only makes sure every key on the path exists.
DWORD CreatePath(HKEY root, std::string_view path) { return Create(Root(root), path, nullptr); }

} // namespace qvl::reg
