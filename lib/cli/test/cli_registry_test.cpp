// Command registries: adding, replacing, removing, looking up and walking commands.

#include "cli/cli.h"

#include "teko_test/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The bodies are empty because no test runs a command; the addresses tell which definition the
// registry holds.
void command_a(PipeSide*, TekoString*, void*) {}
void command_b(PipeSide*, TekoString*, void*) {}

// The callback is a plain function pointer, so the lambda can't capture and reaches the vector
// through the context. It returns true to visit every command.
std::vector<std::string> names(CliRegistry* registry) {
    std::vector<std::string> out;
    cli_registry_get_commands(registry, [](const char* name, const CliRegistryCommand*, void* context) {
        static_cast<std::vector<std::string>*>(context)->emplace_back(name);
        return true;
    }, &out);
    return out;
}

TEST(CliRegistry, AddLookUpAndDefaults) {
    CliRegistry* registry = cli_registry_alloc();
    int context = 0;
    cli_registry_add_command(registry, "free", CliCommandFlagParallelSafe, command_a, &context);
    CliRegistryCommand command = {};
    ASSERT_TRUE(cli_registry_get_command(registry, "free", &command));
    EXPECT_EQ(command.execute_callback, command_a);
    EXPECT_EQ(command.context, &context);
    EXPECT_EQ(command.flags, CliCommandFlagParallelSafe);
    // cli_registry_add_command takes no stack size, so this is the default it passes on.
    EXPECT_EQ(command.stack_depth, 4096u);
    // A look-up needs the whole name, so a prefix finds nothing. An empty name may be looked up,
    // although adding one is refused.
    EXPECT_FALSE(cli_registry_get_command(registry, "fre", &command));
    EXPECT_FALSE(cli_registry_get_command(registry, "", &command));
    cli_registry_free(registry);
}

// Both calls use the same key, so the count stays 1, and the callback and stack size come from the
// second call.
TEST(CliRegistry, AddingTwiceKeepsTheSecondDefinition) {
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command_ex(registry, "top", CliCommandFlagDefault, command_a, nullptr, 2048);
    cli_registry_add_command_ex(registry, "top", CliCommandFlagParallelSafe, command_b, nullptr, 1024);
    CliRegistryCommand command = {};
    ASSERT_TRUE(cli_registry_get_command(registry, "top", &command));
    EXPECT_EQ(command.execute_callback, command_b);
    EXPECT_EQ(command.stack_depth, 1024u);
    EXPECT_EQ(cli_registry_command_count(registry), 1u);
    cli_registry_free(registry);
}

TEST(CliRegistry, DeleteTrimsAndTurnsSpacesIntoUnderscores) {
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command(registry, "a_b", CliCommandFlagDefault, command_a, nullptr);
    cli_registry_add_command(registry, "x_y_z", CliCommandFlagDefault, command_a, nullptr);
    cli_registry_add_command(registry, "keep", CliCommandFlagDefault, command_a, nullptr);
    cli_registry_delete_command(registry, "a b");
    // Trimming has to happen before the replacement: " \tx y z\r\n" becomes "x y z" and then
    // "x_y_z". In the other order the leading space would turn into an underscore and nothing
    // would match. The unknown name after it must leave the registry as it is.
    cli_registry_delete_command(registry, " \tx y z\r\n");
    cli_registry_delete_command(registry, "missing");
    EXPECT_EQ(names(registry), std::vector<std::string>({"keep"}));
    cli_registry_free(registry);
}

TEST(CliRegistry, WalksInNameOrderAndStopsWhenAsked) {
    CliRegistry* registry = cli_registry_alloc();
    // Added out of alphabetical order on purpose, so the sorted result below can't come from
    // insertion order.
    for(const char* name : {"top", "free", "uptime", "echo"}) {
        cli_registry_add_command(registry, name, CliCommandFlagDefault, command_a, nullptr);
    }
    EXPECT_EQ(names(registry), std::vector<std::string>({"echo", "free", "top", "uptime"}));
    size_t visited = 0;
    cli_registry_get_commands(registry, [](const char*, const CliRegistryCommand*, void* context) {
        // Counts before comparing: the first visit gives 1 < 2 and goes on, the second gives 2 < 2
        // and stops, so visited ends at 2 of 4 commands.
        return ++*static_cast<size_t*>(context) < 2;
    }, &visited);
    EXPECT_EQ(visited, 2u);
    // The lock nests: a walker may look commands up.
    cli_registry_lock(registry);
    CliRegistryCommand command;
    EXPECT_TRUE(cli_registry_get_command(registry, "echo", &command));
    // Gives back the outer level of the lock; the look-up has already released its own.
    cli_registry_unlock(registry);
    cli_registry_free(registry);
}

// Four threads add and delete the same 20 names at once. How many remain depends on how the
// threads interleave, so the test checks an upper bound rather than an exact count.
TEST(CliRegistry, ChangesFromManyThreadsAtOnce) {
    CliRegistry* registry = cli_registry_alloc();
    std::vector<TekoThread*> threads;
    for(int t = 0; t < 4; t++) {
        TekoThread* thread = teko_thread_alloc_ex("Adder", 2048, [](void* context) -> int32_t {
            CliRegistry* r = static_cast<CliRegistry*>(context);
            for(int i = 0; i < 200; i++) {
                // i % 20 makes the threads collide on names: cmd0 is added at rounds 0, 20, 40, 60
                // and so on, and deleted again at 0, 60, 120 and 180.
                const std::string name = "cmd" + std::to_string(i % 20);
                cli_registry_add_command(r, name.c_str(), CliCommandFlagDefault, command_a, nullptr);
                if(i % 3 == 0) cli_registry_delete_command(r, name.c_str());
            }
            return 0;
        }, registry);
        teko_thread_start(thread);
        threads.push_back(thread);
    }
    // The threads use the registry through their context, so all of them must be joined before it
    // is counted and freed.
    for(TekoThread* thread : threads) {
        teko_thread_join(thread);
        teko_thread_free(thread);
    }
    EXPECT_LE(cli_registry_command_count(registry), 20u);
    cli_registry_free(registry);
}

using CliRegistryDeathTest = testing::Test;

// EXPECT_DEATH runs its block in a child process, so the registries left behind there don't reach
// this one. The empty pattern accepts any message.
TEST_F(CliRegistryDeathTest, NamesWithSpacesAndMissingCallbacksAreProgrammingErrors) {
    EXPECT_DEATH({
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "a b", CliCommandFlagDefault, command_a, nullptr);
    }, "");
    EXPECT_DEATH({
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "a", CliCommandFlagDefault, nullptr, nullptr);
    }, "");
    // Either flag is accepted alone; only the pair is refused, by a check made before the command
    // is stored.
    EXPECT_DEATH({
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "a", CliCommandFlagUseShellThread | CliCommandFlagDontAttachStdio,
            command_a, nullptr);
    }, "");
}

}  // namespace
