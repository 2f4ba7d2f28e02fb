/*
 * Keeps CLI commands in a map from name to definition, guarded by one mutex. Adding, deleting,
 * looking up, walking and counting take the lock through RegistryLock, so each is atomic on its
 * own. A caller that needs several of them to see the same table can hold cli_registry_lock around
 * them, since the mutex nests.
 */
#include "cli/cli.h"

#include "teko/core/check.h"
#include "teko/core/mutex.h"

#include <cstring>
#include <map>
#include <string>

// std::less<> lets find() compare a string_view directly, without building a std::string.
struct CliRegistry {
    // Ordered by name: help and completions list the commands alphabetically.
    std::map<std::string, CliRegistryCommand, std::less<>> commands;
    TekoMutex* mutex;
};

namespace {

constexpr const char kTrimmed[] = " \r\n\t";

// Not copyable, because a copy would release the mutex a second time.
class RegistryLock {
public:
    explicit RegistryLock(CliRegistry* registry)
        : registry_(registry) {
        cli_registry_lock(registry_);
    }
    ~RegistryLock() {
        cli_registry_unlock(registry_);
    }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

private:
    CliRegistry* registry_;
};

}  // namespace

CliRegistry* cli_registry_alloc(void) {
    CliRegistry* registry = new CliRegistry();
    // Recursive because walk callbacks run under the lock and may call back into the registry.
    registry->mutex = teko_mutex_alloc(TekoMutexTypeRecursive);
    return registry;
}

void cli_registry_free(CliRegistry* registry) {
    teko_check(registry);
    // The zero timeout makes a lock held by another thread a failed check instead of a wait. The
    // mutex is released again before it is freed.
    teko_check(teko_mutex_acquire(registry->mutex, 0) == TekoStatusOk);
    teko_check(teko_mutex_release(registry->mutex) == TekoStatusOk);
    teko_mutex_free(registry->mutex);
    delete registry;
}

void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
    CliCommandExecuteCallback callback, void* context, size_t stack_size) {
    teko_check(registry && name && callback);
    // A space can't be part of a name: the argument helpers end a word there, so such a name would
    // never equal the first word.
    teko_check(name[0] != '\0' && std::strchr(name, ' ') == nullptr);
    teko_check(!((flags & CliCommandFlagUseShellThread) && (flags & CliCommandFlagDontAttachStdio)));
    const CliRegistryCommand command = {context, callback, flags, stack_size};
    RegistryLock lock(registry);
    // insert_or_assign lets a later definition replace an earlier one; a plain insert would keep
    // the old one.
    registry->commands.insert_or_assign(std::string(name), command);
}

void cli_registry_add_command(
    CliRegistry* registry, const char* name, CliCommandFlag flags, CliCommandExecuteCallback callback, void* context) {
    cli_registry_add_command_ex(registry, name, flags, callback, context, kCliRegistryDefaultStackDepth);
}

// Brings the name to the stored form, as adding refuses spaces. A name that isn't registered is
// ignored.
void cli_registry_delete_command(CliRegistry* registry, const char* name) {
    teko_check(registry && name);
    TekoString* key = teko_string_alloc_set_str(name);
    teko_string_trim(key, kTrimmed);
    // Each pass replaces one space and the search goes on behind it: "x y z" becomes "x_y z", then
    // "x_y_z".
    for(size_t at = 0; (at = teko_string_replace_str(key, " ", "_", at)) != TEKO_STRING_FAILURE;) at++;
    {
        RegistryLock lock(registry);
        auto found = registry->commands.find(std::string_view(teko_string_get_cstr(key)));
        if(found != registry->commands.end()) registry->commands.erase(found);
    }
    teko_string_free(key);
}

// Copies the entry out under the lock, so the result outlasts a later delete. The context in it is
// still the caller's pointer.
bool cli_registry_get_command(CliRegistry* registry, const char* name, CliRegistryCommand* result) {
    teko_check(registry && name && result);
    RegistryLock lock(registry);
    auto found = registry->commands.find(std::string_view(name));
    if(found == registry->commands.end()) return false;
    *result = found->second;
    return true;
}

void cli_registry_lock(CliRegistry* registry) {
    teko_check(registry);
    teko_check(teko_mutex_acquire(registry->mutex, TekoWaitForever) == TekoStatusOk);
}

void cli_registry_unlock(CliRegistry* registry) {
    teko_check(registry);
    teko_check(teko_mutex_release(registry->mutex) == TekoStatusOk);
}

// The callback runs with the lock held and stops the walk by returning false. It must not delete
// the command it is being shown, since erasing that entry would invalidate the loop's iterator.
void cli_registry_get_commands(CliRegistry* registry, CliRegistryWalkCallback callback, void* context) {
    teko_check(registry && callback);
    RegistryLock lock(registry);
    for(const auto& [name, command] : registry->commands) {
        if(!callback(name.c_str(), &command, context)) break;
    }
}

// The count can be out of date once the lock is released, unless the caller holds the lock itself.
size_t cli_registry_command_count(CliRegistry* registry) {
    teko_check(registry);
    RegistryLock lock(registry);
    return registry->commands.size();
}
