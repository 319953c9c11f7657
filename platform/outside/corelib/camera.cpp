/*
 * Keeps the process-wide table of cameras by handle and guards each camera's parameters and
 * channel with that camera's own mutex. Lookups return shared pointers, so a camera removed from
 * the table lives on while a caller still holds it. The accessors hand out copies taken under the
 * lock.
 */
#include "camera.h"

#include <map>
#include <vector>

namespace corelib {

namespace {

std::mutex registryLock;
std::map<hQvl, std::shared_ptr<Camera>> registry;

} // namespace

OpenParams Camera::params() const
{
    std::lock_guard<std::mutex> guard(fields_);
    return params_;
}

eStat Camera::setOpenParameter(u32 id, void* value, std::string* message)
{
    std::lock_guard<std::mutex> guard(fields_);
    return SetOpenParameter(&params_, id, value, message);
}

eStat Camera::getOpenParameter(u32 id, void* value, std::string* message) const
{
    std::lock_guard<std::mutex> guard(fields_);
    return GetOpenParameter(params_, id, value, message);
}

void Camera::setParams(const OpenParams& params)
{
    std::lock_guard<std::mutex> guard(fields_);
    params_ = params;
}

BoardChannel Camera::channel() const
{
    std::lock_guard<std::mutex> guard(fields_);
    return channel_;
}

void Camera::setChannel(const BoardChannel& channel)
{
    std::lock_guard<std::mutex> guard(fields_);
    channel_ = channel;
}

hQvl AddCamera(tQvlErrHandler handler)
{
    std::lock_guard<std::mutex> guard(registryLock);
    // A new handle is the first gap in the ordered map: with 1, 2 and 4 held the new camera gets
    // 3, and an empty map gives 1.
    hQvl handle = 1;
    for (const auto& entry : registry) { // ordered by handle
        if (entry.first != handle) break;
        ++handle;
    }
    registry.emplace(handle, std::make_shared<Camera>(handle, handler));
    return handle;
}

std::shared_ptr<Camera> FindCamera(hQvl handle)
{
    std::lock_guard<std::mutex> guard(registryLock);
    auto found = registry.find(handle);
    return found == registry.end() ? nullptr : found->second;
}

std::shared_ptr<Camera> RemoveCamera(hQvl handle)
{
    std::lock_guard<std::mutex> guard(registryLock);
    auto found = registry.find(handle);
    if (found == registry.end()) return nullptr;
    std::shared_ptr<Camera> camera = std::move(found->second);
    registry.erase(found);
    return camera;
}

void KeepForever(std::shared_ptr<Camera> camera)
{
    static std::mutex lock;
    // The vector is allocated and never deleted, so the kept cameras are not destroyed even when
    // statics are torn down at exit.
    static std::vector<std::shared_ptr<Camera>>* kept = new std::vector<std::shared_ptr<Camera>>;
    std::lock_guard<std::mutex> guard(lock);
    kept->push_back(std::move(camera));
}

} // namespace corelib
